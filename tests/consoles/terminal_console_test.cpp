// SPDX-License-Identifier: MIT
// The terminal console on a real pseudo-terminal, read back through libvterm:
// after each script the emulated terminal shows what the screen model says,
// cell for cell (glyph, colours), with the cursor in the same place and
// visible again, for several terminal types including none at all. Keys
// typed into the terminal reach line input and key waits as they would on
// the PC; Ctrl-C, held signals and a hang-up end the program as they should,
// and the terminal's modes are back when it has ended.
#include "consoles/terminal_console.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/cp437.h"
#include "base/dos_error.h"
#include "consoles/console_script.h"
#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/printers.h"
#include "support/pty_terminal.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using console_script::ChildEnvironment;
using console_script::Handshake;
using console_script::RunOnModel;
using console_script::Script;
using console_script::StartScript;

// The emulated terminal shows what the model holds, cell for cell, with the
// cursor in the same place and equally visible.
void ExpectSameScreen(const PtyTerminal& pty, const TextScreen& model, TerminalPalette palette) {
  console_script::ExpectShowsModel(pty, model, palette);
  // The script has ended: the terminal has its cursor back, visible, whatever
  // shape the model was left with.
  EXPECT_TRUE(pty.cursor_visible());
}

ConsoleStatus Write(Console& c, std::string_view text) {
  return c.WriteText(text);
}

// Colours, the wrap at column 80, the bottom-right cell, the scroll, a clear
// in a background colour, control bytes and an escape sequence inside a
// text, umlauts and box lines, the cursor hidden and shown.
ConsoleStatus ShowcaseScript(Console& c) {
  static constexpr Cp437Text kTitle{u8"Nachrichten-Bereiche: ÄÖÜ äöü ß é"};
  static constexpr Cp437Text kTop{
      u8"╔══════════════════════════════════════════════════════════════════════════════╗"};
  static constexpr Cp437Text kSide{
      u8"║ ░▒▓█▄▌▐▀ ┌─┬┐│├┼┤└┴┘ ■ ±≥≤÷≈°∙·√ⁿ² αßΓπΣσµτΦΘΩδ∞φε∩≡ ~ £¥₧ƒ ½¼ «» ¡¿ ║"};
  CONSOLE_TRY(Write(c, "start in the terminal's own colours"));
  CONSOLE_TRY(c.WriteLine());
  CONSOLE_TRY(c.SetCursorShape({0x20, 0}));
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.ClearScreen());
  CONSOLE_TRY(c.MoveCursor(3, 3));  // row 1 after the two scrolls at the end
  CONSOLE_TRY(Write(c, kTitle));
  CONSOLE_TRY(c.MoveCursor(1, 4));
  CONSOLE_TRY(Write(c, kTop));  // exactly 80 cells: the cursor wraps to row 5 at once
  CONSOLE_TRY(Write(c, kSide));
  CONSOLE_TRY(c.SetTextColor(4));
  CONSOLE_TRY(c.MoveCursor(70, 7));
  CONSOLE_TRY(Write(c, "wraps after column 80 onto row 8"));
  CONSOLE_TRY(c.SetTextColor(7));
  CONSOLE_TRY(c.SetBackgroundColor(0));
  CONSOLE_TRY(c.MoveCursor(1, 10));
  CONSOLE_TRY(Write(c, std::string_view("\x00\x01\x02\x07\x08\x09\x0a\x0d\x0e\x0f\x1b\x7f|", 13)));
  CONSOLE_TRY(Write(c,
                    "\x1b[2J\x1b[31mnot obeyed\x1b]0;title\x07\x1b(0qqq\x1b[?25h\x9b"
                    "2J"));
  CONSOLE_TRY(c.MoveCursor(0, 3));  // outside: ignored
  CONSOLE_TRY(c.MoveCursor(81, 3));
  CONSOLE_TRY(Write(c, "*"));
  // Every text colour on every background.
  for (int bg = 0; bg < 8; ++bg) {
    CONSOLE_TRY(c.MoveCursor(1, 12 + bg));
    CONSOLE_TRY(c.SetBackgroundColor(static_cast<uint8_t>(bg)));
    for (int fg = 0; fg < 16; ++fg) {
      CONSOLE_TRY(c.SetTextColor(static_cast<uint8_t>(fg)));
      CONSOLE_TRY(Write(c, fg < 10 ? std::string("F") + static_cast<char>('0' + fg) + " "
                                   : std::string("F") + static_cast<char>('A' + fg - 10) + " "));
    }
  }
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.MoveCursor(1, 24));
  CONSOLE_TRY(Write(c, "row 24"));
  CONSOLE_TRY(c.SetBackgroundColor(2));
  CONSOLE_TRY(c.MoveCursor(80, 25));
  CONSOLE_TRY(Write(c, "Z"));  // the bottom-right cell: the PC scrolls, in green
  CONSOLE_TRY(Write(c, "after the scroll"));
  CONSOLE_TRY(c.SetBackgroundColor(5));
  CONSOLE_TRY(c.WriteLine());  // a line end in the last row scrolls too
  CONSOLE_TRY(Write(c, "magenta row"));
  CONSOLE_TRY(c.SetCursorShape({6, 7}));
  return c.MoveCursor(40, 3);
}

// A long pseudo-random mix of every output operation, the same for a seed.
ConsoleStatus RandomScript(Console& c, uint32_t seed) {
  uint32_t state = seed;
  const auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int i = 0; i < 600; ++i) {
    const uint32_t op = next(100);
    if (op < 40) {
      char text[120];
      const uint32_t size = next(sizeof text);
      for (uint32_t k = 0; k < size; ++k)
        text[k] = static_cast<char>(next(256));
      CONSOLE_TRY(c.WriteText({text, size}));
    } else if (op < 60) {
      CONSOLE_TRY(c.MoveCursor(static_cast<int>(next(84)), static_cast<int>(next(28))));
    } else if (op < 72) {
      CONSOLE_TRY(c.SetTextColor(static_cast<uint8_t>(next(16))));
    } else if (op < 82) {
      CONSOLE_TRY(c.SetBackgroundColor(static_cast<uint8_t>(next(8))));
    } else if (op < 92) {
      CONSOLE_TRY(c.WriteLine());
    } else if (op < 95) {
      CONSOLE_TRY(c.ClearScreen());
    } else {
      CONSOLE_TRY(c.SetCursorShape({static_cast<uint8_t>(next(2) != 0 ? 0x20 : 6), 7}));
    }
  }
  return ConsoleStatus::Ok();
}

struct TermCase {
  const char* name;
  const char* term = "";  // empty: TERM unset
  TerminalPalette palette = TerminalPalette::kEightColors;
  const char* source = nullptr;  // a terminfo entry to compile for term

  friend void PrintTo(const TermCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class MirrorTest : public testing::TestWithParam<TermCase> {
 protected:
  void SetUp() override {
    if (GetParam().source == nullptr)
      return;
    ASSERT_TRUE(console_script::CompileEntry(dir_.path(), GetParam().source));
    environment_.terminfo_dir = dir_.path();
  }

  bool Start(PtyTerminal& pty, const Script& script) {
    pty.SetTerm(GetParam().term);
    return StartScript(pty, script, environment_);
  }

  TempDir dir_;
  ChildEnvironment environment_;
};

TEST_P(MirrorTest, ShowcaseLooksLikeTheModel) {
  PtyTerminal pty;
  const Script script = ShowcaseScript;
  ASSERT_TRUE(Start(pty, script));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script);
  ExpectSameScreen(pty, model->screen(), GetParam().palette);
  // The text's escape sequences were shown, not obeyed: the title survived.
  EXPECT_TRUE(pty.ScreenContains("Nachrichten-Bereiche: ÄÖÜ äöü ß é"));
  EXPECT_TRUE(pty.ScreenContains("←[2J←[31mnot obeyed←]0;title•←(0qqq←[?25h¢2J"));
  EXPECT_EQ(pty.transcript().find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  // Auto-margins are only ever turned off around the bottom-right cell of a
  // terminal that would scroll when it is written.
  EXPECT_EQ(pty.transcript().find("\x1b[?7l") != std::string::npos, GetParam().source != nullptr);
}

TEST_P(MirrorTest, RandomOperationsLookLikeTheModel) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    PtyTerminal pty;
    const Script script = [seed](Console& c) { return RandomScript(c, seed); };
    ASSERT_TRUE(Start(pty, script));
    ASSERT_EQ(pty.WaitForExit().status, 0);
    const auto model = RunOnModel(script);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectSameScreen(pty, model->screen(), GetParam().palette);
  }
}

// clang-format off
const TermCase kTerminals[] = {
    {.name = "Xterm256", .term = "xterm-256color", .palette = TerminalPalette::kSixteenColors},
    {.name = "Xterm8Colours", .term = "xterm"},
    {.name = "Vt100NoColourCapabilities", .term = "vt100"},
    {.name = "ScreenWithoutBce", .term = "screen"},
    {.name = "UnknownTerm", .term = "no-such-terminal-here"},
    {.name = "NoTerm", .term = ""},
    // A terminal that wraps (and scrolls) the moment its last column is
    // written: the bottom-right cell goes between rmam and smam.
    {.name = "WrapsAtOnce", .term = "vt-wraps-at-once", .palette = TerminalPalette::kSixteenColors,
     .source = "vt-wraps-at-once|xterm that wraps at once,\n"
               "\txenl@, use=xterm-256color,\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Terminals, MirrorTest, testing::ValuesIn(kTerminals), CaseName());

TEST(TerminalConsole, CLocaleShowsStandInsNeverRawBytes) {
  const Script script = [](Console& c) {
    static constexpr Cp437Text kBox{u8"╔═╗║▒äÖß"};
    CONSOLE_TRY(c.WriteText(kBox));
    return c.WriteText("\x01\x7f");
  };
  PtyTerminal pty;
  ASSERT_TRUE(StartScript(pty, script, {.locale = "C", .locpath = "", .terminfo_dir = ""}));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  // Lines and shade from the terminal's line-drawing set, letters bare.
  EXPECT_EQ(pty.RowText(1).substr(0, 20), "┌─┐│▒aOs@^");
}

TEST(TerminalConsole, AProgressWrittenAgainSendsOnlyTheCellsThatChanged) {
  // As the sort passes show theirs: the cursor hidden, the percentage and
  // every cell of the bar written again each pass, a cell more now and then.
  const Script script = [](Console& c) {
    CONSOLE_TRY(c.SetCursorShape({0x20, 0}));
    CONSOLE_TRY(c.SetTextColor(14));
    CONSOLE_TRY(c.SetBackgroundColor(1));
    CONSOLE_TRY(c.ClearScreen());
    CONSOLE_TRY(c.SetTextColor(4));
    for (int pass = 1; pass <= 100; ++pass) {
      CONSOLE_TRY(c.MoveCursor(56, 14));
      CONSOLE_TRY(c.WriteText(std::to_string(pass)));
      CONSOLE_TRY(c.WriteText("%"));
      for (int k = 0; k <= pass * 41 / 100; ++k) {
        CONSOLE_TRY(c.MoveCursor(36 + k, 16));
        CONSOLE_TRY(c.WriteText("\xB1"));
      }
    }
    return c.MoveCursor(1, 20);
  };
  PtyTerminal pty;
  pty.SetTerm("xterm-256color");
  ASSERT_TRUE(StartScript(pty, script));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script);
  ExpectSameScreen(pty, model->screen(), TerminalPalette::kSixteenColors);
  EXPECT_EQ(pty.RowText(16).substr(0, 35 + 3 * 5), std::string(35, ' ') + "▒▒▒▒▒");
  // Each of the 42 bar cells went to the terminal once, not once a pass.
  const std::string& sent = pty.transcript();
  int bars = 0;
  for (std::size_t at = sent.find("▒"); at != std::string::npos; at = sent.find("▒", at + 1))
    ++bars;
  EXPECT_EQ(bars, 42);
  // The percentage only when it changed: "100%" once.
  EXPECT_EQ(sent.find("100%"), sent.rfind("100%"));
}

// ---- keys ------------------------------------------------------------------

ConsoleStatus PromptAndReadLine(Console& c) {
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.MoveCursor(78, 24));
  CONSOLE_TRY(c.WriteText("> "));  // the echo starts in row 25 and scrolls
  CONSOLE_TRY(c.ReadLine());
  return c.WriteText("fertig");
}

TEST(TerminalConsole, ReadLineEchoesAndEditsLikeTheModel) {
  const std::string keys = "abx\x7f\x1b[Dc\x1b[15~\x1bOP" + std::string(100, 'y') + "\x08z\r";
  PtyTerminal pty;
  const Script script = PromptAndReadLine;
  ASSERT_TRUE(StartScript(pty, script));
  ASSERT_TRUE(pty.WaitForText("> "));
  pty.SendKeys(keys);
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script, keys);
  EXPECT_EQ(model->last_line(), "abc" + std::string(99, 'y') + "z");
  ExpectSameScreen(pty, model->screen(), TerminalPalette::kSixteenColors);
}

TEST(TerminalConsole, WaitForKeyTakesAWholeSequenceAndALoneEscape) {
  const Script script = [](Console& c) {
    CONSOLE_TRY(c.WriteText("Taste"));
    CONSOLE_TRY(c.WaitForKey());
    CONSOLE_TRY(c.WriteText("1"));
    CONSOLE_TRY(c.WaitForKey());
    CONSOLE_TRY(c.WriteText("2"));
    return c.ReadLine();
  };
  PtyTerminal pty;
  ASSERT_TRUE(StartScript(pty, script));
  ASSERT_TRUE(pty.WaitForText("Taste"));
  pty.SendKeys("\x1b[15~");  // F5: one key, nothing left for the second wait
  ASSERT_TRUE(pty.WaitForText("Taste1"));
  pty.SendKeys("\x1b");  // Escape alone, known by the pause after it
  ASSERT_TRUE(pty.WaitForText("Taste12"));
  pty.SendKeys("ok\r");
  ASSERT_EQ(pty.WaitForExit().status, 0);
  EXPECT_EQ(pty.RowText(1).substr(0, 9), "Taste12ok");
}

// ---- the end of the program ------------------------------------------------

// The child runs the real platform over the console, so the statuses are
// the program's.
bool StartPlatform(PtyTerminal& pty, const std::function<void(Platform&)>& body) {
  return pty.StartFunction([&body] {
    setenv("LC_ALL", "C.UTF-8", 1);
    auto console = std::make_unique<TerminalConsole>();
    if (!console->Open())
      return console_script::kRefused;
    auto platform = std::make_unique<PosixPlatform>(*console, environ);
    body(*platform);
    platform->ExitProgram(0);
  });
}

void ExpectModesRestored(const PtyTerminal& pty) {
  struct termios modes;
  ASSERT_TRUE(pty.Modes(modes));
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
  EXPECT_NE(modes.c_lflag & ISIG, 0u);
  EXPECT_NE(modes.c_oflag & OPOST, 0u);
  EXPECT_NE(modes.c_iflag & ICRNL, 0u);
}

TEST(TerminalConsole, NormalEndRestoresModesAndKeepsTheScreen) {
  PtyTerminal pty;
  ASSERT_TRUE(StartPlatform(pty, [](Platform& p) {
    p.SetTextColor(14);
    p.SetBackgroundColor(1);
    p.ClearScreen();
    p.WriteText("bleibt stehen");
  }));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  EXPECT_EQ(pty.RowText(1).substr(0, 13), "bleibt stehen");
  EXPECT_EQ(pty.CellBackground(40, 20), 4);  // the blue clear stays
  ExpectModesRestored(pty);
  // Attributes reset last, so the shell's prompt keeps its own colours.
  EXPECT_TRUE(pty.transcript().ends_with("\x1b[m")) << "ends with sgr0";
}

TEST(TerminalConsole, CtrlCAtAReadBreaksWith255) {
  PtyTerminal pty;
  ASSERT_TRUE(StartPlatform(pty, [](Platform& p) {
    p.WriteText("Weiter mit Enter");
    p.ReadLine();
    p.WriteText("not reached");
  }));
  ASSERT_TRUE(pty.WaitForText("Weiter mit Enter"));
  pty.SendKeys("ab\x03");
  ASSERT_EQ(pty.WaitForExit().status, 255);
  EXPECT_EQ(pty.RowText(1).substr(0, 20), "Weiter mit Enterab^C");
  EXPECT_EQ(pty.cursor_row(), 2);
  EXPECT_EQ(pty.cursor_column(), 1);
  EXPECT_FALSE(pty.ScreenContains("not reached"));
  ExpectModesRestored(pty);
}

TEST(TerminalConsole, SigintTypedAheadOrSentBreaksAtTheNextWrite) {
  for (const bool by_signal : {false, true}) {
    Handshake hs;
    PtyTerminal pty;
    ASSERT_TRUE(StartPlatform(pty, [&hs](Platform& p) {
      p.WriteText("Sortiere");
      hs.TellTest('w');   // at work now
      hs.HearFromTest();  // the work: untouched by Ctrl-C
      hs.TellTest('d');   // done with it
      p.WriteText(" 50 %");
    }));
    ASSERT_EQ(hs.HearFromChild(), 'w');
    if (by_signal) {
      kill(pty.pid(), SIGINT);
    } else {
      pty.SendKeys("\x03");
    }
    hs.TellChild('g');
    EXPECT_EQ(hs.HearFromChild(), 'd') << by_signal;
    ASSERT_EQ(pty.WaitForExit().status, 255) << by_signal;
    EXPECT_EQ(pty.RowText(1).substr(0, 10), "Sortiere^C") << by_signal;
    ExpectModesRestored(pty);
  }
}

TEST(TerminalConsole, TerminationSignalIsHeldUntilTheNextConsoleOperation) {
  Handshake hs;
  PtyTerminal pty;
  ASSERT_TRUE(StartPlatform(pty, [&hs](Platform& p) {
    p.WriteText("Kopiere");
    hs.TellTest('w');
    hs.HearFromTest();
    hs.TellTest('d');  // the file work went on
    p.WriteText(" fertig");
  }));
  ASSERT_EQ(hs.HearFromChild(), 'w');
  kill(pty.pid(), SIGTERM);
  hs.TellChild('g');
  EXPECT_EQ(hs.HearFromChild(), 'd');
  const PtyTerminal::Exit exit = pty.WaitForExit();
  EXPECT_EQ(exit.status, 128 + SIGTERM);
  EXPECT_FALSE(pty.ScreenContains("fertig"));
  ExpectModesRestored(pty);
}

TEST(TerminalConsole, SignalWakesABlockedRead) {
  PtyTerminal pty;
  ASSERT_TRUE(StartPlatform(pty, [](Platform& p) {
    p.WriteText("Warte");
    p.WaitForKey();
  }));
  ASSERT_TRUE(pty.WaitForText("Warte"));
  kill(pty.pid(), SIGTERM);
  EXPECT_EQ(pty.WaitForExit().status, 128 + SIGTERM);
  ExpectModesRestored(pty);
}

TEST(TerminalConsole, HangupEndsAReadWithSighupStatus) {
  PtyTerminal pty;
  ASSERT_TRUE(StartPlatform(pty, [](Platform& p) {
    p.WriteText("Warte");
    p.ReadLine();
  }));
  ASSERT_TRUE(pty.WaitForText("Warte"));
  pty.Hangup();
  // The hang-up comes as SIGHUP and as the end of the input; whichever the
  // console meets first ends the program: 128 + SIGHUP or general failure.
  const int status = pty.WaitForExit().status;
  EXPECT_TRUE(status == 128 + SIGHUP || status == kDosGeneralFailure.code()) << status;
}

TEST(TerminalConsole, FatalSignalRestoresModesFirst) {
  PtyTerminal pty;
  ASSERT_TRUE(StartPlatform(pty, [](Platform& p) {
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    p.WriteText("Warte");
    p.ReadLine();
  }));
  ASSERT_TRUE(pty.WaitForText("Warte"));
  struct termios raw;
  ASSERT_TRUE(pty.Modes(raw));
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);  // raw while it runs
  kill(pty.pid(), SIGSEGV);
  const PtyTerminal::Exit exit = pty.WaitForExit();
  EXPECT_TRUE(exit.signalled);
  EXPECT_EQ(exit.signal, SIGSEGV);
  ExpectModesRestored(pty);
}

TEST(TerminalConsole, ChildGetsNormalModesAndCtrlC) {
  Handshake hs;
  PtyTerminal pty;
  ASSERT_TRUE(StartScript(pty, [&hs](Console& c) {
    CONSOLE_TRY(c.SetTextColor(14));
    CONSOLE_TRY(c.SetBackgroundColor(1));
    CONSOLE_TRY(c.WriteText("vorher"));
    c.SuspendForChild();
    hs.TellTest('s');
    // The child program runs here and leaves its colours and cursor place.
    static constexpr char kChildOutput[] = "\x1b[31;42m\x1b[9;9Hchild";
    [[maybe_unused]] const ssize_t n = write(1, kChildOutput, sizeof kChildOutput - 1);
    hs.HearFromTest();
    c.ResumeAfterChild();
    hs.TellTest('r');
    hs.HearFromTest();
    CONSOLE_TRY(c.MoveCursor(1, 3));
    return c.WriteText("nachher");
  }));
  ASSERT_EQ(hs.HearFromChild(), 's');
  ExpectModesRestored(pty);
  hs.TellChild('g');
  ASSERT_EQ(hs.HearFromChild(), 'r');
  struct termios raw;
  ASSERT_TRUE(pty.Modes(raw));
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  hs.TellChild('g');
  ASSERT_EQ(pty.WaitForExit().status, 0);
  EXPECT_EQ(pty.RowText(3).substr(0, 7), "nachher");
  // After the child the attributes are sent anew.
  EXPECT_EQ(pty.CellForeground(1, 3), 11);
  EXPECT_EQ(pty.CellBackground(1, 3), 4);
}

TEST(TerminalConsole, OpenFailsWithoutAControllingTerminal) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    auto console = std::make_unique<TerminalConsole>();
    const bool opened = console->Open();
    _exit(opened ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
