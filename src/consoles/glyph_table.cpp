// SPDX-License-Identifier: MIT
#include "consoles/glyph_table.h"

#include <iconv.h>

#include <cstddef>
#include <cstring>

#include "base/cp437.h"
#include "consoles/cp437_to_locale.h"

namespace {

// One ASCII character per code page 437 byte, chosen to be read the same:
// arrows as < > ^ v, box lines as - = | +, shades and blocks as #, accented
// letters bare.
constexpr char kAsciiStandIns[257] =
    // 00h-1Fh: the control glyphs (smileys, suits, notes, arrows, triangles)
    " @@****oooomfddo><|!PS-|^v><L-^v"
    // 20h-7Fh: ASCII itself; the house at 7Fh
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"
    // 80h-AFh: accented letters, currency, punctuation
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--22!<>"
    // B0h-DFh: shades, single and double box lines, blocks
    "###|++++++|+++++++++-++++++++=+++++++++++++#####"
    // E0h-FFh: Greek and mathematics
    "asGpSsutFOOd8fen=+><()/~o..vn2# ";
static_assert(sizeof kAsciiStandIns == 257);

// The VT100 line-drawing character for a box or shade byte, or 0.
char LineDrawingFor(uint8_t byte) {
  // B0h-DFh in order; double and mixed lines drawn with the single set.
  constexpr char kBoxes[] = "aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl0";
  static_assert(sizeof kBoxes - 1 == 0xDC - 0xB0);
  if (byte >= 0xB0 && byte < 0xDC)
    return kBoxes[byte - 0xB0];
  switch (byte) {
    case 0x04:
      return '`';  // diamond
    case 0x07:
    case 0xF9:
    case 0xFA:
      return '~';  // bullet
    case 0x18:
      return '-';  // arrow up
    case 0x19:
      return '.';  // arrow down
    case 0x1A:
      return '+';  // arrow right
    case 0x1B:
      return ',';  // arrow left
    case 0x9C:
      return '}';  // pound sign
    case 0xE3:
      return '{';  // pi
    case 0xF1:
      return 'g';  // plus-minus
    case 0xF2:
      return 'z';  // greater or equal
    case 0xF3:
      return 'y';  // less or equal
    case 0xF8:
      return 'f';  // degree
    default:
      return 0;
  }
}

// The terminal's character for a VT100 line-drawing character, or 0.
char FromAcsc(const char* acsc, char vt100) {
  if (acsc == nullptr)
    return 0;
  for (const char* p = acsc; p[0] != '\0' && p[1] != '\0'; p += 2) {
    if (p[0] == vt100)
      return p[1];
  }
  return 0;
}

// The glyph of byte in the locale's character set; false when the set has
// none, or (in a single-byte set) none of one cell.
bool Convert(Cp437ToLocale& to_locale, uint8_t byte, bool utf8, Glyph& glyph) {
  const std::size_t size = to_locale.Convert(byte, glyph.bytes, sizeof glyph.bytes);
  // In a single-byte set a multi-byte result is an escape or a stand-in
  // string, not one cell.
  if (size == 0 || (!utf8 && size > 1))
    return false;
  glyph.size = static_cast<uint8_t>(size);
  return true;
}

// The code page 437 byte of each typed byte 80h-FFh of a single-byte
// locale, into input (left 0 where there is none).
void FillInputTable(const char* codeset, KeyDecoder::HighByteTable& input) {
  const iconv_t from_locale = iconv_open("UTF-32LE", codeset);
  if (from_locale == reinterpret_cast<iconv_t>(-1))
    return;
  for (int b = 0x80; b < 0x100; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* in_ptr = in;
    size_t in_left = 1;
    char* out_ptr = out;
    size_t out_left = sizeof out;
    iconv(from_locale, nullptr, nullptr, nullptr, nullptr);
    if (iconv(from_locale, &in_ptr, &in_left, &out_ptr, &out_left) != 0 || out_ptr - out != 4) {
      continue;
    }
    const char32_t cp = static_cast<char32_t>(static_cast<unsigned char>(out[0])) |
                        static_cast<char32_t>(static_cast<unsigned char>(out[1])) << 8 |
                        static_cast<char32_t>(static_cast<unsigned char>(out[2])) << 16 |
                        static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
    const int cp437 = Cp437ByteFor(cp);
    if (cp437 >= 0x80)
      input[b - 0x80] = static_cast<uint8_t>(cp437);
  }
  iconv_close(from_locale);
}

}  // namespace

char AsciiStandIn(uint8_t byte) {
  return kAsciiStandIns[byte];
}

void GlyphTable::Build(const char* acsc) {
  Cp437ToLocale to_locale;
  const char* codeset = to_locale.codeset();
  utf8_ = codeset != nullptr &&
          (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  // glibc names ASCII by its standard's number.
  ascii_ = codeset != nullptr &&
           (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
            std::strcmp(codeset, "US-ASCII") == 0);
  uses_line_drawing_ = false;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    Glyph& glyph = glyphs_[b];
    glyph = {};
    if (Convert(to_locale, byte, utf8_, glyph))
      continue;
    glyph = {};
    const char terminal = FromAcsc(acsc, LineDrawingFor(byte));
    if (terminal != 0 && !IsControlByte(static_cast<unsigned char>(terminal))) {
      glyph.bytes[0] = terminal;
      glyph.line_drawing = true;
      uses_line_drawing_ = true;
    } else {
      glyph.bytes[0] = AsciiStandIn(byte);
    }
    glyph.size = 1;
  }

  std::memset(input_, 0, sizeof input_);
  if (!utf8_)
    FillInputTable(codeset, input_);
}
