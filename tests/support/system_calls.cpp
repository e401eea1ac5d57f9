// SPDX-License-Identifier: MIT
#include "support/system_calls.h"

#include <sys/statfs.h>

#include <cerrno>

// Each constructor here replaces entries of g_system_calls with lambdas that refuse a call or
// alter its answer; the ScopedSystemCalls base has saved the table before that, and its destructor
// puts it back.
ScopedFatStandIn::ScopedFatStandIn() {
  g_system_calls.statfs = [](const char* path, struct statfs* fs) {
    const int rc = kRealSystemCalls.statfs(path, fs);
    fs->f_type = 0x4d44;
    return rc;
  };
}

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
