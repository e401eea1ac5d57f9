// SPDX-License-Identifier: MIT
// ScreenPicture: the whole screen as a test expects it, written as the rows
// and texts that matter over a blank screen in one colour pair, and compared
// cell for cell (glyph, text colour, background) with the screen model or
// with what a terminal shows.
//
//   const ScreenPicture expected = ScreenPicture(kGreyOnBlack)
//                                      .Text(1, 2, " VELTRASK V2.1")
//                                      .Text(1, 4, " Rufe das Programm PROCFG.EXE auf...",
//                                            kRedOnBlack);
//   EXPECT_TRUE(Shows(console.screen(), expected));
//
// Texts are written in UTF-8 as the glyphs the PC shows ("Ä", "▒", "←" for
// the byte 1Bh), so a picture reads as the operator reads the screen. A
// failure lists each row that differs, shown and expected, with its colours.
#ifndef VELTRASK_TESTS_SUPPORT_SCREEN_PICTURE_H_
#define VELTRASK_TESTS_SUPPORT_SCREEN_PICTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"
#include "support/pty_terminal.h"

// A PC colour pair: text colour 0-15 on background 0-7; either may be
// kDefaultColor, the terminal's own.
struct CellColors {
  uint8_t text = kDefaultColor;
  uint8_t background = kDefaultColor;
};

inline constexpr CellColors kTerminalColors{};  // before the program sets any
inline constexpr CellColors kYellowOnBlue{.text = 14, .background = 1};
inline constexpr CellColors kRedOnBlue{.text = 4, .background = 1};
inline constexpr CellColors kGreyOnBlack{.text = 7, .background = 0};
inline constexpr CellColors kRedOnBlack{.text = 4, .background = 0};

class ScreenPicture {
 public:
  // Every cell blank in colors.
  explicit ScreenPicture(CellColors colors = kTerminalColors, int columns = 80, int rows = 25);
  // Every cell as screen has it now.
  static ScreenPicture Of(const TextScreen& screen);

  // Writes glyphs from (column, row) on in colors, wrapping after the last
  // column as the PC screen does. A character that has no code page 437 byte
  // fails the test.
  ScreenPicture& Text(int column, int row, std::string_view glyphs, CellColors colors);
  // The same in the picture's own colours.
  ScreenPicture& Text(int column, int row, std::string_view glyphs) {
    return Text(column, row, glyphs, colors_);
  }
  // Writes code page 437 bytes as they are, for texts given as the bytes the
  // program must write.
  ScreenPicture& Bytes(int column, int row, std::string_view cp437, CellColors colors);

  // Every cell that holds byte holds shown instead, in its colours: for a
  // locale that shows a character as another (Ä as A where there is only
  // ASCII).
  ScreenPicture& ShowByteAs(uint8_t byte, uint8_t shown);

  // What a window of columns x rows shows of the picture: the picture in its
  // top-left corner (its top rows, when the window has fewer), every cell
  // beyond it blank in the terminal's own colours.
  ScreenPicture InWindow(int columns, int rows) const;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Column and row 1-based.
  const ScreenCell& cell(int column, int row) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }

 private:
  ScreenCell& at(int column, int row) {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }

  int columns_;
  int rows_;
  CellColors colors_;
  std::vector<ScreenCell> cells_;
};

// How a terminal shows the sixteen PC text colours.
enum class TerminalPalette : uint8_t {
  kSixteenColors,  // bright colours as the terminal's colours 8-15
  kEightColors,    // bright colours as bold in their base colour
};

// The screen model holds the picture, cell for cell.
::testing::AssertionResult Shows(const TextScreen& screen, const ScreenPicture& picture);
// The terminal shows the picture: every cell's glyph and background, and the
// text colour (and boldness) of every cell that is not blank; a blank cell's
// text colour cannot be seen.
::testing::AssertionResult Shows(const PtyTerminal& terminal, const ScreenPicture& picture,
                                 TerminalPalette palette = TerminalPalette::kSixteenColors);

// glyph times over: Repeat("─", 42).
std::string Repeat(std::string_view glyph, int times);
// text without its trailing blanks.
std::string TrimTrailingBlanks(std::string text);
// A row of the model as its code page 437 bytes, without trailing blanks.
std::string TrimmedRow(const TextScreen& screen, int row);
// A row of the terminal as UTF-8, without trailing blanks.
std::string TrimmedRow(const PtyTerminal& terminal, int row);

#endif  // VELTRASK_TESTS_SUPPORT_SCREEN_PICTURE_H_
