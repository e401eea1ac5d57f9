// SPDX-License-Identifier: MIT
// The directories, environment, child programs, console forwarding and ends
// of PosixPlatform: DOS lookup rules over the environment given at start, no
// drives, a return to the start directory from anywhere, child programs by
// exact name with no shell, and the exit status and report of each end.
// Child programs are small shell scripts that record what they were given.
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// ---- Environment

TEST(GetEnvironmentValueTest, LooksUpAsDosDoes) {
  const std::string thirty_one = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE";
  Environment env({"proboard=lower", "PROBOARD2=longer name", "PROBOARD=C:\\PB", "PROBOARD=second",
                   "LONG=" + std::string(300, 'x'), thirty_one + "=thirty-one", "EQ=a=b",
                   "EMPTY=", "Mixed=case"});
  ScreenConsole console;
  TestPlatform platform(console, env.get());
  struct {
    std::string name;
    std::string value;
  } const cases[] = {
      // The first entry wins; lower case never matches.
      {.name = "PROBOARD", .value = "C:\\PB"},
      {.name = "proboard", .value = "C:\\PB"},  // the name is put in capitals
      {.name = "PROBOAR", .value = ""},         // a prefix of a name is no name
      {.name = "LONG", .value = std::string(255, 'x')},
      {.name = thirty_one + "FG", .value = "thirty-one"},  // the name is cut to 31 characters
      {.name = "EQ", .value = "a=b"},
      {.name = "EMPTY", .value = ""},
      {.name = "MIXED", .value = ""},
      {.name = "Mixed", .value = ""},
      {.name = "MISSING", .value = ""},
  };
  for (const auto& c : cases) {
    EnvironmentValue value;
    value.length = 99;
    platform.GetEnvironmentValue(c.name, value);
    EXPECT_EQ(value.view(), c.value) << c.name;
    EXPECT_EQ(value.text[value.length], '\0') << c.name;
  }
}

TEST(GetEnvironmentValueTest, ReadsTheGivenArrayNotTheProcessEnvironment) {
  ASSERT_EQ(setenv("VELTRASK_ONLY_IN_PROCESS", "1", 1), 0);
  Environment env({"OTHER=1"});
  ScreenConsole console;
  TestPlatform platform(console, env.get());
  EnvironmentValue value;
  platform.GetEnvironmentValue("VELTRASK_ONLY_IN_PROCESS", value);
  EXPECT_EQ(value.view(), "");
  unsetenv("VELTRASK_ONLY_IN_PROCESS");
}

// ---- Directories

class PosixPlatformDirectoryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

TEST_F(PosixPlatformDirectoryTest, ChangeDirectoryCodes) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  WriteFileBytes(dir_ / "file", "x");
  const std::string start = CurrentDirectory();
  struct {
    const char* path;
    uint16_t code;
  } const cases[] = {
      // clang-format off
      {.path = "",         .code = 0},
      {.path = "C:",       .code = 15},
      {.path = "c:\\sub",  .code = 15},
      {.path = "Z:sub",    .code = 15},
      {.path = "missing",  .code = 3},
      {.path = "file",     .code = 3},
      {.path = "sub\\nix", .code = 3},
      {.path = "SUB",      .code = 3},  // directories are not case-folded
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_.ChangeDirectory(c.path), DosError(c.code)) << c.path;
    EXPECT_EQ(CurrentDirectory(), start) << c.path;
  }
}

TEST_F(PosixPlatformDirectoryTest, ChangeDirectoryTakesBackslashes) {
  ASSERT_EQ(mkdir((dir_ / "pb").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "pb/sys").c_str(), 0755), 0);
  EXPECT_EQ(platform_.ChangeDirectory("pb\\sys"), kDosOk);
  EXPECT_EQ(CurrentDirectory(), RealPath(dir_ / "pb/sys"));
  EXPECT_EQ(platform_.ChangeDirectory(RealPath(dir_.path()) + "\\pb"), kDosOk);
  EXPECT_EQ(CurrentDirectory(), RealPath(dir_ / "pb"));
}

TEST_F(PosixPlatformDirectoryTest, ChangeDirectoryWithoutPermissionGives5) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root enters any directory";
  }
  ASSERT_EQ(mkdir((dir_ / "closed").c_str(), 0), 0);
  EXPECT_EQ(platform_.ChangeDirectory("closed"), DosError(5));
}

TEST_F(PosixPlatformDirectoryTest, MarkReturnsFromADeepDirectory) {
  ASSERT_EQ(mkdir((dir_ / "start").c_str(), 0755), 0);
  ASSERT_EQ(chdir((dir_ / "start").c_str()), 0);
  DirectoryMark mark;
  platform_.GetCurrentDirectory(mark);
  EXPECT_EQ(std::string(mark.path), RealPath(dir_ / "start"));
  EXPECT_GE(mark.handle, 0);

  std::string deep = dir_.path();
  for (int i = 0; i < 40; ++i) {
    deep += "/level" + std::to_string(i);
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(platform_.ChangeDirectory(deep), kDosOk);
  // The start directory moved while the run was elsewhere: the mark holds
  // the directory itself, not only its path.
  ASSERT_EQ(rename((dir_ / "start").c_str(), (dir_ / "moved").c_str()), 0);
  platform_.ChangeDirectory(mark);
  EXPECT_EQ(CurrentDirectory(), RealPath(dir_ / "moved"));
}

TEST_F(PosixPlatformDirectoryTest, MarkWithoutHandleUsesThePath) {
  ASSERT_EQ(mkdir((dir_ / "elsewhere").c_str(), 0755), 0);
  DirectoryMark mark;
  platform_.GetCurrentDirectory(mark);
  DirectoryMark by_path = mark;
  by_path.handle = -1;
  ASSERT_EQ(platform_.ChangeDirectory("elsewhere"), kDosOk);
  platform_.ChangeDirectory(by_path);
  EXPECT_EQ(CurrentDirectory(), RealPath(dir_.path()));
}

TEST_F(PosixPlatformDirectoryTest, FailedReturnEndsTheProgram) {
  DirectoryMark mark;
  std::snprintf(mark.path, sizeof mark.path, "%s", (dir_ / "gone").c_str());
  try {
    platform_.ChangeDirectory(mark);
    FAIL() << "the return did not end the program";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(end.report, "veltrask: ChangeDirectory failed: DOS error 3 (path not found)");
  }
}

TEST_F(PosixPlatformDirectoryTest, SyncDirectorySucceedsOnAnOrdinaryDirectory) {
  WriteFileBytes(dir_ / "x", "x");
  platform_.SyncDirectory();  // a failure would throw ProgramEnded
  EXPECT_EQ(ListDirectory(dir_.path()), "x");
}

// ---- Child programs

// Notes when the console was handed to the child and taken back, and whether
// the child had written its record by then.
class WatchingConsole : public ScreenConsole {
 public:
  explicit WatchingConsole(std::string watched) : watched_(std::move(watched)) {}
  ChildHandoff SuspendForChild() override {
    events_ += PathExists(watched_) ? "suspend(after) " : "suspend ";
    return ScreenConsole::SuspendForChild();
  }
  void ResumeAfterChild() override {
    events_ += PathExists(watched_) ? "resume(after) " : "resume ";
    ScreenConsole::ResumeAfterChild();
  }
  const std::string& events() const { return events_; }

 private:
  std::string watched_;
  std::string events_;
};

class RunProgramTest : public ::testing::Test {
 protected:
  RunProgramTest()
      : env_({"PROBOARD=/bbs/dir", "ONLY_HERE=yes"}),
        console_(dir_ / "out"),
        platform_(console_, env_.get()) {}

  // A program that writes its argument count, arguments, directory and
  // environment into "out", one per line, then exits with status.
  void WriteRecorder(const std::string& name, int status = 0, mode_t mode = 0755) {
    const std::string script =
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"$0\" \"$#\" \"$@\"; pwd; printf '%s\\n' \"$ONLY_HERE\" "
        "\"${HOME-unset}\"; } > out\n"
        "exit " +
        std::to_string(status) + "\n";
    WriteFileBytes(dir_ / name, script);
    ASSERT_EQ(chmod((dir_ / name).c_str(), mode), 0);
  }

  std::vector<std::string> OutLines() { return ReadFileLines(dir_ / "out"); }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  Environment env_;
  WatchingConsole console_;
  TestPlatform platform_;
};

TEST_F(RunProgramTest, CommandTailIsSplitAtBlanks) {
  WriteRecorder("PBUTIL.EXE");
  struct {
    const char* arguments;
    std::vector<std::string> argv;  // after $0
  } const cases[] = {
      {.arguments = "FI", .argv = {"FI"}},
      {.arguments = "", .argv = {}},
      {.arguments = "  A  b\tC ", .argv = {"A", "b", "C"}},
      {.arguments = "-x *", .argv = {"-x", "*"}},  // no shell to expand anything
  };
  for (const auto& c : cases) {
    ASSERT_EQ(platform_.RunProgram("PBUTIL.EXE", c.arguments), kDosOk) << c.arguments;
    std::vector<std::string> expected = {"PBUTIL.EXE", std::to_string(c.argv.size())};
    expected.insert(expected.end(), c.argv.begin(), c.argv.end());
    std::vector<std::string> lines = OutLines();
    lines.resize(expected.size());
    EXPECT_EQ(lines, expected) << '"' << c.arguments << '"';
  }
}

TEST_F(RunProgramTest, ChildGetsDirectoryAndGivenEnvironment) {
  ASSERT_EQ(setenv("HOME", "/somewhere", 1), 0);
  WriteRecorder("PROCFG.EXE");
  ASSERT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  const std::vector<std::string> expected = {"PROCFG.EXE", "0", RealPath(dir_.path()), "yes",
                                             "unset"};
  EXPECT_EQ(OutLines(), expected);
}

TEST_F(RunProgramTest, NameIsFoundInAnyCase) {
  WriteRecorder("procfg.exe");
  ASSERT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  EXPECT_EQ(OutLines().at(0), "procfg.exe");
}

TEST_F(RunProgramTest, ConsoleIsHandedOverForTheChildOnly) {
  WriteRecorder("PROCFG.EXE");
  ASSERT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  EXPECT_EQ(console_.events(), "suspend resume(after) ");
  EXPECT_EQ(console_.suspensions(), 1);
  EXPECT_FALSE(console_.suspended());
}

TEST_F(RunProgramTest, ChildExitStatusIsNotExamined) {
  WriteRecorder("PROCFG.EXE", 3);
  EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  EXPECT_EQ(OutLines().at(1), "0");
}

TEST_F(RunProgramTest, StartFailures) {
  WriteRecorder("NOEXEC.EXE", 0, 0644);
  ASSERT_EQ(mkdir((dir_ / "DIR.EXE").c_str(), 0755), 0);
  // Neither a script nor an ELF file: no shell is asked to make sense of it.
  WriteFileBytes(dir_ / "DOS.EXE", "MZ\x90 not a program for this system\n");
  ASSERT_EQ(chmod((dir_ / "DOS.EXE").c_str(), 0755), 0);
  struct {
    const char* path;
    uint16_t code;
  } const cases[] = {
      // clang-format off
      {.path = "MISSING.EXE",        .code = 2},
      {.path = "sh",                 .code = 2},  // on PATH, but no search path is used
      {.path = "NOEXEC.EXE",         .code = 5},
      {.path = "DIR.EXE",            .code = 5},
      {.path = "DOS.EXE",            .code = 11},
      {.path = "nodir\\PROCFG.EXE",  .code = 3},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_.RunProgram(c.path, "FI"), DosError(c.code)) << c.path;
  }
  EXPECT_FALSE(PathExists(dir_ / "out"));
  // Each attempt handed the console over and took it back.
  EXPECT_EQ(console_.suspensions(), 6);
  EXPECT_FALSE(console_.suspended());
}

TEST_F(RunProgramTest, ChildStartsWithDefaultSignals) {
  // A program that sends itself SIGINT and SIGTERM; it only writes when it
  // survives both.
  WriteFileBytes(dir_ / "KILLSELF.EXE",
                 "#!/bin/sh\nkill -INT $$\nkill -TERM $$\necho survived > out\n");
  ASSERT_EQ(chmod((dir_ / "KILLSELF.EXE").c_str(), 0755), 0);
  struct sigaction ignore = {}, old_int = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old_int), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &old_mask), 0);

  const DosError e = platform_.RunProgram("KILLSELF.EXE", "");

  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  EXPECT_EQ(e, kDosOk);
  EXPECT_FALSE(PathExists(dir_ / "out"));
}

// ---- Child programs that do not end by themselves

// Whether the process pid is gone (ended and reaped by whoever is its
// parent now), looking for up to two seconds.
bool Gone(pid_t pid) {
  for (int tick = 0; tick < 200; ++tick) {
    if (kill(pid, 0) != 0 && errno == ESRCH)
      return true;
    const struct timespec pause = {0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

pid_t PidIn(const std::string& path) {
  const std::string text = ReadFileBytes(path);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

double SecondsSince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// A program with a second process in its group that would run for a minute.
// ignore_term: both ignore SIGTERM.
void WriteSleeper(const std::string& path, bool ignore_term) {
  WriteFileBytes(path, std::string("#!/bin/sh\n") + (ignore_term ? "trap '' TERM\n" : "") +
                           "sleep 60 &\necho $! > sleep.pid\nwait\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// At the time limit the whole group is asked to end (SIGTERM): one that
// does ends at once; one that ignores it is killed after the grace. The
// other process of the group goes either way.
TEST_F(RunProgramTest, AtTheTimeLimitTheWholeGroupIsStopped) {
  constexpr double kLimit = 1.0;
  constexpr double kGrace = PosixPlatform::kStopGraceSeconds;
  const struct {
    bool ignore_term;
    double at_least;
    double below;
  } cases[] = {
      {false, kLimit, kLimit + kGrace},
      {true, kLimit + kGrace, kLimit + 2 * kGrace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignore_term ? "ignores SIGTERM" : "ends at SIGTERM");
    WriteSleeper(dir_ / "PROCFG.EXE", c.ignore_term);
    platform_.SetProgramTimeLimit(1);
    ProgramRun run;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", "", &run), kDosOk);
    const double took = SecondsSince(start);
    EXPECT_EQ(run.end, ProgramRun::End::kStopped);
    EXPECT_EQ(run.limit_seconds, 1u);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_TRUE(Gone(PidIn(dir_ / "sleep.pid")));
    EXPECT_FALSE(console_.suspended());
  }
}

TEST_F(RunProgramTest, AProgramThatEndsWithinTheLimitRanAsAlways) {
  WriteRecorder("PROCFG.EXE", 3);
  platform_.SetProgramTimeLimit(30);
  ProgramRun run;
  EXPECT_EQ(platform_.RunProgram("PROCFG.EXE", "", &run), kDosOk);
  EXPECT_EQ(run.end, ProgramRun::End::kEnded);
  EXPECT_EQ(OutLines().at(0), "PROCFG.EXE");
}

// The run's SIGTERM arrives while the child runs: passed on to the child's
// group, which ends, and then taken by the run's own handler, which the
// console has.
volatile sig_atomic_t g_terminations = 0;
void CountTermination(int) {
  g_terminations = g_terminations + 1;
}

TEST_F(RunProgramTest, SigtermToTheRunIsPassedOnToTheChildsGroupAndThenTheRuns) {
  WriteFileBytes(dir_ / "PROCFG.EXE",
                 "#!/bin/sh\nsleep 60 &\necho $! > sleep.pid\nkill -TERM $PPID\nwait\n"
                 "echo survived > out\n");
  ASSERT_EQ(chmod((dir_ / "PROCFG.EXE").c_str(), 0755), 0);
  struct sigaction count = {};
  count.sa_handler = CountTermination;
  sigemptyset(&count.sa_mask);
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGTERM, &count, &old), 0);
  g_terminations = 0;
  ProgramRun run;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const DosError started = platform_.RunProgram("PROCFG.EXE", "", &run);
  const int terminations = g_terminations;
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(started, kDosOk);
  EXPECT_EQ(run.end, ProgramRun::End::kEnded);
  EXPECT_EQ(terminations, 1);
  EXPECT_LT(SecondsSince(start), PosixPlatform::kStopGraceSeconds);
  EXPECT_FALSE(PathExists(dir_ / "out")) << "the program did not get the signal";
  EXPECT_TRUE(Gone(PidIn(dir_ / "sleep.pid")));
}

// With nobody at the screen the child has no terminal: a session of its own,
// and standard input from nowhere when the run's is a terminal.
TEST_F(RunProgramTest, WithoutATerminalTheChildRunsInASessionOfItsOwn) {
  WriteFileBytes(dir_ / "PROCFG.EXE",
                 "#!/bin/sh\n{ ps -o sid= -p $$; ps -o pgid= -p $$; echo $$; } > out\n");
  ASSERT_EQ(chmod((dir_ / "PROCFG.EXE").c_str(), 0755), 0);
  ASSERT_EQ(platform_.RunProgram("PROCFG.EXE", ""), kDosOk);
  const std::vector<std::string> lines = OutLines();
  ASSERT_EQ(lines.size(), 3u);
  const pid_t child = static_cast<pid_t>(std::stol(lines[2]));
  EXPECT_EQ(std::stol(lines[0]), child);
  EXPECT_EQ(std::stol(lines[1]), child);
  EXPECT_NE(child, getsid(0));
}

// ---- Console forwarding

// A screen whose text writes end the way a test asks.
class EndingConsole : public ScreenConsole {
 public:
  ConsoleStatus WriteText(std::string_view text) override {
    return status_.ok() ? ScreenConsole::WriteText(text) : status_;
  }
  ConsoleStatus status_ = ConsoleStatus::Ok();
};

TEST(ConsoleForwardingTest, NumbersInDecimal) {
  struct {
    int32_t number;
    const char* text;
  } const cases[] = {
      {.number = 0, .text = "0"},
      {.number = 7, .text = "7"},
      {.number = -1, .text = "-1"},
      {.number = 100, .text = "100"},
      {.number = 12345, .text = "12345"},
      {.number = INT32_MAX, .text = "2147483647"},
      {.number = INT32_MIN, .text = "-2147483648"},
  };
  for (const auto& c : cases) {
    ScreenConsole console;
    TestPlatform platform(console);
    platform.MoveCursor(3, 2);
    platform.WriteText(c.number);
    EXPECT_EQ(TrimmedRow(console.screen(), 2), std::string("  ") + c.text) << c.number;
  }
}

TEST(ConsoleForwardingTest, EndsOfAConsoleOperation) {
  struct {
    ConsoleStatus status;
    int exit_status;
    std::string report;
  } const cases[] = {
      {.status = ConsoleStatus::Break(), .exit_status = 255, .report = ""},
      {.status = ConsoleStatus::Signal(SIGTERM), .exit_status = 128 + SIGTERM, .report = ""},
      {.status = ConsoleStatus::Signal(SIGHUP), .exit_status = 128 + SIGHUP, .report = ""},
      {.status = ConsoleStatus::Failed(162),
       .exit_status = 162,
       .report = "veltrask: WriteText failed: DOS error 162 (general failure)"},
  };
  for (const auto& c : cases) {
    EndingConsole console;
    console.status_ = c.status;
    TestPlatform platform(console);
    try {
      platform.WriteText(int32_t{42});
      ADD_FAILURE() << "no end for " << testing::PrintToString(c.status);
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.status, c.exit_status);
      EXPECT_EQ(end.report, c.report);
    }
  }
}

// ---- The real ends, in a child process

// A console that says on standard error when it was shut down.
class ShutdownConsole : public ScreenConsole {
 public:
  void Shutdown() override {
    const char note[] = "[shutdown]";
    if (write(STDERR_FILENO, note, sizeof note - 1) < 0) {
      _exit(99);
    }
  }
};

struct ChildEnd {
  int status = -1;
  std::string stderr_text;
};

// Runs body in a forked child whose standard error goes to a file; the
// child's exit status and what it wrote there.
template <typename Body>
ChildEnd RunInChild(const TempDir& dir, Body body) {
  const std::string err_path = dir / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
      _exit(98);
    body();
    _exit(97);  // body must not return
  }
  ChildEnd end;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    end.status = WEXITSTATUS(status);
  end.stderr_text = ReadFileBytes(err_path);
  return end;
}

TEST(ProgramEndTest, EndImmediatelyRestoresReportsAndExitsWithTheCode) {
  TempDir dir;
  const ChildEnd end = RunInChild(dir, [] {
    ShutdownConsole console;
    PosixPlatform platform(console, environ);
    platform.EndImmediately(PlatformOp::kCloseRecordFile, kDosDiskFull);
  });
  EXPECT_EQ(end.status, 101);
  EXPECT_EQ(end.stderr_text,
            "[shutdown]veltrask: CloseRecordFile failed: DOS error 101 (disk full)\n");
}

TEST(ProgramEndTest, ExitStatusIsTheLowByteOfTheCode) {
  TempDir dir;
  const ChildEnd end = RunInChild(dir, [] {
    ShutdownConsole console;
    PosixPlatform platform(console, environ);
    platform.EndImmediately(PlatformOp::kSeekRecord, DosError(300));
  });
  EXPECT_EQ(end.status, 300 & 0xFF);
  EXPECT_EQ(end.stderr_text, "[shutdown]veltrask: SeekRecord failed: DOS error 300 (error)\n");
}

TEST(ProgramEndTest, ExitProgramKeepsWhatWasWritten) {
  TempDir dir;
  const std::string list = dir / "LIST";
  const ChildEnd end = RunInChild(dir, [&list] {
    ShutdownConsole console;
    PosixPlatform platform(console, environ);
    RecordFile file;
    const uint8_t record[4] = {'a', 'b', 'c', 'd'};
    if (!platform.CreateRecordFile(file, list, 4).ok())
      _exit(96);
    if (!platform.WriteRecord(file, record).ok())
      _exit(95);
    platform.ExitProgram(7);
  });
  EXPECT_EQ(end.status, 7);
  EXPECT_EQ(end.stderr_text, "[shutdown]");
  EXPECT_EQ(ReadFileBytes(list), "abcd");
}

}  // namespace
