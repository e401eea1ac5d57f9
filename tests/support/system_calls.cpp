// SPDX-License-Identifier: MIT
#include "support/system_calls.h"

#include <cerrno>

ScopedNoHardLinks::ScopedNoHardLinks() {
  g_system_calls.link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
}
