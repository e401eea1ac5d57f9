// SPDX-License-Identifier: MIT
// The PC screen is 80 x 25 in every window: a larger one shows it in its
// top-left corner and nothing beyond it, one of fewer rows (down to the 21
// the screens use) its top rows; a window too small for the screens, or a
// terminal that cannot position the cursor, is refused before anything is
// sent to it. When the window changes size during the run the screen is
// painted again from the model, and while it is too small a notice stands in
// its place and keys other than Ctrl-C are dropped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>

#include "consoles/console_script.h"
#include "support/case_table.h"
#include "support/pty_terminal.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

namespace {

using console_script::ChildEnvironment;
using console_script::ExpectShowsModel;
using console_script::Handshake;
using console_script::RunOnModel;
using console_script::Script;
using console_script::StartScript;

// A blue screen with a wrap at column 80, the bottom-right cell (the PC
// scrolls), a line end in the last row (a scroll in another background),
// and text in rows 22 to 25.
ConsoleStatus WrapAndScrollScript(Console& c) {
  CONSOLE_TRY(c.WriteText("in the terminal's own colours"));
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.ClearScreen());
  CONSOLE_TRY(c.WriteText(" VELTRASK V2.1"));
  CONSOLE_TRY(c.MoveCursor(1, 5));
  // 81 characters: the last one wraps to row 6 at once.
  CONSOLE_TRY(c.WriteText("  Pfad [" + std::string(44, 'x') + "] wurde als Eintrag gefunden."));
  CONSOLE_TRY(c.WriteLine());
  CONSOLE_TRY(c.MoveCursor(2, 22));
  CONSOLE_TRY(c.WriteText("row 22 before the scrolls"));
  CONSOLE_TRY(c.MoveCursor(1, 25));
  CONSOLE_TRY(c.WriteText("row 25"));
  CONSOLE_TRY(c.SetTextColor(4));
  CONSOLE_TRY(c.MoveCursor(80, 25));
  CONSOLE_TRY(c.WriteText("Z"));  // scrolls
  CONSOLE_TRY(c.WriteText("new row 25"));
  CONSOLE_TRY(c.SetBackgroundColor(2));
  CONSOLE_TRY(c.WriteLine());  // scrolls in green
  CONSOLE_TRY(c.WriteText("green row 25"));
  return c.MoveCursor(40, 3);
}

struct WindowCase {
  const char* name;
  int columns;
  int rows;
  const char* term;
  TerminalPalette palette;

  friend void PrintTo(const WindowCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class WindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, ShowsThePcScreenInTheTopLeftCorner) {
  const WindowCase& c = GetParam();
  PtyTerminal pty(c.columns, c.rows);
  pty.SetTerm(c.term);
  const Script script = WrapAndScrollScript;
  ASSERT_TRUE(StartScript(pty, script));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script);
  ASSERT_EQ(model->screen().columns(), 80);
  ExpectShowsModel(pty, model->screen(), c.palette);
  // The wrap is the PC's: the line goes on in row 6, column 1.
  EXPECT_EQ(pty.CellText(1, 4), ".") << pty.RowText(4);
}

constexpr TerminalPalette k16 = TerminalPalette::kSixteenColors;
constexpr TerminalPalette k8 = TerminalPalette::kEightColors;

// clang-format off
const WindowCase kWindowCases[] = {
    {.name = "Exact", .columns = 80, .rows = 25, .term = "xterm-256color", .palette = k16},
    {.name = "Larger", .columns = 132, .rows = 43, .term = "xterm-256color", .palette = k16},
    {.name = "LargerWithoutBce", .columns = 132, .rows = 43, .term = "screen", .palette = k8},
    {.name = "WiderSameRows", .columns = 100, .rows = 25, .term = "xterm-256color", .palette = k16},
    {.name = "TallerSameColumns", .columns = 80, .rows = 30, .term = "linux", .palette = k8},
    {.name = "UsualTwentyFourRows", .columns = 80, .rows = 24, .term = "xterm-256color",
     .palette = k16},
    {.name = "LeastThatShowsTheScreens", .columns = 80, .rows = 21, .term = "vt100",
     .palette = k8},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Sizes, WindowTest, testing::ValuesIn(kWindowCases), CaseName());

// ---- refused terminals -----------------------------------------------------

struct RefusalCase {
  const char* name;
  int columns;
  int rows;
  const char* term;
  const char* terminfo_source;  // an entry to compile for term, or nullptr
  TerminalConsole::Refusal refusal;
  const char* text;

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusedWithOneLineAndNothingSent) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  ChildEnvironment environment;
  if (c.terminfo_source != nullptr) {
    ASSERT_TRUE(console_script::CompileEntry(dir.path(), c.terminfo_source));
    environment.terminfo_dir = dir.path();
  }
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  PtyTerminal pty(c.columns, c.rows);
  pty.SetTerm(c.term);
  ASSERT_TRUE(pty.StartFunction([&] {
    console_script::SetUpChild(environment);
    auto console = std::make_unique<TerminalConsole>();
    const bool opened = console->Open();
    const std::string text = console->refusal_text();
    [[maybe_unused]] const ssize_t n = write(report[1], text.data(), text.size());
    return opened ? 0 : 10 + static_cast<int>(console->refusal());
  }));
  const PtyTerminal::Exit exit = pty.WaitForExit();
  close(report[1]);
  char text[256] = {};
  [[maybe_unused]] const ssize_t n = read(report[0], text, sizeof text - 1);
  close(report[0]);
  EXPECT_EQ(exit.status,
            c.refusal == TerminalConsole::Refusal::kNone ? 0 : 10 + static_cast<int>(c.refusal));
  EXPECT_EQ(std::string(text), c.text);
  if (c.refusal != TerminalConsole::Refusal::kNone) {
    EXPECT_EQ(pty.transcript(), "") << "sent to a terminal it refused";
  }
}

using Refusal = TerminalConsole::Refusal;

const RefusalCase kRefusalCases[] = {
    {.name = "NarrowerThan80",
     .columns = 79,
     .rows = 25,
     .term = "xterm-256color",
     .terminfo_source = nullptr,
     .refusal = Refusal::kTooSmall,
     .text = "window is 79 x 25, needs at least 80 x 21"},
    {.name = "FewerThan21Rows",
     .columns = 80,
     .rows = 20,
     .term = "xterm-256color",
     .terminfo_source = nullptr,
     .refusal = Refusal::kTooSmall,
     .text = "window is 80 x 20, needs at least 80 x 21"},
    {.name = "SmallAllRound",
     .columns = 60,
     .rows = 20,
     .term = "xterm-256color",
     .terminfo_source = nullptr,
     .refusal = Refusal::kTooSmall,
     .text = "window is 60 x 20, needs at least 80 x 21"},
    {.name = "JustLargeEnough",
     .columns = 80,
     .rows = 21,
     .term = "xterm-256color",
     .terminfo_source = nullptr,
     .refusal = Refusal::kNone,
     .text = ""},
    {.name = "Dumb",
     .columns = 80,
     .rows = 25,
     .term = "dumb",
     .terminfo_source = nullptr,
     .refusal = Refusal::kCannotPosition,
     .text = "the terminal cannot position the cursor (TERM=dumb)"},
    {.name = "EntryWithoutCup",
     .columns = 80,
     .rows = 25,
     .term = "vt-without-cup",
     .terminfo_source = "vt-without-cup|a vt100 that cannot address the cursor,\n"
                        "\tcup@, use=vt100,\n",
     .refusal = Refusal::kCannotPosition,
     .text = "the terminal cannot position the cursor (TERM=vt-without-cup)"},
    // Names that no entry has keep the plain ECMA-48 sequences.
    {.name = "UnknownName",
     .columns = 80,
     .rows = 25,
     .term = "no-such-terminal-here",
     .terminfo_source = nullptr,
     .refusal = Refusal::kNone,
     .text = ""},
};

INSTANTIATE_TEST_SUITE_P(Terminals, RefusalTest, testing::ValuesIn(kRefusalCases), CaseName());

// ---- resizing during the run -----------------------------------------------

// Rows 1 to 24 numbered on blue, the cursor low on the screen, then a key.
ConsoleStatus NumberedRowsThenKey(Console& c) {
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.ClearScreen());
  for (int row = 1; row <= 24; ++row) {
    CONSOLE_TRY(c.MoveCursor(2, row));
    CONSOLE_TRY(c.WriteText("Zeile " + std::to_string(row)));
  }
  CONSOLE_TRY(c.MoveCursor(10, 24));
  CONSOLE_TRY(c.WriteText("Taste:"));
  return c.WaitForKey();
}

TEST(WindowResize, RepaintsFromTheModelWhileWaitingForAKey) {
  PtyTerminal pty;
  const Script script = NumberedRowsThenKey;
  ASSERT_TRUE(StartScript(pty, script));
  ASSERT_TRUE(pty.WaitForText("Taste:"));
  pty.RunUntilQuiet();
  const auto model = RunOnModel(script, "x");

  // Fewer rows: the emulator keeps the cursor's row in view by moving the
  // lines up; the console paints the top rows back where they belong.
  ASSERT_TRUE(pty.Resize(80, 21));
  ASSERT_TRUE(pty.WaitFor([&] {
    return pty.RowText(1).rfind(" Zeile 1 ", 0) == 0 && pty.cursor_row() == 21;
  })) << pty.RowText(1);
  pty.RunUntilQuiet();
  ExpectShowsModel(pty, model->screen());

  // Larger again: rows 22 to 24, which the small window lost, come back.
  ASSERT_TRUE(pty.Resize(132, 43));
  ASSERT_TRUE(pty.WaitForText("Zeile 24"));
  pty.RunUntilQuiet();
  ExpectShowsModel(pty, model->screen());

  pty.SendKeys("x");
  ASSERT_EQ(pty.WaitForExit().status, 0);
  ExpectShowsModel(pty, model->screen());
}

// The main part of a run: it goes on while the window is too small (the
// model keeps what it writes), then waits for a line.
ConsoleStatus WriteOnThenReadLine(Console& c, const Handshake* handshake) {
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.ClearScreen());
  CONSOLE_TRY(c.WriteText(" VELTRASK V2.1"));
  if (handshake != nullptr) {
    handshake->TellTest('d');  // drawn
    handshake->HearFromTest();
  }
  CONSOLE_TRY(c.MoveCursor(2, 5));
  CONSOLE_TRY(c.WriteText("geschrieben, als das Fenster zu klein war"));
  CONSOLE_TRY(c.MoveCursor(1, 7));
  return c.ReadLine();
}

TEST(WindowResize, TooSmallShowsANoticeDropsKeysAndRepaintsWhenLargeAgain) {
  Handshake handshake;
  PtyTerminal pty;
  ASSERT_TRUE(
      StartScript(pty, [&handshake](Console& c) { return WriteOnThenReadLine(c, &handshake); }));
  ASSERT_EQ(handshake.HearFromChild(), 'd');
  pty.RunUntilQuiet();
  ASSERT_TRUE(pty.Resize(60, 20));
  handshake.TellChild('g');

  const std::string notice = "window is 60 x 20, needs at least 80 x 21";
  ASSERT_TRUE(pty.WaitForText(notice)) << pty.RowText(1);
  pty.RunUntilQuiet();
  EXPECT_EQ(pty.RowText(1), notice + std::string(60 - notice.size(), ' '));
  for (int row = 2; row <= 20; ++row)
    EXPECT_EQ(pty.RowText(row), std::string(60, ' ')) << "row " << row;

  // Typed now, the keys (Enter too) would answer a screen nobody can see.
  pty.SendKeys("verloren\r");
  ASSERT_TRUE(pty.Resize(70, 20));
  ASSERT_TRUE(pty.WaitForText("window is 70 x 20, needs at least 80 x 21"));
  ASSERT_TRUE(pty.WaitFor([&] { return pty.UnreadInput() == 0; }));

  ASSERT_TRUE(pty.Resize(100, 30));
  ASSERT_TRUE(pty.WaitForText("geschrieben, als das Fenster zu klein war"));
  pty.SendKeys("ok\r");
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel([](Console& c) { return WriteOnThenReadLine(c, nullptr); }, "ok\r");
  ExpectShowsModel(pty, model->screen());
  EXPECT_FALSE(pty.ScreenContains("verloren"));
}

// Made too small while a child program has the terminal: the take-back
// after it shows the notice, whole, wrapped to the window; large enough
// again, the screen as it stands.
TEST(WindowResize, TooSmallAfterAChildShowsTheNoticeWholeThenTheScreen) {
  Handshake handshake;
  PtyTerminal pty;
  ASSERT_TRUE(StartScript(pty, [&handshake](Console& c) {
    CONSOLE_TRY(c.SetTextColor(14));
    CONSOLE_TRY(c.SetBackgroundColor(1));
    CONSOLE_TRY(c.ClearScreen());
    CONSOLE_TRY(c.WriteText(" VELTRASK V2.1"));
    c.SuspendForChild();
    // The terminal sends SIGWINCH to its foreground, which is the child's
    // while it runs: the run does not get it.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction held;
    sigaction(SIGWINCH, &ignore, &held);
    handshake.TellTest('s');
    handshake.HearFromTest();
    sigaction(SIGWINCH, &held, nullptr);
    c.ResumeAfterChild();
    CONSOLE_TRY(c.MoveCursor(2, 5));
    CONSOLE_TRY(c.WriteText("nach dem Programm"));
    return c.ReadLine();
  }));
  ASSERT_EQ(handshake.HearFromChild(), 's');
  ASSERT_TRUE(pty.Resize(30, 10));
  handshake.TellChild('g');
  ASSERT_TRUE(pty.WaitForText("window is 30 x 10, needs at le")) << pty.RowText(1);
  pty.RunUntilQuiet();
  EXPECT_EQ(pty.RowText(2), "ast 80 x 21" + std::string(19, ' '));
  for (int row = 3; row <= 10; ++row)
    EXPECT_EQ(pty.RowText(row), std::string(30, ' ')) << "row " << row;

  ASSERT_TRUE(pty.Resize(80, 25));
  ASSERT_TRUE(pty.WaitForText("nach dem Programm"));
  pty.RunUntilQuiet();
  EXPECT_EQ(pty.RowText(1).substr(0, 14), " VELTRASK V2.1");
  EXPECT_EQ(pty.CellBackground(40, 20), 4);
  pty.SendKeys("\r");
  EXPECT_EQ(pty.WaitForExit().status, 0);
}

TEST(WindowResize, CtrlCStillBreaksWhileTooSmall) {
  PtyTerminal pty;
  ASSERT_TRUE(StartScript(pty, [](Console& c) { return WriteOnThenReadLine(c, nullptr); }));
  ASSERT_TRUE(pty.WaitForText("geschrieben"));
  ASSERT_TRUE(pty.Resize(40, 10));
  ASSERT_TRUE(pty.WaitForText("window is 40 x 10, needs at least 80 x"));
  pty.SendKeys("ab\x03");
  EXPECT_EQ(pty.WaitForExit().status, 255);
}

}  // namespace
