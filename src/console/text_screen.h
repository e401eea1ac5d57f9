// SPDX-License-Identifier: MIT
// TextScreen: the PC colour text screen as a model of cells.
//
// Every console keeps one. The model decides what the screen shows; the
// terminal console only mirrors it. Behaviour is the PC's, not a VT
// terminal's: writing a character in the last column moves the cursor to
// column 1 of the next row at once, and a wrap or line end in the last row
// scrolls the screen up one row. The model emits nothing.
#ifndef VELTRASK_CONSOLE_TEXT_SCREEN_H_
#define VELTRASK_CONSOLE_TEXT_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

// A colour value meaning "the terminal's own default colour": what is in force
// at start, before the program sets any colour.
inline constexpr uint8_t kDefaultColor = 0xFF;

struct ScreenCell {
  uint8_t character = ' ';             // code page 437
  uint8_t text_color = kDefaultColor;  // 0-15, or kDefaultColor
  uint8_t background = kDefaultColor;  // 0-7, or kDefaultColor
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

class TextScreen {
 public:
  // The PC's 80 x 25, the screen every console shows, is also the most the
  // model holds.
  static constexpr int kMaxColumns = 80;
  static constexpr int kMaxRows = 25;
  // The PC's usual underline cursor, visible.
  static constexpr CursorShape kStartShape{6, 7};

  // A blank screen in the default colours, cursor at (1, 1), visible cursor.
  // The size is clamped to 1..kMaxColumns and 1..kMaxRows.
  explicit TextScreen(int columns = 80, int rows = 25);

  // As newly constructed, with a new size.
  void Reset(int columns, int rows);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // column 1..columns(), row 1..rows()
  const ScreenCell& cell(int column, int row) const;
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  uint8_t text_color() const { return text_color_; }
  uint8_t background() const { return background_; }
  CursorShape cursor_shape() const { return cursor_shape_; }

  // The characters of a row as code page 437 bytes, trailing blanks kept.
  std::string RowText(int row) const;

  void SetTextColor(uint8_t color) { text_color_ = color; }
  void SetBackgroundColor(uint8_t color) { background_ = color; }
  void SetCursorShape(CursorShape shape) { cursor_shape_ = shape; }
  // Every cell blank in the current colours, cursor to (1, 1).
  void Clear();
  // False (and nothing moves) when the place lies outside the screen.
  bool MoveCursor(int column, int row);
  // One character at the cursor, then the PC's cursor advance. Returns true
  // when the write scrolled the screen.
  bool Put(uint8_t character);
  // Cursor to column 1 of the next row. Returns true when it scrolled.
  bool LineFeed();
  // Backspace over the character written last: the cursor one cell back
  // (from column 1 to the last column of the row above, undoing a wrap) and
  // that cell blank in the current colours. False, and nothing changes, at
  // (1, 1).
  bool EraseBack();

 private:
  void ScrollUp();

  int columns_;
  int rows_;
  ScreenCell cells_[kMaxRows][kMaxColumns];
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  uint8_t text_color_ = kDefaultColor;
  uint8_t background_ = kDefaultColor;
  CursorShape cursor_shape_ = kStartShape;
};

#endif  // VELTRASK_CONSOLE_TEXT_SCREEN_H_
