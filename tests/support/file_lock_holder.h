// SPDX-License-Identifier: MIT
// FileLockHolder: another process that holds locks on a file, as the BBS
// under a DOS emulator, an editor or a backup tool would, until it is killed.
#ifndef VELTRASK_TESTS_SUPPORT_FILE_LOCK_HOLDER_H_
#define VELTRASK_TESTS_SUPPORT_FILE_LOCK_HOLDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/holding_process.h"

// The kinds of lock a process can hold on a Linux file.
enum class HeldLock : uint8_t {
  kNone,            // the file open, no lock at all
  kFlockExclusive,  // flock(LOCK_EX)
  kFlockShared,     // flock(LOCK_SH)
  kPosixWrite,      // fcntl F_SETLK, a write lock on the whole file
  kPosixReadRange,  // fcntl F_SETLK, a read lock on bytes 300 to 599
  kOfdFarByte,      // fcntl F_OFD_SETLK, a write lock on one byte far past
                    // the end, where emulators keep the locks that stand
                    // for DOS sharing modes
};

const char* HeldLockName(HeldLock lock);

// A process that opens path for reading and writing, takes every lock of
// locks, and waits until killed; holding() once it has them all.
class FileLockHolder : public HoldingProcess {
 public:
  FileLockHolder(const std::string& path, const std::vector<HeldLock>& locks);
};

#endif  // VELTRASK_TESTS_SUPPORT_FILE_LOCK_HOLDER_H_
