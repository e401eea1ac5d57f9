// SPDX-License-Identifier: MIT
// PosixPlatform: the DOS services of the program on POSIX.
//
// Sections, in order:
//   1. Record files    open, create, the record operations of an open file
//                      (posix_record_file.cpp), close, permissions kept, an
//                      open for reading only.
//   2. Names           delete, rename without replacing, a second name (hard
//                      link), replacing in one step, what answers to a name,
//                      the locks other programs hold on a file; the looks of
//                      a dry run at what those would meet.
//   3. Directories     sync, the lock of one run and its look, the room
//                      left, current directory and its mark, change.
//   4. Environment     the entries given at construction, DOS-style lookup.
//   5. Programs        posix_spawn by exact name (a DOS program through the
//                      command named for it) into a process group of its
//                      own, the wait with its time limit and the signals
//                      passed on; the look at how one would start; the ends.
//   6. Console         forwarding, and what a console failure means.
//
// What DOS behaviour means here:
// - Names are DOS names (dos_names.h): a backslash is a separator, the last
//   component is found without regard to case.
// - Read-only is "no write permission bit at all", for root too.
// - Record traffic is buffered, but a full disk is still reported by the
//   WriteRecord whose record does not fit (posix_record_file.h).
// - The end of a process closes its files, as DOS closed the handles of an
//   ending program: what was written reaches the file (not stable storage).
// - There are no drives; DOS critical errors are never a prompt, only a code.
// - Every system call that touches a file goes through g_system_calls
//   (posix_io.h), so that tests can fail it or watch it.
// - A look (the operations named Look..., and the open for reading only)
//   changes nothing: it opens nothing for writing, takes no lock another
//   program could notice, and leaves access times as they were where the
//   process may. What it says an operation would give is worked out from
//   the same rules the operation follows, and the kernel's own (permissions,
//   the sticky bit, protected hard links, mounts without execution).
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dos_names.h"
#include "platform/dos_program.h"
#include "platform/posix_io.h"

PosixPlatform::PosixPlatform(Console& console, char* const* environment)
    : console_(console), environment_(environment) {
  for (int& mark : marks_)
    mark = -1;
}

PosixPlatform::~PosixPlatform() {
  CloseAllFiles();
  for (int& mark : marks_) {
    if (mark >= 0)
      g_system_calls.close(mark);
    mark = -1;
  }
  if (lock_ >= 0)
    g_system_calls.close(lock_);
}

// ======================================================================
// 1. Record files
// ======================================================================

PosixRecordFile* PosixPlatform::FileOf(const RecordFile& file) {
  if (file.handle < 0 || file.handle >= kFileCount)
    return nullptr;
  PosixRecordFile& open_file = files_[file.handle];
  return open_file.is_open() ? &open_file : nullptr;
}

DosError PosixPlatform::TakeFile(RecordFile& file, int fd, const struct stat& st,
                                 uint16_t record_size, bool changed, bool writable) {
  for (int i = 0; i < kFileCount; ++i) {
    if (files_[i].is_open())
      continue;
    files_[i].Open(fd, st, record_size, changed, writable);
    file.handle = i;
    file.record_size = record_size;
    return kDosOk;
  }
  g_system_calls.close(fd);
  return kDosTooManyOpenFiles;
}

DosError PosixPlatform::OpenRecordFile(RecordFile& file, std::string_view name,
                                       uint16_t record_size) {
  return OpenExisting(file, name, record_size, true);
}

DosError PosixPlatform::OpenExisting(RecordFile& file, std::string_view name, uint16_t record_size,
                                     bool for_writing) {
  // As a DOS program's reset of a file that is open: the old one is closed.
  if (FileOf(file))
    CloseRecordFile(file);
  file.handle = -1;

  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  // Look before opening, so that no device or FIFO is ever opened. A file
  // found in its exact spelling has been looked at already. An open for
  // reading only follows no symbolic link: going through one would move
  // the link's own access time on.
  struct stat st = host.st;
  const bool looked = host.looked && (S_ISREG(st.st_mode) || !for_writing);
  if (!looked && (for_writing ? g_system_calls.stat(host.path, &st)
                              : g_system_calls.lstat(host.path, &st)) != 0)
    return LookupError(host, errno);
  const auto refused = [for_writing](const struct stat& entry) {
    return !S_ISREG(entry.st_mode) || (for_writing && IsReadOnly(entry));
  };
  if (refused(st))
    return kDosAccessDenied;

  const int fd =
      for_writing
          ? OpenRetrying(host.path, O_RDWR | O_CLOEXEC | O_NOCTTY)
          : OpenToLook(host.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return !for_writing && errno == ELOOP ? kDosAccessDenied : LookupError(host, errno);
  // The entry may have changed between the look and the open.
  if (g_system_calls.fstat(fd, &st) != 0 || refused(st)) {
    g_system_calls.close(fd);
    return kDosAccessDenied;
  }
  return TakeFile(file, fd, st, record_size, false, for_writing);
}

DosError PosixPlatform::CreateRecordFile(RecordFile& file, std::string_view name,
                                         uint16_t record_size) {
  if (FileOf(file))
    CloseRecordFile(file);
  file.handle = -1;

  // Nothing may be removed for a file that then finds no place.
  bool place_free = false;
  for (const PosixRecordFile& open_file : files_)
    place_free = place_free || !open_file.is_open();
  if (!place_free)
    return kDosTooManyOpenFiles;

  HostName host;
  ResolveDosName(name, host, alone_);
  alone_[0] = '\0';
  if (!host.valid)
    return kDosPathNotFound;
  if (host.directory_missing)
    return kDosPathNotFound;

  // Twice at most: a name that appears between the removal and the
  // exclusive create is removed once more; one that keeps coming back is
  // someone else's doing, and the create gives up. The first time, the look
  // of the name's resolution counts.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st = host.st;
    bool there = host.looked;
    int look_error = ENOENT;
    if (attempt > 0 || !(host.looked || host.absent)) {
      there = g_system_calls.lstat(host.path, &st) == 0;
      look_error = there ? 0 : errno;
    }
    if (there) {
      // An earlier file of the name, or a link planted in its place, goes as
      // an entry: emptying it would write through to every other name of
      // that file, and through a link to wherever it points.
      if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || IsReadOnly(st)))
        return kDosAccessDenied;
      if (g_system_calls.unlink(host.path) != 0 && errno != ENOENT)
        return LookupError(host, errno);
    } else if (look_error != ENOENT) {
      return LookupError(host, look_error);
    }
    // O_EXCL with O_CREAT never follows a link and never opens a file that
    // is already there: what is written is this new file alone.
    const int fd = OpenRetrying(host.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      if (g_system_calls.fstat(fd, &st) != 0) {
        const int err = errno;
        g_system_calls.close(fd);
        return DosErrorFromErrno(err);
      }
      // Made under the name as written where no entry answered to it in any
      // case: until another name is made or changed, it has none in another
      // case either, and the next create after it has gone needs no scan.
      if (attempt == 0 && host.absent)
        std::snprintf(alone_, sizeof alone_, "%s", host.path);
      return TakeFile(file, fd, st, record_size, true);
    }
    if (errno != EEXIST)
      return LookupError(host, errno);
  }
  return kDosAccessDenied;
}

DosError PosixPlatform::ReadRecord(RecordFile& file, uint8_t* buffer) {
  PosixRecordFile* open_file = FileOf(file);
  return open_file ? open_file->Read(buffer) : kDosFileNotOpen;
}

DosError PosixPlatform::WriteRecord(RecordFile& file, const uint8_t* buffer) {
  PosixRecordFile* open_file = FileOf(file);
  return open_file ? open_file->Write(buffer) : kDosFileNotOpen;
}

void PosixPlatform::SeekRecord(RecordFile& file, uint32_t index) {
  PosixRecordFile* open_file = FileOf(file);
  if (!open_file)
    EndImmediately(PlatformOp::kSeekRecord, kDosFileNotOpen);
  open_file->Seek(index);
}

bool PosixPlatform::AtEndOfRecords(RecordFile& file) {
  PosixRecordFile* open_file = FileOf(file);
  if (!open_file)
    EndImmediately(PlatformOp::kAtEndOfRecords, kDosFileNotOpen);
  return open_file->AtEnd();
}

void PosixPlatform::CloseAllFiles() {
  for (PosixRecordFile& open_file : files_) {
    if (open_file.is_open())
      (void)open_file.Close(false);
  }
}

void PosixPlatform::CloseRecordFile(RecordFile& file) {
  PosixRecordFile* open_file = FileOf(file);
  if (!open_file)
    EndImmediately(PlatformOp::kCloseRecordFile, kDosFileNotOpen);
  const DosError result = open_file->Close(true);
  file.handle = -1;
  if (!result.ok())
    EndImmediately(PlatformOp::kCloseRecordFile, result);
}

namespace {

// Gives file the mode, owner and group where it has others. Best effort.
void GivePermissions(PosixRecordFile& file, mode_t mode, uid_t owner, gid_t group) {
  mode &= 07777;
  // Owner first: a change of owner clears the set-id bits that the mode then
  // puts back. Only root may give a file away; others keep their own.
  bool owner_changed = false;
  if (file.owner() != owner || file.group() != group)
    owner_changed = file.SetOwner(owner, group) == 0;
  if ((owner_changed || file.mode() != mode) && file.SetMode(mode) != 0) {
    // Best effort by contract.
  }
}

}  // namespace

void PosixPlatform::KeepPermissionsFrom(const RecordFile& original, RecordFile& file) {
  PosixRecordFile* from = FileOf(original);
  PosixRecordFile* open_file = FileOf(file);
  if (from && open_file)
    GivePermissions(*open_file, from->mode(), from->owner(), from->group());
}

DosError PosixPlatform::OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                             uint16_t record_size) {
  return OpenExisting(file, name, record_size, false);
}

// ======================================================================
// 2. Names
// ======================================================================

namespace {

// errno values of link(2) that say this file cannot have a second name here,
// rather than that something is wrong: a file system without hard links
// (FAT), or a system that lets no one link a file of someone else.
bool IsNoLinkHere(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// Looks up the entry old_name and checks that new_name names no entry in any
// case; a case change of old_name itself counts as free when case_change.
DosError NameNewEntry(std::string_view old_name, std::string_view new_name, bool case_change,
                      HostName& from, struct stat& from_st, HostName& to) {
  ResolveDosName(old_name, from);
  if (!from.valid)
    return kDosPathNotFound;
  if (g_system_calls.lstat(from.path, &from_st) != 0)
    return LookupError(from, errno);
  if (!SplitDosName(new_name, to))
    return kDosPathNotFound;
  return CheckNameFree(to, case_change ? from.last() : "", from_st);
}

}  // namespace

namespace {

// DeleteFile's rules, up to the removal itself: the entry host names is
// looked at into st; 0 when it may go.
DosError CheckDeletable(const HostName& host, struct stat& st) {
  if (!host.valid)
    return kDosPathNotFound;
  if (g_system_calls.lstat(host.path, &st) != 0)
    return LookupError(host, errno);
  // A symbolic link is an entry like any other: unlink removes the link and
  // leaves what it points to, as deleting a DOS directory entry would. The
  // read-only rule is the target's business, not the link's.
  if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || IsReadOnly(st)))
    return kDosAccessDenied;
  return kDosOk;
}

}  // namespace

DosError PosixPlatform::DeleteFile(std::string_view name) {
  HostName host;
  ResolveDosName(name, host);
  struct stat st;
  if (const DosError deletable = CheckDeletable(host, st); !deletable.ok())
    return deletable;
  if (g_system_calls.unlink(host.path) != 0)
    return LookupError(host, errno);
  return kDosOk;
}

DosError PosixPlatform::RenameFile(std::string_view old_name, std::string_view new_name) {
  alone_[0] = '\0';
  HostName from;
  HostName to;
  struct stat from_st;
  const DosError named = NameNewEntry(old_name, new_name, true, from, from_st, to);
  if (!named.ok())
    return named;

  // The exact new name is refused by the kernel itself, so no other process
  // can slip a file in that we would then replace.
  if (g_system_calls.renameat2(AT_FDCWD, from.path, AT_FDCWD, to.path, RENAME_NOREPLACE) == 0)
    return kDosOk;
  if (errno != EINVAL && errno != ENOSYS)
    return DosErrorFromErrno(errno);
  // A file system without the flag: a hard link never replaces either.
  if (g_system_calls.link(from.path, to.path) == 0) {
    if (g_system_calls.unlink(from.path) != 0) {
      const int err = errno;
      (void)g_system_calls.unlink(to.path);
      return DosErrorFromErrno(err);
    }
    return kDosOk;
  }
  if (!IsNoLinkHere(errno))
    return DosErrorFromErrno(errno);
  // Neither the flag nor links (FAT through FUSE, for one). The name was free
  // a moment ago and is looked at once more; a file that another program
  // puts there in between would be replaced: the most such a file system
  // allows.
  struct stat st;
  if (g_system_calls.lstat(to.path, &st) == 0)
    return kDosAccessDenied;
  if (g_system_calls.rename(from.path, to.path) != 0)
    return DosErrorFromErrno(errno);
  return kDosOk;
}

DosError PosixPlatform::LinkFile(std::string_view existing, std::string_view new_name) {
  alone_[0] = '\0';
  HostName from;
  HostName to;
  struct stat from_st;
  const DosError named = NameNewEntry(existing, new_name, false, from, from_st, to);
  if (!named.ok())
    return named;
  if (!S_ISREG(from_st.st_mode))
    return kDosAccessDenied;
  // link(2) never replaces: a name that appears after the look is refused.
  if (g_system_calls.link(from.path, to.path) == 0)
    return kDosOk;
  if (IsNoLinkHere(errno))
    return kDosInvalidFunction;
  return DosErrorFromErrno(errno);
}

DosError PosixPlatform::ReplaceFile(std::string_view old_name, std::string_view new_name) {
  HostName from;
  ResolveDosName(old_name, from);
  if (!from.valid)
    return kDosPathNotFound;
  struct stat from_st = from.st;
  if (!from.looked && g_system_calls.lstat(from.path, &from_st) != 0)
    return LookupError(from, errno);
  if (!S_ISREG(from_st.st_mode))
    return kDosAccessDenied;

  // The entry of the new name in whatever case it has, so that the file
  // replaced is the one DOS programs know by that name, and no second entry
  // differing only in case appears beside it.
  HostName to;
  ResolveDosName(new_name, to);
  if (!to.valid || to.directory_missing)
    return kDosPathNotFound;
  if (to.found) {
    struct stat to_st = to.st;
    if (!to.looked && g_system_calls.lstat(to.path, &to_st) != 0)
      return LookupError(to, errno);
    // The file replaced is deleted, by the rule of DeleteFile.
    if (!S_ISREG(to_st.st_mode) || IsReadOnly(to_st))
      return kDosAccessDenied;
    // rename(2) of one file onto another name of itself does nothing and
    // keeps both names.
    if (to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino)
      return kDosAccessDenied;
  }
  // A file made alone under its name goes on being alone as long as its name
  // goes away whole.
  if (std::strcmp(from.path, alone_) != 0 || EqualIgnoringCase(from.last(), to.last()))
    alone_[0] = '\0';
  // One step: whoever looks finds the new name still the old file, or the
  // renamed one; never neither.
  if (g_system_calls.rename(from.path, to.path) != 0)
    return DosErrorFromErrno(errno);
  return kDosOk;
}

DosError PosixPlatform::FindEntry(std::string_view name, EntryKind& kind) {
  kind = EntryKind::kMissing;
  HostName host;
  if (!SplitDosName(name, host))
    return kDosPathNotFound;
  // Every entry is looked at, not only the exact spelling: a second entry
  // that differs only in case makes the name ambiguous.
  const int matches = CountDosMatches(host);
  if (matches < 0) {
    return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  if (matches > 1) {
    kind = EntryKind::kAmbiguous;
    return kDosOk;
  }
  if (matches == 0)
    return kDosOk;
  struct stat st;
  if (g_system_calls.lstat(host.path, &st) != 0) {
    // Gone since the listing: missing, as it is now.
    return errno == ENOENT ? kDosOk : LookupError(host, errno);
  }
  if (S_ISREG(st.st_mode))
    kind = EntryKind::kFile;
  else if (S_ISLNK(st.st_mode))
    kind = EntryKind::kLink;
  else
    kind = EntryKind::kOther;
  return kDosOk;
}

namespace {

// lstat of the entry a DOS name answers to; false when there is none to see.
bool LookAtEntry(std::string_view name, struct stat& st) {
  HostName host;
  ResolveDosName(name, host);
  if (!host.valid || !host.found)
    return false;
  if (host.looked) {
    st = host.st;
    return true;
  }
  return g_system_calls.lstat(host.path, &st) == 0;
}

}  // namespace

bool PosixPlatform::AreOneFile(std::string_view a, std::string_view b) {
  struct stat a_st;
  struct stat b_st;
  if (!LookAtEntry(a, a_st) || !LookAtEntry(b, b_st))
    return false;
  return S_ISREG(a_st.st_mode) && S_ISREG(b_st.st_mode) && a_st.st_dev == b_st.st_dev &&
         a_st.st_ino == b_st.st_ino;
}

namespace {

// errno values of a lock call that say this file system keeps no locks of
// that kind, so that there is none to find.
bool IsNoLocksHere(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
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
  int rc;
  do {
    rc = g_system_calls.flock(fd, how | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    (void)g_system_calls.flock(fd, LOCK_UN);
    return kDosOk;
  }
  if (errno == EWOULDBLOCK)
    return kDosSharingViolation;
  return IsNoLocksHere(errno) ? kDosOk : DosErrorFromErrno(errno);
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

// Capabilities by their numbers (linux/capability.h).
constexpr int kCapFowner = 3;
constexpr int kCapSysResource = 24;

// Whether this process has the capability in force, as the kernel's own
// checks ask: read from its status, "CapEff:" in hexadecimal. A status that
// cannot be read counts as the capability of root alone.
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
    mask = mask << 4 | static_cast<uint64_t>(digit);
  }
  return (mask >> capability & 1) != 0;
}

// The directory that holds host's entry, as a path of its own.
void DirectoryOf(const HostName& host, char* out) {
  if (host.directory_length == 0) {
    std::memcpy(out, ".", 2);
    return;
  }
  std::memcpy(out, host.path, host.directory_length);
  out[host.directory_length] = '\0';
}

// errno of what a change to the entries of directory (a name made or
// removed) would meet, or 0: the process needs to write and search it.
int LookBeforeChangingEntries(const char* directory) {
  return g_system_calls.faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// ... and the removal of entry st from it: in a directory with the sticky
// bit only the entry's owner, the directory's or root may.
int LookBeforeRemoving(const char* directory, const struct stat& st) {
  if (const int err = LookBeforeChangingEntries(directory); err != 0)
    return err;
  struct stat directory_st;
  if (g_system_calls.stat(directory, &directory_st) != 0)
    return errno;
  const uid_t me = geteuid();
  if ((directory_st.st_mode & S_ISVTX) != 0 && me != st.st_uid && me != directory_st.st_uid &&
      !HasCapability(kCapFowner))
    return EPERM;
  return 0;
}

// What OpenRecordFile would give for host, by its rules; 1 for a symbolic
// link, which OpenRecordFile would follow and a look does not (that would
// move the link's access time on).
DosError LookBeforeOpen(const HostName& host) {
  if (!host.valid)
    return kDosPathNotFound;
  struct stat st = host.st;
  if (!host.looked && g_system_calls.lstat(host.path, &st) != 0)
    return LookupError(host, errno);
  if (S_ISLNK(st.st_mode))
    return kDosInvalidFunction;
  if (!S_ISREG(st.st_mode) || IsReadOnly(st))
    return kDosAccessDenied;
  if (g_system_calls.faccessat(AT_FDCWD, host.path, R_OK | W_OK, AT_EACCESS) != 0)
    return LookupError(host, errno);
  return kDosOk;
}

// What CreateRecordFile would give for host, by its rules: an entry there
// is removed first, then the file made.
DosError LookBeforeCreate(const HostName& host) {
  if (!host.valid || host.directory_missing)
    return kDosPathNotFound;
  char directory[kPathCapacity];
  DirectoryOf(host, directory);
  struct stat st = host.st;
  bool there = host.looked;
  int look_error = ENOENT;
  if (!(host.looked || host.absent)) {
    there = g_system_calls.lstat(host.path, &st) == 0;
    look_error = there ? 0 : errno;
  }
  if (there) {
    if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || IsReadOnly(st)))
      return kDosAccessDenied;
    if (const int err = LookBeforeRemoving(directory, st); err != 0)
      return LookupError(host, err);
  } else if (look_error != ENOENT) {
    return LookupError(host, look_error);
  }
  if (const int err = LookBeforeChangingEntries(directory); err != 0)
    return LookupError(host, err);
  return kDosOk;
}

// What DeleteFile would give for host, by its rules.
DosError LookBeforeDelete(const HostName& host) {
  struct stat st;
  if (const DosError deletable = CheckDeletable(host, st); !deletable.ok())
    return deletable;
  char directory[kPathCapacity];
  DirectoryOf(host, directory);
  if (const int err = LookBeforeRemoving(directory, st); err != 0)
    return LookupError(host, err);
  return kDosOk;
}

// File system types by statfs's magic numbers.
constexpr long kFatMagic = 0x4d44;        // msdos, vfat
constexpr long kExfatMagic = 0x2011bab0;  // exfat
constexpr long kFuseMagic = 0x65735546;   // any FUSE file system
constexpr long kCifsMagic = 0xff534d42;   // SMB through cifs
constexpr long kSmb2Magic = 0xfe534d42;   // SMB2 and later

// Whether Linux's fs.protected_hardlinks is on (it is by default): then a
// file of another user may be linked only by one who may read and write it.
bool HardLinksProtected() {
  const int fd = OpenRetrying("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;  // the default, and the more careful guess
  uint8_t value = '1';
  const ssize_t got = ReadUpTo(fd, &value, 1, 0);
  g_system_calls.close(fd);
  return got != 1 || value != '0';
}

// Whether the kernel lets this process give the file st at path a second
// name where hard links are protected: its owner (or one who may act for
// any owner) may, and anybody
// who may read and write a plain file without set-id bits.
bool MayLinkProtected(const char* path, const struct stat& st) {
  if (geteuid() == st.st_uid || HasCapability(kCapFowner))
    return true;
  if ((st.st_mode & S_ISUID) != 0 || (st.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
    return false;
  return g_system_calls.faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0;
}

// What LinkFile would give for host towards a free name, by its rules;
// certain false where only a link made could tell.
DosError LookBeforeLink(const HostName& host, bool& certain) {
  certain = true;
  if (!host.valid)
    return kDosPathNotFound;
  struct stat st;
  if (g_system_calls.lstat(host.path, &st) != 0)
    return LookupError(host, errno);
  if (!S_ISREG(st.st_mode))
    return kDosAccessDenied;
  char directory[kPathCapacity];
  DirectoryOf(host, directory);
  struct statfs fs;
  if (g_system_calls.statfs(directory, &fs) == 0) {
    const long type = static_cast<long>(fs.f_type);
    if (type == kFatMagic || type == kExfatMagic)
      return kDosInvalidFunction;
    if (type == kFuseMagic || type == kCifsMagic || type == kSmb2Magic) {
      certain = false;
      return kDosInvalidFunction;
    }
  }
  if (const int err = LookBeforeChangingEntries(directory); err != 0)
    return IsNoLinkHere(err) ? kDosInvalidFunction : DosErrorFromErrno(err);
  if (HardLinksProtected() && !MayLinkProtected(host.path, st))
    return kDosInvalidFunction;
  return kDosOk;
}

}  // namespace

void PosixPlatform::LookAtName(std::string_view name, NameLook& look) {
  look = NameLook{};
  look.looked = PosixPlatform::FindEntry(name, look.kind);
  HostName host;
  ResolveDosName(name, host);
  struct stat st;
  if (look.kind == EntryKind::kFile && host.valid && g_system_calls.lstat(host.path, &st) == 0) {
    look.size = static_cast<uint64_t>(st.st_size);
    look.disk_bytes = static_cast<uint64_t>(st.st_blocks) * 512;
    look.links = static_cast<uint32_t>(st.st_nlink);
    look.read_only = IsReadOnly(st);
  }
  look.open = LookBeforeOpen(host);
  look.create = LookBeforeCreate(host);
  look.remove = LookBeforeDelete(host);
  look.link = LookBeforeLink(host, look.link_certain);
}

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

// ======================================================================
// 3. Directories
// ======================================================================

void PosixPlatform::SyncDirectory() {
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    EndImmediately(PlatformOp::kSyncDirectory, DosErrorFromErrno(errno));
  int err = 0;
  if (g_system_calls.fsync(fd) != 0)
    err = errno;
  g_system_calls.close(fd);
  // EINVAL: this file system cannot sync a directory, so there is nothing
  // the program could wait for.
  if (err != 0 && err != EINVAL)
    EndImmediately(PlatformOp::kSyncDirectory, DosErrorFromErrno(err));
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
  int rc;
  do {
    rc = g_system_calls.flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock_ = fd;
    return kDosOk;
  }
  const int err = errno;
  g_system_calls.close(fd);
  if (err == EWOULDBLOCK)
    return kDosSharingViolation;
  // A file system that keeps no locks: there is nothing to take.
  if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)
    return kDosOk;
  return DosErrorFromErrno(err);
}

DosError PosixPlatform::LookAtDirectoryLock() {
  // LockDirectory's open and lock, but shared and given back at once: a
  // run's exclusive lock refuses it, and nothing that only reads notices it.
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return DosErrorFromErrno(errno);
  int rc;
  do {
    rc = g_system_calls.flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const int err = rc == 0 ? 0 : errno;
  if (rc == 0)
    (void)g_system_calls.flock(fd, LOCK_UN);
  g_system_calls.close(fd);
  if (rc == 0)
    return kDosOk;
  if (err == EWOULDBLOCK)
    return kDosSharingViolation;
  if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)
    return kDosOk;
  return DosErrorFromErrno(err);
}

void PosixPlatform::LookAtDisk(DiskLook& look) {
  look = DiskLook{};
  const int err = LookBeforeChangingEntries(".");
  look.create_new = err == 0 ? kDosOk : DosErrorFromErrno(err);
  struct statvfs fs;
  if (g_system_calls.statvfs(".", &fs) != 0)
    return;
  // What the file system keeps back (ext4's reserved blocks) is there for
  // a process that may use it; anybody else has what is available.
  const bool root = HasCapability(kCapSysResource);
  look.unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  look.free_units = root ? fs.f_bfree : fs.f_bavail;
  look.free_entries = fs.f_files == 0 ? DiskLook::kUncounted : (root ? fs.f_ffree : fs.f_favail);
  look.known = look.unit > 0;
}

void PosixPlatform::GetCurrentDirectory(DirectoryMark& mark) {
  if (getcwd(mark.path, sizeof mark.path) == nullptr)
    mark.path[0] = '\0';
  mark.handle = -1;
  // O_PATH needs no read permission on the directory, and fchdir takes it.
  const int fd = OpenRetrying(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  for (int& slot : marks_) {
    if (slot < 0) {
      slot = fd;
      mark.handle = fd;
      return;
    }
  }
  g_system_calls.close(fd);  // no room: the path alone has to do
}

DosError PosixPlatform::ChangeDirectory(std::string_view path) {
  if (path.empty())
    return kDosOk;
  alone_[0] = '\0';
  if (path.size() >= 2 && path[1] == ':')
    return kDosInvalidDrive;
  char host[kPathCapacity];
  if (!CopyDosPath(path, host, sizeof host))
    return kDosPathNotFound;
  if (chdir(host) != 0) {
    return errno == ENOENT ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  return kDosOk;
}

void PosixPlatform::ChangeDirectory(const DirectoryMark& mark) {
  alone_[0] = '\0';
  bool ours = false;
  for (int slot : marks_)
    ours = ours || (mark.handle >= 0 && slot == mark.handle);
  if (ours && fchdir(mark.handle) == 0)
    return;
  int err = ENOENT;
  if (mark.path[0] != '\0') {
    if (chdir(mark.path) == 0)
      return;
    err = errno;
  }
  EndImmediately(PlatformOp::kChangeDirectory,
                 err == ENOENT ? kDosPathNotFound : DosErrorFromErrno(err));
}

// ======================================================================
// 4. Environment
// ======================================================================

void PosixPlatform::GetEnvironmentValue(std::string_view name, EnvironmentValue& value) {
  value.length = 0;
  value.text[0] = '\0';
  // NAME= as DOS compares it: at most 31 characters, a-z in capitals.
  char key[32 + 1];
  std::size_t key_length = 0;
  for (std::size_t i = 0; i < name.size() && i < 31; ++i)
    key[key_length++] = UpperAscii(name[i]);
  key[key_length++] = '=';
  if (environment_ == nullptr)
    return;
  for (char* const* entry = environment_; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, key, key_length) != 0)
      continue;
    const char* rest = *entry + key_length;
    std::size_t n = 0;
    while (rest[n] != '\0' && n < EnvironmentValue::kMaxLength) {
      value.text[n] = rest[n];
      ++n;
    }
    value.text[n] = '\0';
    value.length = n;
    return;
  }
}

// ======================================================================
// 5. Programs and the ends
// ======================================================================

namespace {

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The signals that end a run: while a child runs they are taken here, not by
// the console's handlers, so that they can be passed on to the child.
constexpr int kPassedSignals[] = {SIGTERM, SIGHUP};

// Asks every process of the child's group to end with signal, and lets a
// stopped one run so that it can.
void AskGroupToEnd(pid_t group, int signal) {
  kill(-group, signal);
  kill(-group, SIGCONT);
}

// The terminal's foreground for the child's group, as a shell gives it to a
// job; only when the run has it itself. True when given.
bool GiveTerminal(int terminal, pid_t group) {
  if (terminal < 0 || tcgetpgrp(terminal) != getpgrp())
    return false;
  if (tcsetpgrp(terminal, group) != 0)
    return false;
  // A child that touched the terminal before it was its own was stopped for
  // it (SIGTTIN, SIGTTOU); its call is made again once it runs.
  kill(-group, SIGCONT);
  return true;
}

// The foreground back for the run. The run is in the background until then,
// and the terminal would stop it for asking (SIGTTOU).
void TakeTerminal(int terminal) {
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(terminal, getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// How the wait for a child ended.
struct ChildWait {
  int status = 0;                 // as waitpid gives it
  bool stopped_at_limit = false;  // it ran into the time limit
  int passed_signal = 0;          // the first SIGTERM or SIGHUP passed on to it
  bool interrupt_held = false;    // a SIGINT for the run arrived
};

// A child stopped by a key of the terminal (Ctrl-Z) stops the run with it,
// as one job, and both go on together; one stopped for touching the
// terminal before it had it goes on at once; one stopped by anybody else
// stays so.
void OnChildStopped(pid_t group, int terminal, bool terminal_given, int stop_signal) {
  if (stop_signal == SIGTSTP && terminal_given) {
    TakeTerminal(terminal);
    raise(SIGTSTP);
    // Continued: the shell has given the terminal back to the run.
    GiveTerminal(terminal, group);
  } else if (stop_signal == SIGTTIN || stop_signal == SIGTTOU) {
    kill(-group, SIGCONT);
  }
}

// Waits for the child pid, the leader of its own process group, with the
// signals of waited blocked: each is taken here as it comes. At the time
// limit (0: none), and at a SIGTERM or SIGHUP, the group is asked to end;
// whatever of it is still there after the grace is killed.
void WaitForChild(pid_t pid, int terminal, bool terminal_given, uint32_t limit_seconds,
                  const sigset_t& waited, ChildWait& out) {
  constexpr int64_t kNoDeadline = -1;
  constexpr int64_t kGraceMs = PosixPlatform::kStopGraceSeconds * 1000;
  // The rest of a group whose leader has ended is no child of the run: it
  // is looked at again after this long.
  constexpr int64_t kGroupLookMs = 20;
  int64_t deadline =
      limit_seconds > 0 ? MonotonicMs() + int64_t{limit_seconds} * 1000 : kNoDeadline;
  bool stopping = false;
  bool killed = false;
  bool leader_ended = false;
  for (;;) {
    if (!leader_ended) {
      int status = 0;
      const pid_t waited_for = waitpid(pid, &status, WNOHANG | WUNTRACED);
      if (waited_for == pid && WIFSTOPPED(status)) {
        OnChildStopped(pid, terminal, terminal_given, WSTOPSIG(status));
        continue;
      }
      if (waited_for == pid || (waited_for < 0 && errno != EINTR)) {
        out.status = status;
        leader_ended = true;
        // A child that ended by itself leaves its group to itself.
        if (!stopping)
          return;
      }
    }
    if (leader_ended) {
      // The rest of the group, orphaned, is the run's to reap (it is their
      // subreaper while the child runs): an ended one is gone at once.
      while (waitpid(-pid, nullptr, WNOHANG) > 0) {
      }
      if (kill(-pid, 0) != 0)
        return;
    }

    const int64_t now = MonotonicMs();
    if (deadline != kNoDeadline && now >= deadline) {
      if (!stopping) {
        out.stopped_at_limit = true;
        AskGroupToEnd(pid, SIGTERM);
        stopping = true;
        deadline = now + kGraceMs;
      } else if (!killed) {
        kill(-pid, SIGKILL);
        killed = true;
        // Killed, they go at once; one that the kernel holds up is given as
        // long again to be reaped, and then left.
        deadline = now + kGraceMs;
      } else {
        return;
      }
      continue;
    }
    int64_t wait_ms = deadline == kNoDeadline ? -1 : deadline - now;
    if (leader_ended && (wait_ms < 0 || wait_ms > kGroupLookMs))
      wait_ms = kGroupLookMs;
    siginfo_t info;
    int signal;
    if (wait_ms < 0) {
      signal = sigwaitinfo(&waited, &info);
    } else {
      const struct timespec pause = {static_cast<time_t>(wait_ms / 1000),
                                     static_cast<long>(wait_ms % 1000) * 1'000'000};
      signal = sigtimedwait(&waited, &info, &pause);
    }
    if (signal == SIGTERM || signal == SIGHUP) {
      if (out.passed_signal == 0)
        out.passed_signal = signal;
      AskGroupToEnd(pid, signal);
      if (!stopping) {
        stopping = true;
        deadline = MonotonicMs() + kGraceMs;
      }
    } else if (signal == SIGINT) {
      out.interrupt_held = true;
    }
    // SIGCHLD, the end of a pause, or another signal's handler: look again.
  }
}

// Copies the first word of command into out, for the line that names it.
void CopyFirstWord(std::string_view command, char* out, std::size_t size) {
  std::size_t at = 0;
  while (at < command.size() && (command[at] == ' ' || command[at] == '\t'))
    ++at;
  std::size_t n = 0;
  while (at < command.size() && command[at] != ' ' && command[at] != '\t' && n + 1 < size)
    out[n++] = command[at++];
  out[n] = '\0';
}

}  // namespace

// The command tail holds 126 characters; split at blanks it gives at most
// 63 arguments.
constexpr std::size_t kTailLength = 126;

struct PosixPlatform::ProgramPlan {
  HostName host;
  char tail[kTailLength + 1];
  char* argv[kTailLength / 2 + 3];
  DosCommand dos;
  char* empty_environment[1] = {nullptr};
  char* const* envp = nullptr;
  // The file started and its argument vector: the program's, or the
  // command's for a DOS program.
  const char* start_path = nullptr;
  char* const* start_argv = nullptr;
  bool dos_program = false;
  bool through_command = false;
  DosError refused;  // the command cannot be built: the start error
  ProgramRun::End start_failure = ProgramRun::End::kNotStarted;
};

bool PosixPlatform::PlanProgram(std::string_view path, std::string_view arguments,
                                ProgramPlan& plan, ProgramRun& outcome) {
  ResolveDosName(path, plan.host);
  if (!plan.host.valid) {
    outcome.end = ProgramRun::End::kNotStarted;
    return false;
  }

  const std::size_t tail_length = arguments.size() < kTailLength ? arguments.size() : kTailLength;
  // An empty view may have no data at all.
  if (tail_length > 0)
    std::memcpy(plan.tail, arguments.data(), tail_length);
  plan.tail[tail_length] = '\0';
  std::size_t argc = 0;
  plan.argv[argc++] = plan.host.path;
  for (std::size_t i = 0; i < tail_length;) {
    if (plan.tail[i] == ' ' || plan.tail[i] == '\t' || plan.tail[i] == '\0') {
      plan.tail[i++] = '\0';
      continue;
    }
    plan.argv[argc++] = plan.tail + i;
    while (i < tail_length && plan.tail[i] != ' ' && plan.tail[i] != '\t' && plan.tail[i] != '\0')
      ++i;
  }
  plan.argv[argc] = nullptr;

  plan.envp = environment_ ? environment_ : plan.empty_environment;

  // A DOS program is started through the command the environment names for
  // it (dos_program.h); it needs no execute bit of its own. With no command
  // named it is started itself, and fails as such a file always has: 5
  // without an execute bit, 11 with one.
  plan.start_path = plan.host.path;
  plan.start_argv = plan.argv;
  plan.dos_program = IsDosProgramFile(plan.host.path);
  if (plan.dos_program) {
    EnvironmentValue command;
    GetEnvironmentValue(kDosCommandVariable, command);
    plan.through_command = NamesACommand(command.view());
    if (plan.through_command) {
      CopyFirstWord(command.view(), outcome.command, sizeof outcome.command);
      plan.refused = BuildDosCommand(command.view(), FindEnvironmentEntry(plan.envp, "PATH"),
                                     plan.argv, plan.dos);
      plan.start_path = plan.dos.path;
      plan.start_argv = plan.dos.argv;
    }
  }
  plan.start_failure = plan.through_command ? ProgramRun::End::kCommandNotStarted
                       : plan.dos_program   ? ProgramRun::End::kDosWithoutCommand
                                            : ProgramRun::End::kNotStarted;
  return true;
}

DosError PosixPlatform::RunProgram(std::string_view path, std::string_view arguments,
                                   ProgramRun* run) {
  ProgramRun ignored;
  ProgramRun& outcome = run != nullptr ? *run : ignored;
  outcome = ProgramRun{};
  ProgramPlan plan;
  if (!PlanProgram(path, arguments, plan, outcome))
    return kDosPathNotFound;
  HostName& host = plan.host;
  char* const* envp = plan.envp;
  const char* start_path = plan.start_path;
  char* const* start_argv = plan.start_argv;
  const DosError refused = plan.refused;
  const bool through_command = plan.through_command;
  const ProgramRun::End start_failure = plan.start_failure;

  // The child starts as from a shell: the signals the program handles or
  // ignores are back at their defaults, none blocked; in a process group of
  // its own, so that it can be asked to end as a whole.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    outcome.end = start_failure;
    return kDosNotEnoughMemory;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    outcome.end = start_failure;
    return kDosNotEnoughMemory;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  (void)posix_spawnattr_setsigmask(&attr, &none);

  // The signals that arrive while the child runs are taken by the wait, so
  // that none is lost between a look and the wait. SIGCHLD has its default
  // for as long, whatever the program was started with: ignored, it would
  // leave nothing to wait for.
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (const int sig : kPassedSignals)
    sigaddset(&waited, sig);

  const ChildHandoff handoff = console_.SuspendForChild();
  if (handoff.run_keeps_interrupt)
    sigaddset(&waited, SIGINT);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (handoff.terminal >= 0) {
    (void)posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else {
    // No terminal at all: a session of its own, so that it cannot open one,
    // and standard input that is none either.
    flags |= POSIX_SPAWN_SETSID;
    if (isatty(STDIN_FILENO))
      (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  (void)posix_spawnattr_setflags(&attr, flags);

  struct sigaction default_child = {};
  default_child.sa_handler = SIG_DFL;
  sigemptyset(&default_child.sa_mask);
  struct sigaction old_child;
  sigaction(SIGCHLD, &default_child, &old_child);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &waited, &old_mask);

  // What the child leaves behind when it ends comes to the run, not to
  // init, so that a group asked to end is seen to have ended as soon as it
  // has.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: no PATH search. glibc reports a failed
  // exec here, and does not hand a file without #! to a shell.
  const int rc =
      refused.ok() ? posix_spawn(&pid, start_path, &actions, &attr, start_argv, envp) : 0;
  ChildWait wait;
  if (refused.ok() && rc == 0) {
    const bool given = GiveTerminal(handoff.terminal, pid);
    WaitForChild(pid, handoff.terminal, given, program_limit_seconds_, waited, wait);
    if (given)
      TakeTerminal(handoff.terminal);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  console_.ResumeAfterChild();
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGCHLD, &old_child, nullptr);
  // What the wait took for the run reaches the console's own handlers now:
  // the run ends at its next console operation, as always.
  if (wait.passed_signal != 0)
    raise(wait.passed_signal);
  if (wait.interrupt_held)
    raise(SIGINT);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  if (!refused.ok()) {
    outcome.end = start_failure;
    return refused;
  }
  if (rc != 0) {
    outcome.end = start_failure;
    return through_command ? DosErrorFromErrno(rc) : LookupError(host, rc);
  }
  if (wait.stopped_at_limit) {
    outcome.end = ProgramRun::End::kStopped;
    outcome.limit_seconds = program_limit_seconds_;
    return kDosOk;
  }
  // The command says so when it did not start the program; any other
  // status, of the command or of any other child, is not examined.
  if (through_command && WIFEXITED(wait.status)) {
    const DosError not_started = NotStartedError(WEXITSTATUS(wait.status));
    if (!not_started.ok()) {
      outcome.end = ProgramRun::End::kCommandRefused;
      outcome.status = WEXITSTATUS(wait.status);
      return not_started;
    }
  }
  return kDosOk;
}

namespace {

// The errno that starting path with posix_spawn would meet, or 0, by the
// rules of execve: a file that is there, a plain file, executable for this
// process on a mount that allows it; an ELF image, or a script whose
// interpreter (a "#!" line) would start in turn. Anything else is no
// program (ENOEXEC): glibc hands no file to a shell. A program that may be
// run but not read is taken as one that starts.
int LookBeforeStarting(const char* path, int depth = 0) {
  // The kernel follows at most this many interpreters.
  constexpr int kMaxInterpreters = 4;
  struct stat st;
  if (g_system_calls.stat(path, &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EACCES;
  if (g_system_calls.faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0)
    return errno;
  struct statvfs fs;
  if (g_system_calls.statvfs(path, &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0)
    return EACCES;
  const int fd = OpenToLook(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return 0;
  uint8_t head[256];
  const ssize_t got = ReadUpTo(fd, head, sizeof head - 1, 0);
  g_system_calls.close(fd);
  if (got < 0)
    return 0;
  const auto length = static_cast<std::size_t>(got);
  if (length >= 4 && std::memcmp(head,
                                 "\x7f"
                                 "ELF",
                                 4) == 0)
    return 0;
  if (length < 2 || head[0] != '#' || head[1] != '!')
    return ENOEXEC;
  if (depth >= kMaxInterpreters)
    return ELOOP;
  // The interpreter: the first word after "#!", up to a blank or the line's
  // end.
  std::size_t at = 2;
  while (at < length && (head[at] == ' ' || head[at] == '\t'))
    ++at;
  std::size_t end = at;
  while (end < length && head[end] != ' ' && head[end] != '\t' && head[end] != '\n')
    ++end;
  if (end == at)
    return ENOEXEC;
  head[end] = '\0';
  return LookBeforeStarting(reinterpret_cast<const char*>(head + at), depth + 1);
}

// Starts the command argv (its first word the file path) as
// COMMAND-WORD --check MORE-WORDS... PROGRAM ARGUMENTS..., in a session of
// its own with nothing to read, and gives its exit status; -1 when it could
// not be started, was killed, or had not ended after kCheckSeconds (it is
// then killed). Its lines go to the run's standard error, as the command's
// lines of a run do.
int AskCommandToCheck(const char* path, char* const* argv, char* const* envp) {
  constexpr int kCheckSeconds = 30;
  constexpr std::size_t kMaxArguments = DosCommand::kMaxWords + DosCommand::kMaxProgramArguments;
  char* asked[kMaxArguments + 2];
  std::size_t n = 0;
  asked[n++] = argv[0];
  asked[n++] = const_cast<char*>(kCheckOption);
  for (std::size_t i = 1; argv[i] != nullptr && n < kMaxArguments + 1; ++i)
    asked[n++] = argv[i];
  asked[n] = nullptr;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return -1;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
    sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  (void)posix_spawnattr_setsigmask(&attr, &none);
  (void)posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path, &actions, &attr, asked, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return -1;
  const int64_t deadline = MonotonicMs() + int64_t{kCheckSeconds} * 1000;
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid)
      break;
    if (waited < 0 && errno != EINTR)
      return -1;
    if (MonotonicMs() >= deadline) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    const struct timespec pause = {0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

DosError PosixPlatform::LookAtProgram(std::string_view path, std::string_view arguments,
                                      ProgramStart& start, ProgramRun& outcome) {
  start = ProgramStart{};
  outcome = ProgramRun{};
  {
    HostName host;
    ResolveDosName(path, host);
    struct stat st = host.st;
    if (host.valid && host.found && (host.looked || g_system_calls.lstat(host.path, &st) == 0) &&
        S_ISLNK(st.st_mode)) {
      start.link_not_followed = true;
      return kDosOk;
    }
  }
  ProgramPlan plan;
  if (!PlanProgram(path, arguments, plan, outcome))
    return kDosPathNotFound;
  start.dos_program = plan.dos_program;
  start.through_command = plan.through_command;
  std::snprintf(start.file, sizeof start.file, "%s", plan.start_path);
  if (!plan.refused.ok()) {
    outcome.end = plan.start_failure;
    return plan.refused;
  }
  // The codes RunProgram gives for a spawn that fails with this errno.
  if (const int err = LookBeforeStarting(plan.start_path); err != 0) {
    outcome.end = plan.start_failure;
    return plan.through_command ? DosErrorFromErrno(err) : LookupError(plan.host, err);
  }
  if (!plan.through_command || !AnswersCheck(plan.start_path))
    return kDosOk;
  // The command says it may be asked: what it answers is what it would say
  // by its status once started.
  const int status = AskCommandToCheck(plan.start_path, plan.start_argv, plan.envp);
  const DosError not_started = NotStartedError(status);
  if (!not_started.ok()) {
    outcome.end = ProgramRun::End::kCommandRefused;
    outcome.status = status;
  }
  return not_started;
}

void PosixPlatform::EndProcess(uint8_t status) {
  console_.Shutdown();
  CloseAllFiles();
  _exit(status);
}

void PosixPlatform::EndAfterFailure(PlatformOp op, DosError code) {
  // The terminal first, so that the report lands on a sane screen.
  console_.Shutdown();
  char report[200];
  std::size_t n = FormatImmediateEndReport(op, code, report, sizeof report - 1);
  report[n++] = '\n';
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = write(STDERR_FILENO, report + done, n - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      break;
    done += static_cast<std::size_t>(w);
  }
  CloseAllFiles();
  _exit(code.code() & 0xFF);
}

// ======================================================================
// 6. Console
// ======================================================================

void PosixPlatform::CheckConsole(PlatformOp op, ConsoleStatus status) {
  using Kind = ConsoleStatus::Kind;
  if (status.kind == Kind::kBreak)
    ExitProgram(255);
  if (status.kind == Kind::kSignal)
    ExitProgram(static_cast<uint8_t>(128 + status.code));
  if (status.kind == Kind::kFailed)
    EndImmediately(op, DosError(status.code));
}

void PosixPlatform::SetTextColor(uint8_t color) {
  CheckConsole(PlatformOp::kSetTextColor, console_.SetTextColor(color));
}

void PosixPlatform::SetBackgroundColor(uint8_t color) {
  CheckConsole(PlatformOp::kSetBackgroundColor, console_.SetBackgroundColor(color));
}

void PosixPlatform::ClearScreen() {
  CheckConsole(PlatformOp::kClearScreen, console_.ClearScreen());
}

void PosixPlatform::MoveCursor(int column, int row) {
  CheckConsole(PlatformOp::kMoveCursor, console_.MoveCursor(column, row));
}

void PosixPlatform::WriteText(std::string_view text) {
  CheckConsole(PlatformOp::kWriteText, console_.WriteText(text));
}

void PosixPlatform::WriteText(int32_t number) {
  char digits[12];  // "-2147483648" is the longest
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  CheckConsole(PlatformOp::kWriteText, console_.WriteText(std::string_view(
                                           digits, static_cast<std::size_t>(end.ptr - digits))));
}

void PosixPlatform::WriteLine() {
  CheckConsole(PlatformOp::kWriteLine, console_.WriteLine());
}

void PosixPlatform::ReadLine() {
  CheckConsole(PlatformOp::kReadLine, console_.ReadLine());
}

void PosixPlatform::WaitForKey() {
  CheckConsole(PlatformOp::kWaitForKey, console_.WaitForKey());
}

CursorShape PosixPlatform::GetCursorShape() {
  CursorShape shape;
  CheckConsole(PlatformOp::kGetCursorShape, console_.GetCursorShape(shape));
  return shape;
}

void PosixPlatform::SetCursorShape(CursorShape shape) {
  CheckConsole(PlatformOp::kSetCursorShape, console_.SetCursorShape(shape));
}

void PosixPlatform::ReportLine(ReportStream stream, std::string_view text) {
  CheckConsole(PlatformOp::kReportLine, console_.ReportLine(stream, text));
}
