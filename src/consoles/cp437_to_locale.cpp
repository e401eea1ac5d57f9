// SPDX-License-Identifier: MIT
#include "consoles/cp437_to_locale.h"

#include <langinfo.h>

#include "base/cp437.h"

namespace {

// What iconv_open returns on failure; Convert then gives 0 for every byte, and the destructor has
// nothing to close.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

}  // namespace

Cp437ToLocale::Cp437ToLocale()
    : codeset_(nl_langinfo(CODESET)), cd_(iconv_open(codeset_, "UTF-32LE")) {}

Cp437ToLocale::~Cp437ToLocale() {
  if (cd_ != kNoConversion)
    iconv_close(cd_);
}

std::size_t Cp437ToLocale::Convert(uint8_t byte, char* out, std::size_t room) {
  if (cd_ == kNoConversion)
    return 0;
  const char32_t cp = kCp437ToUnicode[byte];
  // Lowest byte first, to match UTF-32LE: U+2588 becomes 88h 25h 00h 00h.
  char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                static_cast<char>((cp >> 16) & 0xFF), static_cast<char>((cp >> 24) & 0xFF)};
  char* in_ptr = in;
  std::size_t in_left = sizeof in;
  char* out_ptr = out;
  std::size_t out_left = room;
  // Drops any shift state left by an earlier call, so each byte converts independently.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1))
    return 0;
  // Back to the initial shift state, for stateful character sets.
  if (iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1))
    return 0;
  // Counts shift sequences too, so a result that needs an escape byte (1Bh) is turned down by the
  // loop below.
  const auto size = static_cast<std::size_t>(out_ptr - out);
  for (std::size_t i = 0; i < size; ++i) {
    if (IsControlByte(static_cast<unsigned char>(out[i])))
      return 0;
  }
  return size;
}
