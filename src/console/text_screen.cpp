// SPDX-License-Identifier: MIT
#include "console/text_screen.h"

#include <algorithm>

// Models a screen as a grid of cells that take the current colours when written, with a cursor
// that stays inside the clamped size. Callers count columns and rows from 1, the array from 0.
// Writing and line ends both go through LineFeed, the one place that decides whether to scroll.
TextScreen::TextScreen(int columns, int rows)
    : columns_(std::clamp(columns, 1, kMaxColumns)), rows_(std::clamp(rows, 1, kMaxRows)) {}

void TextScreen::Reset(int columns, int rows) {
  columns_ = std::clamp(columns, 1, kMaxColumns);
  rows_ = std::clamp(rows, 1, kMaxRows);
  text_color_ = kDefaultColor;
  background_ = kDefaultColor;
  // Comes after the colours, which it fills with, and brings the cursor back inside a smaller
  // size.
  Clear();
  cursor_shape_ = kStartShape;
}

const ScreenCell& TextScreen::cell(int column, int row) const {
  return cells_[row - 1][column - 1];
}

std::string TextScreen::RowText(int row) const {
  std::string text(static_cast<std::size_t>(columns_), ' ');
  for (int c = 1; c <= columns_; ++c) {
    text[static_cast<std::size_t>(c - 1)] = static_cast<char>(cell(c, row).character);
  }
  return text;
}

void TextScreen::Clear() {
  const ScreenCell blank{' ', text_color_, background_};
  for (int r = 0; r < rows_; ++r) {
    std::fill_n(cells_[r], columns_, blank);
  }
  cursor_column_ = 1;
  cursor_row_ = 1;
}

bool TextScreen::MoveCursor(int column, int row) {
  if (column < 1 || column > columns_ || row < 1 || row > rows_)
    return false;
  cursor_column_ = column;
  cursor_row_ = row;
  return true;
}

bool TextScreen::Put(uint8_t character) {
  cells_[cursor_row_ - 1][cursor_column_ - 1] = {character, text_color_, background_};
  // On 80 x 25, a character put at (80, 25) scrolls up to row 24 and leaves the cursor at (1, 25);
  // EraseBack then finds it at (80, 24).
  if (cursor_column_ < columns_) {
    ++cursor_column_;
    return false;
  }
  // The PC wraps at once, not on the next character as a VT terminal does.
  return LineFeed();
}

bool TextScreen::LineFeed() {
  cursor_column_ = 1;
  if (cursor_row_ < rows_) {
    ++cursor_row_;
    return false;
  }
  ScrollUp();
  return true;
}

bool TextScreen::EraseBack() {
  if (cursor_column_ > 1) {
    --cursor_column_;
  } else if (cursor_row_ > 1) {
    --cursor_row_;
    cursor_column_ = columns_;
  } else {
    return false;
  }
  cells_[cursor_row_ - 1][cursor_column_ - 1] = {' ', text_color_, background_};
  return true;
}

void TextScreen::ScrollUp() {
  // Runs from the top so that each row is copied up before it is overwritten. With one row nothing
  // is copied and the row just goes blank.
  for (int r = 1; r < rows_; ++r) {
    std::copy_n(cells_[r], columns_, cells_[r - 1]);
  }
  // The new bottom row takes the current colours, as the BIOS scroll does.
  const ScreenCell blank{' ', text_color_, background_};
  std::fill_n(cells_[rows_ - 1], columns_, blank);
}
