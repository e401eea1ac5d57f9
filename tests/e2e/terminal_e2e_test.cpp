// The built program in terminals other than an 80 x 25 UTF-8 xterm: the same
// PC screen in a larger window; a refusal in one line, touching nothing, for
// a window too small or a terminal that cannot position the cursor; the
// screen painted again when the window changes size; the boxes as line
// glyphs in the POSIX locale; and the cursor handed back visible however the
// run is ended.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"

namespace e2e {
namespace {

// The rows of the PC screen as a window shows them in its top-left corner,
// checking that nothing shows beyond it.
std::vector<std::string> PcScreenRows(const PtyTerminal& terminal) {
  std::vector<std::string> rows;
  for (int row = 1; row <= terminal.rows(); ++row) {
    std::string pc_part;
    for (int column = 1; column <= terminal.columns(); ++column) {
      if (column <= 80 && row <= 25) {
        pc_part += terminal.CellText(column, row);
      } else {
        EXPECT_EQ(terminal.CellText(column, row), " ") << column << "," << row;
      }
    }
    if (row <= 25)
      rows.push_back(TrimRight(pc_part));
  }
  return rows;
}

// ---- the wrong-path screen in two window sizes ---------------------------

struct WrongPathCase {
  const char* name;
  std::size_t value_length;  // the PROBOARD value, a directory that is not there
  std::string row5;
  std::string row6;
};

void PrintTo(const WrongPathCase& c, std::ostream* os) {
  *os << c.name;
}

class WrongPathInWindowTest : public ::testing::TestWithParam<WrongPathCase> {};

TEST_P(WrongPathInWindowTest, SameScreenAndCursorOn80x25And132x43) {
  const WrongPathCase& c = GetParam();
  const std::string value = "../bbs/" + std::string(c.value_length - 7, 'N');
  ASSERT_EQ(value.size(), c.value_length);
  const std::vector<std::string> expected = Screen({
      {2, "  Pfadangabe ist fehlerhaft !"},
      {3, "  Bitte überprüfen Sie Ihren Eintrag in der AUTOEXEC.BAT"},
      {5, c.row5},
      {6, c.row6},
  });
  for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{132, 43}}) {
    SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
    Sandbox sandbox;
    PtyTerminal terminal(columns, rows);
    sandbox.Start(terminal, value);
    ASSERT_TRUE(terminal.WaitForText("wurde als Eintrag")) << terminal.transcript();
    terminal.RunUntilQuiet();
    EXPECT_EQ(PcScreenRows(terminal), expected);
    // The found line wraps at column 80, so the answer is echoed from row 7.
    EXPECT_EQ(terminal.cursor_column(), 1);
    EXPECT_EQ(terminal.cursor_row(), 7);
    EXPECT_FALSE(terminal.cursor_visible());
    terminal.SendKeys("\r");
    EXPECT_EQ(terminal.WaitForExit().status, 0);
    EXPECT_TRUE(terminal.cursor_visible());
  }
}

INSTANTIATE_TEST_SUITE_P(
    LongValues, WrongPathInWindowTest,
    ::testing::Values(
        // 8 + 43 + 29 = 80 characters: row 5 exactly, the wrap then the line end.
        WrongPathCase{"FillsRowFive", 43,
                      "  Pfad [../bbs/" + std::string(36, 'N') + "] wurde als Eintrag gefunden.",
                      ""},
        // 81 characters: the full stop wraps to row 6.
        WrongPathCase{"WrapsToRowSix", 44,
                      "  Pfad [../bbs/" + std::string(37, 'N') + "] wurde als Eintrag gefunden",
                      "."}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- refused terminals ----------------------------------------------------

struct RefusalCase {
  const char* name;
  int columns;
  int rows;
  const char* term;
  std::string line;  // what the terminal shows, the whole output
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedTerminalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedTerminalTest, OneLineStatus1AndNoFileTouched) {
  const RefusalCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const auto before = Snapshot(sandbox.bbs());
  PtyTerminal terminal(c.columns, c.rows);
  terminal.SetTerm(c.term);
  sandbox.Start(terminal, sandbox.bbs());
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 1);
  // Not a sequence, only the line.
  EXPECT_EQ(terminal.transcript(), c.line + "\r\n");
  EXPECT_EQ(TrimRight(terminal.RowText(1)), c.line);
  ExpectNormalModes(terminal);
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RefusedTerminalTest,
    ::testing::Values(RefusalCase{"TooSmall", 60, 20, "xterm-256color",
                                  "veltrask: window is 60 x 20, needs at least 80 x 21"},
                      RefusalCase{"TooNarrow", 79, 50, "xterm-256color",
                                  "veltrask: window is 79 x 50, needs at least 80 x 21"},
                      RefusalCase{"Dumb", 80, 25, "dumb",
                                  "veltrask: the terminal cannot position the cursor (TERM=dumb)"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a run whose first list cannot become its backup -----------------------

// The main screen stays, with message #2, while the run waits for Enter with
// the cursor hidden at (1, 8).
const std::string kFailureLine = "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei";

void PrepareFailureWait(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
}

std::vector<std::string> Environment(const Sandbox& sandbox, bool posix_locale) {
  std::vector<std::string> env = Sandbox::Environment(sandbox.bbs());
  if (posix_locale) {
    // As on a fresh machine: LANG and LC_ALL not set at all.
    std::erase_if(env, [](const std::string& e) {
      return e.starts_with("LANG=") || e.starts_with("LC_ALL=");
    });
  }
  return env;
}

TEST(ResizeDuringTheRun, NoticeWhileTooSmallThenTheSameScreenAgain) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareFailureWait(sandbox));
  PtyTerminal terminal;
  sandbox.Start(terminal, sandbox.bbs());
  ASSERT_TRUE(terminal.WaitForText(kFailureLine)) << terminal.transcript();
  terminal.RunUntilQuiet();
  const std::vector<std::string> waiting = ScreenRows(terminal);

  ASSERT_TRUE(terminal.Resize(70, 18));
  ASSERT_TRUE(terminal.WaitForText("window is 70 x 18, needs at least 80 x 21"));
  terminal.RunUntilQuiet();
  EXPECT_EQ(TrimRight(terminal.RowText(1)), "window is 70 x 18, needs at least 80 x 21");
  EXPECT_FALSE(terminal.ScreenContains(kFailureLine));

  ASSERT_TRUE(terminal.Resize(80, 25));
  ASSERT_TRUE(terminal.WaitForText(kFailureLine));
  terminal.RunUntilQuiet();
  ExpectScreen(terminal, waiting);
  ExpectText(terminal, 2, 1, "VELTRASK V2.1", kYellow, kBlue);
  EXPECT_EQ(terminal.cursor_column(), 1);
  EXPECT_EQ(terminal.cursor_row(), 8);
  EXPECT_FALSE(terminal.cursor_visible());

  terminal.SendKeys("\r");
  EXPECT_EQ(terminal.WaitForExit().status, 0);
  EXPECT_TRUE(terminal.cursor_visible());
}

// ---- line drawing in the POSIX locale -------------------------------------

class PosixLocaleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PosixLocaleTest, MainScreenBoxesAreLineGlyphs) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareFailureWait(sandbox));
  PtyTerminal terminal;
  terminal.SetTerm(GetParam());
  ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask"}, Environment(sandbox, true),
                                    sandbox.start()));
  ASSERT_TRUE(terminal.WaitForText(kFailureLine)) << terminal.transcript();
  terminal.RunUntilQuiet();
  std::vector<std::pair<int, std::string>> rows = MainScreenRows();
  for (auto& [row, text] : rows) {
    // Ä has no ASCII form: the bare letter.
    for (std::size_t at; (at = text.find("Ä")) != std::string::npos;)
      text.replace(at, std::string("Ä").size(), "A");
  }
  rows.emplace_back(5, " " + kMessageStepLine);
  rows.emplace_back(7, " " + kFailureLine + " !");
  ExpectScreen(terminal, Screen(rows));
  terminal.SendKeys("\r");
  EXPECT_EQ(terminal.WaitForExit().status, 0);
}

INSTANTIATE_TEST_SUITE_P(ShiftOutTerminals, PosixLocaleTest,
                         ::testing::Values("screen", "tmux-256color", "vt100", "linux"),
                         [](const auto& test) {
                           std::string name = test.param;
                           std::erase(name, '-');
                           return name;
                         });

// ---- the cursor after each end of the run ---------------------------------

enum class EndBy : uint8_t { kEnter, kCtrlC, kSigterm, kSighup };

struct EndCase {
  const char* name;
  EndBy end;
  int status;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndOfRunTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOfRunTest, CursorVisibleAndScreenKept) {
  const EndCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareFailureWait(sandbox));
  PtyTerminal terminal;
  sandbox.Start(terminal, sandbox.bbs());
  ASSERT_TRUE(terminal.WaitForText(kFailureLine)) << terminal.transcript();
  terminal.RunUntilQuiet();
  ASSERT_FALSE(terminal.cursor_visible());
  const std::vector<std::string> waiting = ScreenRows(terminal);

  switch (c.end) {
    case EndBy::kEnter:
      terminal.SendKeys("\r");
      break;
    case EndBy::kCtrlC:
      terminal.SendKeys("\x03");
      break;
    case EndBy::kSigterm:
      kill(terminal.pid(), SIGTERM);
      break;
    case EndBy::kSighup:
      kill(terminal.pid(), SIGHUP);
      break;
  }
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, c.status);
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);
  // The main screen and the message stay (Ctrl-C adds its "^C" at the wait).
  for (std::size_t row = 0; row < 7; ++row)
    EXPECT_EQ(ScreenRows(terminal)[row], waiting[row]) << "row " << row + 1;
  ExpectText(terminal, 35, 15, "┌", kYellow, kBlue);
}

INSTANTIATE_TEST_SUITE_P(AtTheFailureWait, EndOfRunTest,
                         ::testing::Values(EndCase{"Enter", EndBy::kEnter, 0},
                                           EndCase{"CtrlC", EndBy::kCtrlC, 255},
                                           EndCase{"Sigterm", EndBy::kSigterm, 128 + SIGTERM},
                                           EndCase{"Sighup", EndBy::kSighup, 128 + SIGHUP}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
