// SPDX-License-Identifier: MIT
// Test hooks on the POSIX platform's table of system calls (posix_io.h):
// a scope that puts the real calls back whatever a test changed, and the
// file systems the tests stand in for by changing a call.
#ifndef VELTRASK_TESTS_SUPPORT_SYSTEM_CALLS_H_
#define VELTRASK_TESTS_SUPPORT_SYSTEM_CALLS_H_

#include "platform/posix_io.h"

// Changes to g_system_calls last until the end of the scope.
class ScopedSystemCalls {
 public:
  ScopedSystemCalls() : saved_(g_system_calls) {}
  ~ScopedSystemCalls() { g_system_calls = saved_; }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls saved_;
};

// A file system without hard links, as FAT is to Linux: link(2) fails with
// EPERM, everything else is as it is.
class ScopedNoHardLinks : public ScopedSystemCalls {
 public:
  ScopedNoHardLinks();
};

// A file system without hard links whose type is FAT's, as the looks read
// it: link(2) refused as FAT refuses it, so that the looks know no link
// may be made.
class ScopedFatStandIn : public ScopedNoHardLinks {
 public:
  ScopedFatStandIn();
};

// A file system that sets no space aside, as the FUSE FAT driver: fallocate
// fails with EOPNOTSUPP, so every record goes to its file in a write of its
// own.
class ScopedNoReservation : public ScopedSystemCalls {
 public:
  ScopedNoReservation();
};

#endif  // VELTRASK_TESTS_SUPPORT_SYSTEM_CALLS_H_
