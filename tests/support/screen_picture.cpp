// SPDX-License-Identifier: MIT
#include "support/screen_picture.h"

#include <algorithm>
#include <string>

#include "base/cp437.h"
#include "support/utf8.h"

namespace {

// The terminal's colour index for each of the eight PC colours.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The next code point of UTF-8 text at at, which moves past it; U+FFFD for a
// byte that starts no character.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  // The cast keeps bytes from 80h up positive where char is signed. Each call moves at on by at
  // least one byte, which is what ends the loop in Text; at must lie inside the text on entry.
  const auto lead = static_cast<unsigned char>(text[at++]);
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // 80h to BFh can only continue a character, so as a lead such a byte is used up alone.
  if (lead >= 0x80 && extra == 0)
    return U'\uFFFD';
  // The lead byte's payload: all of it alone, else the bits below its
  // length marker.
  char32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
  // Each following byte adds six bits: for Ä, C3h 84h, the lead gives 3 and the result is 3 * 64 +
  // 4 = C4h. A sequence cut off by the end of the text stops with the bits it has.
  for (int i = 0; i < extra && at < text.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
  return cp;
}

// The code page 437 byte whose glyph is cp, or -1. A blank is 20h.
int ByteForGlyph(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F)
    return static_cast<int>(cp);
  // The range handled above is skipped, and starting at 1 means 00h is never returned. Where
  // several bytes share a glyph, the lowest wins.
  for (int b = 1; b < 256; ++b) {
    if ((b < 0x20 || b >= 0x7F) && kCp437ToUnicode[b] == cp)
      return b;
  }
  return -1;
}

// The default is a parameter because the screen model and PtyTerminal each have a constant of
// their own for it.
std::string ColorName(int color, int default_color) {
  return color == default_color ? "default" : std::to_string(color);
}

// A row of cells as glyphs, trailing blanks dropped. Byte 00h, which the
// screen also shows blank, appears as U+FFFD so that it cannot pass for a
// blank (20h).
std::string GlyphRow(const std::vector<ScreenCell>& cells) {
  std::string text;
  for (const ScreenCell& cell : cells)
    AppendUtf8(text, cell.character == 0 ? U'\uFFFD' : kCp437ToUnicode[cell.character]);
  return TrimTrailingBlanks(text);
}

// One "text/background xcount" entry per run of cells in the same colours:
// "14/1 x35 4/1 x2".
std::string ColorRuns(const std::vector<ScreenCell>& cells) {
  std::string runs;
  std::size_t start = 0;
  while (start < cells.size()) {
    const ScreenCell& first = cells[start];
    std::size_t end = start + 1;
    while (end < cells.size() && cells[end].text_color == first.text_color &&
           cells[end].background == first.background) {
      ++end;
    }
    runs += ColorName(first.text_color, kDefaultColor) + "/" +
            ColorName(first.background, kDefaultColor) + " x" + std::to_string(end - start) + " ";
    start = end;
  }
  // Each entry ends in a space, and the last one goes here. This needs at least one cell, as
  // pop_back on an empty string is undefined.
  runs.pop_back();
  return runs;
}

// What a terminal shows of a cell's colours, as its colour indexes; text
// kUnseen where it cannot be seen.
struct TerminalColors {
  int text;
  int background;
  bool bold;
  bool operator==(const TerminalColors&) const = default;
};

// Must differ from the colour indexes 0-15 and from PtyTerminal::kDefaultColor, or a hidden text
// colour would compare equal to a visible one.
constexpr int kUnseen = -2;

// ColorRuns for a terminal row; a blank cell joins the run it stands in, and
// "-" is a text colour that no cell of its run shows.
std::string TerminalRuns(const std::vector<TerminalColors>& cells) {
  std::string runs;
  std::size_t start = 0;
  while (start < cells.size()) {
    // A copy, since a run that begins with blanks takes its text colour from the first visible
    // cell: a blank and then a 3, both on 4, give "3/4 x2".
    TerminalColors run = cells[start];
    std::size_t end = start + 1;
    for (; end < cells.size(); ++end) {
      const TerminalColors& next = cells[end];
      // Checked before the blank test because a blank cell still shows its background, so a change
      // there ends the run.
      if (next.background != run.background)
        break;
      if (next.text == kUnseen)
        continue;
      if (run.text == kUnseen) {
        run.text = next.text;
        run.bold = next.bold;
      } else if (next.text != run.text || next.bold != run.bold) {
        // Blanks between two text colours have already been counted to the left run: 3, blank, 1
        // on one background 4 give "3/4 x2 1/4 x1".
        break;
      }
    }
    runs += (run.text == kUnseen ? "-" : ColorName(run.text, PtyTerminal::kDefaultColor)) +
            (run.bold ? "+bold" : "") + "/" +
            ColorName(run.background, PtyTerminal::kDefaultColor) + " x" +
            std::to_string(end - start) + " ";
    start = end;
  }
  runs.pop_back();
  return runs;
}

// How a terminal shows a cell of the picture.
struct TerminalCell {
  std::string glyph;
  TerminalColors colors;
};

// PC colour 14 is 8 + 6, and 6 maps to terminal colour 3: with sixteen colours it is expected as
// 11, with eight as 3 and bold. Background 1 becomes 4 under both palettes.
TerminalCell OnTerminal(const ScreenCell& cell, TerminalPalette palette) {
  TerminalCell shown{
      .glyph = Utf8(kCp437ToUnicode[cell.character]),
      .colors = {.text = kUnseen,
                 .background = cell.background == kDefaultColor ? PtyTerminal::kDefaultColor
                                                                : kPcToAnsi[cell.background & 7],
                 .bold = false},
  };
  if (cell.character != ' ' && cell.character != 0) {
    // The default colour is ruled out first, so that its marker value is not taken for a colour
    // with the bright bit.
    const bool bright = cell.text_color != kDefaultColor && (cell.text_color & 8) != 0;
    const bool sixteen = palette == TerminalPalette::kSixteenColors;
    shown.colors.text = cell.text_color == kDefaultColor
                            ? PtyTerminal::kDefaultColor
                            : kPcToAnsi[cell.text_color & 7] + (bright && sixteen ? 8 : 0);
    shown.colors.bold = bright && !sixteen;
  }
  return shown;
}

}  // namespace

ScreenPicture::ScreenPicture(CellColors colors, int columns, int rows)
    : columns_(columns),
      rows_(rows),
      colors_(colors),
      cells_(static_cast<std::size_t>(columns * rows),
             ScreenCell{' ', colors.text, colors.background}) {}

ScreenPicture ScreenPicture::Of(const TextScreen& screen) {
  // The copy's own colours are the terminal's, whatever the screen uses, so a later Text without
  // colours writes in those.
  ScreenPicture picture(kTerminalColors, screen.columns(), screen.rows());
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column)
      picture.at(column, row) = screen.cell(column, row);
  }
  return picture;
}

ScreenPicture& ScreenPicture::Text(int column, int row, std::string_view glyphs,
                                   CellColors colors) {
  std::string bytes;
  // Decoding to one byte per glyph first lets Bytes count columns by glyph, however many UTF-8
  // bytes each took.
  for (std::size_t next = 0; next < glyphs.size();) {
    const char32_t cp = NextCodePoint(glyphs, next);
    const int byte = ByteForGlyph(cp);
    if (byte < 0) {
      ADD_FAILURE() << "no code page 437 byte shows U+" << std::hex << static_cast<uint32_t>(cp)
                    << " in \"" << glyphs << "\"";
    }
    // The test has already failed for an unknown glyph; the ? holds its cell so that the rest of
    // the text keeps its columns.
    bytes += static_cast<char>(byte < 0 ? '?' : byte);
  }
  return Bytes(column, row, bytes, colors);
}

ScreenPicture& ScreenPicture::Bytes(int column, int row, std::string_view cp437,
                                    CellColors colors) {
  for (const char byte : cp437) {
    // Checked before each write, not after the wrap: a text may end in the very last cell, and
    // only a further byte fails. What was written up to then stays.
    if (row < 1 || row > rows_ || column < 1 || column > columns_) {
      ADD_FAILURE() << "a text runs off the picture at (" << column << ", " << row << ")";
      return *this;
    }
    at(column, row) = ScreenCell{static_cast<uint8_t>(byte), colors.text, colors.background};
    if (++column > columns_) {
      column = 1;
      ++row;
    }
  }
  return *this;
}

ScreenPicture& ScreenPicture::ShowByteAs(uint8_t byte, uint8_t shown) {
  // Only cells written so far change, so this belongs after the Text and Bytes calls. Chained
  // calls see each other's results.
  for (ScreenCell& cell : cells_) {
    if (cell.character == byte)
      cell.character = shown;
  }
  return *this;
}

ScreenPicture ScreenPicture::InWindow(int columns, int rows) const {
  ScreenPicture window(kTerminalColors, columns, rows);
  // The picture is cropped, not wrapped anew: an 80x25 picture in a 100x20 window gives its rows 1
  // to 20, and columns 81 to 100 stay blank.
  for (int row = 1; row <= std::min(rows, rows_); ++row) {
    for (int column = 1; column <= std::min(columns, columns_); ++column)
      window.at(column, row) = cell(column, row);
  }
  return window;
}

::testing::AssertionResult Shows(const TextScreen& screen, const ScreenPicture& picture) {
  // Sizes come first because the loops below use the picture's bounds for both sides, and cell
  // does no range check.
  if (screen.columns() != picture.columns() || screen.rows() != picture.rows()) {
    return ::testing::AssertionFailure()
           << "the screen has " << screen.columns() << "x" << screen.rows()
           << " cells, the picture " << picture.columns() << "x" << picture.rows();
  }
  std::string differences;
  for (int row = 1; row <= picture.rows(); ++row) {
    std::vector<ScreenCell> shown;
    std::vector<ScreenCell> expected;
    for (int column = 1; column <= picture.columns(); ++column) {
      shown.push_back(screen.cell(column, row));
      expected.push_back(picture.cell(column, row));
    }
    // Compares raw cells, so 00h and 20h differ here although both show blank, and so do text
    // colours under a blank.
    if (shown == expected)
      continue;
    differences += "\nrow " + std::to_string(row) + "\n  shown:    [" + GlyphRow(shown) + "] " +
                   ColorRuns(shown) + "\n  expected: [" + GlyphRow(expected) + "] " +
                   ColorRuns(expected);
  }
  if (differences.empty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the screen differs from the picture:" << differences;
}

::testing::AssertionResult Shows(const PtyTerminal& terminal, const ScreenPicture& picture,
                                 TerminalPalette palette) {
  if (terminal.columns() != picture.columns() || terminal.rows() != picture.rows()) {
    return ::testing::AssertionFailure()
           << "the terminal has " << terminal.columns() << "x" << terminal.rows()
           << " cells, the picture " << picture.columns() << "x" << picture.rows();
  }
  std::string differences;
  for (int row = 1; row <= picture.rows(); ++row) {
    bool same = true;
    std::string expected_text;
    std::vector<TerminalColors> shown;
    std::vector<TerminalColors> expected;
    for (int column = 1; column <= picture.columns(); ++column) {
      const TerminalCell cell = OnTerminal(picture.cell(column, row), palette);
      // The picture decides what is visible, so the terminal's text colour and boldness are
      // dropped under an expected blank. A stray character there still fails by its glyph.
      const bool seen = cell.colors.text != kUnseen;
      const TerminalColors colors{
          .text = seen ? terminal.CellForeground(column, row) : kUnseen,
          .background = terminal.CellBackground(column, row),
          .bold = seen && terminal.CellBold(column, row),
      };
      // One mismatch settles the row, but the loop runs on to collect all its cells for the
      // message.
      same = same && terminal.CellText(column, row) == cell.glyph && colors == cell.colors;
      expected_text += cell.glyph;
      shown.push_back(colors);
      expected.push_back(cell.colors);
    }
    if (same)
      continue;
    differences += "\nrow " + std::to_string(row) + "\n  shown:    [" + TrimmedRow(terminal, row) +
                   "] " + TerminalRuns(shown) + "\n  expected: [" +
                   TrimTrailingBlanks(expected_text) + "] " + TerminalRuns(expected);
  }
  if (differences.empty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the terminal differs from the picture:" << differences;
}

std::string Repeat(std::string_view glyph, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += glyph;
  return out;
}

std::string TrimTrailingBlanks(std::string text) {
  // For an empty or all-blank text the search gives npos, and npos + 1 wraps to 0, which erases
  // everything. UTF-8 stays whole, as no multi-byte character contains 20h.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TrimmedRow(const TextScreen& screen, int row) {
  return TrimTrailingBlanks(screen.RowText(row));
}

// A glyph may take several bytes here, so the length of the result is not a column count.
std::string TrimmedRow(const PtyTerminal& terminal, int row) {
  return TrimTrailingBlanks(terminal.RowText(row));
}
