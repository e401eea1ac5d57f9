// SPDX-License-Identifier: MIT
// One run at a time in a BBS directory, with real processes: a run that finds
// the directory held by another process touches nothing and says so in the
// failure line's place, waits for Enter and ends with status 0; one that
// cannot lock it for another reason says that in its own words; the hold
// goes with the process that had it, however that process ends, and no
// process a follow-up program leaves running keeps it; and two runs started
// together on lists of 50 to 300 areas never lose an area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "bbs/bbs_directory.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/lock_holder.h"
#include "support/program_screens.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

std::vector<AreaRecord> SmallMessageList() {
  return {MakeAreaRecord(kMessageAreas, "Technik", 1), MakeAreaRecord(kMessageAreas, "", 2),
          MakeAreaRecord(kMessageAreas, "Allgemein", 3)};
}

std::vector<AreaRecord> SmallFileList() {
  return {MakeAreaRecord(kFileAreas, "Utilities", 4), MakeAreaRecord(kFileAreas, "Archive", 5)};
}

std::string Sorted(const AreaKind& kind, const std::vector<AreaRecord>& list) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, list)));
}

TEST(OneRunAtATime, ARunThatFindsTheDirectoryHeldTouchesNothingAndSaysSo) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, SmallMessageList()));
  WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, SmallFileList()));
  // A work file and a backup, as an earlier run left them.
  WriteFileBytes(fixture.BbsFile("MSGAREAS.OLD"), ListBytes(kMessageAreas, SmallMessageList()));
  WriteFileBytes(fixture.BbsFile("FILECFG.TMP"), "stray");
  const DirectorySnapshot before = SnapshotDirectory(fixture.bbs_dir());
  LockHolder holder(fixture.bbs_dir());
  ASSERT_TRUE(holder.holding());

  RunOutcome out = fixture.Run("weiter\r");

  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(out.keys_left, 0u) << "the run waits for a whole line";
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(fixture.bbs_dir())), "");
  EXPECT_EQ(fixture.FollowUpLog(), "");
  // The main screen, the line in the failure line's place and colours, the
  // answer echoed below it, and no step line.
  const TextScreen& screen = *out.screen;
  EXPECT_TRUE(Shows(screen, MainScreenPicture()
                                .Text(2, 7, kDirectoryInUseLine, kYellowOnBlue)
                                .Text(1, 8, "weiter", kYellowOnBlue)));
  // The closing steps: colours 7 on 0, the start directory, the cursor back.
  EXPECT_EQ(screen.text_color(), 7);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_FALSE(IsCursorHidden(screen.cursor_shape()));
  EXPECT_EQ(out.final_directory, RealPath(fixture.start_dir()));
}

TEST(OneRunAtATime, TheHoldGoesWithTheProcessHoweverItEnds) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, SmallMessageList()));
  WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, SmallFileList()));
  LockHolder holder(fixture.bbs_dir());
  ASSERT_TRUE(holder.holding());
  holder.Kill();

  RunOutcome out = fixture.Run("");

  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(ReadFileBytes(fixture.BbsFile("MSGAREAS.PB")),
            Sorted(kMessageAreas, SmallMessageList()));
  EXPECT_EQ(ReadFileBytes(fixture.BbsFile("FILECFG.PRO")), Sorted(kFileAreas, SmallFileList()));
  // A run that has ended holds nothing either: the next one runs too.
  EXPECT_EQ(fixture.Run("").status, 0);
  EXPECT_NE(fixture.FollowUpLog().find("PBUTIL.EXE FI\n"), std::string::npos);
}

// What the batch run builds on: the claim fails with a kind of its own and the
// line, and shows nothing; a free directory is claimed without a trace.
TEST(ClaimBbsDirectory, AHeldDirectoryIsAFailureOfItsOwnKind) {
  TempDir dir;
  ScopedCurrentDirectory in_dir(dir.path());
  ScreenConsole console;
  TestPlatform platform(console);
  {
    LockHolder holder(dir.path());
    ASSERT_TRUE(holder.holding());
    RunState state;
    ClaimBbsDirectory(platform, state);
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(state.failure_kind, FailureKind::kHeldByAnother);
    EXPECT_EQ(state.status_message(), kDirectoryInUseLine);
    EXPECT_EQ(console.screen().RowText(1), std::string(80, ' '));
  }
  RunState state;
  ClaimBbsDirectory(platform, state);
  EXPECT_FALSE(state.failed);
  EXPECT_EQ(ListDirectory(dir.path()), "");
}

// A run that cannot lock the BBS directory for any other reason than another
// holder says so in its own words, in the failure line's place, touches
// nothing, and waits for Enter; its status stays 0, as every end of the
// interactive run's own.
TEST(OneRunAtATime, ARunThatCannotLockTheDirectoryTouchesNothingAndSaysSoInItsOwnWords) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, SmallMessageList()));
  WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, SmallFileList()));
  const DirectorySnapshot before = SnapshotDirectory(fixture.bbs_dir());
  RunOutcome out;
  {
    ScopedSystemCalls calls;
    g_system_calls.flock = [](int, int) {
      errno = EIO;
      return -1;
    };
    out = fixture.Run("weiter\r");
  }
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(out.keys_left, 0u) << "the run waits for a whole line";
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(fixture.bbs_dir())), "");
  EXPECT_EQ(fixture.FollowUpLog(), "");
  EXPECT_TRUE(Shows(*out.screen, MainScreenPicture()
                                     .Text(2, 7, kDirectoryNotLockedLine, kYellowOnBlue)
                                     .Text(1, 8, "weiter", kYellowOnBlue)));
}

// The lock is the run's alone: no program the run starts inherits what holds
// it. A follow-up program that starts a background process and ends (a
// server the BBS's utility leaves running, say) leaves that process holding
// nothing of the BBS directory, so the next run gets it.
TEST(OneRunAtATime, AProcessAFollowUpProgramLeavesRunningHoldsNothingOfTheDirectory) {
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, SmallMessageList()));
  WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, SmallFileList()));
  // PBUTIL.EXE leaves a process behind that keeps every descriptor it was
  // given, and tells where it is.
  const std::string pids = fixture.start_dir() + "/BACKGROUND";
  // Whatever happens, what the test started goes again, by its ids.
  struct EndsWhatIsLeft {
    const std::string& pids;
    ~EndsWhatIsLeft() {
      for (const std::string& pid : ReadFileLines(pids))
        kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
  } ends{pids};
  const std::string utility = fixture.BbsFile("PBUTIL.EXE");
  WriteFileBytes(utility, ReadFileBytes(utility) +
                              "sleep 300 </dev/null >/dev/null 2>&1 &\necho $! >> '" + pids +
                              "'\n");
  ASSERT_EQ(chmod(utility.c_str(), 0755), 0);
  const std::string bbs = RealPath(fixture.bbs_dir());

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const RunOutcome out = fixture.Run("\r");
    EXPECT_EQ(out.status, 0) << out.report;
    EXPECT_NE(TrimmedRow(*out.screen, 7), " " + std::string(kDirectoryInUseLine));
    const std::vector<std::string> background = ReadFileLines(pids);
    ASSERT_EQ(background.size(), static_cast<std::size_t>(run));
    const pid_t left = static_cast<pid_t>(std::stol(background.back()));
    ASSERT_EQ(kill(left, 0), 0) << "the background process has ended already";
    // The shell may not have started sleep in it yet; until it has, the
    // shell's own descriptors are still there.
    const std::string proc = "/proc/" + std::to_string(left);
    for (int wait = 0; wait < 200 && ReadFileBytes(proc + "/comm") != "sleep\n"; ++wait)
      usleep(10000);
    ASSERT_EQ(ReadFileBytes(proc + "/comm"), "sleep\n");
    // Every descriptor the process has, by what it names: none is the BBS
    // directory or a file in it.
    const std::string fds = proc + "/fd";
    std::istringstream names(ListDirectory(fds));
    for (std::string fd; names >> fd;) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
      // One that the program closed meanwhile (its start opens and closes
      // files of its own) names nothing; an inherited one stays.
      if (n < 0 && errno == ENOENT)
        continue;
      ASSERT_GE(n, 0) << fd;
      target[n] = '\0';
      EXPECT_NE(std::string(target).rfind(bbs, 0), 0u)
          << "descriptor " << fd << " of the background process names " << target;
    }
  }
  // Both runs sorted both lists and ran both programs.
  EXPECT_EQ(ReadFileBytes(fixture.BbsFile("MSGAREAS.PB")),
            Sorted(kMessageAreas, SmallMessageList()));
  const std::string log = fixture.FollowUpLog();
  std::size_t utilities = 0;
  for (std::size_t at = log.find("PBUTIL.EXE FI"); at != std::string::npos;
       at = log.find("PBUTIL.EXE FI", at + 1)) {
    ++utilities;
  }
  EXPECT_EQ(utilities, 2u);
}

// Random lists of 50 to 300 areas of each kind, a tenth of them empty, names
// in no order and some twice.
std::vector<AreaRecord> RandomList(const AreaKind& kind, std::mt19937& random) {
  const int count = 50 + static_cast<int>(random() % 251);
  std::vector<AreaRecord> records;
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (random() % 10 != 0) {
      name = "Bereich ";
      for (int c = 0; c < 3; ++c)
        name += static_cast<char>('A' + random() % 26);
    }
    records.push_back(MakeAreaRecord(kind, name, static_cast<uint32_t>(random())));
  }
  return records;
}

// Two runs started together, each in a process of its own, held at a barrier
// until both are ready. However they meet, one runs and the other finds the
// directory held, or one runs after the other: every area is in the sorted
// list, and the backup is the list as it was before either run or, when both
// ran, the first run's result.
TEST(OneRunAtATime, RunsStartedTogetherNeverLoseAnArea) {
  std::mt19937 random(4711);
  constexpr int kTrials = 30;
  int refused = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    BbsFixture fixture(TempDir::Where::kInMemory);
    fixture.WriteFollowUpStubs();
    const std::vector<AreaRecord> messages = RandomList(kMessageAreas, random);
    const std::vector<AreaRecord> files = RandomList(kFileAreas, random);
    WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, messages));
    WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, files));

    int barrier[2];
    ASSERT_EQ(pipe(barrier), 0);
    pid_t runs[2];
    for (pid_t& pid : runs) {
      pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(barrier[1]);
        char go;
        if (read(barrier[0], &go, 1) != 0)
          _exit(2);
        const RunOutcome out = fixture.Run("\r");
        if (out.status != 0)
          _exit(1);
        _exit(TrimmedRow(*out.screen, 7) == " " + std::string(kDirectoryInUseLine) ? 10 : 0);
      }
    }
    close(barrier[0]);
    close(barrier[1]);  // both go
    int completed = 0;
    for (pid_t pid : runs) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == 0 || code == 10) << "a run ended with " << code;
      completed += code == 0;
      refused += code == 10;
    }
    ASSERT_GE(completed, 1);
    const std::string sorted_messages = Sorted(kMessageAreas, messages);
    const std::string sorted_files = Sorted(kFileAreas, files);
    EXPECT_TRUE(ReadFileBytes(fixture.BbsFile("MSGAREAS.PB")) == sorted_messages);
    EXPECT_TRUE(ReadFileBytes(fixture.BbsFile("FILECFG.PRO")) == sorted_files);
    const std::string message_backup = ReadFileBytes(fixture.BbsFile("MSGAREAS.OLD"));
    const std::string file_backup = ReadFileBytes(fixture.BbsFile("FILECFG.OLD"));
    if (completed == 1) {
      EXPECT_TRUE(message_backup == ListBytes(kMessageAreas, messages));
      EXPECT_TRUE(file_backup == ListBytes(kFileAreas, files));
    } else {
      EXPECT_TRUE(message_backup == sorted_messages);
      EXPECT_TRUE(file_backup == sorted_files);
    }
    EXPECT_FALSE(PathExists(fixture.BbsFile("MSGAREAS.TMP")));
    EXPECT_FALSE(PathExists(fixture.BbsFile("FILECFG.TMP")));
    // Each run that completed started both programs once.
    const std::string log = fixture.FollowUpLog();
    std::size_t programs = 0;
    for (std::size_t at = log.find(".EXE"); at != std::string::npos; at = log.find(".EXE", at + 1))
      ++programs;
    EXPECT_EQ(programs, static_cast<std::size_t>(2 * completed));
  }
  // The runs did meet: at least once one of them found the other at work.
  EXPECT_GT(refused, 0);
  RecordProperty("refused", refused);
}

}  // namespace
