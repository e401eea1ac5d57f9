// The two screens of a run that cannot enter the BBS directory: the
// instructions when PROBOARD is not set, the wrong-path screen when it names
// a directory that cannot be entered. Both wait, end with status 0, leave
// their screen and the terminal's modes as they were, and touch no file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"

namespace e2e {
namespace {

const std::vector<std::string> kInstructionScreen = Screen({
    {2, "  Tragen Sie in die AUTOEXEC.BAT das Environment :"},
    {4, "             SET PROBOARD=[PFAD]"},
    {6, "             Beispiel :"},
    {8, "             SET PROBOARD=C:\\PB"},
    {10, "  Weiter mir einer beliebigen Taste"},
});

// A BBS directory with lists and programs that must stay untouched.
void PrepareBbs(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
}

struct InstructionCase {
  const char* name;
  std::optional<std::string> proboard;
};

class InstructionScreenTest : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionScreenTest, ExplainsTheSettingAndEndsOnAnyKey) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareBbs(sandbox));
  const auto before = Snapshot(sandbox.bbs());

  PtyTerminal terminal;
  sandbox.Start(terminal, GetParam().proboard);
  ASSERT_TRUE(terminal.WaitForText("Weiter mir einer beliebigen Taste")) << terminal.transcript();
  terminal.RunUntilQuiet();
  ExpectScreen(terminal, kInstructionScreen);
  // In the colours the terminal had: none was set.
  ExpectText(terminal, 1, 2, "  Tragen Sie", PtyTerminal::kDefaultColor,
             PtyTerminal::kDefaultColor);
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_column(), 36);
  EXPECT_EQ(terminal.cursor_row(), 10);

  // F1, a key that sends a sequence, ends the wait as one key.
  terminal.SendKeys("\x1bOP");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  ExpectScreen(terminal, kInstructionScreen);
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

INSTANTIATE_TEST_SUITE_P(ProboardNotSet, InstructionScreenTest,
                         ::testing::Values(InstructionCase{"Missing", std::nullopt},
                                           InstructionCase{"Empty", ""}),
                         [](const auto& test) { return std::string(test.param.name); });

struct WrongPathCase {
  const char* name;
  std::string proboard;
  std::string shown;  // the value as the screen shows it
};

class WrongPathScreenTest : public ::testing::TestWithParam<WrongPathCase> {};

TEST_P(WrongPathScreenTest, ShowsTheValueAndEndsOnEnter) {
  const WrongPathCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareBbs(sandbox));
  const auto before = Snapshot(sandbox.bbs());
  std::vector<std::string> expected = Screen({
      {2, "  Pfadangabe ist fehlerhaft !"},
      {3, "  Bitte überprüfen Sie Ihren Eintrag in der AUTOEXEC.BAT"},
      {5, "  Pfad [" + c.shown + "] wurde als Eintrag gefunden."},
  });

  PtyTerminal terminal;
  sandbox.Start(terminal, c.proboard);
  ASSERT_TRUE(terminal.WaitForText("wurde als Eintrag gefunden.")) << terminal.transcript();
  terminal.RunUntilQuiet();
  ExpectScreen(terminal, expected);
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_column(), 1);
  EXPECT_EQ(terminal.cursor_row(), 6);

  terminal.SendKeys("weiter");
  ASSERT_TRUE(terminal.WaitFor([&] { return TrimRight(terminal.RowText(6)) == "weiter"; }))
      << terminal.RowText(6);
  EXPECT_FALSE(terminal.cursor_visible());
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  expected[5] = "weiter";
  ExpectScreen(terminal, expected);
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);
  EXPECT_EQ(Snapshot(sandbox.bbs()), before);
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

INSTANTIATE_TEST_SUITE_P(ProboardCannotBeEntered, WrongPathScreenTest,
                         ::testing::Values(
                             // Relative to the start directory: beside the real BBS directory.
                             WrongPathCase{"MissingDirectory", "../bbs/NETZ", "../bbs/NETZ"},
                             // A control character is a glyph like any other byte: the sequence
                             // is shown, not obeyed.
                             WrongPathCase{"EscapeSequenceInValue", "/nonexistent\x1b[2J",
                                           "/nonexistent←[2J"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
