// LockHolder: another process that holds locks on a file, as the BBS under a
// DOS emulator, an editor or a backup tool would, until it is killed.
#ifndef VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_
#define VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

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

class LockHolder {
 public:
  // Starts the process; it opens path for reading and writing, takes every
  // lock of locks, and waits.
  LockHolder(const std::string& path, const std::vector<HeldLock>& locks);
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once every lock was taken.
  bool holding() const { return holding_; }
  // Ends the process abruptly (SIGKILL); its locks go with it.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

#endif  // VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_
