// SPDX-License-Identifier: MIT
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
#include "support/case_table.h"

namespace e2e {
namespace {

// The run waits for Enter with its cursor hidden at (column, row); Enter
// ends it with status 0 and the cursor visible again.
void ExpectWaitThenEnterEnds(PtyTerminal& terminal, int column, int row) {
  EXPECT_EQ(terminal.cursor_column(), column);
  EXPECT_EQ(terminal.cursor_row(), row);
  EXPECT_FALSE(terminal.cursor_visible());
  terminal.SendKeys("\r");
  EXPECT_EQ(terminal.WaitForExit().status, 0);
  EXPECT_TRUE(terminal.cursor_visible());
}

// ---- the wrong-path screen in two window sizes ---------------------------

struct WrongPathCase {
  const char* name;
  std::size_t value_length;  // the PROBOARD value, a directory that is not there

  friend void PrintTo(const WrongPathCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class WrongPathInWindowTest : public ::testing::TestWithParam<WrongPathCase> {};

TEST_P(WrongPathInWindowTest, SameScreenAndCursorOn80x25And132x43) {
  const WrongPathCase& c = GetParam();
  const std::string value = "../bbs/" + std::string(c.value_length - 7, 'N');
  ASSERT_EQ(value.size(), c.value_length);
  const ScreenPicture expected = WrongPathScreenPicture(value, kTerminalColors);
  for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{132, 43}}) {
    SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
    Sandbox sandbox;
    PtyTerminal terminal(columns, rows);
    sandbox.Start(terminal, value);
    ASSERT_TRUE(terminal.WaitForText("wurde als Eintrag")) << terminal.transcript();
    terminal.RunUntilQuiet();
    EXPECT_TRUE(Shows(terminal, expected.InWindow(columns, rows)));
    // The found line ends at column 80 or wraps after it, as on the PC, so
    // the answer is echoed from row 7.
    ExpectWaitThenEnterEnds(terminal, 1, 7);
  }
}

const WrongPathCase kWrongPathCases[] = {
    // 8 + 43 + 29 = 80 characters: row 5 exactly, the wrap then the line end.
    {.name = "FillsRowFive", .value_length = 43},
    // 81 characters: the full stop wraps to row 6.
    {.name = "WrapsToRowSix", .value_length = 44},
};

INSTANTIATE_TEST_SUITE_P(LongValues, WrongPathInWindowTest, ::testing::ValuesIn(kWrongPathCases),
                         CaseName());

// ---- refused terminals ----------------------------------------------------

struct RefusalCase {
  const char* name;
  int columns;
  int rows;
  const char* term;
  std::string line;  // what the terminal shows, the whole output

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class RefusedTerminalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedTerminalTest, OneLineStatus1AndNoFileTouched) {
  const RefusalCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  PtyTerminal terminal(c.columns, c.rows);
  terminal.SetTerm(c.term);
  sandbox.Start(terminal, sandbox.bbs());
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 1);
  // Not a sequence, only the line.
  EXPECT_EQ(terminal.transcript(), c.line + "\r\n");
  EXPECT_EQ(TrimmedRow(terminal, 1), c.line);
  ExpectNormalModes(terminal);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
}

const RefusalCase kRefusalCases[] = {
    {.name = "TooSmall",
     .columns = 60,
     .rows = 20,
     .term = "xterm-256color",
     .line = "veltrask: window is 60 x 20, needs at least 80 x 21"},
    {.name = "TooNarrow",
     .columns = 79,
     .rows = 50,
     .term = "xterm-256color",
     .line = "veltrask: window is 79 x 50, needs at least 80 x 21"},
    {.name = "Dumb",
     .columns = 80,
     .rows = 25,
     .term = "dumb",
     .line = "veltrask: the terminal cannot position the cursor (TERM=dumb)"},
};

INSTANTIATE_TEST_SUITE_P(Terminals, RefusedTerminalTest, ::testing::ValuesIn(kRefusalCases),
                         CaseName());

// ---- a run whose first list cannot become its backup -----------------------

// The main screen stays, with message #2 and its cause, while the run waits
// for Enter with the cursor hidden at (1, 10).
void PrepareFailureWait(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
}

// Starts the run in a UTF-8 locale and waits until it waits there.
void StartToFailureWait(const Sandbox& sandbox, PtyTerminal& terminal) {
  ASSERT_NO_FATAL_FAILURE(PrepareFailureWait(sandbox));
  sandbox.Start(terminal, "../bbs");
  ASSERT_TRUE(terminal.WaitForText(kMessageRenameFailure)) << terminal.transcript();
  terminal.RunUntilQuiet();
}

TEST(ResizeDuringTheRun, NoticeWhileTooSmallThenTheSameScreenAgain) {
  Sandbox sandbox;
  PtyTerminal terminal;
  ASSERT_NO_FATAL_FAILURE(StartToFailureWait(sandbox, terminal));
  ASSERT_TRUE(Shows(terminal, MessageRenameFailurePicture()));

  ASSERT_TRUE(terminal.Resize(70, 18));
  ASSERT_TRUE(terminal.WaitForText("window is 70 x 18, needs at least 80 x 21"));
  terminal.RunUntilQuiet();
  EXPECT_EQ(TrimmedRow(terminal, 1), "window is 70 x 18, needs at least 80 x 21");
  EXPECT_FALSE(terminal.ScreenContains(kMessageRenameFailure));

  ASSERT_TRUE(terminal.Resize(80, 25));
  ASSERT_TRUE(terminal.WaitForText(kMessageRenameFailure));
  terminal.RunUntilQuiet();
  EXPECT_TRUE(Shows(terminal, MessageRenameFailurePicture()));
  ExpectWaitThenEnterEnds(terminal, 1, 10);
}

// ---- line drawing in the POSIX locale -------------------------------------

struct PosixLocaleCase {
  const char* name;
  const char* term;
  TerminalPalette palette;

  friend void PrintTo(const PosixLocaleCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class PosixLocaleTest : public ::testing::TestWithParam<PosixLocaleCase> {};

TEST_P(PosixLocaleTest, MainScreenBoxesAreLineGlyphs) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareFailureWait(sandbox));
  // As on a fresh machine: LANG and LC_ALL not set at all.
  std::vector<std::string> entries = Sandbox::EnvironmentEntries("../bbs");
  std::erase_if(entries, [](const std::string& e) {
    return e.starts_with("LANG=") || e.starts_with("LC_ALL=");
  });
  PtyTerminal terminal;
  terminal.SetTerm(GetParam().term);
  ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask"}, entries, sandbox.start()));
  ASSERT_TRUE(terminal.WaitForText(kMessageRenameFailure)) << terminal.transcript();
  terminal.RunUntilQuiet();
  // Ä has no ASCII form: the bare letter.
  ScreenPicture expected = MessageRenameFailurePicture();
  EXPECT_TRUE(Shows(terminal, expected.ShowByteAs(0x8E, 'A'), GetParam().palette));
  EXPECT_FALSE(terminal.ScreenContains("lqqq"));
  terminal.SendKeys("\r");
  EXPECT_EQ(terminal.WaitForExit().status, 0);
}

const PosixLocaleCase kShiftOutTerminals[] = {
    {.name = "Screen", .term = "screen", .palette = TerminalPalette::kEightColors},
    {.name = "Tmux256color", .term = "tmux-256color", .palette = TerminalPalette::kSixteenColors},
    {.name = "Vt100", .term = "vt100", .palette = TerminalPalette::kEightColors},
    {.name = "Linux", .term = "linux", .palette = TerminalPalette::kEightColors},
};

INSTANTIATE_TEST_SUITE_P(ShiftOutTerminals, PosixLocaleTest,
                         ::testing::ValuesIn(kShiftOutTerminals), CaseName());

// ---- the cursor after each end of the run ---------------------------------

enum class EndBy : uint8_t { kEnter, kCtrlC, kSigterm, kSighup };

struct EndCase {
  const char* name;
  EndBy end;
  int status;

  friend void PrintTo(const EndCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class EndOfRunTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOfRunTest, CursorVisibleAndScreenKept) {
  const EndCase& c = GetParam();
  Sandbox sandbox;
  PtyTerminal terminal;
  ASSERT_NO_FATAL_FAILURE(StartToFailureWait(sandbox, terminal));
  ASSERT_FALSE(terminal.cursor_visible());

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
  // The main screen and the message stay; Ctrl-C adds its "^C" at the wait.
  ScreenPicture expected = MessageRenameFailurePicture();
  if (c.end == EndBy::kCtrlC)
    expected.Text(1, 10, "^C");
  EXPECT_TRUE(Shows(terminal, expected));
}

const EndCase kEndCases[] = {
    {.name = "Enter", .end = EndBy::kEnter, .status = 0},
    {.name = "CtrlC", .end = EndBy::kCtrlC, .status = 255},
    {.name = "Sigterm", .end = EndBy::kSigterm, .status = 128 + SIGTERM},
    {.name = "Sighup", .end = EndBy::kSighup, .status = 128 + SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(AtTheFailureWait, EndOfRunTest, ::testing::ValuesIn(kEndCases),
                         CaseName());

}  // namespace
}  // namespace e2e
