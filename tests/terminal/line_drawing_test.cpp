// Box lines and the progress bar where the locale has no such characters:
// in the POSIX locale and in a Latin-1 one they are drawn with the
// terminal's line-drawing set, and the emulated terminal (libvterm, whose G1
// set starts as ASCII, as xterm's and tmux's do) shows them as the PC's
// glyphs, cell for cell against the model, for terminals whose smacs is a
// shift-out (screen, tmux-256color, vt100, linux) and one whose smacs
// designates G0 (xterm-256color). Typed text reaches line input as code page
// 437 in both locales.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "base/cp437.h"
#include "support/pty_terminal.h"
#include "support/test_locale.h"
#include "support/utf8.h"
#include "terminal/console_script.h"

namespace {

using console_script::Environment;
using console_script::Expectation;
using console_script::ExpectShowsModel;
using console_script::RunOnModel;
using console_script::Script;
using console_script::StartScript;

enum class Locale : uint8_t { kPosix, kLatin1 };

// The main screen as the run draws it, with a step line and both progress
// displays part way: message areas at pass 2 of 3, file areas at pass 1.
ConsoleStatus MainScreenWithProgress(Console& c) {
  static constexpr Cp437Text kMessageLabel{u8"SORTIERE MESSAGE EINTRÄGE (DISK):"};
  static constexpr Cp437Text kFileLabel{u8"SORTIERE FILE EINTRÄGE (DISK)   :"};
  static constexpr Cp437Text kTop{u8"┌──────────────────────────────────────────┐"};
  static constexpr Cp437Text kMiddle{u8"│                                          │"};
  static constexpr Cp437Text kBottom{u8"└──────────────────────────────────────────┘"};
  static constexpr Cp437Text kBarCell{u8"▒"};
  CONSOLE_TRY(c.SetCursorShape({0x20, 0}));
  CONSOLE_TRY(c.SetTextColor(14));
  CONSOLE_TRY(c.SetBackgroundColor(1));
  CONSOLE_TRY(c.ClearScreen());
  CONSOLE_TRY(c.WriteText(" VELTRASK V2.1"));
  CONSOLE_TRY(c.WriteLine());
  CONSOLE_TRY(c.WriteText(" " + std::string(78, '-')));
  CONSOLE_TRY(c.WriteLine());
  for (const int top : {15, 19}) {
    CONSOLE_TRY(c.MoveCursor(2, top + 1));
    CONSOLE_TRY(c.WriteText(top == 15 ? kMessageLabel.view() : kFileLabel.view()));
    CONSOLE_TRY(c.MoveCursor(35, top));
    CONSOLE_TRY(c.WriteText(kTop));
    CONSOLE_TRY(c.MoveCursor(35, top + 1));
    CONSOLE_TRY(c.WriteText(kMiddle));
    CONSOLE_TRY(c.MoveCursor(35, top + 2));
    CONSOLE_TRY(c.WriteText(kBottom));
  }
  CONSOLE_TRY(c.MoveCursor(2, 5));
  CONSOLE_TRY(c.WriteText("Benenne MSGAREAS.PB in MSGAREAS.OLD um und lege eine TMP-Datei an :"));
  CONSOLE_TRY(c.MoveCursor(70, 5));
  CONSOLE_TRY(c.WriteText("OK !"));
  CONSOLE_TRY(c.SetTextColor(4));
  for (const auto& [percent_row, percent, bar_row, cells] :
       {std::tuple{14, "67%", 16, 28}, std::tuple{18, "33%", 20, 15}}) {
    CONSOLE_TRY(c.MoveCursor(56, percent_row));
    CONSOLE_TRY(c.WriteText(percent));
    for (int k = 0; k < cells; ++k) {
      CONSOLE_TRY(c.MoveCursor(36 + k, bar_row));
      CONSOLE_TRY(c.WriteText(kBarCell));
    }
  }
  return c.MoveCursor(1, 23);
}

// What a cell shows for the bytes of that screen. The lines and the shade
// come from the line-drawing set, which the terminal shows as the same
// glyphs as the PC; Ä is Latin-1's own and the bare letter in ASCII.
std::string ShownInLocale(uint8_t byte, Locale locale) {
  switch (byte) {
    case 0xDA:  // ┌
    case 0xC4:  // ─
    case 0xBF:  // ┐
    case 0xB3:  // │
    case 0xC0:  // └
    case 0xD9:  // ┘
    case 0xB1:  // ▒
      return Utf8(kCp437ToUnicode[byte]);
    case 0x8E:
      return locale == Locale::kLatin1 ? "Ä" : "A";
    default:
      EXPECT_LT(byte, 0x80) << "not on this screen";
      return std::string(1, static_cast<char>(byte));
  }
}

struct LineDrawingCase {
  const char* name;
  const char* term;
  Locale locale;
  bool sixteen_colors;
};

void PrintTo(const LineDrawingCase& c, std::ostream* os) {
  *os << c.name;
}

class LineDrawingTest : public testing::TestWithParam<LineDrawingCase> {
 protected:
  // The child's environment, and the terminal's character set, for the
  // case's locale.
  bool Prepare(PtyTerminal& pty, Environment& environment) {
    pty.SetTerm(GetParam().term);
    if (GetParam().locale == Locale::kPosix) {
      environment.locale = "POSIX";
      return true;
    }
    const TestLocale& latin1 = Latin1TestLocale();
    EXPECT_TRUE(latin1.ok()) << latin1.error;
    environment.locale = latin1.name;
    environment.locpath = latin1.locpath;
    pty.SetCharset(PtyTerminal::Charset::kLatin1);
    return latin1.ok();
  }
};

TEST_P(LineDrawingTest, BoxesAndBarAreLineGlyphs) {
  PtyTerminal pty;
  Environment environment;
  ASSERT_TRUE(Prepare(pty, environment));
  const Script script = MainScreenWithProgress;
  ASSERT_TRUE(StartScript(pty, script, environment));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script);
  const Locale locale = GetParam().locale;
  ExpectShowsModel(pty, model->screen(), {GetParam().sixteen_colors, [locale](uint8_t byte) {
                                            return ShownInLocale(byte, locale);
                                          }});
  // Nothing shows as the letters the line-drawing set is addressed with.
  EXPECT_FALSE(pty.ScreenContains("lqqq")) << pty.RowText(15);
  EXPECT_FALSE(pty.ScreenContains("aaaa")) << pty.RowText(16);
}

TEST_P(LineDrawingTest, TypedTextReachesLineInputAsCodePage437) {
  // ä, a blank and Ö as this locale's terminal sends them: UTF-8 where LANG
  // is merely unset, Latin-1 bytes in the Latin-1 locale.
  const bool latin1 = GetParam().locale == Locale::kLatin1;
  const std::string typed = latin1 ? "\xe4 \xd6\r" : "ä Ö\r";
  const Script script = [](Console& c) {
    CONSOLE_TRY(c.WriteText("> "));
    return c.ReadLine();
  };
  PtyTerminal pty;
  Environment environment;
  ASSERT_TRUE(Prepare(pty, environment));
  ASSERT_TRUE(StartScript(pty, script, environment));
  ASSERT_TRUE(pty.WaitForText("> "));
  pty.SendKeys(typed);
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script, "ä Ö\r");
  EXPECT_EQ(model->last_line(), "\x84 \x99");
  // Echoed as the locale can show them: the letters themselves in Latin-1,
  // bare in ASCII. A character the console dropped would leave its cell
  // blank.
  EXPECT_EQ(pty.RowText(1).substr(0, latin1 ? 7 : 5), latin1 ? "> ä Ö" : "> a O");
  ExpectShowsModel(pty, model->screen(), {true, [latin1](uint8_t byte) -> std::string {
                                            if (byte == 0x84)
                                              return latin1 ? "ä" : "a";
                                            if (byte == 0x99)
                                              return latin1 ? "Ö" : "O";
                                            return std::string(1, static_cast<char>(byte));
                                          }});
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, LineDrawingTest,
    testing::Values(LineDrawingCase{"ScreenPosix", "screen", Locale::kPosix, false},
                    LineDrawingCase{"ScreenLatin1", "screen", Locale::kLatin1, false},
                    LineDrawingCase{"TmuxPosix", "tmux-256color", Locale::kPosix, true},
                    LineDrawingCase{"TmuxLatin1", "tmux-256color", Locale::kLatin1, true},
                    LineDrawingCase{"Vt100Posix", "vt100", Locale::kPosix, false},
                    LineDrawingCase{"Vt100Latin1", "vt100", Locale::kLatin1, false},
                    LineDrawingCase{"LinuxPosix", "linux", Locale::kPosix, false},
                    LineDrawingCase{"LinuxLatin1", "linux", Locale::kLatin1, false},
                    // smacs designates G0 here: nothing to set up.
                    LineDrawingCase{"XtermPosix", "xterm-256color", Locale::kPosix, true},
                    LineDrawingCase{"XtermLatin1", "xterm-256color", Locale::kLatin1, true}),
    [](const testing::TestParamInfo<LineDrawingCase>& p) { return std::string(p.param.name); });

// The designation goes out once, before the first shift-out, and not at
// all where the locale has the glyphs.
TEST(LineDrawingSetup, DesignatedOnceBeforeTheFirstShiftOut) {
  const Script script = [](Console& c) {
    static constexpr Cp437Text kLines{u8"┌─┐ │ └─┘"};
    CONSOLE_TRY(c.WriteText(kLines));
    CONSOLE_TRY(c.MoveCursor(1, 3));
    return c.WriteText(kLines);
  };
  for (const char* locale : {"POSIX", "C.UTF-8"}) {
    PtyTerminal pty;
    pty.SetTerm("linux");  // enacs is ESC ) 0, smacs SO
    Environment environment;
    environment.locale = locale;
    ASSERT_TRUE(StartScript(pty, script, environment));
    ASSERT_EQ(pty.WaitForExit().status, 0);
    const std::string& sent = pty.transcript();
    const std::size_t designation = sent.find("\x1b)0");
    if (std::string_view(locale) == "C.UTF-8") {
      EXPECT_EQ(designation, std::string::npos) << locale;
      EXPECT_EQ(sent.find('\x0e'), std::string::npos) << locale;
      continue;
    }
    ASSERT_NE(designation, std::string::npos);
    EXPECT_LT(designation, sent.find('\x0e'));
    EXPECT_EQ(sent.find("\x1b)0", designation + 1), std::string::npos) << "sent twice";
    EXPECT_EQ(pty.RowText(3).rfind("┌─┐ │ └─┘", 0), 0u) << pty.RowText(3);
  }
}

}  // namespace
