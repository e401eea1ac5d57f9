// SPDX-License-Identifier: MIT
#include "consoles/locale_text.h"

#include <cstddef>
#include <cstring>

#include "consoles/cp437_to_locale.h"

namespace {

// The written-out forms of the letters that the program's German texts use.
struct StandIn {
  uint8_t byte;
  const char* text;
  const char* among_capitals;  // nullptr: the same
};
// The small letters carry nullptr, so their one form also serves among capitals.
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

}  // namespace

void LocaleText::Build() {
  Cp437ToLocale to_locale;
  // An int counter, since a uint8_t would wrap at 255 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    Entry& entry = entries_[b];
    // Clears among_capitals from an earlier Build, which may have run under another locale.
    entry = {};
    entry.size = static_cast<uint8_t>(
        to_locale.Convert(static_cast<uint8_t>(b), entry.bytes, sizeof entry.bytes));
    if (entry.size > 0)
      continue;
    entry.bytes[0] = '?';
    entry.size = 1;
    if (const StandIn* stand_in = StandInFor(static_cast<uint8_t>(b))) {
      entry.size = static_cast<uint8_t>(std::strlen(stand_in->text));
      std::memcpy(entry.bytes, stand_in->text, entry.size);
      // Set only for a byte in kGermanStandIns, so At can use StandInFor's result without a null
      // check.
      entry.among_capitals = stand_in->among_capitals != nullptr;
    }
  }
}

// i must be below text.size(). The view points into entries_ or a string literal, so a later Build
// can change what it shows.
std::string_view LocaleText::At(std::string_view text, std::size_t i) const {
  const auto byte = static_cast<uint8_t>(text[i]);
  const Entry& entry = entries_[byte];
  if (entry.among_capitals) {
    // Past either end a space stands in, neither capital nor small.
    const auto next = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : uint8_t{' '};
    const auto previous = i > 0 ? static_cast<uint8_t>(text[i - 1]) : uint8_t{' '};
    // A capital before counts only if no small letter follows: 0x8E after 'R' at the end gives
    // "AE", before 'r' it gives "Ae".
    if (IsCapital(next) || (IsCapital(previous) && !IsSmall(next)))
      return StandInFor(byte)->among_capitals;
  }
  return {entry.bytes, entry.size};
}
