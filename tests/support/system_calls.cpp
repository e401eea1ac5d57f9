// SPDX-License-Identifier: MIT
#include "support/system_calls.h"

#include <cerrno>

ScopedNoHardLinks::ScopedNoHardLinks() {
  g_system_calls.link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  g_system_calls.linkat = [](int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
  };
}

ScopedNoReservation::ScopedNoReservation() {
  g_system_calls.fallocate = [](int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
}
