// SPDX-License-Identifier: MIT
// The two screens of a run that cannot enter the BBS directory: the
// instructions when PROBOARD is not set, the wrong-path screen when it names
// a directory that cannot be entered. Both wait, end with status 0, leave
// their screen and the terminal's modes as they were, and touch no file.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "e2e/e2e_session.h"
#include "support/case_table.h"

namespace e2e {
namespace {

// A BBS directory with lists and programs that must stay untouched.
void PrepareBbs(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
}

struct InstructionCase {
  const char* name;
  std::optional<std::string> proboard;

  friend void PrintTo(const InstructionCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class InstructionScreenTest : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionScreenTest, ExplainsTheSettingAndEndsOnAnyKey) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareBbs(sandbox));
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());

  PtyTerminal terminal;
  sandbox.Start(terminal, GetParam().proboard);
  ASSERT_TRUE(terminal.WaitForText("Weiter mir einer beliebigen Taste")) << terminal.transcript();
  terminal.RunUntilQuiet();
  // In the colours the terminal had: none was set.
  EXPECT_TRUE(Shows(terminal, InstructionScreenPicture(kTerminalColors)));
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_column(), 36);
  EXPECT_EQ(terminal.cursor_row(), 10);

  // F1, a key that sends a sequence, ends the wait as one key.
  terminal.SendKeys("\x1bOP");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(Shows(terminal, InstructionScreenPicture(kTerminalColors)));
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

const InstructionCase kInstructionCases[] = {
    {.name = "Missing", .proboard = std::nullopt},
    {.name = "Empty", .proboard = ""},
};

INSTANTIATE_TEST_SUITE_P(ProboardNotSet, InstructionScreenTest,
                         ::testing::ValuesIn(kInstructionCases), CaseName());

struct WrongPathCase {
  const char* name;
  std::string proboard;
  std::string shown;  // the value as the screen shows it

  friend void PrintTo(const WrongPathCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class WrongPathScreenTest : public ::testing::TestWithParam<WrongPathCase> {};

TEST_P(WrongPathScreenTest, ShowsTheValueAndEndsOnEnter) {
  const WrongPathCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(PrepareBbs(sandbox));
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  ScreenPicture expected = WrongPathScreenPicture(c.shown, kTerminalColors);

  PtyTerminal terminal;
  sandbox.Start(terminal, c.proboard);
  ASSERT_TRUE(terminal.WaitForText("wurde als Eintrag gefunden.")) << terminal.transcript();
  terminal.RunUntilQuiet();
  EXPECT_TRUE(Shows(terminal, expected));
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_column(), 1);
  EXPECT_EQ(terminal.cursor_row(), 6);

  terminal.SendKeys("weiter");
  ASSERT_TRUE(terminal.WaitFor([&] { return TrimmedRow(terminal, 6) == "weiter"; }))
      << terminal.RowText(6);
  EXPECT_FALSE(terminal.cursor_visible());
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(Shows(terminal, expected.Text(1, 6, "weiter")));
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
}

const WrongPathCase kWrongPathCases[] = {
    // Relative to the start directory: beside the real BBS directory.
    {.name = "MissingDirectory", .proboard = "../bbs/NETZ", .shown = "../bbs/NETZ"},
    // A control character is a glyph like any other byte: the sequence is
    // shown, not obeyed.
    {.name = "EscapeSequenceInValue",
     .proboard = "/nonexistent\x1b[2J",
     .shown = "/nonexistent←[2J"},
};

INSTANTIATE_TEST_SUITE_P(ProboardCannotBeEntered, WrongPathScreenTest,
                         ::testing::ValuesIn(kWrongPathCases), CaseName());

}  // namespace
}  // namespace e2e
