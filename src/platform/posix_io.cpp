// SPDX-License-Identifier: MIT
#include "platform/posix_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// open is variadic; the table takes the mode always.
int RealOpen(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

int RealOpenAt(int dir, const char* path, int flags, mode_t mode) {
  return openat(dir, path, flags, mode);
}

int RealFcntlLock(int fd, int command, struct flock* lock) {
  return fcntl(fd, command, lock);
}

// opendir(3), leaving the directory's access time as it was where the
// process may.
DIR* RealOpenDirectory(const char* path) {
  // Goes through g_system_calls.open by way of OpenToLook, so a test that replaces open also
  // reaches directory listings.
  const int fd = OpenToLook(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // On failure fd still belongs to this function, while after success the DIR owns it and
    // closedir closes it. The close here may overwrite errno, so fdopendir's reason is kept for
    // the caller.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return dir;
}

}  // namespace

const SystemCalls kRealSystemCalls = {
    .open = RealOpen,
    .close = close,
    .stat = stat,
    .lstat = lstat,
    .fstat = fstat,
    .pread = pread,
    .pwrite = pwrite,
    .ftruncate = ftruncate,
    .fallocate = fallocate,
    .fsync = fsync,
    .fchmod = fchmod,
    .fchown = fchown,
    .unlink = unlink,
    .rename = rename,
    .renameat2 = renameat2,
    .link = link,
    .flock = flock,
    .opendir = RealOpenDirectory,
    .fcntl_lock = RealFcntlLock,
    .faccessat = faccessat,
    .statvfs = statvfs,
    .statfs = statfs,
    .openat = RealOpenAt,
    .unlinkat = unlinkat,
    .linkat = linkat,
};

// A copy, so changing an entry here leaves kRealSystemCalls intact to restore from.
SystemCalls g_system_calls = kRealSystemCalls;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    // errno means something only when fd is negative, since a successful open does not clear an
    // old EINTR.
    fd = g_system_calls.open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenToLook(const char* path, int flags) {
  // Only EPERM leads to a second try without the flag; any other failure goes back with its errno.
  const int fd = OpenRetrying(path, flags | O_NOATIME);
  // Only the owner (or one who may act for it) may keep the time.
  if (fd < 0 && errno == EPERM)
    return OpenRetrying(path, flags);
  return fd;
}

bool WriteAllAt(int fd, const uint8_t* data, std::size_t length, int64_t offset) {
  // With length 10 and a write of 4, the next pass writes 6 bytes at offset + 4. A length of 0
  // succeeds without a call.
  while (length > 0) {
    const ssize_t n = g_system_calls.pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A return of 0 sets no errno, and repeating the same write could loop forever.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    const auto done = static_cast<std::size_t>(n);
    data += done;
    length -= done;
    offset += static_cast<int64_t>(done);
  }
  return true;
}

ssize_t ReadUpTo(int fd, uint8_t* data, std::size_t length, int64_t offset) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = g_system_calls.pread(fd, data + got, length - got,
                                           static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Bytes from earlier passes stay in data, but their count is lost to the caller.
      return -1;
    }
    // End of file: asking for 10 bytes with 7 left gives 7, then 0 here, and the result is 7.
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}
