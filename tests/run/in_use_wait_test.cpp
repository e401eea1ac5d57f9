// SPDX-License-Identifier: MIT
// Whole runs with VELTRASK_WAIT that find a list open in another program,
// or the BBS directory locked by another process:
// - the run looks again after each pause; once the holder has gone it goes
//   on and completes, and while it waits the directory stays as it was,
//   the lock file VELTRASK.BSY not made;
// - a holder that outlasts the wait ends the run as in use, the directory
//   unchanged in full;
// - a key at the screen ends the wait at once, as in use;
// - what no waiting makes free (a VELTRASK.BSY that is no lock file of a
//   run, to be removed by hand) is no reason to wait.
// The pauses are run through on the clock the platform reads (no time
// passes), so that a wait of minutes takes none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

class InUseWaitTest : public UnsortedListsTest {
 protected:
  void SetWait(const std::string& value) {
    fixture_.SetEnvironment(
        {"PATH=/usr/bin:/bin", "PROBOARD=" + fixture_.bbs_dir(), "VELTRASK_WAIT=" + value});
  }
  std::string SortedMessageList() const {
    return ListBytes(kMessageAreas,
                     SortedByName(kMessageAreas, Compacted(kMessageAreas, UnsortedMessages())));
  }
  std::string HeldBy(pid_t pid, const std::string& tail) const {
    return OpenElsewhereLine("MSGAREAS.PB", fixture_.bbs_dir(), pid, tail);
  }
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(InUseWaitTest, AHolderThatClosesDuringTheWaitLetsTheRunGoOnAndComplete) {
  SetWait("10m");
  OpenFileHolder holder(Bbs("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const pid_t pid = holder.pid();
  const DirectorySnapshot before = Snapshot();
  std::string changed_while_waiting = "not looked at";
  RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& platform) {
    platform.PauseOnTheClock(/*keys=*/false);
    // Before the third pause: two pauses and three looks made, nothing
    // changed in the directory; then the holder goes.
    platform.ArmOpHook(PlatformOp::kPauseForKey, 3, [&] {
      changed_while_waiting = SnapshotChanges(before, Snapshot());
      holder.Kill();
    });
  });
  EXPECT_EQ(changed_while_waiting, "");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(TrimmedRow(*out.screen, 7), "");
  EXPECT_EQ(TrimmedRow(*out.screen, 11), "");
  EXPECT_EQ(ReadFileBytes(Bbs("MSGAREAS.PB")), SortedMessageList());
  EXPECT_NE(fixture_.FollowUpLog(), "");
  EXPECT_TRUE(Has(out.reported, HeldBy(pid, "waiting up to 10m for it to close")));
  EXPECT_TRUE(Has(out.reported, "the BBS directory " + fixture_.bbs_dir() +
                                    " and its lists are free after 3s of waiting: going on"));
  EXPECT_FALSE(Has(out.reported, HeldBy(pid, "run again when it is done")));
}

TEST_F(InUseWaitTest, AHolderThatOutlastsTheWaitEndsTheRunAsInUseTouchingNothing) {
  SetWait("5s");
  OpenFileHolder holder(Bbs("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const pid_t pid = holder.pid();
  const DirectorySnapshot before = Snapshot();
  bool sixth_pause = false;
  RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& platform) {
    platform.PauseOnTheClock(/*keys=*/false);
    platform.ArmOpHook(PlatformOp::kPauseForKey, 6, [&] { sixth_pause = true; });
  });
  EXPECT_FALSE(sixth_pause) << "five pauses of a second make a wait of 5s";
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(kMessageListInUseLine));
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(fixture_.FollowUpLog(), "");
  ASSERT_GE(out.reported.size(), 3u);
  EXPECT_EQ(out.reported[out.reported.size() - 3], HeldBy(pid, "waiting up to 5s for it to close"));
  EXPECT_EQ(out.reported.back(), HeldBy(pid, "run again when it is done"));
}

TEST_F(InUseWaitTest, ADirectoryLockedElsewhereIsWaitedForToo) {
  SetWait("90s");
  auto holder = std::make_unique<LockHolder>(fixture_.bbs_dir());
  ASSERT_TRUE(holder->holding());
  RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& platform) {
    platform.PauseOnTheClock(/*keys=*/false);
    platform.ArmOpHook(PlatformOp::kPauseForKey, 2, [&] { holder.reset(); });
  });
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(ReadFileBytes(Bbs("MSGAREAS.PB")), SortedMessageList());
  EXPECT_TRUE(Has(out.reported, "the BBS directory " + fixture_.bbs_dir() +
                                    " is locked by another run or program: waiting up to 90s for "
                                    "it to be free"));
}

TEST_F(InUseWaitTest, AKeyEndsTheWaitAsInUse) {
  SetWait("10m");
  OpenFileHolder holder(Bbs("FILECFG.PRO"), OpenHold::kMapping);
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = Snapshot();
  bool second_pause = false;
  RunOutcome out = fixture_.Run("x\r", [&](FaultPlatform& platform) {
    platform.PauseOnTheClock(/*keys=*/true);
    platform.ArmOpHook(PlatformOp::kPauseForKey, 2, [&] { second_pause = true; });
  });
  EXPECT_FALSE(second_pause) << "the key ends the first pause and the wait";
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.keys_left, 0u);
  EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(kFileListInUseLine));
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(fixture_.FollowUpLog(), "");
}

TEST_F(InUseWaitTest, ALockFileToBeRemovedByHandIsNoReasonToWait) {
  SetWait("10m");
  ASSERT_EQ(mkdir(Bbs("VELTRASK.BSY").c_str(), 0755), 0);
  const DirectorySnapshot before = Snapshot();
  bool paused = false;
  RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& platform) {
    platform.PauseOnTheClock(/*keys=*/false);
    platform.ArmOpHook(PlatformOp::kPauseForKey, 1, [&] { paused = true; });
  });
  EXPECT_FALSE(paused);
  EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(kDirectoryInUseLine));
  for (const std::string& line : out.reported)
    EXPECT_EQ(line.find("waiting up to"), std::string::npos) << line;
  ASSERT_FALSE(out.reported.empty());
  EXPECT_NE(out.reported.back().find("remove it"), std::string::npos) << out.reported.back();
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(fixture_.FollowUpLog(), "");
}

TEST_F(InUseWaitTest, WithoutTheSettingOrAtZeroTheRunDoesNotWait) {
  OpenFileHolder holder(Bbs("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const pid_t pid = holder.pid();
  for (const char* value : {"", "0", "0m"}) {
    SCOPED_TRACE(value);
    SetWait(value);
    bool paused = false;
    RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& platform) {
      platform.PauseOnTheClock(/*keys=*/false);
      platform.ArmOpHook(PlatformOp::kPauseForKey, 1, [&] { paused = true; });
    });
    EXPECT_FALSE(paused);
    EXPECT_EQ(TrimmedRow(*out.screen, 7), Shown(kMessageListInUseLine));
    EXPECT_EQ(out.reported.back(), HeldBy(pid, "run again when it is done"));
  }
}

}  // namespace
