// SPDX-License-Identifier: MIT
// The key decoder turns terminal bytes into keys: one key per whole escape
// sequence, characters in code page 437, Ctrl-C never swallowed by a
// sequence it interrupts, a lone ESC only by timeout.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_table.h"
#include "support/printers.h"

namespace {

constexpr Key kEnter{.kind = KeyKind::kEnter};
constexpr Key kBackspace{.kind = KeyKind::kBackspace};
constexpr Key kBreak{.kind = KeyKind::kBreak};
constexpr Key kEscape{.kind = KeyKind::kEscape};
constexpr Key kOther{.kind = KeyKind::kOther};
constexpr Key Char(uint8_t c) {
  return {.kind = KeyKind::kCharacter, .character = c};
}

// Feeds every byte, then resolves what is left as the timeout would.
std::vector<Key> Decode(KeyDecoder& decoder, std::string_view bytes, bool timeout = true) {
  std::vector<Key> keys;
  for (const char c : bytes) {
    Key out[2];
    const int n = decoder.Feed(static_cast<uint8_t>(c), out);
    keys.insert(keys.end(), out, out + n);
  }
  Key last;
  if (timeout && decoder.Resolve(last))
    keys.push_back(last);
  return keys;
}

struct KeyCase {
  const char* name;
  std::string bytes;      // as the terminal sends them
  std::vector<Key> keys;  // the keys they are, the lone ESC's timeout included

  friend void PrintTo(const KeyCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class KeyDecoderCases : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderCases, DecodesToKeys) {
  KeyDecoder decoder;
  EXPECT_EQ(Decode(decoder, GetParam().bytes), GetParam().keys);
  EXPECT_FALSE(decoder.pending());
}

// clang-format off
const KeyCase kKeyCases[] = {
    {.name = "Printable",          .bytes = "a Z~",
                                   .keys = {Char('a'), Char(' '), Char('Z'), Char('~')}},
    {.name = "EnterIsCrOrLf",      .bytes = "\r\n",     .keys = {kEnter, kEnter}},
    {.name = "BackspaceIsDelOrBs", .bytes = "\x7f\x08", .keys = {kBackspace, kBackspace}},
    {.name = "CtrlC",              .bytes = "\x03",     .keys = {kBreak}},
    {.name = "OtherControls",      .bytes = std::string("\x01\t\x00", 3),
                                   .keys = {kOther, kOther, kOther}},
    {.name = "ArrowKeysOneKeyEach",   .bytes = "\x1b[A\x1b[D",     .keys = {kOther, kOther}},
    {.name = "ModifiedArrow",         .bytes = "\x1b[1;5Cx",       .keys = {kOther, Char('x')}},
    {.name = "FunctionKeyTilde",      .bytes = "\x1b[15~\x1b[24~", .keys = {kOther, kOther}},
    {.name = "Ss3FunctionKey",        .bytes = "\x1bOP\x1bOA",     .keys = {kOther, kOther}},
    {.name = "LinuxConsoleF1",        .bytes = "\x1b[[A",          .keys = {kOther}},
    {.name = "AltKey",                .bytes = "\x1b" "a",         .keys = {kOther}},
    {.name = "LoneEscapeByTimeout",   .bytes = "\x1b",             .keys = {kEscape}},
    {.name = "EscapeEscape",          .bytes = "\x1b\x1b[B",       .keys = {kEscape, kOther}},
    {.name = "CtrlCCutsSequence",     .bytes = "\x1b[1\x03",       .keys = {kOther, kBreak}},
    {.name = "CtrlCAfterEscape",      .bytes = "\x1b\x03",         .keys = {kEscape, kBreak}},
    {.name = "EnterCutsSequence",     .bytes = "\x1b[\r",          .keys = {kOther, kEnter}},
    {.name = "PartSequenceByTimeout", .bytes = "\x1b[1;",          .keys = {kOther}},
    // ä, Ö and ß; a double line and a shade.
    {.name = "Utf8Umlauts",     .bytes = "\xc3\xa4\xc3\x96\xc3\x9f",
                                .keys = {Char(0x84), Char(0x99), Char(0xE1)}},
    {.name = "Utf8BoxAndShade", .bytes = "\xe2\x95\x90\xe2\x96\x92",
                                .keys = {Char(0xCD), Char(0xB1)}},
    // The euro sign has no code page 437 byte.
    {.name = "Utf8WithoutCp437Byte", .bytes = "\xe2\x82\xac", .keys = {kOther}},
    // U+263A is the glyph of 01h, which is no printable character.
    {.name = "Utf8ControlGlyphNotPrintable", .bytes = "\xe2\x98\xba", .keys = {kOther}},
    {.name = "Utf8Overlong",          .bytes = "\xc0\xaf" "a", .keys = {kOther, kOther, Char('a')}},
    {.name = "Utf8CutShort",          .bytes = "\xc3" "a",      .keys = {kOther, Char('a')}},
    {.name = "Utf8StrayContinuation", .bytes = "\x80",          .keys = {kOther}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Bytes, KeyDecoderCases, testing::ValuesIn(kKeyCases), CaseName());

TEST(KeyDecoder, PendingUntilSequenceEnds) {
  KeyDecoder decoder;
  Key out[2];
  EXPECT_EQ(decoder.Feed(0x1b, out), 0);
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.Feed('[', out), 0);
  EXPECT_EQ(decoder.Feed('2', out), 0);
  EXPECT_TRUE(decoder.pending());
  ASSERT_EQ(decoder.Feed('~', out), 1);
  EXPECT_EQ(out[0], kOther);
  EXPECT_FALSE(decoder.pending());
  Key key;
  EXPECT_FALSE(decoder.Resolve(key));
}

TEST(KeyDecoder, SingleByteLocaleUsesTable) {
  KeyDecoder::HighByteTable table{};
  table[0xE4 - 0x80] = 0x84;  // Latin-1 a-umlaut
  KeyDecoder decoder(table);
  EXPECT_EQ(Decode(decoder, "\xe4\xa4"), (std::vector<Key>{Char(0x84), kOther}));
}

}  // namespace
