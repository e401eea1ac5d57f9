// SPDX-License-Identifier: MIT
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
#include "consoles/console_script.h"
#include "support/case_table.h"
#include "support/pty_terminal.h"
#include "support/screen_picture.h"
#include "support/test_locale.h"

namespace {

using console_script::ChildEnvironment;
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

// The model's screen as the locale shows it. The lines and the shade come
// from the line-drawing set, which the terminal shows as the same glyphs as
// the PC; Ä is Latin-1's own and the bare letter in ASCII.
ScreenPicture ShownInLocale(const TextScreen& model, Locale locale) {
  ScreenPicture shown = ScreenPicture::Of(model);
  if (locale == Locale::kPosix)
    shown.ShowByteAs(0x8E, 'A');
  return shown;
}

struct LineDrawingCase {
  const char* name;
  const char* term;
  Locale locale;
  TerminalPalette palette;

  friend void PrintTo(const LineDrawingCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class LineDrawingTest : public testing::TestWithParam<LineDrawingCase> {
 protected:
  // The child's environment, and the terminal's character set, for the
  // case's locale. Skips the test, or fails it, when the Latin-1 locale
  // cannot be had (test_locale.h).
  void Prepare(PtyTerminal& pty, ChildEnvironment& environment) {
    pty.SetTerm(GetParam().term);
    if (GetParam().locale == Locale::kPosix) {
      environment.locale = "POSIX";
      return;
    }
    const TestLocale& latin1 = Latin1TestLocale();
    if (latin1.may_skip)
      GTEST_SKIP() << latin1.error;
    ASSERT_TRUE(latin1.ok()) << latin1.error;
    environment.locale = latin1.name;
    environment.locpath = latin1.locpath;
    pty.SetCharset(PtyTerminal::Charset::kLatin1);
  }

  bool Prepared(PtyTerminal& pty, ChildEnvironment& environment) {
    Prepare(pty, environment);
    return !IsSkipped() && !HasFatalFailure();
  }
};

TEST_P(LineDrawingTest, BoxesAndBarAreLineGlyphs) {
  PtyTerminal pty;
  ChildEnvironment environment;
  if (!Prepared(pty, environment))
    return;
  const Script script = MainScreenWithProgress;
  ASSERT_TRUE(StartScript(pty, script, environment));
  ASSERT_EQ(pty.WaitForExit().status, 0);
  const auto model = RunOnModel(script);
  ExpectShowsModel(pty, model->screen(), ShownInLocale(model->screen(), GetParam().locale),
                   GetParam().palette);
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
  ChildEnvironment environment;
  if (!Prepared(pty, environment))
    return;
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
  ScreenPicture shown = ScreenPicture::Of(model->screen());
  if (!latin1)
    shown.ShowByteAs(0x84, 'a').ShowByteAs(0x99, 'O');
  ExpectShowsModel(pty, model->screen(), shown);
}

constexpr TerminalPalette k16 = TerminalPalette::kSixteenColors;
constexpr TerminalPalette k8 = TerminalPalette::kEightColors;

// clang-format off
const LineDrawingCase kLineDrawingCases[] = {
    {.name = "ScreenPosix", .term = "screen", .locale = Locale::kPosix, .palette = k8},
    {.name = "ScreenLatin1", .term = "screen", .locale = Locale::kLatin1, .palette = k8},
    {.name = "TmuxPosix", .term = "tmux-256color", .locale = Locale::kPosix, .palette = k16},
    {.name = "TmuxLatin1", .term = "tmux-256color", .locale = Locale::kLatin1, .palette = k16},
    {.name = "Vt100Posix", .term = "vt100", .locale = Locale::kPosix, .palette = k8},
    {.name = "Vt100Latin1", .term = "vt100", .locale = Locale::kLatin1, .palette = k8},
    {.name = "LinuxPosix", .term = "linux", .locale = Locale::kPosix, .palette = k8},
    {.name = "LinuxLatin1", .term = "linux", .locale = Locale::kLatin1, .palette = k8},
    // smacs designates G0 here: nothing to set up.
    {.name = "XtermPosix", .term = "xterm-256color", .locale = Locale::kPosix, .palette = k16},
    {.name = "XtermLatin1", .term = "xterm-256color", .locale = Locale::kLatin1, .palette = k16},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Terminals, LineDrawingTest, testing::ValuesIn(kLineDrawingCases),
                         CaseName());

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
    ChildEnvironment environment;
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
