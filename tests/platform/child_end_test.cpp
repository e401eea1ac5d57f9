// SPDX-License-Identifier: MIT
// Every way a child program's run can end, as PosixPlatform waits for it:
// each signal that reaches the run passed on as itself, one that came just
// before the start passed on at once, a stopped child neither counted as
// ended nor left stopped when it is asked to end, the time limit counted by
// a clock the test sets, and the orphans a child leaves reaped as they end.
// The children are small shell scripts; none has a terminal here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/environment.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// A screen whose handoff says that a signal was held when the child was to
// start.
class HandoffConsole : public ScreenConsole {
 public:
  ChildHandoff SuspendForChild() override {
    ChildHandoff handoff = ScreenConsole::SuspendForChild();
    handoff.held_signal = held_signal_;
    return handoff;
  }
  void HoldAtHandoff(int signal) { held_signal_ = signal; }

 private:
  int held_signal_ = 0;
};

// The run's own handlers for the signals the wait passes on, as a console
// has them: each counts what reaches it once the wait hands it on.
volatile sig_atomic_t g_reached[65] = {};
void CountReached(int signal) {
  g_reached[signal] = g_reached[signal] + 1;
}

class CountingHandlers {
 public:
  CountingHandlers() {
    for (int i = 0; i < 3; ++i) {
      struct sigaction count = {};
      count.sa_handler = CountReached;
      sigemptyset(&count.sa_mask);
      sigaction(kSignals[i], &count, &old_[i]);
      g_reached[kSignals[i]] = 0;
    }
  }
  ~CountingHandlers() {
    for (int i = 0; i < 3; ++i)
      sigaction(kSignals[i], &old_[i], nullptr);
  }
  CountingHandlers(const CountingHandlers&) = delete;
  CountingHandlers& operator=(const CountingHandlers&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};
  struct sigaction old_[3];
};

double SecondsSince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

class ChildEndTest : public ::testing::Test {
 protected:
  ChildEndTest() : env_({"PATH=/usr/bin:/bin"}), platform_(console_, env_.get()) {}

  void WriteProgram(const std::string& body) {
    WriteFileBytes(dir_ / "PROCFG.EXE", "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod((dir_ / "PROCFG.EXE").c_str(), 0755), 0);
  }
  std::string Out() { return ReadFileBytes(dir_ / "out"); }
  pid_t PidIn(const std::string& name) {
    const std::string text = ReadFileBytes(dir_ / name);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  Environment env_;
  HandoffConsole console_;
  TestPlatform platform_;
};

struct PassedCase {
  const char* name;
  int signal;
  const char* kill_name;  // as kill(1) and trap name it
  friend void PrintTo(const PassedCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

// The parameter's base first: the fixture holds a whole platform, and a
// base placed after it would lie further from the object's start than the
// undefined-behaviour sanitizer's check of a virtual call takes for sound.
class PassedSignalTest : public ::testing::WithParamInterface<PassedCase>, public ChildEndTest {};

// The program sends the run the signal and records the one it gets itself:
// the same, not another that also ends it; the run's own handler has it
// once the program has ended.
TEST_P(PassedSignalTest, ReachesTheChildsGroupAsItselfAndThenTheRun) {
  const PassedCase& c = GetParam();
  std::string traps;
  for (const char* name : {"TERM", "HUP", "INT"})
    traps += std::string("trap 'echo ") + name + " > out; exit 0' " + name + "\n";
  ASSERT_NO_FATAL_FAILURE(
      WriteProgram(traps + "kill -" + c.kill_name + " $PPID\nwhile :; do sleep 0.05; done\n"));
  CountingHandlers handlers;
  ProgramRun run;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", "", &run), kDosOk);
  EXPECT_LT(SecondsSince(start), PosixPlatform::kStopGraceSeconds);
  EXPECT_EQ(Out(), std::string(c.kill_name) + "\n");
  EXPECT_EQ(g_reached[c.signal], 1);
}

// A signal the console held when the program was to start (it came after
// the console's last look): the program is asked to end with it at once,
// and does not run its 20 seconds.
TEST_P(PassedSignalTest, HeldAtTheStartIsPassedOnAtOnce) {
  const PassedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteProgram("echo $$ > child.pid\nexec sleep 20\n"));
  console_.HoldAtHandoff(c.signal);
  CountingHandlers handlers;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  EXPECT_LT(SecondsSince(start), PosixPlatform::kStopGraceSeconds);
}

INSTANTIATE_TEST_SUITE_P(Signals, PassedSignalTest,
                         ::testing::Values(PassedCase{"Terminate", SIGTERM, "TERM"},
                                           PassedCase{"HangUp", SIGHUP, "HUP"},
                                           PassedCase{"Interrupt", SIGINT, "INT"}),
                         CaseName());

// A program stopped by somebody (SIGSTOP) is still running: the wait goes
// on, and at the time limit it is asked to end and let run so that it can.
TEST_F(ChildEndTest, AStoppedChildIsNotCountedAsEnded) {
  ASSERT_NO_FATAL_FAILURE(
      WriteProgram("trap 'echo TERM > out; exit 0' TERM\necho $$ > child.pid\nkill -STOP $$\n"
                   "echo continued > out\n"));
  platform_.SetProgramTimeLimit(1);
  ProgramRun run;
  EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", "", &run), kDosOk);
  EXPECT_EQ(run.end, ProgramRun::End::kStopped);
  EXPECT_EQ(Out(), "TERM\n");
  const pid_t child = PidIn("child.pid");
  if (child > 0 && kill(child, 0) == 0)
    kill(child, SIGKILL);
}

// A program that is stopped when the run is asked to end is let run too,
// so that it ends by its own handler, not by the kill after the grace.
TEST_F(ChildEndTest, AStoppedChildAskedToEndIsContinued) {
  ASSERT_NO_FATAL_FAILURE(
      WriteProgram("trap 'echo TERM > out; exit 0' TERM\nrun=$PPID\n"
                   "( sleep 0.3; kill -TERM $run ) &\nkill -STOP $$\necho continued > out\n"));
  CountingHandlers handlers;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  EXPECT_LT(SecondsSince(start), PosixPlatform::kStopGraceSeconds);
  EXPECT_EQ(Out(), "TERM\n");
  EXPECT_EQ(g_reached[SIGTERM], 1);
}

// The clock the time limit is counted by, as the test sets it: its first
// reading (when the program starts) is the start, every later one the
// moment the test names.
int64_t g_clock_reads = 0;
int64_t g_clock_later = 0;
constexpr int64_t kClockStart = 50'000;
int64_t TestClock() {
  return g_clock_reads++ == 0 ? kClockStart : g_clock_later;
}

// At exactly the limit's full time after the start the program runs on
// (the clock may have been read up to a millisecond late at the start); a
// millisecond later it is stopped. The program ends by itself after a
// moment, so the first case ends without a stop.
TEST_F(ChildEndTest, TheTimeLimitEndsNeitherEarlyNorLateByTheClock) {
  ASSERT_NO_FATAL_FAILURE(WriteProgram("sleep 0.3\n"));
  platform_.SetProgramTimeLimit(2);
  platform_.SetClock(TestClock);
  const struct {
    int64_t after_ms;
    ProgramRun::End end;
  } cases[] = {
      {2000, ProgramRun::End::kEnded},
      {2001, ProgramRun::End::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    g_clock_reads = 0;
    g_clock_later = kClockStart + c.after_ms;
    ProgramRun run;
    EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", "", &run), kDosOk);
    EXPECT_EQ(run.end, c.end);
    EXPECT_GT(g_clock_reads, 1) << "the wait never looked at the clock";
  }
}

// What a program leaves running on its own (in a session of its own, so no
// part of its group) comes to the run when the program ends; it is reaped
// as soon as it ends, while the next program runs, not left a zombie.
TEST_F(ChildEndTest, AnOrphanIsReapedWhileTheNextProgramRuns) {
  ASSERT_NO_FATAL_FAILURE(WriteProgram("setsid sleep 0.3 &\necho $! > orphan.pid\n"));
  ASSERT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  const pid_t orphan = PidIn("orphan.pid");
  ASSERT_GT(orphan, 0);
  ASSERT_NO_FATAL_FAILURE(WriteProgram("sleep 1\n"));
  ASSERT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  errno = 0;
  const pid_t left = waitpid(orphan, nullptr, WNOHANG);
  EXPECT_EQ(left, -1) << "the orphan was still the run's to reap";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
