// Reading the in-memory screen back as pictures a test can spell out: each
// row as the glyphs the PC shows for its bytes, and a colour map with one
// letter per cell.
#ifndef VELTRASK_TESTS_SUPPORT_SCREEN_PICTURE_H_
#define VELTRASK_TESTS_SUPPORT_SCREEN_PICTURE_H_

#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/text_screen.h"
#include "support/utf8.h"

// The glyphs of a row in UTF-8, trailing blanks dropped. Byte 00h, which the
// screen would also show blank, appears as U+FFFD so that it cannot pass for
// a blank (20h).
inline std::string RowGlyphs(const TextScreen& screen, int row) {
  std::string text;
  for (int column = 1; column <= screen.columns(); ++column) {
    const uint8_t byte = screen.cell(column, row).character;
    const char32_t glyph = byte == 0 ? U'\uFFFD' : kCp437ToUnicode[byte];
    text += Utf8(glyph);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// One letter per cell: Y yellow on blue (14 on 1), R red on blue (4 on 1),
// ? anything else.
inline std::string ColorRow(const TextScreen& screen, int row) {
  std::string map;
  for (int column = 1; column <= screen.columns(); ++column) {
    const ScreenCell& cell = screen.cell(column, row);
    char letter = '?';
    if (cell.background == 1 && cell.text_color == 14)
      letter = 'Y';
    if (cell.background == 1 && cell.text_color == 4)
      letter = 'R';
    map += letter;
  }
  return map;
}

inline std::vector<std::string> ScreenGlyphs(const TextScreen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen.rows(); ++row)
    rows.push_back(RowGlyphs(screen, row));
  return rows;
}

inline std::vector<std::string> ScreenColors(const TextScreen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= screen.rows(); ++row)
    rows.push_back(ColorRow(screen, row));
  return rows;
}

#endif  // VELTRASK_TESTS_SUPPORT_SCREEN_PICTURE_H_
