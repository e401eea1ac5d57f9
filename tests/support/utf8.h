// UTF-8 for test expectations: a glyph, and code page 437 text as the
// screen shows it.
#ifndef VELTRASK_TESTS_SUPPORT_UTF8_H_
#define VELTRASK_TESTS_SUPPORT_UTF8_H_

#include <string>
#include <string_view>

#include "base/cp437.h"

// One code point (below U+10000, all that code page 437 needs) as UTF-8.
inline std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Code page 437 bytes as the glyphs the PC screen shows for them.
inline std::string Cp437Glyphs(std::string_view bytes) {
  std::string out;
  for (char b : bytes)
    out += Utf8(kCp437ToUnicode[static_cast<unsigned char>(b)]);
  return out;
}

#endif  // VELTRASK_TESTS_SUPPORT_UTF8_H_
