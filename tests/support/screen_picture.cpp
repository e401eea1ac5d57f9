#include "support/screen_picture.h"

#include <string>

#include "base/cp437.h"
#include "support/utf8.h"

namespace {

// The terminal's colour index for each of the eight PC colours.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The next code point of UTF-8 text at at, which moves past it; U+FFFD for a
// byte that starts no character.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead >= 0x80 && extra == 0)
    return U'\uFFFD';
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 0; i < extra && at < text.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return cp;
}

// The code page 437 byte whose glyph is cp, or -1. A blank is 20h.
int ByteForGlyph(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F)
    return static_cast<int>(cp);
  for (int b = 1; b < 256; ++b) {
    if ((b < 0x20 || b >= 0x7F) && kCp437ToUnicode[b] == cp)
      return b;
  }
  return -1;
}

// A row of the model as glyphs, trailing blanks dropped. Byte 00h, which the
// screen also shows blank, appears as U+FFFD so that it cannot pass for a
// blank (20h).
template <typename CellAt>
std::string GlyphRow(int columns, CellAt cell_at) {
  std::string text;
  for (int column = 1; column <= columns; ++column) {
    const uint8_t byte = cell_at(column).character;
    AppendUtf8(text, byte == 0 ? U'\uFFFD' : kCp437ToUnicode[byte]);
  }
  return TrimTrailingBlanks(text);
}

std::string ColorName(int color) {
  return color == kDefaultColor ? "default" : std::to_string(color);
}

// One "text/background xcount" entry per run of cells alike: "14/1 x35 4/1 x2".
template <typename Key, typename KeyAt>
std::string Runs(int columns, KeyAt key_at, std::string (*describe)(const Key&)) {
  std::string runs;
  int column = 1;
  while (column <= columns) {
    const Key first = key_at(column);
    int end = column;
    while (end <= columns && key_at(end) == first)
      ++end;
    runs += describe(first) + " x" + std::to_string(end - column) + " ";
    column = end;
  }
  runs.pop_back();
  return runs;
}

struct ModelColors {
  int text;
  int background;
  bool operator==(const ModelColors&) const = default;
};

std::string DescribeModel(const ModelColors& c) {
  return ColorName(c.text) + "/" + ColorName(c.background);
}

// What the terminal shows of a cell's colours; text -2 where it cannot be
// seen.
struct TerminalColors {
  int text;
  int background;
  bool bold;
  bool operator==(const TerminalColors&) const = default;
};

constexpr int kUnseen = -2;

std::string DescribeTerminal(const TerminalColors& c) {
  const std::string text = c.text == kUnseen                      ? "-"
                           : c.text == PtyTerminal::kDefaultColor ? "default"
                                                                  : std::to_string(c.text);
  const std::string background =
      c.background == PtyTerminal::kDefaultColor ? "default" : std::to_string(c.background);
  return text + (c.bold ? "+bold" : "") + "/" + background;
}

// The terminal's view of an expected cell.
struct TerminalCell {
  std::string glyph;
  TerminalColors colors;
};

TerminalCell OnTerminal(const ScreenCell& cell, TerminalPalette palette) {
  TerminalCell shown;
  shown.glyph = Utf8(kCp437ToUnicode[cell.character]);
  shown.colors.background = cell.background == kDefaultColor ? PtyTerminal::kDefaultColor
                                                             : kPcToAnsi[cell.background & 7];
  shown.colors.text = kUnseen;
  shown.colors.bold = false;
  if (cell.character != ' ' && cell.character != 0) {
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
  ScreenPicture picture(kTerminalColors, screen.columns(), screen.rows());
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column)
      picture.at(column, row) = screen.cell(column, row);
  }
  return picture;
}

ScreenPicture& ScreenPicture::Text(int column, int row, std::string_view glyphs,
                                   CellColors colors) {
  for (std::size_t next = 0; next < glyphs.size();) {
    const char32_t cp = NextCodePoint(glyphs, next);
    const int byte = ByteForGlyph(cp);
    if (byte < 0) {
      ADD_FAILURE() << "no code page 437 byte shows U+" << std::hex << static_cast<uint32_t>(cp)
                    << " in \"" << glyphs << "\"";
    }
    if (row < 1 || row > rows_ || column < 1 || column > columns_) {
      ADD_FAILURE() << "\"" << glyphs << "\" runs off the picture";
      return *this;
    }
    at(column, row) =
        ScreenCell{static_cast<uint8_t>(byte < 0 ? '?' : byte), colors.text, colors.background};
    if (++column > columns_) {
      column = 1;
      ++row;
    }
  }
  return *this;
}

::testing::AssertionResult Shows(const TextScreen& screen, const ScreenPicture& picture) {
  if (screen.columns() != picture.columns() || screen.rows() != picture.rows()) {
    return ::testing::AssertionFailure()
           << "the screen has " << screen.columns() << "x" << screen.rows()
           << " cells, the picture " << picture.columns() << "x" << picture.rows();
  }
  std::string differences;
  for (int row = 1; row <= picture.rows(); ++row) {
    bool same = true;
    for (int column = 1; column <= picture.columns(); ++column)
      same = same && screen.cell(column, row) == picture.cell(column, row);
    if (same)
      continue;
    const auto shown = [&](int column) { return screen.cell(column, row); };
    const auto expected = [&](int column) { return picture.cell(column, row); };
    const auto shown_colors = [&](int column) {
      return ModelColors{shown(column).text_color, shown(column).background};
    };
    const auto expected_colors = [&](int column) {
      return ModelColors{expected(column).text_color, expected(column).background};
    };
    differences += "\nrow " + std::to_string(row) + "\n  shown:    [" +
                   GlyphRow(picture.columns(), shown) + "] " +
                   Runs<ModelColors>(picture.columns(), shown_colors, DescribeModel) +
                   "\n  expected: [" + GlyphRow(picture.columns(), expected) + "] " +
                   Runs<ModelColors>(picture.columns(), expected_colors, DescribeModel);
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
    std::vector<TerminalCell> expected;
    std::vector<TerminalColors> shown;
    bool same = true;
    std::string expected_text;
    for (int column = 1; column <= picture.columns(); ++column) {
      const TerminalCell cell = OnTerminal(picture.cell(column, row), palette);
      TerminalColors colors{
          .text = cell.colors.text == kUnseen ? kUnseen : terminal.CellForeground(column, row),
          .background = terminal.CellBackground(column, row),
          .bold = cell.colors.text == kUnseen ? false : terminal.CellBold(column, row),
      };
      same = same && terminal.CellText(column, row) == cell.glyph && colors == cell.colors;
      expected_text += cell.glyph;
      expected.push_back(cell);
      shown.push_back(colors);
    }
    if (same)
      continue;
    const auto shown_colors = [&](int column) {
      return shown[static_cast<std::size_t>(column - 1)];
    };
    const auto expected_colors = [&](int column) {
      return expected[static_cast<std::size_t>(column - 1)].colors;
    };
    differences += "\nrow " + std::to_string(row) + "\n  shown:    [" + TrimmedRow(terminal, row) +
                   "] " + Runs<TerminalColors>(picture.columns(), shown_colors, DescribeTerminal) +
                   "\n  expected: [" + TrimTrailingBlanks(expected_text) + "] " +
                   Runs<TerminalColors>(picture.columns(), expected_colors, DescribeTerminal);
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
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TrimmedRow(const TextScreen& screen, int row) {
  return TrimTrailingBlanks(screen.RowText(row));
}

std::string TrimmedRow(const PtyTerminal& terminal, int row) {
  return TrimTrailingBlanks(terminal.RowText(row));
}
