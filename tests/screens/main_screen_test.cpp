// SPDX-License-Identifier: MIT
// The main screen as the operator sees it (every cell's glyph and colour,
// and where the cursor stops), the banner written where the cursor stands,
// and the one-slot saving of the cursor shape around the run.
#include "screens/main_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/printers.h"
#include "support/program_screens.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/test_platform.h"

namespace {

class MainScreenTest : public ::testing::Test {
 protected:
  const TextScreen& screen() { return console_.screen(); }

  // Leaves text in other colours all over the screen, for DrawMainScreen to
  // clear.
  void Scribble() {
    platform_.SetTextColor(7);
    platform_.SetBackgroundColor(0);
    for (int row = 1; row <= 25; row += 3) {
      platform_.MoveCursor(1 + row, row);
      platform_.WriteText("leftover text from an earlier screen");
    }
  }

  ScreenConsole console_;
  TestPlatform platform_{console_};
};

TEST_F(MainScreenTest, DrawsTheWholeScreenYellowOnBlue) {
  Scribble();
  DrawMainScreen(platform_);

  EXPECT_TRUE(Shows(screen(), MainScreenPicture()));
  EXPECT_EQ(screen().cursor_column(), 79);
  EXPECT_EQ(screen().cursor_row(), 21);
  EXPECT_EQ(screen().text_color(), 14);
  EXPECT_EQ(screen().background(), 1);
}

TEST_F(MainScreenTest, FixedTextsAreTheirCodePage437Bytes) {
  DrawMainScreen(platform_);

  EXPECT_EQ(screen().RowText(16).substr(1, 33), "SORTIERE MESSAGE EINTR\x8EGE (DISK):");
  EXPECT_EQ(screen().RowText(20).substr(1, 33), "SORTIERE FILE EINTR\x8EGE (DISK)   :");
  for (const int top : {15, 19}) {
    const std::string box = screen().RowText(top).substr(34, 44);
    EXPECT_EQ(box, "\xDA" + std::string(42, '\xC4') + "\xBF") << "row " << top;
    EXPECT_EQ(screen().RowText(top + 1).substr(34, 44), "\xB3" + std::string(42, ' ') + "\xB3");
    EXPECT_EQ(screen().RowText(top + 2).substr(34, 44), "\xC0" + std::string(42, '\xC4') + "\xD9");
  }
}

TEST_F(MainScreenTest, BannerGoesToTheCursorInTheColoursInForceAndEndsTheLine) {
  platform_.SetTextColor(7);
  platform_.SetBackgroundColor(0);
  platform_.ClearScreen();
  platform_.MoveCursor(5, 10);
  WriteBanner(platform_);

  EXPECT_TRUE(Shows(screen(), ScreenPicture(kGreyOnBlack).Text(5, 10, " VELTRASK V2.1")));
  EXPECT_EQ(screen().cursor_column(), 1);
  EXPECT_EQ(screen().cursor_row(), 11);
}

// ---- The cursor slot.

class CursorSlotTest : public MainScreenTest {
 protected:
  static constexpr CursorShape kStartShape{6, 7};

  void SetUp() override {
    DrawMainScreen(platform_);
    platform_.MoveCursor(12, 8);
    platform_.SetCursorShape(kStartShape);
    before_ = std::make_unique<ScreenPicture>(ScreenPicture::Of(screen()));
  }

  // Neither operation writes a cell or moves the cursor.
  void ExpectScreenAndCursorUnchanged() {
    EXPECT_TRUE(Shows(screen(), *before_));
    EXPECT_EQ(screen().cursor_column(), 12);
    EXPECT_EQ(screen().cursor_row(), 8);
  }

  CursorShape saved_{};
  std::unique_ptr<ScreenPicture> before_;
};

TEST_F(CursorSlotTest, HideSavesTheShapeAndHidesTheCursor) {
  HideCursor(platform_, saved_);

  EXPECT_EQ(saved_, kStartShape);
  EXPECT_EQ(screen().cursor_shape(), (CursorShape{0x20, 0x00}));
  EXPECT_TRUE(IsCursorHidden(screen().cursor_shape()));
  ExpectScreenAndCursorUnchanged();
}

TEST_F(CursorSlotTest, RestorePutsTheSavedShapeBackAndKeepsIt) {
  HideCursor(platform_, saved_);
  RestoreCursor(platform_, saved_);
  EXPECT_EQ(screen().cursor_shape(), kStartShape);

  // A second restore sets the same shape again, even after something else
  // changed the shape in between.
  platform_.SetCursorShape({0, 13});
  RestoreCursor(platform_, saved_);
  EXPECT_EQ(screen().cursor_shape(), kStartShape);
  EXPECT_EQ(saved_, kStartShape);
  ExpectScreenAndCursorUnchanged();
}

TEST_F(CursorSlotTest, ASecondHideWithoutRestoreSavesTheHiddenShape) {
  HideCursor(platform_, saved_);
  HideCursor(platform_, saved_);
  EXPECT_EQ(saved_, (CursorShape{0x20, 0x00}));

  RestoreCursor(platform_, saved_);
  EXPECT_TRUE(IsCursorHidden(screen().cursor_shape()));
  ExpectScreenAndCursorUnchanged();
}

TEST_F(CursorSlotTest, AShapeThatWasInvisibleAtStartComesBackInvisible) {
  platform_.SetCursorShape({0x26, 0x07});
  HideCursor(platform_, saved_);
  platform_.SetCursorShape({6, 7});  // as a follow-up program might leave it

  RestoreCursor(platform_, saved_);
  EXPECT_EQ(screen().cursor_shape(), (CursorShape{0x26, 0x07}));
  ExpectScreenAndCursorUnchanged();
}

}  // namespace
