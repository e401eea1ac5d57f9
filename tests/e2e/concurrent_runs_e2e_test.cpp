// SPDX-License-Identifier: MIT
// Two copies of the built program started together on one BBS directory,
// each on a terminal of its own, as a nightly job and a sysop at the keyboard
// would: over lists of 50 to 300 areas, again and again. One runs; the other
// finds the directory held, says so in the failure line's place and colours,
// waits for Enter and ends with status 0, having touched nothing; or, when
// they do not meet, one runs after the other. Either way no area is lost: the
// lists end sorted, and the backups hold the lists as they were before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"
#include "support/program_screens.h"
#include "support/screen_picture.h"

namespace e2e {
namespace {

std::string Sorted(const AreaKind& kind, const std::string& original) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, ParseRecords(kind, original))));
}

// Follow-up programs that only note that they ran.
void WriteQuietStubs(const Sandbox& sandbox) {
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    WriteFileBytes(sandbox.BbsPath(name),
                   std::string("#!/bin/sh\necho ") + name + " >> '" + sandbox.log() + "'\n");
    ASSERT_EQ(chmod(sandbox.BbsPath(name).c_str(), 0755), 0);
  }
}

// One program on its terminal, driven to its end: Enter once it shows that
// the directory is held.
struct Side {
  PtyTerminal terminal;
  bool refused = false;
  ::testing::AssertionResult shown = ::testing::AssertionSuccess();
  PtyTerminal::Exit exit;
};

void Drive(Side& side) {
  if (side.exit.status >= 0)
    return;
  if (!side.refused && side.terminal.ScreenContains(kDirectoryInUseLine)) {
    side.refused = true;
    side.terminal.RunUntilQuiet(50);
    // Where a failure line stands after the message compaction, yellow on
    // blue over the main screen, and no step line above it.
    side.shown =
        Shows(side.terminal, MainScreenPicture().Text(2, 7, kDirectoryInUseLine, kYellowOnBlue));
    side.terminal.SendKeys("\r");
  }
  side.exit = side.terminal.WaitForExit(10);
}

TEST(ConcurrentRunsTest, TwoProgramsStartedTogetherNeverLoseAnArea) {
  std::mt19937 random(1703);
  constexpr int kTrials = 10;
  int refusals = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int message_areas = 50 + static_cast<int>(random() % 251);
    const int file_areas = 50 + static_cast<int>(random() % 251);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(message_areas) +
                 " message areas, " + std::to_string(file_areas) + " file areas");
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(message_areas, file_areas));
    ASSERT_NO_FATAL_FAILURE(WriteQuietStubs(sandbox));
    const std::string messages = sandbox.Bbs("MSGAREAS.PB");
    const std::string files = sandbox.Bbs("FILECFG.PRO");

    Side sides[2];
    for (Side& side : sides)
      sandbox.Start(side.terminal, sandbox.bbs());
    for (int rounds = 0; rounds < 6000; ++rounds) {
      for (Side& side : sides)
        Drive(side);
      if (sides[0].exit.status >= 0 && sides[1].exit.status >= 0)
        break;
    }

    int ran = 0;
    for (Side& side : sides) {
      ASSERT_EQ(side.exit.status, 0) << side.terminal.transcript();
      if (side.refused) {
        ++refusals;
        EXPECT_TRUE(side.shown) << side.terminal.transcript();
      } else {
        ++ran;
      }
    }
    EXPECT_GE(ran, 1);
    EXPECT_TRUE(sandbox.Bbs("MSGAREAS.PB") == Sorted(kMessageList, messages));
    EXPECT_TRUE(sandbox.Bbs("FILECFG.PRO") == Sorted(kFileList, files));
    // The backup is the list before the runs, or, when both ran, the list as
    // the first one left it.
    const std::string message_backup = sandbox.Bbs("MSGAREAS.OLD");
    const std::string file_backup = sandbox.Bbs("FILECFG.OLD");
    EXPECT_TRUE(message_backup == (ran == 1 ? messages : Sorted(kMessageList, messages)));
    EXPECT_TRUE(file_backup == (ran == 1 ? files : Sorted(kFileList, files)));
    EXPECT_FALSE(PathExists(sandbox.BbsPath("MSGAREAS.TMP")));
    EXPECT_FALSE(PathExists(sandbox.BbsPath("FILECFG.TMP")));
    const std::string log = ReadFileBytes(sandbox.log());
    std::string expected_log;
    for (int i = 0; i < ran; ++i)
      expected_log += "PROCFG.EXE\nPBUTIL.EXE\n";
    EXPECT_EQ(log, expected_log);
  }
  // Started together, they did meet.
  EXPECT_GT(refusals, 0);
  RecordProperty("refusals", refusals);
}

}  // namespace
}  // namespace e2e
