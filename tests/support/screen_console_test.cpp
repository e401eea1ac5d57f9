// SPDX-License-Identifier: MIT
// The screen console: line input and key waits from a script of terminal
// bytes, with their echo on the model, as the terminal console behaves.
#include "support/screen_console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/dos_error.h"
#include "support/printers.h"
#include "support/screen_picture.h"

namespace {

TEST(ScreenConsole, ReadLineEchoesEditsAndEndsLine) {
  ScreenConsole console;
  ASSERT_TRUE(console.SetTextColor(14).ok());
  ASSERT_TRUE(console.SetBackgroundColor(1).ok());
  ASSERT_TRUE(console.MoveCursor(5, 3).ok());
  // \x7f and \x08 each rub out one character, while the arrow and function key sequences change
  // nothing: abx becomes ab, c comes and goes, d joins, f goes, leaving abde. The literal is split
  // before d because \x08d would be read as one hex escape.
  console.QueueInput(
      "abx\x7f"
      "\x1b[Dc\x08"
      "d\x1b[15~ef\x7f\r");
  ASSERT_TRUE(console.ReadLine().ok());
  const TextScreen& screen = console.screen();
  EXPECT_EQ(TrimmedRow(screen, 3), "    abde");
  EXPECT_EQ(console.last_line(), "abde");
  // From column 5 on, a, b, d and e take columns 5 to 8, so column 8 is the last kept character
  // and column 9 held the erased f.
  EXPECT_EQ(screen.cell(8, 3).text_color, 14);
  EXPECT_EQ(screen.cell(8, 3).background, 1);
  // The erased cells are blank in the current colours.
  EXPECT_EQ(screen.cell(9, 3), (ScreenCell{' ', 14, 1}));
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 4);
  EXPECT_EQ(console.pending_input(), 0u);
}

TEST(ScreenConsole, ReadLineTakesAtMost126Characters) {
  ScreenConsole console;
  // The last 4 of the 130 x are refused at the limit; the rubout then frees one place, which y
  // takes as character 126.
  console.QueueInput(std::string(130, 'x') + "\x7fy\r");
  ASSERT_TRUE(console.ReadLine().ok());
  EXPECT_EQ(console.last_line(), std::string(125, 'x') + "y");
  // 126 cells echoed from (1, 1): row 1 full, 46 on row 2; then the line end.
  EXPECT_EQ(TrimmedRow(console.screen(), 1), std::string(80, 'x'));
  EXPECT_EQ(TrimmedRow(console.screen(), 2), std::string(45, 'x') + "y");
  EXPECT_EQ(console.screen().cursor_row(), 3);
}

TEST(ScreenConsole, BackspaceUndoesTheWrap) {
  ScreenConsole console;
  ASSERT_TRUE(console.MoveCursor(79, 1).ok());
  // a fills column 79 and b column 80, which wraps the cursor to row 2. Two rubouts go back across
  // the wrap to (79, 1); the third meets an empty line and does nothing.
  console.QueueInput("ab\x7f\x7f\x7fz\r");
  ASSERT_TRUE(console.ReadLine().ok());
  EXPECT_EQ(console.last_line(), "z");
  EXPECT_EQ(console.screen().cell(79, 1).character, 'z');
  EXPECT_EQ(console.screen().cell(80, 1).character, ' ');
  // One line end below row 1; with the wrap still in force the cursor would end on row 3.
  EXPECT_EQ(console.screen().cursor_row(), 2);
}

TEST(ScreenConsole, WaitForKeyTakesOneWholeKey) {
  ScreenConsole console;
  // The first five bytes form one key; a wait that took single bytes would leave more than q
  // behind.
  console.QueueInput("\x1b[17~q");
  ASSERT_TRUE(console.WaitForKey().ok());
  EXPECT_EQ(console.pending_input(), 1u);
  ASSERT_TRUE(console.WaitForKey().ok());
  EXPECT_EQ(console.pending_input(), 0u);
  // No echo.
  EXPECT_EQ(TrimmedRow(console.screen(), 1), "");
  EXPECT_EQ(console.screen().cursor_column(), 1);
}

TEST(ScreenConsole, CtrlCBreaksWithCaretC) {
  for (const bool line : {true, false}) {
    ScreenConsole console;
    ASSERT_TRUE(console.WriteText("Weiter").ok());
    // The z after \x03 would show up in the row if reading went on past the break.
    console.QueueInput(line ? "ab\x03zz\r" : "\x03zz\r");
    const ConsoleStatus status = line ? console.ReadLine() : console.WaitForKey();
    EXPECT_EQ(status.kind, ConsoleStatus::Kind::kBreak);
    EXPECT_EQ(TrimmedRow(console.screen(), 1), line ? "Weiterab^C" : "Weiter^C") << line;
    EXPECT_EQ(console.screen().cursor_column(), 1);
    EXPECT_EQ(console.screen().cursor_row(), 2);
  }
}

TEST(ScreenConsole, NoInputLeftFails) {
  ScreenConsole console;
  console.QueueInput("abc");
  const ConsoleStatus status = console.ReadLine();
  EXPECT_EQ(status.kind, ConsoleStatus::Kind::kFailed);
  EXPECT_EQ(DosError(status.code), kDosGeneralFailure);
  EXPECT_EQ(console.WaitForKey().kind, ConsoleStatus::Kind::kFailed);
}

TEST(ScreenConsole, TrailingEscapeIsOneKey) {
  ScreenConsole console;
  // This byte also opens longer sequences, so only the end of the queue settles it as a key.
  console.QueueInput("\x1b");
  EXPECT_TRUE(console.WaitForKey().ok());
  EXPECT_EQ(console.WaitForKey().kind, ConsoleStatus::Kind::kFailed);
}

TEST(ScreenConsole, CursorShapeAndChildSuspension) {
  ScreenConsole console;
  CursorShape shape;
  ASSERT_TRUE(console.GetCursorShape(shape).ok());
  EXPECT_FALSE(IsCursorHidden(shape));
  ASSERT_TRUE(console.SetCursorShape({0x26, 7}).ok());
  ASSERT_TRUE(console.GetCursorShape(shape).ok());
  EXPECT_EQ(shape, (CursorShape{0x26, 7}));
  console.SuspendForChild();
  EXPECT_TRUE(console.suspended());
  console.ResumeAfterChild();
  EXPECT_FALSE(console.suspended());
  // Counts the suspensions begun, so resuming does not lower it.
  EXPECT_EQ(console.suspensions(), 1);
  EXPECT_FALSE(console.shut_down());
  console.Shutdown();
  EXPECT_TRUE(console.shut_down());
}

}  // namespace
