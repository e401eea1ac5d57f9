// How a run ends when the operator breaks it with Ctrl-C at a wait, and when
// it has no terminal to run on at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_session.h"
#include "support/case_table.h"
#include "support/environment.h"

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
  const auto before = Snapshot(sandbox.bbs());

  PtyTerminal terminal;
  sandbox.Start(terminal, c.proboard_below_root
                              ? std::optional(sandbox.root(*c.proboard_below_root))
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
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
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
       .row = 8,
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
  const auto before = Snapshot(sandbox.bbs());
  const std::string out = sandbox.root("stdout");
  const std::string err = sandbox.root("stderr");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, sandbox.start().c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> entries = Sandbox::EnvironmentEntries(sandbox.bbs());
  entries.push_back("TERM=xterm-256color");
  const Environment environment(std::move(entries));
  std::string name = "veltrask";
  char* argv[] = {name.data(), nullptr};
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, VELTRASK_BINARY, &actions, &attributes, argv, environment.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFileBytes(out), "");
  const std::string report = ReadFileBytes(err);
  EXPECT_EQ(report.rfind("veltrask: no controlling terminal", 0), 0u) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(report.back(), '\n') << report;
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

}  // namespace
}  // namespace e2e
