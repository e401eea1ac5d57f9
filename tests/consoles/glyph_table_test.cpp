// SPDX-License-Identifier: MIT
// The glyph table sends each code page 437 byte as its PC glyph in a UTF-8
// locale, and as a one-cell stand-in where the locale lacks it: the
// terminal's line-drawing set for lines and shades when it has one, else
// ASCII. No entry ever holds a byte that a terminal would obey.
#include "consoles/glyph_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/cp437.h"
#include "support/test_locale.h"
#include "support/utf8.h"

namespace {

constexpr char kVt100Acsc[] = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
// As the Linux console has it: arrows and the solid block too.
constexpr char kFullAcsc[] = "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";

class GlyphTableTest : public testing::Test {
 protected:
  void TearDown() override { setlocale(LC_CTYPE, "C"); }
  // Built for a locale; false when the system lacks it.
  bool Build(const char* locale, const char* acsc) {
    if (setlocale(LC_CTYPE, locale) == nullptr)
      return false;
    table_->Build(acsc);
    return true;
  }
  std::unique_ptr<GlyphTable> table_ = std::make_unique<GlyphTable>();
};

TEST_F(GlyphTableTest, Utf8LocaleSendsEveryPcGlyph) {
  ASSERT_TRUE(Build("C.UTF-8", kVt100Acsc));
  EXPECT_TRUE(table_->reads_utf8());
  EXPECT_FALSE(table_->uses_line_drawing());
  for (int b = 0; b < 256; ++b) {
    const Glyph& glyph = (*table_)[static_cast<uint8_t>(b)];
    EXPECT_EQ(std::string(glyph.view()), Utf8(kCp437ToUnicode[b])) << b;
    EXPECT_FALSE(glyph.line_drawing) << b;
  }
  // The glyphs the program's own texts and screens use, as the PC shows them.
  const struct {
    uint8_t byte;
    const char* glyph;
  } kShown[] = {
      {.byte = 0x84, .glyph = "ä"}, {.byte = 0x8E, .glyph = "Ä"}, {.byte = 0x94, .glyph = "ö"},
      {.byte = 0x99, .glyph = "Ö"}, {.byte = 0x81, .glyph = "ü"}, {.byte = 0xE1, .glyph = "ß"},
      {.byte = 0xB1, .glyph = "▒"}, {.byte = 0xB3, .glyph = "│"}, {.byte = 0xC4, .glyph = "─"},
      {.byte = 0xDA, .glyph = "┌"}, {.byte = 0xBF, .glyph = "┐"}, {.byte = 0xC0, .glyph = "└"},
      {.byte = 0xD9, .glyph = "┘"}, {.byte = 0x01, .glyph = "☺"}, {.byte = 0x1B, .glyph = "←"},
      {.byte = 0x7F, .glyph = "⌂"}, {.byte = 0x00, .glyph = " "}, {.byte = 0xFF, .glyph = "\u00A0"},
  };
  for (const auto& shown : kShown) {
    EXPECT_EQ(std::string((*table_)[shown.byte].view()), shown.glyph)
        << static_cast<int>(shown.byte);
  }
}

TEST_F(GlyphTableTest, AsciiLocaleUsesLineDrawingThenAscii) {
  for (const bool with_acsc : {true, false}) {
    ASSERT_TRUE(Build("C", with_acsc ? kFullAcsc : nullptr));
    EXPECT_EQ(table_->uses_line_drawing(), with_acsc);
    for (int b = 0; b < 256; ++b) {
      const Glyph& glyph = (*table_)[static_cast<uint8_t>(b)];
      ASSERT_EQ(glyph.size, 1) << b;
      const auto c = static_cast<unsigned char>(glyph.bytes[0]);
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;  // printable ASCII, in or out of the set
    }
    const auto shown = [this](uint8_t b) {
      const Glyph& glyph = (*table_)[b];
      return std::string(glyph.line_drawing ? "acs:" : "") + std::string(glyph.view());
    };
    EXPECT_EQ(shown('A'), "A");
    EXPECT_EQ(shown(0x84), "a");                        // ä
    EXPECT_EQ(shown(0x99), "O");                        // Ö
    EXPECT_EQ(shown(0x01), "@");                        // ☺
    EXPECT_EQ(shown(0x1B), with_acsc ? "acs:," : "<");  // ← arrow
    EXPECT_EQ(shown(0xCD), with_acsc ? "acs:q" : "=");  // ═
    EXPECT_EQ(shown(0xBA), with_acsc ? "acs:x" : "|");  // ║
    EXPECT_EQ(shown(0xC9), with_acsc ? "acs:l" : "+");  // ╔
    EXPECT_EQ(shown(0xB1), with_acsc ? "acs:a" : "#");  // ▒
    EXPECT_EQ(shown(0xDB), with_acsc ? "acs:0" : "#");  // █
  }
  // A set without the block: that one is ASCII, the lines are not.
  ASSERT_TRUE(Build("C", kVt100Acsc));
  EXPECT_EQ(std::string((*table_)[0xDB].view()), "#");
  EXPECT_FALSE((*table_)[0xDB].line_drawing);
  EXPECT_TRUE((*table_)[0xC4].line_drawing);
}

TEST_F(GlyphTableTest, SingleByteLocaleConvertsBothWays) {
  const TestLocale& latin1 = Latin1TestLocale();
  if (latin1.may_skip)
    GTEST_SKIP() << latin1.error;
  ASSERT_TRUE(latin1.ok()) << latin1.error;
  if (!latin1.locpath.empty())
    setenv("LOCPATH", latin1.locpath.c_str(), 1);
  const bool built = Build(latin1.name.c_str(), nullptr);
  unsetenv("LOCPATH");
  ASSERT_TRUE(built) << latin1.name;
  EXPECT_FALSE(table_->reads_utf8());                      // typed bytes are Latin-1 characters
  EXPECT_EQ(std::string((*table_)[0x84].view()), "\xe4");  // ä in Latin-1
  EXPECT_EQ(std::string((*table_)[0xCD].view()), "=");
  EXPECT_EQ(table_->input_table()[0xE4 - 0x80], 0x84);
}

TEST_F(GlyphTableTest, AsciiLocaleReadsTypedTextAsUtf8) {
  ASSERT_TRUE(Build("C", nullptr));
  EXPECT_TRUE(table_->reads_utf8());
}

TEST(AsciiStandIn, EveryByteIsOnePrintableCharacter) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(AsciiStandIn(static_cast<uint8_t>(b)));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, b);
    }
  }
}

}  // namespace
