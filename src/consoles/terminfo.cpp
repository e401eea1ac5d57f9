// SPDX-License-Identifier: MIT
#include "consoles/terminfo.h"

#include <term.h>

#include <cstdlib>
#include <cstring>

namespace {

struct StringCapability {
  TermString capability;
  const char* name;      // the terminfo name
  const char* fallback;  // ECMA-48, or nullptr
};

// clang-format off
constexpr StringCapability kStringCapabilities[] = {
    {TermString::kCup,   "cup",   nullptr},  // the fallback needs its numbers in decimal
    {TermString::kSetaf, "setaf", nullptr},
    {TermString::kSetab, "setab", nullptr},
    {TermString::kSetf,  "setf",  nullptr},
    {TermString::kSetb,  "setb",  nullptr},
    {TermString::kSgr0,  "sgr0",  "\x1b[m"},
    {TermString::kBold,  "bold",  "\x1b[1m"},
    {TermString::kCivis, "civis", "\x1b[?25l"},
    {TermString::kCnorm, "cnorm", "\x1b[?25h"},
    {TermString::kClear, "clear", "\x1b[H\x1b[2J"},
    {TermString::kInd,   "ind",   "\n"},
    {TermString::kSmacs, "smacs", nullptr},
    {TermString::kRmacs, "rmacs", nullptr},
    {TermString::kAcsc,  "acsc",  nullptr},
    {TermString::kEnacs, "enacs", nullptr},
    {TermString::kRmam,  "rmam",  nullptr},
    {TermString::kSmam,  "smam",  nullptr},
    {TermString::kCsr,   "csr",   nullptr},
    {TermString::kRmir,  "rmir",  "\x1b[4l"},
    {TermString::kRmcup, "rmcup", nullptr},  // none: the terminal has no other screen
    {TermString::kRmkx,  "rmkx",  "\x1b[?1l\x1b>"},
};
// clang-format on

constexpr bool InEnumOrder() {
  std::size_t i = 0;
  for (const StringCapability& entry : kStringCapabilities) {
    if (static_cast<std::size_t>(entry.capability) != i++)
      return false;
  }
  return i == static_cast<std::size_t>(TermString::kCount);
}
static_assert(InEnumOrder(), "one row per TermString, in its order");

// Capability strings without their padding ("$<5>", "$<2*/>"): padding is a
// delay for tputs to make, never bytes for the terminal. The strings that the
// console keeps live here, for the whole run.
char g_pool[4096];
std::size_t g_pool_used = 0;
char g_formatted[256];

// Copies text without padding into out (room for capacity bytes, the
// terminating zero included); false when it does not fit.
bool StripPadding(const char* text, char* out, std::size_t capacity, std::size_t& size) {
  size = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = p + 2;
      while (*end != '\0' && *end != '>')
        ++end;
      if (*end == '>') {
        p = end;
        continue;
      }
    }
    if (size + 1 >= capacity)
      return false;
    out[size++] = *p;
  }
  out[size] = '\0';
  return true;
}

// The loaded entry's string capability, padding stripped, or nullptr.
const char* LoadString(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr gives (char*)-1 for a name that is not a string capability.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1) || *value == '\0') {
    return nullptr;
  }
  char* copy = g_pool + g_pool_used;
  std::size_t size = 0;
  if (!StripPadding(value, copy, sizeof g_pool - g_pool_used, size) || size == 0)
    return nullptr;
  g_pool_used += size + 1;
  return copy;
}

}  // namespace

bool TerminalCapabilities::Load(int fd) {
  *this = TerminalCapabilities{};
  // For messages only: cut to the room, the rest of the entry is libtinfo's.
  const char* term = std::getenv("TERM");
  if (term != nullptr) {
    std::size_t size = 0;
    while (term[size] != '\0' && size + 1 < sizeof name_) {
      name_[size] = term[size];
      ++size;
    }
    name_[size] = '\0';
  }
  int result = 0;
  // Passing an error pointer keeps libtinfo from printing.
  if (setupterm(nullptr, fd, &result) != 0 || result != 1)
    return false;
  g_pool_used = 0;
  for (const StringCapability& entry : kStringCapabilities)
    strings_[static_cast<std::size_t>(entry.capability)] = LoadString(entry.name);
  const int colors = tigetnum("colors");
  colors_ = colors < 8 ? 8 : colors;  // the fallback has eight
  bce_ = tigetflag("bce") > 0;
  am_ = tigetflag("am") > 0;
  xenl_ = tigetflag("xenl") > 0;
  title_stack_ = tigetflag("XT") > 0 || std::strncmp(name_, "tmux", 4) == 0 ||
                 std::strncmp(name_, "screen", 6) == 0;
  return true;
}

const char* TerminalCapabilities::GetOrFallback(TermString capability) const {
  const char* value = Get(capability);
  return value != nullptr ? value
                          : kStringCapabilities[static_cast<std::size_t>(capability)].fallback;
}

const char* FormatCapability(const char* capability, int p1, int p2) {
  if (capability == nullptr)
    return nullptr;
  const char* value = tiparm(capability, p1, p2);
  std::size_t size = 0;
  if (value == nullptr || !StripPadding(value, g_formatted, sizeof g_formatted, size)) {
    return nullptr;
  }
  return g_formatted;
}
