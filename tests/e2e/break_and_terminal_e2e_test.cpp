// How a run ends when the operator breaks it with Ctrl-C at a wait, and when
// it has no terminal to run on at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"

namespace e2e {
namespace {

struct BreakCase {
  const char* name;
  bool message_backup_is_directory;  // a failure wait instead of the instructions
  std::optional<std::string> proboard_below_root;
  std::string wait_text;  // on the screen once the program waits
  int column;             // where the cursor stands at the wait
  int row;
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
  const auto before = Snapshot(sandbox.bbs());

  PtyTerminal terminal;
  sandbox.Start(terminal, c.proboard_below_root
                              ? std::optional(sandbox.root(*c.proboard_below_root))
                              : std::nullopt);
  ASSERT_TRUE(terminal.WaitForText(c.wait_text)) << terminal.transcript();
  terminal.RunUntilQuiet();
  ASSERT_EQ(terminal.cursor_column(), c.column);
  ASSERT_EQ(terminal.cursor_row(), c.row);
  const std::vector<std::string> waiting = ScreenRows(terminal);

  terminal.SendKeys("\x03");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 255);
  // "^C" at the place of the wait; the rest of the screen as it was.
  std::vector<std::string> expected = waiting;
  std::string& row = expected[static_cast<std::size_t>(c.row - 1)];
  ASSERT_LT(row.size(), static_cast<std::size_t>(c.column)) << "the wait's row goes on: " << row;
  row.resize(static_cast<std::size_t>(c.column - 1), ' ');
  row += "^C";
  ExpectScreen(terminal, expected);
  ExpectNormalModes(terminal);
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
}

INSTANTIATE_TEST_SUITE_P(
    AtEachKindOfWait, BreakTest,
    ::testing::Values(BreakCase{"FailureWait", true, "bbs",
                                "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei", 1, 8},
                      BreakCase{"InstructionWait", false, std::nullopt,
                                "Weiter mir einer beliebigen Taste", 36, 10}),
    [](const auto& test) { return std::string(test.param.name); });

// Started in a session of its own with no terminal, standard input and
// output redirected: nothing to show a screen on.
TEST(NoTerminalTest, EndsWithOneLineOnStandardErrorBeforeTouchingAnyFile) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const auto before = Snapshot(sandbox.bbs());

  std::vector<std::string> env = Sandbox::Environment(sandbox.bbs());
  env.push_back("TERM=xterm-256color");
  const DetachedRun run = RunDetached(VELTRASK_BINARY, {"veltrask"}, env, sandbox.start());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string& report = run.err;
  EXPECT_EQ(report.rfind("veltrask: no controlling terminal", 0), 0u) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(report.back(), '\n') << report;
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

}  // namespace
}  // namespace e2e
