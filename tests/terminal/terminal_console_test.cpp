// The terminal console on a real pseudo-terminal, read back through libvterm:
// after each script the emulated terminal shows what the screen model says,
// cell for cell (glyph, colours), with the cursor in the same place and
// visible again, for several terminal types including none at all. Keys
// typed into the terminal reach line input and key waits as they would on
// the PC; Ctrl-C, held signals and a hang-up end the program as they should,
// and the terminal's modes are back when it has ended.
#include "terminal/terminal_console.h"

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
#include <string>

#include "base/cp437.h"
#include "base/dos_error.h"
#include "platform/posix_platform.h"
#include "support/pty_terminal.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/utf8.h"

extern char** environ;

namespace {

#define TRY(operation)                         \
  do {                                         \
    const ConsoleStatus status_ = (operation); \
    if (!status_.ok())                         \
      return status_;                          \
  } while (0)

using Script = std::function<ConsoleStatus(Console&)>;

constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The exit status a script's end gives, as the platform ends the program.
int StatusCode(ConsoleStatus status) {
  switch (status.kind) {
    case ConsoleStatus::Kind::kOk:
      return 0;
    case ConsoleStatus::Kind::kBreak:
      return 255;
    case ConsoleStatus::Kind::kSignal:
      return 128 + status.code;
    case ConsoleStatus::Kind::kFailed:
      return status.code & 0xFF;
  }
  return 1;
}

constexpr int kNoTerminal = 99;

// Runs script on a TerminalConsole in a child on the terminal, in a UTF-8
// locale unless locale says otherwise.
bool StartScript(PtyTerminal& pty, const Script& script, const char* locale = "C.UTF-8",
                 const std::string& terminfo_dir = "") {
  return pty.StartFunction([&script, locale, &terminfo_dir] {
    setenv("LC_ALL", locale, 1);
    if (!terminfo_dir.empty())
      setenv("TERMINFO", terminfo_dir.c_str(), 1);
    auto console = std::make_unique<TerminalConsole>();
    if (!console->Open())
      return kNoTerminal;
    const ConsoleStatus status = script(*console);
    console->Shutdown();
    return StatusCode(status);
  });
}

// The same script on the model alone, with the same keys.
std::unique_ptr<ScreenConsole> RunOnModel(const Script& script, const std::string& keys = "") {
  auto model = std::make_unique<ScreenConsole>();
  model->QueueInput(keys);
  EXPECT_TRUE(script(*model).ok());
  return model;
}

// Compares the emulated terminal with the model cell for cell. On a
// terminal with fewer than sixteen colours a bright text colour is bold with
// its base colour. The text colour of a blank cell cannot be seen and is not
// compared.
void ExpectSameScreen(const PtyTerminal& pty, const TextScreen& model, bool sixteen_colors) {
  int mismatches = 0;
  for (int row = 1; row <= model.rows() && mismatches < 8; ++row) {
    for (int column = 1; column <= model.columns() && mismatches < 8; ++column) {
      const ScreenCell& cell = model.cell(column, row);
      const std::string where = std::to_string(column) + "," + std::to_string(row);
      const std::string glyph = Utf8(kCp437ToUnicode[cell.character]);
      const int background = cell.background == kDefaultColor ? PtyTerminal::kDefaultColor
                                                              : kPcToAnsi[cell.background & 7];
      bool same =
          pty.CellText(column, row) == glyph && pty.CellBackground(column, row) == background;
      EXPECT_EQ(pty.CellText(column, row), glyph) << where;
      EXPECT_EQ(pty.CellBackground(column, row), background) << where;
      if (cell.character != ' ' && cell.character != 0) {
        const bool bright = cell.text_color != kDefaultColor && (cell.text_color & 8) != 0;
        int color = PtyTerminal::kDefaultColor;
        if (cell.text_color != kDefaultColor) {
          color = kPcToAnsi[cell.text_color & 7] + (bright && sixteen_colors ? 8 : 0);
        }
        EXPECT_EQ(pty.CellForeground(column, row), color) << where;
        EXPECT_EQ(pty.CellBold(column, row), bright && !sixteen_colors) << where;
        same = same && pty.CellForeground(column, row) == color &&
               pty.CellBold(column, row) == (bright && !sixteen_colors);
      }
      if (!same)
        ++mismatches;
    }
  }
  EXPECT_EQ(pty.cursor_column(), model.cursor_column());
  EXPECT_EQ(pty.cursor_row(), model.cursor_row());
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
  TRY(Write(c, "start in the terminal's own colours"));
  TRY(c.WriteLine());
  TRY(c.SetCursorShape({0x20, 0}));
  TRY(c.SetTextColor(14));
  TRY(c.SetBackgroundColor(1));
  TRY(c.ClearScreen());
  TRY(c.MoveCursor(3, 3));  // row 1 after the two scrolls at the end
  TRY(Write(c, kTitle));
  TRY(c.MoveCursor(1, 4));
  TRY(Write(c, kTop));  // exactly 80 cells: the cursor wraps to row 5 at once
  TRY(Write(c, kSide));
  TRY(c.SetTextColor(4));
  TRY(c.MoveCursor(70, 7));
  TRY(Write(c, "wraps after column 80 onto row 8"));
  TRY(c.SetTextColor(7));
  TRY(c.SetBackgroundColor(0));
  TRY(c.MoveCursor(1, 10));
  TRY(Write(c, std::string_view("\x00\x01\x02\x07\x08\x09\x0a\x0d\x0e\x0f\x1b\x7f|", 13)));
  TRY(Write(c,
            "\x1b[2J\x1b[31mnot obeyed\x1b]0;title\x07\x1b(0qqq\x1b[?25h\x9b"
            "2J"));
  TRY(c.MoveCursor(0, 3));  // outside: ignored
  TRY(c.MoveCursor(81, 3));
  TRY(Write(c, "*"));
  // Every text colour on every background.
  for (int bg = 0; bg < 8; ++bg) {
    TRY(c.MoveCursor(1, 12 + bg));
    TRY(c.SetBackgroundColor(static_cast<uint8_t>(bg)));
    for (int fg = 0; fg < 16; ++fg) {
      TRY(c.SetTextColor(static_cast<uint8_t>(fg)));
      TRY(Write(c, fg < 10 ? std::string("F") + static_cast<char>('0' + fg) + " "
                           : std::string("F") + static_cast<char>('A' + fg - 10) + " "));
    }
  }
  TRY(c.SetTextColor(14));
  TRY(c.SetBackgroundColor(1));
  TRY(c.MoveCursor(1, 24));
  TRY(Write(c, "row 24"));
  TRY(c.SetBackgroundColor(2));
  TRY(c.MoveCursor(80, 25));
  TRY(Write(c, "Z"));  // the bottom-right cell: the PC scrolls, in green
  TRY(Write(c, "after the scroll"));
  TRY(c.SetBackgroundColor(5));
  TRY(c.WriteLine());  // a line end in the last row scrolls too
  TRY(Write(c, "magenta row"));
  TRY(c.SetCursorShape({6, 7}));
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
      TRY(c.WriteText({text, size}));
    } else if (op < 60) {
      TRY(c.MoveCursor(static_cast<int>(next(84)), static_cast<int>(next(28))));
    } else if (op < 72) {
      TRY(c.SetTextColor(static_cast<uint8_t>(next(16))));
    } else if (op < 82) {
      TRY(c.SetBackgroundColor(static_cast<uint8_t>(next(8))));
    } else if (op < 92) {
      TRY(c.WriteLine());
    } else if (op < 95) {
      TRY(c.ClearScreen());
    } else {
      TRY(c.SetCursorShape({static_cast<uint8_t>(next(2) != 0 ? 0x20 : 6), 7}));
    }
  }
  return ConsoleStatus::Ok();
}

struct TermCase {
  const char* name;
  const char* term;  // empty: TERM unset
  bool sixteen_colors;
  const char* source = nullptr;  // a terminfo entry to compile for term
};

class MirrorTest : public testing::TestWithParam<TermCase> {
 protected:
  void SetUp() override {
    if (GetParam().source == nullptr)
      return;
    WriteFileBytes(dir_ / "entry.src", GetParam().source);
    const std::string command = "tic -x -o '" + dir_.path() + "' '" + (dir_ / "entry.src") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    terminfo_dir_ = dir_.path();
  }

  bool Start(PtyTerminal& pty, const Script& script) {
    pty.SetTerm(GetParam().term);
    return StartScript(pty, script, "C.UTF-8", terminfo_dir_);
  }

  TempDir dir_;
  std::string terminfo_dir_;
};

TEST_P(MirrorTest, ShowcaseLooksLikeTheModel) {
  PtyTerminal pty;
  const Script script = ShowcaseScript;
  ASSERT_TRUE(Start(pty, script));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script);
  ExpectSameScreen(pty, model->screen(), GetParam().sixteen_colors);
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
    ExpectSameScreen(pty, model->screen(), GetParam().sixteen_colors);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, MirrorTest,
                         testing::Values(TermCase{"Xterm256", "xterm-256color", true},
                                         TermCase{"Xterm8Colours", "xterm", false},
                                         TermCase{"Vt100NoColourCapabilities", "vt100", false},
                                         TermCase{"ScreenWithoutBce", "screen", false},
                                         TermCase{"UnknownTerm", "no-such-terminal-here", false},
                                         TermCase{"NoTerm", "", false},
                                         // A terminal that wraps (and scrolls) the moment its last
                                         // column is written: the bottom-right cell goes between
                                         // rmam and smam.
                                         TermCase{"WrapsAtOnce", "vt-wraps-at-once", true,
                                                  "vt-wraps-at-once|xterm that wraps at once,\n"
                                                  "\txenl@, use=xterm-256color,\n"}),
                         [](const testing::TestParamInfo<TermCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(TerminalConsole, CLocaleShowsStandInsNeverRawBytes) {
  const Script script = [](Console& c) {
    static constexpr Cp437Text kBox{u8"╔═╗║▒äÖß"};
    TRY(c.WriteText(kBox));
    return c.WriteText("\x01\x7f");
  };
  PtyTerminal pty;
  ASSERT_TRUE(StartScript(pty, script, "C"));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  // Lines and shade from the terminal's line-drawing set, letters bare.
  EXPECT_EQ(pty.RowText(1).substr(0, 20), "┌─┐│▒aOs@^");
}

// ---- keys ------------------------------------------------------------------

ConsoleStatus PromptAndReadLine(Console& c) {
  TRY(c.SetTextColor(14));
  TRY(c.SetBackgroundColor(1));
  TRY(c.MoveCursor(78, 24));
  TRY(c.WriteText("> "));  // the echo starts in row 25 and scrolls
  TRY(c.ReadLine());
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
  ExpectSameScreen(pty, model->screen(), true);
}

TEST(TerminalConsole, WaitForKeyTakesAWholeSequenceAndALoneEscape) {
  const Script script = [](Console& c) {
    TRY(c.WriteText("Taste"));
    TRY(c.WaitForKey());
    TRY(c.WriteText("1"));
    TRY(c.WaitForKey());
    TRY(c.WriteText("2"));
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
      return kNoTerminal;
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

// Handshakes over pipes: the child tells when it is at its work, and the
// test when the signal has been sent.
struct Handshake {
  int to_child[2] = {-1, -1};
  int to_test[2] = {-1, -1};
  Handshake() {
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(to_test), 0);
  }
  ~Handshake() {
    for (int fd : {to_child[0], to_child[1], to_test[0], to_test[1]})
      close(fd);
  }
  static void Send(int fd, char byte) { EXPECT_EQ(write(fd, &byte, 1), 1); }
  static char Receive(int fd) {
    char byte = 0;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
  }
};

TEST(TerminalConsole, SigintTypedAheadOrSentBreaksAtTheNextWrite) {
  for (const bool by_signal : {false, true}) {
    Handshake hs;
    PtyTerminal pty;
    ASSERT_TRUE(StartPlatform(pty, [&hs](Platform& p) {
      p.WriteText("Sortiere");
      Handshake::Send(hs.to_test[1], 'w');  // at work now
      Handshake::Receive(hs.to_child[0]);   // the work: untouched by Ctrl-C
      Handshake::Send(hs.to_test[1], 'd');  // done with it
      p.WriteText(" 50 %");
    }));
    ASSERT_EQ(Handshake::Receive(hs.to_test[0]), 'w');
    if (by_signal) {
      kill(pty.pid(), SIGINT);
    } else {
      pty.SendKeys("\x03");
    }
    Handshake::Send(hs.to_child[1], 'g');
    EXPECT_EQ(Handshake::Receive(hs.to_test[0]), 'd') << by_signal;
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
    Handshake::Send(hs.to_test[1], 'w');
    Handshake::Receive(hs.to_child[0]);
    Handshake::Send(hs.to_test[1], 'd');  // the file work went on
    p.WriteText(" fertig");
  }));
  ASSERT_EQ(Handshake::Receive(hs.to_test[0]), 'w');
  kill(pty.pid(), SIGTERM);
  Handshake::Send(hs.to_child[1], 'g');
  EXPECT_EQ(Handshake::Receive(hs.to_test[0]), 'd');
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
    TRY(c.SetTextColor(14));
    TRY(c.SetBackgroundColor(1));
    TRY(c.WriteText("vorher"));
    c.SuspendForChild();
    Handshake::Send(hs.to_test[1], 's');
    // The child program runs here and leaves its colours and cursor place.
    static constexpr char kChildOutput[] = "\x1b[31;42m\x1b[9;9Hchild";
    [[maybe_unused]] const ssize_t n = write(1, kChildOutput, sizeof kChildOutput - 1);
    Handshake::Receive(hs.to_child[0]);
    c.ResumeAfterChild();
    Handshake::Send(hs.to_test[1], 'r');
    Handshake::Receive(hs.to_child[0]);
    TRY(c.MoveCursor(1, 3));
    return c.WriteText("nachher");  // no "^C": the Ctrl-C was the child's
  }));
  ASSERT_EQ(Handshake::Receive(hs.to_test[0]), 's');
  ExpectModesRestored(pty);
  kill(pty.pid(), SIGINT);  // ignored while the child has the terminal
  Handshake::Send(hs.to_child[1], 'g');
  ASSERT_EQ(Handshake::Receive(hs.to_test[0]), 'r');
  struct termios raw;
  ASSERT_TRUE(pty.Modes(raw));
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  Handshake::Send(hs.to_child[1], 'g');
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
