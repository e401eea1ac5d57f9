// SPDX-License-Identifier: MIT
#include "support/file_lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>

namespace {

// Opens a file in a child process and takes the listed locks on it in order, without waiting: a
// lock that conflicts with another holder fails at once. The first failure skips the remaining
// locks and makes the holder report that it is not holding; an empty list needs only the open to
// succeed.
bool Take(int fd, HeldLock lock) {
  struct flock range = {};
  // Zeroed start and length mean the whole file, however far it grows, which kPosixWrite relies
  // on; F_OFD_SETLK also requires l_pid to be zero.
  range.l_whence = SEEK_SET;
  switch (lock) {
    case HeldLock::kNone:
      return true;
    case HeldLock::kFlockExclusive:
      return flock(fd, LOCK_EX | LOCK_NB) == 0;
    case HeldLock::kFlockShared:
      return flock(fd, LOCK_SH | LOCK_NB) == 0;
    case HeldLock::kPosixWrite:
      range.l_type = F_WRLCK;
      return fcntl(fd, F_SETLK, &range) == 0;
    case HeldLock::kPosixReadRange:
      range.l_type = F_RDLCK;
      range.l_start = 300;
      range.l_len = 300;
      return fcntl(fd, F_SETLK, &range) == 0;
    case HeldLock::kOfdFarByte:
      range.l_type = F_WRLCK;
      range.l_start = static_cast<off_t>(1) << 40;
      range.l_len = 1;
      return fcntl(fd, F_OFD_SETLK, &range) == 0;
  }
  return false;
}

}  // namespace

const char* HeldLockName(HeldLock lock) {
  switch (lock) {
    case HeldLock::kNone:
      return "NoLock";
    case HeldLock::kFlockExclusive:
      return "FlockExclusive";
    case HeldLock::kFlockShared:
      return "FlockShared";
    case HeldLock::kPosixWrite:
      return "PosixWrite";
    case HeldLock::kPosixReadRange:
      return "PosixReadRange";
    case HeldLock::kOfdFarByte:
      return "OfdFarByte";
  }
  return "unknown";
}

FileLockHolder::FileLockHolder(const std::string& path, const std::vector<HeldLock>& locks)
    : HoldingProcess([&] {
        // The descriptor stays open after the lambda returns, since closing it would drop the
        // locks. Read and write access together allow both kinds of fcntl lock.
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        bool all = fd >= 0;
        for (HeldLock lock : locks)
          all = all && Take(fd, lock);
        return all;
      }) {}
