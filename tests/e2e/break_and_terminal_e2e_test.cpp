// SPDX-License-Identifier: MIT
// How a run ends when the operator breaks it with Ctrl-C at a wait, and when
// it has no terminal to run on at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/case_table.h"

namespace e2e {
namespace {

struct BreakCase {
  const char* name;
  bool message_backup_is_directory;  // a failure wait instead of the instructions
  std::optional<std::string> proboard_below_root;
  std::string wait_text;  // on the screen once the program waits
  ScreenPicture waiting;  // the whole screen while it waits
  int column;             // where the cursor stands at the wait
  int row;
  CellColors colors;  // in force at the wait

  friend void PrintTo(const BreakCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakTest, CtrlCAtAWaitShowsItAndEndsWith255) {
  const BreakCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  if (c.message_backup_is_directory) {
    ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
  }
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());

  PtyTerminal terminal;
  // From the start directory, itself below the root.
  sandbox.Start(terminal, c.proboard_below_root
                              ? std::optional("../" + std::string(*c.proboard_below_root))
                              : std::nullopt);
  ASSERT_TRUE(terminal.WaitForText(c.wait_text)) << terminal.transcript();
  terminal.RunUntilQuiet();
  ASSERT_EQ(terminal.cursor_column(), c.column);
  ASSERT_EQ(terminal.cursor_row(), c.row);
  EXPECT_TRUE(Shows(terminal, c.waiting));

  terminal.SendKeys("\x03");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 255);
  // "^C" at the place of the wait; the rest of the screen as it was.
  ScreenPicture expected = c.waiting;
  EXPECT_TRUE(Shows(terminal, expected.Text(c.column, c.row, "^C", c.colors)));
  ExpectNormalModes(terminal);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
}

std::vector<BreakCase> BreakCases() {
  return {
      {.name = "FailureWait",
       .message_backup_is_directory = true,
       .proboard_below_root = "bbs",
       .wait_text = "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei",
       .waiting = MessageRenameFailurePicture(),
       .column = 1,
       .row = 10,
       .colors = kYellowOnBlue},
      {.name = "InstructionWait",
       .message_backup_is_directory = false,
       .proboard_below_root = std::nullopt,
       .wait_text = "Weiter mir einer beliebigen Taste",
       .waiting = InstructionScreenPicture(kTerminalColors),
       .column = 36,
       .row = 10,
       .colors = kTerminalColors},
  };
}

INSTANTIATE_TEST_SUITE_P(AtEachKindOfWait, BreakTest, ::testing::ValuesIn(BreakCases()),
                         CaseName());

// Started in a session of its own with no terminal, standard input and
// output redirected: nothing to show a screen on.
TEST(NoTerminalTest, EndsWithOneLineOnStandardErrorBeforeTouchingAnyFile) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());

  std::vector<std::string> env = Sandbox::EnvironmentEntries(sandbox.bbs());
  env.push_back("TERM=xterm-256color");
  const DetachedRun run = RunWithoutTerminal(VELTRASK_BINARY, {"veltrask"}, env, sandbox.start());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string& report = run.err;
  EXPECT_EQ(report.rfind("veltrask: no controlling terminal", 0), 0u) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(report.back(), '\n') << report;
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// While a follow-up program runs it has the terminal's foreground, as a job
// of a shell: Ctrl-C is its own and the run goes on to the next program;
// and it reads the keys typed for it.
TEST(ChildOnTheTerminalTest, CtrlCAndTheKeysAreTheChilds) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"),
                 "#!/bin/sh\ntrap 'echo PROCFG.EXE interrupted >> \"" + sandbox.log() +
                     "\"; exit 0' INT\necho ready >> \"" + sandbox.log() +
                     "\"\nIFS= read -r line\necho \"PROCFG.EXE read [$line]\" >> \"" +
                     sandbox.log() +
                     // Short sleeps: a trap runs between commands, whenever
                     // the Ctrl-C comes.
                     "\"\nwhile :; do sleep 0.1; done\n");
  PtyTerminal terminal;
  sandbox.Start(terminal, sandbox.bbs());
  ASSERT_TRUE(terminal.WaitFor([&] { return PathExists(sandbox.log()); })) << terminal.transcript();
  terminal.SendKeys("abc\r");
  ASSERT_TRUE(terminal.WaitFor([&] {
    return ReadFileBytes(sandbox.log()).find("read [abc]") != std::string::npos;
  })) << ReadFileBytes(sandbox.log());
  terminal.SendKeys("\x03");
  // The run goes on: PBUTIL.EXE starts and waits for its line.
  ASSERT_TRUE(terminal.WaitFor([&] {
    return ReadFileBytes(sandbox.log()).find("PBUTIL.EXE argc=1") != std::string::npos;
  })) << ReadFileBytes(sandbox.log());
  EXPECT_EQ(ReadFileBytes(sandbox.log()).find("PROCFG.EXE interrupted\n") != std::string::npos,
            true)
      << ReadFileBytes(sandbox.log());
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  ExpectNormalModes(terminal);
}

}  // namespace
}  // namespace e2e
