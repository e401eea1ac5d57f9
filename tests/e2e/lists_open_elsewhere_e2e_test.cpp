// SPDX-License-Identifier: MIT
// The built program with --batch on lists that another program has open or
// mapped without a lock (the BBS under an emulator that turns DOS file
// sharing into nothing on the host file): status 75, as for a locked list,
// the kind's in-use line and a line that names the file, the program and its
// pid, and the BBS directory as it was, inodes and times included. The
// holders are processes of their own, no children of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/open_file_holder.h"
#include "support/program_screens.h"

namespace e2e {
namespace {

struct HeldCase {
  const char* file;
  OpenHold how;
  std::string_view line;
};

TEST(ListsOpenElsewhereE2eTest, ABatchRunFindsTheHolderEndsWith75AndTouchesNothing) {
  const HeldCase cases[] = {
      {"MSGAREAS.PB", OpenHold::kDescriptor, kMessageListInUseLine},
      {"MSGAREAS.PB", OpenHold::kMapping, kMessageListInUseLine},
      {"MSGAREAS.OLD", OpenHold::kDescriptor, kMessageListInUseLine},
      {"MSGAREAS.TMP", OpenHold::kDescriptor, kMessageListInUseLine},
      {"FILECFG.PRO", OpenHold::kMapping, kFileListInUseLine},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + OpenHoldName(c.how));
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(40, 30));
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
    for (const char* name : {"MSGAREAS.OLD", "MSGAREAS.TMP"})
      WriteFileBytes(sandbox.BbsPath(name), std::string(300, 'B'));
    OpenFileHolder holder(sandbox.BbsPath(c.file), c.how);
    ASSERT_TRUE(holder.holding());
    const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull);
    const Detached run =
        RunDetached(sandbox, {"--batch"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 75) << run.err;
    EXPECT_EQ(run.err, "veltrask: " + std::string(c.line) + "\nveltrask: " +
                           OpenElsewhereLine(c.file, sandbox.bbs(), holder.pid(),
                                             "run again when it is done") +
                           "\n");
    EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull)),
              "");
    EXPECT_EQ(ReadFileBytes(sandbox.log()), "") << "no follow-up program";
  }
}

}  // namespace
}  // namespace e2e
