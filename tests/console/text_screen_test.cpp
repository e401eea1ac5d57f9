// SPDX-License-Identifier: MIT
// The screen model behaves as the PC text screen: immediate wrap after the
// last column, a scroll from the last row in the current colours, clear in
// the current colours, moves outside the screen ignored.
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/printers.h"
#include "support/screen_picture.h"

namespace {

// Feeds the text through Put one character at a time and drops its result, so a test that must
// know whether the screen scrolled calls Put itself.
void Write(TextScreen& screen, std::string_view text) {
  for (const char c : text)
    screen.Put(static_cast<uint8_t>(c));
}

class TextScreenTest : public testing::Test {
 protected:
  // The model is large; keep it off the stack.
  std::unique_ptr<TextScreen> owned_ = std::make_unique<TextScreen>();
  // Bound to the object in owned_, so it must stay declared after it: members are initialised in
  // declaration order.
  TextScreen& screen_ = *owned_;
};

TEST_F(TextScreenTest, StartsBlankInDefaultColoursWithVisibleCursor) {
  EXPECT_EQ(screen_.columns(), 80);
  EXPECT_EQ(screen_.rows(), 25);
  EXPECT_EQ(screen_.cell(80, 25), (ScreenCell{' ', kDefaultColor, kDefaultColor}));
  EXPECT_EQ(screen_.cursor_column(), 1);
  EXPECT_EQ(screen_.cursor_row(), 1);
  EXPECT_FALSE(IsCursorHidden(screen_.cursor_shape()));
}

TEST_F(TextScreenTest, WritesInCurrentColours) {
  screen_.SetTextColor(14);
  screen_.SetBackgroundColor(1);
  Write(screen_, "A");
  // A cell takes the colours in force when it is written: A keeps 14, B gets 4, and both have
  // background 1, which stays set. The unwritten third cell keeps the defaults.
  screen_.SetTextColor(4);
  Write(screen_, "B");
  EXPECT_EQ(screen_.cell(1, 1), (ScreenCell{'A', 14, 1}));
  EXPECT_EQ(screen_.cell(2, 1), (ScreenCell{'B', 4, 1}));
  EXPECT_EQ(screen_.cell(3, 1), (ScreenCell{' ', kDefaultColor, kDefaultColor}));
  EXPECT_EQ(screen_.cursor_column(), 3);
}

TEST_F(TextScreenTest, WrapsAtOnceAfterLastColumn) {
  // Column 79 leaves room for two characters: x lands in 79, y in 80, and y's Put already moves
  // the cursor to row 4. Both return false because a wrap above the last row scrolls nothing.
  ASSERT_TRUE(screen_.MoveCursor(79, 3));
  EXPECT_FALSE(screen_.Put('x'));
  EXPECT_FALSE(screen_.Put('y'));
  // Right after the last column, not on the next character.
  EXPECT_EQ(screen_.cursor_column(), 1);
  EXPECT_EQ(screen_.cursor_row(), 4);
  Write(screen_, "z");
  EXPECT_EQ(screen_.cell(80, 3).character, 'y');
  EXPECT_EQ(screen_.cell(1, 4).character, 'z');
}

TEST_F(TextScreenTest, EightyCharactersThenLineEndLeaveNextRowEmpty) {
  ASSERT_TRUE(screen_.MoveCursor(1, 10));
  // The 80th character already moves the cursor to row 11, so the line feed goes on to row 12 and
  // row 11 stays empty.
  Write(screen_, std::string(80, '='));
  screen_.LineFeed();
  Write(screen_, "next");
  EXPECT_EQ(TrimmedRow(screen_, 10), std::string(80, '='));
  EXPECT_EQ(TrimmedRow(screen_, 11), "");
  EXPECT_EQ(TrimmedRow(screen_, 12), "next");
}

TEST_F(TextScreenTest, WrapInLastRowScrollsInCurrentColours) {
  Write(screen_, "top");
  ASSERT_TRUE(screen_.MoveCursor(1, 25));
  Write(screen_, "bottom");
  // Set only after both texts are written, so background 2 in the new row 25 can come only from
  // the scroll's fill.
  screen_.SetBackgroundColor(2);
  ASSERT_TRUE(screen_.MoveCursor(80, 25));
  EXPECT_TRUE(screen_.Put('!'));
  EXPECT_EQ(TrimmedRow(screen_, 1), "");  // "top" scrolled away
  // 6 letters, 73 blanks and the mark make 80 columns, all moved up from row 25.
  EXPECT_EQ(TrimmedRow(screen_, 24), "bottom" + std::string(73, ' ') + "!");
  EXPECT_EQ(TrimmedRow(screen_, 25), "");
  EXPECT_EQ(screen_.cell(40, 25).background, 2);
  EXPECT_EQ(screen_.cursor_column(), 1);
  EXPECT_EQ(screen_.cursor_row(), 25);
}

TEST_F(TextScreenTest, LineEndInLastRowScrolls) {
  ASSERT_TRUE(screen_.MoveCursor(1, 2));
  Write(screen_, "second");
  ASSERT_TRUE(screen_.MoveCursor(5, 25));
  EXPECT_TRUE(screen_.LineFeed());
  EXPECT_EQ(TrimmedRow(screen_, 1), "second");
  EXPECT_EQ(screen_.cursor_column(), 1);
  EXPECT_EQ(screen_.cursor_row(), 25);
  // From row 24 the line feed only reaches row 25. It returns false, and "second" stays in row 1
  // instead of scrolling off.
  ASSERT_TRUE(screen_.MoveCursor(5, 24));
  EXPECT_FALSE(screen_.LineFeed());
  EXPECT_EQ(TrimmedRow(screen_, 1), "second");
}

TEST_F(TextScreenTest, MoveOutsideScreenIgnored) {
  ASSERT_TRUE(screen_.MoveCursor(80, 25));
  // Most pairs have one valid coordinate, which must not be taken over alone: {81, 1} leaves the
  // row at 25.
  for (const auto& [column, row] :
       {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 26}, {-3, -3}, {200, 200}}) {
    EXPECT_FALSE(screen_.MoveCursor(column, row)) << column << "," << row;
    EXPECT_EQ(screen_.cursor_column(), 80);
    EXPECT_EQ(screen_.cursor_row(), 25);
  }
}

TEST_F(TextScreenTest, ClearBlanksEveryCellInCurrentColours) {
  Write(screen_, "text");
  ASSERT_TRUE(screen_.MoveCursor(30, 12));
  screen_.SetTextColor(7);
  screen_.SetBackgroundColor(4);
  screen_.Clear();
  EXPECT_TRUE(Shows(screen_, ScreenPicture({.text = 7, .background = 4})));
  EXPECT_EQ(screen_.cursor_column(), 1);
  EXPECT_EQ(screen_.cursor_row(), 1);
}

TEST_F(TextScreenTest, EraseBackUndoesAWrapAndStopsAtTheCorner) {
  ASSERT_TRUE(screen_.MoveCursor(80, 1));
  // Written in column 80, so the cursor wraps to row 2 and the erase has to step back across the
  // row end. The blank takes the current colours: background 3, text still the default.
  Write(screen_, "a");
  screen_.SetBackgroundColor(3);
  EXPECT_TRUE(screen_.EraseBack());
  EXPECT_EQ(screen_.cell(80, 1), (ScreenCell{' ', kDefaultColor, 3}));
  EXPECT_EQ(screen_.cursor_column(), 80);
  EXPECT_EQ(screen_.cursor_row(), 1);
  // Nothing lies before the corner, so the erase returns false and leaves the cell's background
  // alone, although 3 is current.
  ASSERT_TRUE(screen_.MoveCursor(1, 1));
  EXPECT_FALSE(screen_.EraseBack());
  EXPECT_EQ(screen_.cell(1, 1).background, kDefaultColor);
}

TEST(TextScreenSize, ClampedAndUsed) {
  auto small = std::make_unique<TextScreen>(40, 10);
  EXPECT_FALSE(small->MoveCursor(41, 1));
  ASSERT_TRUE(small->MoveCursor(40, 10));
  // Wrap and scroll follow the given size: x in the last cell of 40 by 10 moves up to row 9.
  EXPECT_TRUE(small->Put('x'));
  EXPECT_EQ(small->cell(40, 9).character, 'x');
  // Sizes out of range are brought to the nearest limit, 0 columns up to 1 and 100000 rows down to
  // kMaxRows.
  auto odd = std::make_unique<TextScreen>(0, 100000);
  EXPECT_EQ(odd->columns(), 1);
  EXPECT_EQ(odd->rows(), TextScreen::kMaxRows);
}

}  // namespace
