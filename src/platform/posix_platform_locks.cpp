// SPDX-License-Identifier: MIT
// PosixPlatform, its locks: whether another program holds a lock on a file
// (record locks, flocks, and for a look that nobody may notice the
// system's list of locks), and the lock of one run on the BBS directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_platform.h"

namespace {

// errno values of a lock call that say this file system keeps no locks of
// that kind, so that there is none to find.
bool IsNoLocksHere(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// flock(2) without waiting (how | LOCK_NB), again after EINTR: 0, or the
// errno of the refusal.
int FlockWithoutWaiting(int fd, int how) {
  int rc;
  do {
    rc = g_system_calls.flock(fd, how | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// What a refused flock means for a lock looked for or taken: 32 when
// another holds one, 0 where the file system keeps none, else its code.
DosError FlockRefusal(int err) {
  if (err == EWOULDBLOCK)
    return kDosSharingViolation;
  return IsNoLocksHere(err) ? kDosOk : DosErrorFromErrno(err);
}

// Whether a process other than this one holds a record lock (POSIX or
// open-file-description, read or write) on any byte of the file open as fd:
// 0, 32, or the code of a failed query.
DosError FindRecordLocks(int fd) {
  // A write lock over the whole file (length 0: to any end) conflicts with
  // every lock held by others; the query reports one of them and takes
  // nothing.
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  int rc = g_system_calls.fcntl_lock(fd, F_OFD_GETLK, &query);
  if (rc != 0 && errno == EINVAL) {
    // A kernel without open-file-description locks: the classic query sees
    // the POSIX locks of other processes, which is all there can be.
    query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    rc = g_system_calls.fcntl_lock(fd, F_GETLK, &query);
  }
  if (rc != 0)
    return IsNoLocksHere(errno) ? kDosOk : DosErrorFromErrno(errno);
  return query.l_type == F_UNLCK ? kDosOk : kDosSharingViolation;
}

// Whether another open of the file holds a flock on it. flock has no query:
// a lock is asked for without waiting and, if had, given back at once. An
// exclusive one (how LOCK_EX) meets every other holder; a shared one
// (LOCK_SH) only an exclusive holder, and no reader notices it.
DosError FindWholeFileLocks(int fd, int how) {
  const int err = FlockWithoutWaiting(fd, how);
  if (err == 0)
    (void)g_system_calls.flock(fd, LOCK_UN);
  return err == 0 ? kDosOk : FlockRefusal(err);
}

}  // namespace

namespace {

// The system's list of locks, as /proc/locks gives it: one line a lock,
// such as "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF", a lock that
// waits for one marked "->".
constexpr const char* kLockList = "/proc/locks";

// Whether the line of the lock list is a flock held (not waited for) on the
// file whose device and inode read as file ("08:01:1234").
bool IsFlockOn(std::string_view line, std::string_view file) {
  bool flock = false;
  std::size_t at = 0;
  for (int field = 0; at < line.size(); ++field) {
    while (at < line.size() && line[at] == ' ')
      ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ')
      ++end;
    const std::string_view word = line.substr(at, end - at);
    at = end;
    if (field == 1 && word == "->")
      return false;
    if (field == 1)
      flock = word == "FLOCK";
    if (flock && word == file)
      return true;
  }
  return false;
}

// Whether the lock list shows a flock on the file st, shared or exclusive,
// by anybody: 32 when it does, 0 when it does not; 1 when the list cannot be
// read, and only a lock taken could tell.
DosError FindListedFlocks(const struct stat& st) {
  const int fd = OpenRetrying(kLockList, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return kDosInvalidFunction;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  uint8_t buffer[8192];
  std::size_t held = 0;
  int64_t offset = 0;
  DosError result = kDosOk;
  for (;;) {
    const ssize_t got = ReadUpTo(fd, buffer + held, sizeof buffer - held, offset);
    if (got < 0) {
      result = kDosInvalidFunction;
      break;
    }
    offset += got;
    held += static_cast<std::size_t>(got);
    const std::string_view text(reinterpret_cast<const char*>(buffer), held);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      if (IsFlockOn(text.substr(start, end - start), file))
        result = kDosSharingViolation;
    }
    // A line longer than the buffer is no lock's: it is passed over.
    if (start == 0 && held == sizeof buffer)
      start = held;
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
    if (got == 0 || !result.ok())
      break;
  }
  g_system_calls.close(fd);
  return result;
}

}  // namespace

DosError PosixPlatform::CheckFileUnlocked(std::string_view name) {
  return FindFileLocks(name, false);
}

DosError PosixPlatform::LookAtFileLocks(std::string_view name) {
  return FindFileLocks(name, true);
}

DosError PosixPlatform::FindFileLocks(std::string_view name, bool unnoticed) {
  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  // Read-only and without following a link: the look changes nothing, and a
  // link is not the file the program would work on. O_NONBLOCK: a FIFO
  // planted under the name must not hold the run.
  const int fd = OpenRetrying(host.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return errno == ELOOP ? kDosAccessDenied : LookupError(host, errno);
  struct stat st;
  DosError result = kDosOk;
  if (g_system_calls.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    result = kDosAccessDenied;
  if (result.ok())
    result = FindRecordLocks(fd);
  // The run's own check asks for an exclusive flock, which meets every
  // holder. A look that nobody may notice reads the list of locks, which
  // shows flocks of any kind; where it shows none, or cannot be read, a
  // shared lock for an instant finds an exclusive flock on any file system
  // (the list's device numbers are not everywhere those that stat gives:
  // overlay, btrfs subvolumes).
  if (result.ok() && unnoticed) {
    result = FindListedFlocks(st);
    if (result == kDosInvalidFunction)
      result = kDosOk;
  }
  if (result.ok())
    result = FindWholeFileLocks(fd, unnoticed ? LOCK_SH : LOCK_EX);
  g_system_calls.close(fd);
  return result;
}

DosError PosixPlatform::LockDirectory() {
  if (lock_ >= 0)
    g_system_calls.close(lock_);
  lock_ = -1;
  // flock on the directory itself: no file is added to it, and the system
  // lets go of the lock when the descriptor goes, that is when the process
  // ends, however it ends. Child programs do not inherit it (O_CLOEXEC).
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return DosErrorFromErrno(errno);
  const int err = FlockWithoutWaiting(fd, LOCK_EX);
  if (err == 0) {
    lock_ = fd;
    return kDosOk;
  }
  g_system_calls.close(fd);
  // Another run's: 32. A file system that keeps no locks: nothing to take.
  return FlockRefusal(err);
}

DosError PosixPlatform::LookAtDirectoryLock() {
  // LockDirectory's open and lock, but shared and given back at once: a
  // run's exclusive lock refuses it, and nothing that only reads notices it.
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return DosErrorFromErrno(errno);
  const DosError found = FindWholeFileLocks(fd, LOCK_SH);
  g_system_calls.close(fd);
  return found;
}
