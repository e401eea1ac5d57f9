#include "terminal/terminfo.h"

#include <term.h>

#include <cstddef>

namespace {

bool g_loaded = false;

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

}  // namespace

bool LoadTerminfo(int fd) {
  int result = 0;
  // A missing or unknown TERM is not fatal: the console falls back to plain
  // ECMA-48 sequences. Passing an error pointer keeps libtinfo from printing.
  g_loaded = setupterm(nullptr, fd, &result) == 0 && result == 1;
  g_pool_used = 0;
  return g_loaded;
}

const char* TerminfoString(const char* name) {
  if (!g_loaded)
    return nullptr;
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

int TerminfoNumber(const char* name) {
  if (!g_loaded)
    return -1;
  const int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

bool TerminfoFlag(const char* name) {
  return g_loaded && tigetflag(name) > 0;
}

const char* TerminfoFormat(const char* capability, int p1, int p2) {
  if (capability == nullptr)
    return nullptr;
  const char* value = tiparm(capability, p1, p2);
  std::size_t size = 0;
  if (value == nullptr || !StripPadding(value, g_formatted, sizeof g_formatted, size)) {
    return nullptr;
  }
  return g_formatted;
}
