// SPDX-License-Identifier: MIT
// Whole runs on names a Linux directory allows and a DOS one does not, and on
// lists another program holds. For each, over two runs: the message on the
// screen, the bytes of every file in the BBS directory and in a directory
// beside it that is not the BBS's, and no area lost.
// - Two entries whose names differ only in case (MSGAREAS.PB, msgareas.pb)
//   are one name to DOS: the compaction that meets them stops before it
//   deletes or renames anything, run after run, until the sysop removes one.
// - A list that is a symbolic link is refused the same way; a backup or work
//   file that is one goes as an entry, and its target stays as it was.
// - A stale work file that is a second name of a file elsewhere is removed as
//   an entry; the file elsewhere keeps its bytes.
// - A list on which another process holds a lock (flock, record locks) stops
//   the run before it changes anything, as a second run of the program would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/file_lock_holder.h"
#include "support/program_screens.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

namespace {

// Whether path is a regular file itself, not a link to one.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<AreaRecord> Messages() {
  return {MakeAreaRecord(kMessageAreas, "gamma", 1), MakeAreaRecord(kMessageAreas, "alpha", 2),
          MakeAreaRecord(kMessageAreas, "", 3), MakeAreaRecord(kMessageAreas, "beta", 4)};
}

std::vector<AreaRecord> Files() {
  return {MakeAreaRecord(kFileAreas, "Utilities", 5), MakeAreaRecord(kFileAreas, "Archive", 6)};
}

std::string Sorted(const AreaKind& kind, const std::vector<AreaRecord>& list) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, list)));
}

class NamesAndHoldersTest : public ::testing::Test {
 protected:
  NamesAndHoldersTest() {
    fixture_.WriteFollowUpStubs();
    WriteFileBytes(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, Messages()));
    WriteFileBytes(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, Files()));
  }
  std::string Bbs(const std::string& name) const { return fixture_.BbsFile(name); }
  std::string Out(const std::string& name) const { return outside_ / name; }

  // Two runs that must each stop with line on row and change no file.
  void ExpectTwoRunsTouchNothing(int row, const std::string& line) {
    const DirectorySnapshot bbs = SnapshotDirectory(fixture_.bbs_dir());
    const DirectorySnapshot outside = SnapshotDirectory(outside_.path());
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunOutcome out = fixture_.Run("\r");
      EXPECT_EQ(out.status, 0) << out.report;
      EXPECT_EQ(TrimmedRow(*out.screen, row), line);
      EXPECT_EQ(SnapshotChanges(bbs, SnapshotDirectory(fixture_.bbs_dir())), "");
      EXPECT_EQ(SnapshotChanges(outside, SnapshotDirectory(outside_.path())), "");
      EXPECT_EQ(fixture_.FollowUpLog(), "") << "no follow-up program after a failure";
    }
  }

  // Two runs that must each complete with both lists sorted, leaving no work
  // file and nothing outside changed.
  void ExpectTwoRunsComplete() {
    const DirectorySnapshot outside = SnapshotDirectory(outside_.path());
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // An earlier backup that is a file is kept as a generation.
      const bool kept = IsRegularFile(Bbs("MSGAREAS.OLD")) || IsRegularFile(Bbs("FILECFG.OLD")) ||
                        PathExists(Bbs("VELTRASK.BAK"));
      RunOutcome out = fixture_.Run("\r");
      EXPECT_EQ(out.status, 0) << out.report;
      EXPECT_EQ(TrimmedRow(*out.screen, 7), "");
      EXPECT_EQ(TrimmedRow(*out.screen, 11), "");
      EXPECT_EQ(ReadFileBytes(Bbs("MSGAREAS.PB")), Sorted(kMessageAreas, Messages()));
      EXPECT_EQ(ReadFileBytes(Bbs("FILECFG.PRO")), Sorted(kFileAreas, Files()));
      EXPECT_EQ(ListDirectory(fixture_.bbs_dir()),
                std::string("FILECFG.OLD FILECFG.PRO FOLLOWUP.LOG MSGAREAS.OLD MSGAREAS.PB "
                            "PBUTIL.EXE PROCFG.EXE") +
                    (kept ? " VELTRASK.BAK" : ""));
      struct stat st;
      ASSERT_EQ(lstat(Bbs("MSGAREAS.OLD").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the backup is a file of the BBS's own";
      EXPECT_EQ(SnapshotChanges(outside, SnapshotDirectory(outside_.path())), "");
    }
  }

  BbsFixture fixture_;
  TempDir outside_;
};

// ---- Case twins

TEST_F(NamesAndHoldersTest, TwinListsStopEveryRunUntilTheSysopKeepsOne) {
  const std::string twin = ListBytes(kMessageAreas, {MakeAreaRecord(kMessageAreas, "zulu", 7),
                                                     MakeAreaRecord(kMessageAreas, "yankee", 8)});
  WriteFileBytes(Bbs("msgareas.pb"), twin);
  ExpectTwoRunsTouchNothing(7, Shown(AreaMessage(2)));
  EXPECT_EQ(ReadFileBytes(Bbs("msgareas.pb")), twin);

  // As the README says: keep the list the BBS uses, move the other away.
  ASSERT_EQ(rename(Bbs("msgareas.pb").c_str(), Out("msgareas.pb").c_str()), 0);
  ExpectTwoRunsComplete();
  EXPECT_EQ(ReadFileBytes(Out("msgareas.pb")), twin);
}

TEST_F(NamesAndHoldersTest, TwinFileListsStopTheRunAtTheFileAreasAfterTheMessageAreas) {
  WriteFileBytes(Bbs("filecfg.pro"), ListBytes(kFileAreas, {MakeAreaRecord(kFileAreas, "Z", 9)}));
  const std::string file_list = ReadFileBytes(Bbs("FILECFG.PRO"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunOutcome out = fixture_.Run("\r");
    EXPECT_EQ(TrimmedRow(*out.screen, 11), Shown(AreaMessage(17)));
    EXPECT_EQ(ReadFileBytes(Bbs("FILECFG.PRO")), file_list);
    EXPECT_FALSE(PathExists(Bbs("FILECFG.OLD")));
    // The message areas' own pass went through; the sorts come after both.
    EXPECT_EQ(ReadFileBytes(Bbs("MSGAREAS.PB")),
              ListBytes(kMessageAreas, Compacted(kMessageAreas, Messages())));
  }
}

TEST_F(NamesAndHoldersTest, TwinBackupsAndTwinWorkFilesStopTheRunBeforeAnythingMoves) {
  WriteFileBytes(Bbs("MSGAREAS.OLD"), "earlier backup");
  WriteFileBytes(Bbs("msgareas.old"), "its twin");
  ExpectTwoRunsTouchNothing(7, Shown(AreaMessage(1)));
  ASSERT_EQ(unlink(Bbs("msgareas.old").c_str()), 0);
  WriteFileBytes(Bbs("MSGAREAS.TMP"), "stale");
  WriteFileBytes(Bbs("Msgareas.Tmp"), "its twin");
  ExpectTwoRunsTouchNothing(7, Shown(AreaMessage(3)));
}

// ---- Symbolic links

TEST_F(NamesAndHoldersTest, AListThatIsASymbolicLinkIsRefusedAndItsTargetKept) {
  ASSERT_EQ(rename(Bbs("MSGAREAS.PB").c_str(), Out("areas.pb").c_str()), 0);
  ASSERT_EQ(symlink(Out("areas.pb").c_str(), Bbs("MSGAREAS.PB").c_str()), 0);
  ExpectTwoRunsTouchNothing(7, Shown(AreaMessage(2)));
  EXPECT_EQ(ReadFileBytes(Out("areas.pb")), ListBytes(kMessageAreas, Messages()));
}

TEST_F(NamesAndHoldersTest, ABackupOrWorkFileThatIsASymbolicLinkGoesAndItsTargetStays) {
  // As a run of an earlier version left the backup: a link to the list that
  // stood there.
  WriteFileBytes(Out("areas.pb"), std::string(600, 'A'));
  WriteFileBytes(Out("work"), std::string(600, 'W'));
  ASSERT_EQ(symlink(Out("areas.pb").c_str(), Bbs("MSGAREAS.OLD").c_str()), 0);
  ASSERT_EQ(symlink(Out("work").c_str(), Bbs("FILECFG.TMP").c_str()), 0);
  ASSERT_EQ(symlink(Out("nowhere").c_str(), Bbs("FILECFG.OLD").c_str()), 0);
  ExpectTwoRunsComplete();
  EXPECT_FALSE(PathExists(Out("nowhere")));
}

// ---- Hard links

TEST_F(NamesAndHoldersTest, AStaleWorkFileThatIsASecondNameOfAFileElsewhereLeavesThatFile) {
  WriteFileBytes(Out("elsewhere"), std::string(600, 'E'));
  ASSERT_EQ(link(Out("elsewhere").c_str(), Bbs("MSGAREAS.TMP").c_str()), 0);
  ASSERT_EQ(link(Out("elsewhere").c_str(), Bbs("FILECFG.TMP").c_str()), 0);
  ExpectTwoRunsComplete();
  EXPECT_EQ(ReadFileBytes(Out("elsewhere")), std::string(600, 'E'));
}

// ---- Lists another program holds

struct HolderCase {
  const AreaKind* kind;
  std::vector<HeldLock> locks;
  std::string_view line;  // what the run shows
};

TEST_F(NamesAndHoldersTest, AListAnotherProgramHoldsStopsTheRunBeforeAnythingChanges) {
  const HolderCase cases[] = {
      // As a tool that takes both kinds of lock on the whole file.
      {&kMessageAreas, {HeldLock::kFlockExclusive, HeldLock::kPosixWrite}, kMessageListInUseLine},
      {&kMessageAreas, {HeldLock::kFlockShared}, kMessageListInUseLine},
      // As a DOS program locking records through an emulator.
      {&kMessageAreas, {HeldLock::kPosixReadRange}, kMessageListInUseLine},
      // As an emulator's lock for a DOS sharing mode, far past the end.
      {&kFileAreas, {HeldLock::kOfdFarByte}, kFileListInUseLine},
      {&kFileAreas, {HeldLock::kFlockExclusive}, kFileListInUseLine},
  };
  for (const HolderCase& c : cases) {
    std::string trace(c.kind->ListFile);
    for (HeldLock lock : c.locks)
      trace += std::string(" ") + HeldLockName(lock);
    SCOPED_TRACE(trace);
    FileLockHolder holder(Bbs(std::string(c.kind->ListFile)), c.locks);
    ASSERT_TRUE(holder.holding());
    ExpectTwoRunsTouchNothing(7, Shown(c.line));
  }
}

TEST_F(NamesAndHoldersTest, OnceTheHolderHasEndedTheRunGoesThrough) {
  FileLockHolder holder(Bbs("MSGAREAS.PB"), {HeldLock::kFlockExclusive, HeldLock::kPosixWrite});
  ASSERT_TRUE(holder.holding());
  ExpectTwoRunsTouchNothing(7, Shown(kMessageListInUseLine));
  holder.Kill();
  ExpectTwoRunsComplete();
}

// A child of the run's process that has the list open without a lock: what
// the run's own children have open is the run's (another program that has it
// open is in use: lists_open_elsewhere_test.cpp).
TEST_F(NamesAndHoldersTest, AFileOpenWithoutALockInAChildOfTheRunIsNoHold) {
  FileLockHolder holder(Bbs("MSGAREAS.PB"), {HeldLock::kNone});
  ASSERT_TRUE(holder.holding());
  ExpectTwoRunsComplete();
}

}  // namespace
