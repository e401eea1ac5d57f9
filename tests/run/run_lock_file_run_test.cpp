// SPDX-License-Identifier: MIT
// The run and its lock file VELTRASK.BSY: another host's fresh one is the
// directory in use, shown where a failure line stands, with nothing
// touched; a stale one of this host is taken over, and the run's own goes
// at its end; where the lock file cannot be made the run goes on as it
// would without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/program_screens.h"
#include "support/run_lock_text.h"
#include "support/screen_picture.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kLock = "VELTRASK.BSY";

void WriteLists(const BbsFixture& fixture) {
  WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
  WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
}

void ExpectListsDone(const BbsFixture& fixture) {
  EXPECT_EQ(ReadFileBytes(fixture.BbsFile("MSGAREAS.PB")),
            ListBytes(kMessageAreas,
                      SortedByName(kMessageAreas, Compacted(kMessageAreas, UnsortedMessages()))));
  EXPECT_EQ(
      ReadFileBytes(fixture.BbsFile("FILECFG.PRO")),
      ListBytes(kFileAreas, SortedByName(kFileAreas, Compacted(kFileAreas, UnsortedFiles()))));
}

TEST(RunLockFileRun, AnotherHostsFreshLockFileIsTheDirectoryInUseAndNothingIsTouched) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteLists(fixture);
  WriteFileBytes(fixture.BbsFile(kLock),
                 LockText("nodeb", 4711, "boot-of-nodeb", std::time(nullptr), 1));
  const DirectorySnapshot before = SnapshotDirectory(fixture.bbs_dir(), SnapshotDepth::kInFull);
  const RunOutcome out = fixture.Run("weiter\r");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(fixture.bbs_dir(), SnapshotDepth::kInFull)),
            "");
  EXPECT_EQ(fixture.FollowUpLog(), "");
  EXPECT_TRUE(Shows(*out.screen, MainScreenPicture()
                                     .Text(2, 7, kDirectoryInUseLine, kYellowOnBlue)
                                     .Text(1, 8, "weiter", kYellowOnBlue)));
}

TEST(RunLockFileRun, AStaleOneOfThisHostIsTakenOverAndTheRunsOwnGoesAtItsEnd) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteLists(fixture);
  const pid_t ended = EndedPid();
  WriteFileBytes(fixture.BbsFile(kLock), LockText(ThisHost(), static_cast<uint64_t>(ended),
                                                  ThisBoot(), std::time(nullptr), 1));
  const RunOutcome out = fixture.Run("\r\r");
  EXPECT_EQ(out.status, 0) << out.report;
  ExpectListsDone(fixture);
  EXPECT_FALSE(PathExists(fixture.BbsFile(kLock)));
  EXPECT_NE(fixture.FollowUpLog().find("PBUTIL.EXE"), std::string::npos);
}

TEST(RunLockFileRun, WhereTheLockFileCannotBeMadeTheRunGoesOnAsWithout) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteLists(fixture);
  ScopedSystemCalls calls;
  // A file system that refuses this one create, as a read-only one
  // refuses every create.
  g_system_calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && std::strcmp(path, kLock) == 0) {
      errno = EROFS;
      return -1;
    }
    return kRealSystemCalls.openat(dir, path, flags, mode);
  };
  const RunOutcome out = fixture.Run("\r\r");
  EXPECT_EQ(out.status, 0) << out.report;
  ExpectListsDone(fixture);
  EXPECT_FALSE(PathExists(fixture.BbsFile(kLock)));
}

}  // namespace
