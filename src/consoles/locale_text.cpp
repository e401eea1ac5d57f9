// SPDX-License-Identifier: MIT
#include "consoles/locale_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstddef>
#include <cstring>

#include "base/cp437.h"

namespace {

// The written-out forms of the letters that the program's German texts use.
struct StandIn {
  uint8_t byte;
  const char* text;
  const char* among_capitals;  // nullptr: the same
};
constexpr StandIn kGermanStandIns[] = {
    {0x8E, "Ae", "AE"},    {0x99, "Oe", "OE"},    {0x9A, "Ue", "UE"},    {0x84, "ae", nullptr},
    {0x94, "oe", nullptr}, {0x81, "ue", nullptr}, {0xE1, "ss", nullptr},
};

constexpr const StandIn* StandInFor(uint8_t byte) {
  for (const StandIn& stand_in : kGermanStandIns) {
    if (stand_in.byte == byte)
      return &stand_in;
  }
  return nullptr;
}

bool IsCapital(uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || byte == 0x8E || byte == 0x99 || byte == 0x9A;
}

bool IsSmall(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || byte == 0x84 || byte == 0x94 || byte == 0x81 ||
         byte == 0xE1;
}

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// One code point into out; the byte count, or 0 when the character set has
// no such character (or gives a control byte for it).
std::size_t Convert(iconv_t cd, char32_t cp, char* out, std::size_t room) {
  char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                static_cast<char>((cp >> 16) & 0xFF), static_cast<char>((cp >> 24) & 0xFF)};
  char* in_ptr = in;
  std::size_t in_left = sizeof in;
  char* out_ptr = out;
  std::size_t out_left = room;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1))
    return 0;
  // Back to the initial shift state, for stateful character sets.
  if (iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1))
    return 0;
  const auto size = static_cast<std::size_t>(out_ptr - out);
  for (std::size_t i = 0; i < size; ++i) {
    if (IsControl(static_cast<unsigned char>(out[i])))
      return 0;
  }
  return size;
}

}  // namespace

void LocaleText::Build() {
  const char* codeset = nl_langinfo(CODESET);
  const iconv_t to_locale = iconv_open(codeset, "UTF-32LE");
  const bool can_convert = to_locale != reinterpret_cast<iconv_t>(-1);
  for (int b = 0; b < 256; ++b) {
    Entry& entry = entries_[b];
    entry = {};
    if (can_convert) {
      entry.size = static_cast<uint8_t>(
          Convert(to_locale, kCp437ToUnicode[b], entry.bytes, sizeof entry.bytes));
      if (entry.size > 0)
        continue;
    }
    entry.bytes[0] = '?';
    entry.size = 1;
    if (const StandIn* stand_in = StandInFor(static_cast<uint8_t>(b))) {
      entry.size = static_cast<uint8_t>(std::strlen(stand_in->text));
      std::memcpy(entry.bytes, stand_in->text, entry.size);
      entry.among_capitals = stand_in->among_capitals != nullptr;
    }
  }
  if (can_convert)
    iconv_close(to_locale);
}

std::string_view LocaleText::At(std::string_view text, std::size_t i) const {
  const auto byte = static_cast<uint8_t>(text[i]);
  const Entry& entry = entries_[byte];
  if (entry.among_capitals) {
    const auto next = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : uint8_t{' '};
    const auto previous = i > 0 ? static_cast<uint8_t>(text[i - 1]) : uint8_t{' '};
    if (IsCapital(next) || (IsCapital(previous) && !IsSmall(next)))
      return StandInFor(byte)->among_capitals;
  }
  return {entry.bytes, entry.size};
}
