// SPDX-License-Identifier: MIT
// UTF-8 for test expectations and for reading a terminal back: one code
// point, such as the glyph of a code page 437 byte.
#ifndef VELTRASK_TESTS_SUPPORT_UTF8_H_
#define VELTRASK_TESTS_SUPPORT_UTF8_H_

#include <string>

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

#endif  // VELTRASK_TESTS_SUPPORT_UTF8_H_
