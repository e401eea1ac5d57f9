// SPDX-License-Identifier: MIT
#include "platform/posix_looks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/posix_io.h"

// The effective user id decides whenever the status yields no CapEff field: the open fails, the
// read fails or is empty, or the field is absent.
bool HasCapability(int capability) {
  const int fd = OpenRetrying("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return geteuid() == 0;
  uint8_t buffer[4096];
  const ssize_t got = ReadUpTo(fd, buffer, sizeof buffer, 0);
  g_system_calls.close(fd);
  if (got <= 0)
    return geteuid() == 0;
  const std::string_view text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  // The leading newline ties the match to the start of a line.
  constexpr std::string_view kField = "\nCapEff:";
  std::size_t at = text.find(kField);
  if (at == std::string_view::npos)
    return geteuid() == 0;
  at += kField.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    ++at;
  uint64_t mask = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0)
      break;
    // Each digit adds four bits, so 1000000 sets bit 24 alone, the one kCapSysResource asks for.
    mask = mask << 4 | static_cast<uint64_t>(digit);
  }
  return (mask >> capability & 1) != 0;
}

int LookBeforeChangingEntries(const char* directory) {
  // AT_EACCESS tests the effective ids, which the kernel uses for real changes; without it the
  // real ids would count.
  return g_system_calls.faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}
