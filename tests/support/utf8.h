// UTF-8 for test expectations: a code point, and code page 437 text as the
// screen shows it.
#ifndef VELTRASK_TESTS_SUPPORT_UTF8_H_
#define VELTRASK_TESTS_SUPPORT_UTF8_H_

#include <string>
#include <string_view>

#include "base/cp437.h"

// Appends one code point as UTF-8.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One code point as UTF-8.
inline std::string Utf8(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

// Code page 437 bytes as the glyphs the PC screen shows for them.
inline std::string Cp437Glyphs(std::string_view bytes) {
  std::string out;
  for (char b : bytes)
    AppendUtf8(out, kCp437ToUnicode[static_cast<unsigned char>(b)]);
  return out;
}

#endif  // VELTRASK_TESTS_SUPPORT_UTF8_H_
