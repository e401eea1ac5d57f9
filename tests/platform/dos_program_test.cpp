// SPDX-License-Identifier: MIT
// Which files are DOS programs, by name and first bytes and then on real
// files; the command built for one: its words, the program's vector after
// them, the file found on the run's PATH; the whole value of an environment
// entry.
#include "platform/dos_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Bytes = std::string;

// The length comes from the string object, not from a terminator, so heads with zero bytes inside
// and the empty head both reach IsDosProgram at their true size.
bool IsDos(const std::string& path, const Bytes& head) {
  return IsDosProgram(path, reinterpret_cast<const uint8_t*>(head.data()), head.size());
}

// The name decides only when the first bytes settle nothing: MZ or ZM makes a DOS program of
// "tool.sh", and ELF or "#!" overrules .EXE and .COM. The false cases at the end probe the edges
// of the name rule: the extension must be last, complete and after a dot, so "PBUTILEXE" and
// "PBUTIL.EX" fail, and half a signature or one in small letters does not count.
TEST(IsDosProgramTest, BySignatureOrByNameUnlessNative) {
  const Bytes com_code("\xb4\x09\xba\x0c", 4);  // mov ah, 9; mov dx, ...
  struct {
    const char* path;
    Bytes head;
    bool dos;
  } const cases[] = {
      {"PBUTIL.EXE", Bytes("MZ\x90\x00", 4), true},
      {"PBUTIL.EXE", Bytes("ZM\x90\x00", 4), true},
      {"PBUTIL", "MZ", true},  // the signature is enough, whatever the name
      {"tool.sh", Bytes("MZ\x00\x00", 4), true},
      {"PROCFG.EXE", com_code, true},  // no signature: a .COM image to DOS
      {"PROCFG.COM", com_code, true},
      {"procfg.exe", com_code, true},
      {"X.Com", com_code, true},
      {"sub/PB.eXe", com_code, true},
      {"EMPTY.EXE", "", true},
      {"ONE.COM", "#", true},  // "#" alone is no script
      {"PBUTIL.EXE",
       "\x7f"
       "ELF",
       false},
      {"PBUTIL.COM", "#!/b", false},
      {"PBUTIL", com_code, false},
      {"PBUTIL.EXE.sh", com_code, false},
      {"PBUTILEXE", com_code, false},
      {"EXE", com_code, false},
      {"PBUTIL.EX", com_code, false},
      {"PBUTIL", "M", false},
      {"PBUTIL", "mz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDos(c.path, c.head), c.dos) << c.path << " [" << c.head << "]";
  }
}

TEST(IsDosProgramFileTest, ReadsTheFileItself) {
  TempDir dir;
  WriteFileBytes(dir / "PBUTIL.EXE", Bytes("MZ\x03\x01\x02\x00", 6));
  WriteFileBytes(dir / "PROCFG.EXE", Bytes("\xb4\x09\xba\x0c\x01\xcd\x21", 7));
  WriteFileBytes(dir / "SCRIPT.EXE", "#!/bin/sh\nexit 0\n");
  // One byte is too short for either signature, so a short read must fall back on the name rather
  // than count as a failure.
  WriteFileBytes(dir / "SHORT.COM", "Z");
  WriteFileBytes(dir / "PLAIN", "plain text");
  ASSERT_EQ(mkdir((dir / "DIR.EXE").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "FIFO.EXE").c_str(), 0644), 0);
  struct {
    const char* name;
    bool dos;
  } const cases[] = {
      // The FIFO is not read, and the run is not held by it.
      {"PBUTIL.EXE", true}, {"PROCFG.EXE", true}, {"SHORT.COM", true}, {"SCRIPT.EXE", false},
      {"PLAIN", false},     {"DIR.EXE", false},   {"FIFO.EXE", false}, {"MISSING.EXE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDosProgramFile((dir / c.name).c_str()), c.dos) << c.name;
  }
  // The real ELF file that runs this test, under a DOS name.
  char self[4096];
  // readlink writes no terminator and cuts a long path silently. Asking for one byte less than the
  // buffer keeps self[n] inside the array even when all 4095 bytes are filled.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  WriteFileBytes(dir / "NATIVE.EXE", ReadFileBytes(self));
  EXPECT_FALSE(IsDosProgramFile((dir / "NATIVE.EXE").c_str()));
}

TEST(IsDosProgramFileTest, AFileThatCannotBeReadIsNoDosProgram) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads a file without read permission";
  }
  TempDir dir;
  WriteFileBytes(dir / "PBUTIL.EXE", "MZ");
  // Name and signature both say DOS here, so only the failed open can make the answer false.
  ASSERT_EQ(chmod((dir / "PBUTIL.EXE").c_str(), 0), 0);
  EXPECT_FALSE(IsDosProgramFile((dir / "PBUTIL.EXE").c_str()));
}

// ---- The command

std::vector<std::string> Argv(const DosCommand& command) {
  std::vector<std::string> words;
  // The walk ends only at the null pointer, so it relies on BuildDosCommand having succeeded and
  // ended argv.
  for (char* const* word = command.argv; *word != nullptr; ++word)
    words.emplace_back(*word);
  return words;
}

class BuildDosCommandTest : public ::testing::Test {
 protected:
  // chmod sets the mode exactly, whatever the umask took away at creation. A failed ASSERT returns
  // from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
  // well.
  void MakeFile(const std::string& path, mode_t mode) {
    WriteFileBytes(path, "#!/bin/sh\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  TempDir dir_;
  // Writable arrays, because a program vector holds char* and a string literal would not convert.
  // Ten characters and the terminator make 11.
  char program_[11] = "PBUTIL.EXE";
  char fi_[3] = "FI";
  char* program_argv_[3] = {program_, fi_, nullptr};
};

TEST_F(BuildDosCommandTest, WordsThenTheProgramAndItsArguments) {
  DosCommand command;
  // Runs of spaces and tabs separate words and yield no empty ones. The first word has a slash, so
  // the empty search path does not matter.
  ASSERT_EQ(BuildDosCommand("  /opt/dos/run  -x\tdumb ", "", program_argv_, command), kDosOk);
  EXPECT_STREQ(command.path, "/opt/dos/run");
  EXPECT_EQ(Argv(command),
            (std::vector<std::string>{"/opt/dos/run", "-x", "dumb", "PBUTIL.EXE", "FI"}));

  // The same DosCommand is filled again on purpose: two words must come out, with none of the five
  // from the first build left behind.
  char* alone[] = {program_, nullptr};
  ASSERT_EQ(BuildDosCommand("./run", "", alone, command), kDosOk);
  EXPECT_STREQ(command.path, "./run");
  EXPECT_EQ(Argv(command), (std::vector<std::string>{"./run", "PBUTIL.EXE"}));
}

TEST(NamesACommandTest, OnlyAWordNamesOne) {
  for (const char* blank : {"", " ", " \t  "})
    EXPECT_FALSE(NamesACommand(blank)) << '"' << blank << '"';
  for (const char* named : {"x", "  dosbox", "\tveltrask-dosbox -q "})
    EXPECT_TRUE(NamesACommand(named)) << '"' << named << '"';
}

TEST_F(BuildDosCommandTest, NoWordMeansNoWayToLoadIt) {
  for (const char* command_text : {"", " ", " \t  "}) {
    DosCommand command;
    // The search path is a usable one, so the code can come only from the text having no word.
    EXPECT_EQ(BuildDosCommand(command_text, "/usr/bin:/bin", program_argv_, command).code(), 11)
        << '"' << command_text << '"';
  }
}

TEST_F(BuildDosCommandTest, AWordWithoutSlashIsFoundOnTheSearchPath) {
  for (const char* sub : {"none", "plain", "dir", "found", "later"}) {
    ASSERT_EQ(mkdir((dir_ / sub).c_str(), 0755), 0);
  }
  ASSERT_NO_FATAL_FAILURE(MakeFile(dir_ / "plain/runner", 0644));  // no execute bit
  ASSERT_EQ(mkdir((dir_ / "dir/runner").c_str(), 0755), 0);        // not a file
  ASSERT_NO_FATAL_FAILURE(MakeFile(dir_ / "found/runner", 0755));
  ASSERT_NO_FATAL_FAILURE(MakeFile(dir_ / "later/runner", 0755));
  // The first three directories each give another reason to go on: no entry, no execute bit, not a
  // file. "later" holds an equally good runner, which shows that the first match wins.
  const std::string search = dir_ / "none" + ":" + dir_ / "plain" + ":" + dir_ / "dir" + ":" +
                             dir_ / "found" + ":" + dir_ / "later";
  DosCommand command;
  ASSERT_EQ(BuildDosCommand("runner -v", search, program_argv_, command), kDosOk);
  EXPECT_EQ(std::string(command.path), dir_ / "found/runner");
  // The word itself stays as written, as a shell leaves it.
  EXPECT_EQ(Argv(command), (std::vector<std::string>{"runner", "-v", "PBUTIL.EXE", "FI"}));
}

TEST_F(BuildDosCommandTest, AWordFoundNowhereIsAMissingFile) {
  ASSERT_NO_FATAL_FAILURE(MakeFile(dir_ / "runner", 0755));
  // An executable "runner" now lies in the current directory, so a lookup that tried it unasked
  // would succeed and fail the next two checks.
  ScopedCurrentDirectory cwd(dir_.path());
  DosCommand command;
  // Not in the current directory either, unless the search path says so.
  EXPECT_EQ(BuildDosCommand("runner", "/nonexistent:/also/not", program_argv_, command).code(), 2);
  EXPECT_EQ(BuildDosCommand("runner", "", program_argv_, command).code(), 2);
  // The empty element between the two colons stands for the current directory, while a wholly
  // empty search path names no directory at all. The path found this way is the bare word, without
  // "./".
  ASSERT_EQ(BuildDosCommand("runner", "/nonexistent::/also/not", program_argv_, command), kDosOk);
  EXPECT_STREQ(command.path, "runner");
}

TEST_F(BuildDosCommandTest, TheLongestCommandAndTailFit) {
  // 128 one-character words in 255 characters, and a program with 63
  // arguments.
  std::string text = "/";
  // 127 turns add two characters each to the first one: 1 + 254 = 255.
  for (int i = 1; i < 128; ++i)
    text += " w";
  ASSERT_EQ(text.size(), 255u);
  char words[64][2];
  // The program, 63 arguments and the closing null pointer.
  char* many[65];
  many[0] = program_;
  for (int i = 1; i < 64; ++i) {
    words[i][0] = 'a';
    words[i][1] = '\0';
    many[i] = words[i];
  }
  many[64] = nullptr;
  DosCommand command;
  ASSERT_EQ(BuildDosCommand(text, "", many, command), kDosOk);
  const std::vector<std::string> argv = Argv(command);
  // The command's words take indexes 0 to 127 and the program's vector starts at 128, so the
  // checks below look at both sides of the seam.
  ASSERT_EQ(argv.size(), 128u + 64u);
  EXPECT_EQ(argv[0], "/");
  EXPECT_EQ(argv[127], "w");
  EXPECT_EQ(argv[128], "PBUTIL.EXE");
  EXPECT_EQ(argv.back(), "a");
}

TEST_F(BuildDosCommandTest, AProgramVectorBeyondATailIsRefused) {
  char word[] = "a";
  char* too_many[DosCommand::kMaxProgramArguments + 2];
  // The bound is inclusive: kMaxProgramArguments + 1 words and then the null pointer fill the
  // array exactly. All share one buffer, since only their number matters.
  for (std::size_t i = 0; i <= DosCommand::kMaxProgramArguments; ++i)
    too_many[i] = word;
  too_many[DosCommand::kMaxProgramArguments + 1] = nullptr;
  DosCommand command;
  EXPECT_EQ(BuildDosCommand("/run", "", too_many, command).code(), 8);
}

// ---- The environment

TEST(FindEnvironmentEntryTest, TheWholeValueOfTheExactName) {
  std::string long_path = "PATH=" + std::string(600, 'p');
  // Three near misses stand before the real entry: other case, a longer name, a shorter name. The
  // second PATH= shows that the first match is the one returned.
  std::string entries[] = {"path=/lower", "PATHX=/longer", "PAT=/shorter", long_path,
                           "PATH=/second"};
  char* environment[] = {entries[0].data(), entries[1].data(), entries[2].data(),
                         entries[3].data(), entries[4].data(), nullptr};
  EXPECT_EQ(FindEnvironmentEntry(environment, "PATH"), std::string(600, 'p'));
  EXPECT_EQ(FindEnvironmentEntry(environment, "PAT"), "/shorter");
  // A name that is absent gives an empty value, so a caller cannot tell it from an entry set to
  // nothing; a null environment gives the same.
  EXPECT_EQ(FindEnvironmentEntry(environment, "HOME"), "");
  EXPECT_EQ(FindEnvironmentEntry(nullptr, "PATH"), "");
}

}  // namespace
