// SPDX-License-Identifier: MIT
// RunProgram with DOS programs: one is started through the command that
// VELTRASK_DOS names in the run's environment, with the program's name and
// arguments after that command's words, from the current directory, with the
// run's environment and the console handed over; native programs and
// scripts under DOS names still run themselves; without a command a DOS
// program is started itself and gives the start error it always gave, with
// one that cannot be started that command's start error. The command here is a small
// script that records what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// An MZ header and a few bytes: a DOS executable as the BBS has it.
const std::string kMzProgram("MZ\x50\x00\x01\x00\x00\x00\x02\x00", 10);
// Code without a header: what DOS loads as a .COM image.
const std::string kComProgram("\xb4\x4c\xcd\x21", 4);

class DosProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0); }

  // The command: writes its arguments, one a line, its directory and the
  // value of ONLY_HERE into "out" in the current directory, then exits with
  // status 3, which must not matter.
  void WriteRecorder(const std::string& path, mode_t mode = 0755) {
    WriteFileBytes(path,
                   "#!/bin/sh\n"
                   "{ printf '%s\\n' \"$0\" \"$@\"; pwd; printf '%s\\n' \"$ONLY_HERE\"; } > out\n"
                   "exit 3\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  void WriteProgram(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    WriteFileBytes(dir_ / name, bytes);
    ASSERT_EQ(chmod((dir_ / name).c_str(), mode), 0);
  }

  // Runs path with arguments on a platform whose environment is entries.
  DosError Run(std::vector<std::string> entries, const std::string& path,
               const std::string& arguments) {
    std::vector<char*> environment;
    for (std::string& e : entries)
      environment.push_back(e.data());
    environment.push_back(nullptr);
    TestPlatform platform(console_, environment.data());
    return platform.RunProgram(path, arguments);
  }

  std::vector<std::string> OutLines() const { return ReadFileLines(dir_ / "out"); }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  std::string bin_ = dir_ / "bin";
  ScreenConsole console_;
};

TEST_F(DosProgramRunTest, RunsThroughTheNamedCommandWithoutAnExecuteBit) {
  ASSERT_NO_FATAL_FAILURE(WriteRecorder(bin_ + "/dos-runner"));
  for (const auto& [name, bytes] :
       {std::pair{"PBUTIL.EXE", kMzProgram}, std::pair{"PROCFG.EXE", kComProgram}}) {
    ASSERT_NO_FATAL_FAILURE(WriteProgram(name, bytes));
    const int suspensions = console_.suspensions();
    EXPECT_EQ(Run({"VELTRASK_DOS=" + bin_ + "/dos-runner", "ONLY_HERE=yes"}, name, "FI"), kDosOk)
        << name;
    const std::vector<std::string> expected = {bin_ + "/dos-runner", name, "FI",
                                               RealPath(dir_.path()), "yes"};
    EXPECT_EQ(OutLines(), expected) << name;
    EXPECT_EQ(console_.suspensions(), suspensions + 1) << name;
    EXPECT_FALSE(console_.suspended());
  }
}

TEST_F(DosProgramRunTest, TheCommandsWordsComeFirstAndItIsFoundOnTheRunsPath) {
  ASSERT_NO_FATAL_FAILURE(WriteRecorder(bin_ + "/dos-runner"));
  ASSERT_NO_FATAL_FAILURE(WriteProgram("pbutil.exe", kMzProgram));
  // Only the run's environment has this PATH; the process's has not.
  ASSERT_EQ(Run({"PATH=/nonexistent:" + bin_, "VELTRASK_DOS=  dos-runner -dumb\tx  "}, "PBUTIL.EXE",
                "  A  b "),
            kDosOk);
  // A script sees the file that was started as $0: the one found on that
  // PATH. The program comes under the name it has on disk, the tail split at
  // blanks.
  const std::vector<std::string> expected = {
      bin_ + "/dos-runner", "-dumb", "x", "pbutil.exe", "A", "b", RealPath(dir_.path()), ""};
  EXPECT_EQ(OutLines(), expected);
}

TEST_F(DosProgramRunTest, NativeProgramsUnderDosNamesRunThemselves) {
  ASSERT_NO_FATAL_FAILURE(WriteRecorder(bin_ + "/dos-runner"));
  // A script, and a real ELF executable (the shell) running a script.
  ASSERT_NO_FATAL_FAILURE(WriteProgram("SCRIPT.EXE", "#!/bin/sh\necho script > direct\n", 0755));
  ASSERT_NO_FATAL_FAILURE(WriteProgram("SHELL.COM", ReadFileBytes("/bin/sh"), 0755));
  WriteFileBytes(dir_ / "job", "echo elf > direct\n");
  const std::vector<std::string> environment = {"VELTRASK_DOS=" + bin_ + "/dos-runner"};
  EXPECT_EQ(Run(environment, "SCRIPT.EXE", ""), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir_ / "direct"), "script\n");
  EXPECT_EQ(Run(environment, "SHELL.COM", "job"), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir_ / "direct"), "elf\n");
  EXPECT_FALSE(PathExists(dir_ / "out")) << "the DOS command was started";
}

TEST_F(DosProgramRunTest, StartErrors) {
  ASSERT_NO_FATAL_FAILURE(WriteProgram("PBUTIL.EXE", kMzProgram));
  ASSERT_NO_FATAL_FAILURE(WriteProgram("RUNNABLE.EXE", kMzProgram, 0755));
  ASSERT_NO_FATAL_FAILURE(WriteRecorder(bin_ + "/not-executable", 0644));
  WriteFileBytes(bin_ + "/no-format", "echo this is no program\n");
  ASSERT_EQ(chmod((bin_ + "/no-format").c_str(), 0755), 0);
  struct {
    std::vector<std::string> environment;
    const char* program;
    uint16_t code;
  } const cases[] = {
      // No command named: started itself, it fails as it always has, for
      // its missing execute bit or as a file Linux cannot load.
      {{}, "PBUTIL.EXE", 5},
      {{}, "RUNNABLE.EXE", 11},
      {{"VELTRASK_DOS="}, "PBUTIL.EXE", 5},
      {{"VELTRASK_DOS=   "}, "PBUTIL.EXE", 5},
      {{"VELTRASK_DOS= \t "}, "RUNNABLE.EXE", 11},
      {{"veltrask_dos=/bin/true"}, "PBUTIL.EXE", 5},  // an entry in small letters
      // A command that cannot be started gives its own start error.
      {{"VELTRASK_DOS=" + bin_ + "/missing-runner"}, "PBUTIL.EXE", 2},
      {{"VELTRASK_DOS=/nonexistent/dir/runner"}, "PBUTIL.EXE", 2},
      {{"PATH=" + bin_, "VELTRASK_DOS=missing-runner"}, "PBUTIL.EXE", 2},
      {{"VELTRASK_DOS=" + bin_ + "/not-executable"}, "PBUTIL.EXE", 5},
      {{"VELTRASK_DOS=" + bin_ + "/no-format"}, "PBUTIL.EXE", 11},
      // The program itself missing: as for every program.
      {{"VELTRASK_DOS=" + bin_ + "/not-executable"}, "MISSING.EXE", 2},
  };
  for (const auto& c : cases) {
    const int suspensions = console_.suspensions();
    EXPECT_EQ(Run(c.environment, c.program, "FI").code(), c.code)
        << (c.environment.empty() ? "" : c.environment.back()) << " " << c.program;
    EXPECT_EQ(console_.suspensions(), suspensions + 1);
  }
  EXPECT_FALSE(console_.suspended());
  EXPECT_FALSE(PathExists(dir_ / "out"));
}

// The command says by its status that it did not start the program: that
// status is a start error, with the code it stands for. Any other status is
// the program's run, not examined.
TEST_F(DosProgramRunTest, TheCommandsNotStartedStatusesAreStartErrors) {
  ASSERT_NO_FATAL_FAILURE(WriteProgram("PBUTIL.EXE", kMzProgram));
  struct {
    int status;
    uint16_t code;
    ProgramRun::End end;
  } const cases[] = {
      {127, 2, ProgramRun::End::kCommandRefused},
      {126, 5, ProgramRun::End::kCommandRefused},
      {125, 11, ProgramRun::End::kCommandRefused},
      {0, 0, ProgramRun::End::kEnded},
      {1, 0, ProgramRun::End::kEnded},
      {124, 0, ProgramRun::End::kEnded},
      {128, 0, ProgramRun::End::kEnded},
  };
  for (const auto& c : cases) {
    const std::string runner = bin_ + "/runner-" + std::to_string(c.status);
    WriteFileBytes(runner, "#!/bin/sh\nexit " + std::to_string(c.status) + "\n");
    ASSERT_EQ(chmod(runner.c_str(), 0755), 0);
    std::vector<std::string> entries = {"VELTRASK_DOS=" + runner + " --quiet"};
    std::vector<char*> environment;
    for (std::string& e : entries)
      environment.push_back(e.data());
    environment.push_back(nullptr);
    TestPlatform platform(console_, environment.data());
    ProgramRun run;
    EXPECT_EQ(platform.RunProgram("PBUTIL.EXE", "FI", &run).code(), c.code) << c.status;
    EXPECT_EQ(run.end, c.end) << c.status;
    if (c.end == ProgramRun::End::kCommandRefused) {
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.command_view(), runner);
    }
  }
}

// A native program's status is never examined, whatever it is.
TEST_F(DosProgramRunTest, ANativeProgramsStatusIsNotExamined) {
  ASSERT_NO_FATAL_FAILURE(WriteProgram("PBUTIL.EXE", "#!/bin/sh\nexit 127\n", 0755));
  ProgramRun run;
  std::vector<std::string> entries = {"VELTRASK_DOS=/bin/false"};
  std::vector<char*> environment = {entries[0].data(), nullptr};
  TestPlatform platform(console_, environment.data());
  EXPECT_EQ(platform.RunProgram("PBUTIL.EXE", "FI", &run), kDosOk);
  EXPECT_EQ(run.end, ProgramRun::End::kEnded);
}

}  // namespace
