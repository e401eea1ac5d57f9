// SPDX-License-Identifier: MIT
// Whole runs over lists that another program has open or mapped without a
// lock, as the BBS under an emulator that turns DOS file sharing into
// nothing on the host file has them:
// - a holder of the list, its backup or its work file (a descriptor), or of
//   a mapping of the list without a descriptor, stops the run before it
//   changes anything, with the kind's in-use line, as a locked list does;
//   once the holder has gone the run goes through;
// - a holder that opens the list after the first look, while the run works,
//   stops the step right before the list is replaced, as a failure of that
//   step (compaction, or a sort pass) whose cause names the holder; the
//   list stays the file it was, with its bytes.
// The holders are no children of the test process: to the run they are
// other programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/lock_holder.h"
#include "support/open_file_holder.h"
#include "support/program_screens.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

namespace {

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ListsOpenElsewhereTest : public UnsortedListsTest {};

struct HolderCase {
  const char* file;  // what the holder has
  OpenHold how;
  std::string_view line;  // the in-use line the run shows
};

TEST_F(ListsOpenElsewhereTest, AListBackupOrWorkFileOpenElsewhereStopsTheRunBeforeAnything) {
  const HolderCase cases[] = {
      {"MSGAREAS.PB", OpenHold::kDescriptor, kMessageListInUseLine},
      {"MSGAREAS.PB", OpenHold::kMapping, kMessageListInUseLine},
      {"MSGAREAS.OLD", OpenHold::kDescriptor, kMessageListInUseLine},
      {"MSGAREAS.TMP", OpenHold::kDescriptor, kMessageListInUseLine},
      {"FILECFG.PRO", OpenHold::kDescriptor, kFileListInUseLine},
      {"FILECFG.PRO", OpenHold::kMapping, kFileListInUseLine},
      {"FILECFG.OLD", OpenHold::kMapping, kFileListInUseLine},
      {"FILECFG.TMP", OpenHold::kDescriptor, kFileListInUseLine},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + OpenHoldName(c.how));
    // A backup and a work file as an earlier run left them, for a holder
    // to have.
    for (const char* name : {"MSGAREAS.OLD", "MSGAREAS.TMP", "FILECFG.OLD", "FILECFG.TMP"})
      WriteFileBytes(Bbs(name), std::string(600, 'B'));
    OpenFileHolder holder(Bbs(c.file), c.how);
    ASSERT_TRUE(holder.holding());
    const DirectorySnapshot before = Snapshot();
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunOutcome out = fixture_.Run("\r");
      EXPECT_EQ(out.status, 0) << out.report;
      EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(c.line));
      EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
      EXPECT_EQ(fixture_.FollowUpLog(), "") << "no follow-up program after a failure";
    }
    holder.Kill();
    for (const char* name : {"MSGAREAS.OLD", "MSGAREAS.TMP", "FILECFG.OLD", "FILECFG.TMP"})
      ASSERT_EQ(unlink(Bbs(name).c_str()), 0);
  }
}

TEST_F(ListsOpenElsewhereTest, OnceTheHolderHasGoneTheRunGoesThrough) {
  OpenFileHolder holder(Bbs("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(TrimmedRow(*fixture_.Run("\r").screen, 7), Shown(kMessageListInUseLine));
  holder.Kill();
  RunOutcome out = fixture_.Run("\r");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(TrimmedRow(*out.screen, 7), "");
  EXPECT_EQ(TrimmedRow(*out.screen, 11), "");
  EXPECT_EQ(ReadFileBytes(Bbs("MSGAREAS.PB")),
            ListBytes(kMessageAreas,
                      SortedByName(kMessageAreas, Compacted(kMessageAreas, UnsortedMessages()))));
  EXPECT_NE(fixture_.FollowUpLog(), "");
}

// Another run of this program holds the directory and has its lists open:
// whatever the look at other programs saw first, the run says that the
// directory is in use, which is why they are open, not that a list is.
TEST_F(ListsOpenElsewhereTest, AnotherRunsOpenListsAreTheDirectoryInUse) {
  LockHolder run(fixture_.bbs_dir());
  ASSERT_TRUE(run.holding());
  OpenFileHolder list(Bbs("MSGAREAS.PB"), OpenHold::kDescriptor, 0, 0, "veltrask");
  ASSERT_TRUE(list.holding());
  const DirectorySnapshot before = Snapshot();
  RunOutcome out = fixture_.Run("\r");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(kDirectoryInUseLine));
  std::string report;
  for (const std::string& line : out.reported)
    report += line + "\n";
  EXPECT_NE(report.find(" is locked by another run or program: try again later\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find(" is open in "), std::string::npos) << report;
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(fixture_.FollowUpLog(), "");
}

// A program may name itself anything: the line that names it stays one line
// of plain text.
TEST_F(ListsOpenElsewhereTest, AHoldersNameWithControlCharactersIsShownWithoutThem) {
  OpenFileHolder holder(Bbs("MSGAREAS.PB"), OpenHold::kDescriptor, 0, 0, "vt\x1b[2J\nhold");
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = Snapshot();
  std::vector<std::string> report;
  RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& platform) {
    platform.OnReadLine([&] { report = platform.reported(); });
  });
  EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(kMessageListInUseLine));
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), OpenElsewhereLine("MSGAREAS.PB", fixture_.bbs_dir(), holder.pid(),
                                             "run again when it is done", "vt?[2J?hold"));
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
}

// The look at the start makes one FindFileHolder call for each kind (its
// list, backup and work file); then the compaction of each kind looks once
// before its replacement, then each sort pass.
constexpr int kFirstLooks = 2;

struct MeanwhileCase {
  const char* name;
  int call;  // the FindFileHolder call before which the holder opens the list
  const AreaKind* kind;
  int row;  // the failure line's row
};

TEST_F(ListsOpenElsewhereTest, AHolderThatOpensTheListMeanwhileStopsTheStepBeforeTheReplacement) {
  const MeanwhileCase cases[] = {
      {"the message areas' compaction", kFirstLooks + 1, &kMessageAreas, 7},
      {"the file areas' compaction", kFirstLooks + 2, &kFileAreas, 11},
      {"the message areas' first sort pass", kFirstLooks + 3, &kMessageAreas, 11},
  };
  for (const MeanwhileCase& c : cases) {
    SCOPED_TRACE(c.name);
    BbsFixture fixture;
    fixture.WriteFollowUpStubs();
    WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
    WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
    const std::string list = fixture.BbsFile(std::string(c.kind->ListFile));
    std::unique_ptr<OpenFileHolder> holder;
    DirectorySnapshot at_open;
    ino_t list_inode = 0;
    std::vector<std::string> report;
    RunOutcome out = fixture.Run("\r", [&](FaultPlatform& platform) {
      platform.ArmOpHook(PlatformOp::kFindFileHolder, c.call, [&] {
        // What the step has made so far, and the list as it stands.
        at_open = SnapshotDirectory(fixture.bbs_dir(), SnapshotDepth::kContents);
        list_inode = InodeOf(list);
        holder = std::make_unique<OpenFileHolder>(list, OpenHold::kDescriptor);
      });
      platform.OnReadLine([&] { report = platform.reported(); });
    });
    ASSERT_TRUE(holder && holder->holding());
    EXPECT_EQ(out.status, 0) << out.report;
    EXPECT_EQ(TrimmedRow(*out.screen, c.row),
              Shown(FailureMessage(*c.kind, AreaFailure::kWorkRename)));
    // The list is the file it was, with its bytes; a compaction took back
    // what it made, a sort pass left its work file as a failed pass does.
    EXPECT_EQ(InodeOf(list), list_inode);
    DirectorySnapshot after = SnapshotDirectory(fixture.bbs_dir(), SnapshotDepth::kContents);
    if (c.call <= kFirstLooks + 2) {
      at_open.erase(std::string(c.kind->WorkFile));
      at_open.erase(std::string(c.kind->BackupFile));
    }
    // The run's own lock file goes at every end the run takes itself.
    at_open.erase("VELTRASK.BSY");
    EXPECT_EQ(SnapshotChanges(at_open, after), "");
    EXPECT_EQ(fixture.FollowUpLog(), "");
    const std::string cause = OpenElsewhereLine(std::string(c.kind->ListFile), fixture.bbs_dir(),
                                                holder->pid(), "run again when it is done");
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report[report.size() - 2],
              std::string(FailureMessage(*c.kind, AreaFailure::kWorkRename)));
    EXPECT_EQ(report.back(), cause);
    holder->Kill();
  }
}

}  // namespace
