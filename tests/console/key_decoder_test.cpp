// The key decoder turns terminal bytes into keys: one key per whole escape
// sequence, characters in code page 437, Ctrl-C never swallowed by a
// sequence it interrupts, a lone ESC only by timeout.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr Key kEnter{KeyKind::kEnter, 0};
constexpr Key kBackspace{KeyKind::kBackspace, 0};
constexpr Key kBreak{KeyKind::kBreak, 0};
constexpr Key kEscape{KeyKind::kEscape, 0};
constexpr Key kOther{KeyKind::kOther, 0};
constexpr Key Char(uint8_t c) {
  return {KeyKind::kCharacter, c};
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

std::string Describe(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) {
    s +=
        "kind" + std::to_string(static_cast<int>(k.kind)) + ":" + std::to_string(k.character) + " ";
  }
  return s;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

class KeyDecoderCases : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderCases, DecodesToKeys) {
  KeyDecoder decoder;
  const std::vector<Key> keys = Decode(decoder, GetParam().bytes);
  EXPECT_EQ(keys, GetParam().keys) << Describe(keys);
  EXPECT_FALSE(decoder.pending());
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, KeyDecoderCases,
    testing::Values(
        Case{"Printable", "a Z~", {Char('a'), Char(' '), Char('Z'), Char('~')}},
        Case{"EnterIsCrOrLf", "\r\n", {kEnter, kEnter}},
        Case{"BackspaceIsDelOrBs", "\x7f\x08", {kBackspace, kBackspace}},
        Case{"CtrlC", "\x03", {kBreak}},
        Case{"OtherControls", std::string("\x01\t\x00", 3), {kOther, kOther, kOther}},
        Case{"ArrowKeysOneKeyEach", "\x1b[A\x1b[D", {kOther, kOther}},
        Case{"ModifiedArrow", "\x1b[1;5Cx", {kOther, Char('x')}},
        Case{"FunctionKeyTilde", "\x1b[15~\x1b[24~", {kOther, kOther}},
        Case{"Ss3FunctionKey", "\x1bOP\x1bOA", {kOther, kOther}},
        Case{"LinuxConsoleF1", "\x1b[[A", {kOther}},
        Case{"AltKey",
             "\x1b"
             "a",
             {kOther}},
        Case{"LoneEscapeByTimeout", "\x1b", {kEscape}},
        Case{"EscapeEscape", "\x1b\x1b[B", {kEscape, kOther}},
        Case{"CtrlCCutsSequence", "\x1b[1\x03", {kOther, kBreak}},
        Case{"CtrlCAfterEscape", "\x1b\x03", {kEscape, kBreak}},
        Case{"EnterCutsSequence", "\x1b[\r", {kOther, kEnter}},
        Case{"PartSequenceByTimeout", "\x1b[1;", {kOther}},
        Case{"Utf8Umlauts", "\xc3\xa4\xc3\x96\xc3\x9f", {Char(0x84), Char(0x99), Char(0xE1)}},
        Case{"Utf8BoxAndShade", "\xe2\x95\x90\xe2\x96\x92", {Char(0xCD), Char(0xB1)}},
        Case{"Utf8WithoutCp437Byte", "\xe2\x82\xac", {kOther}},          // the euro sign
        Case{"Utf8ControlGlyphNotPrintable", "\xe2\x98\xba", {kOther}},  // 263Ah
        Case{"Utf8Overlong",
             "\xc0\xaf"
             "a",
             {kOther, kOther, Char('a')}},
        Case{"Utf8CutShort",
             "\xc3"
             "a",
             {kOther, Char('a')}},
        Case{"Utf8StrayContinuation", "\x80", {kOther}}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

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
