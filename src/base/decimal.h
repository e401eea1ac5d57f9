// SPDX-License-Identifier: MIT
// ParseDecimal: a count as a setting writes it, in decimal digits only.
#ifndef VELTRASK_BASE_DECIMAL_H_
#define VELTRASK_BASE_DECIMAL_H_

#include <cstdint>
#include <string_view>

// The number text spells with one or more of the digits 0-9 and nothing
// else, into value where it is at most max (max below 2^32 / 10). False,
// value unchanged, for anything else.
inline bool ParseDecimal(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty())
    return false;
  uint32_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    count = count * 10 + static_cast<uint32_t>(c - '0');
    if (count > max)
      return false;
  }
  value = count;
  return true;
}

#endif  // VELTRASK_BASE_DECIMAL_H_
