// PosixPlatform: the DOS services of the program on POSIX.
//
// Sections, in order:
//   1. DOS names       backslashes, the last component found without regard
//                      to case, system-call helpers that retry EINTR.
//   2. Record files    open, create, buffered read and write, seek, end test,
//                      close, permissions kept.
//   3. Names           delete, rename without replacing, existence.
//   4. Directories     sync, current directory and its mark, change.
//   5. Environment     the entries given at construction, DOS-style lookup.
//   6. Programs        posix_spawn by exact name, waiting, the ends.
//   7. Console         forwarding, and what a console failure means.
//
// What DOS behaviour means here:
// - A DOS name may use backslashes; they are separators. Its last component
//   names the entry of that exact spelling if there is one, else an entry
//   whose name differs only in the case of A-Z (the first in byte order when
//   several do). Directory components are used as written. A file that the
//   program creates gets its name as written.
// - Read-only is "no write permission bit at all". Root could write such a
//   file; DOS could not, so neither can we.
// - DOS wrote every record straight into the file system; we buffer record
//   traffic, but reserve the disk space before a record is accepted into the
//   buffer, so a full disk is still reported by the WriteRecord whose record
//   does not fit and never by a later close or flush.
// - The end of a process closes its files, as DOS closed the handles of an
//   ending program: what was written reaches the file (not stable storage).
// - There are no drives; DOS critical errors are never a prompt, only a code.
#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// ======================================================================
// 1. DOS names
// ======================================================================

constexpr std::size_t kPathCapacity = 4096;

// Copies text into out as a POSIX path: backslashes become slashes. False when
// it does not fit or holds a zero byte, which no DOS name can.
bool CopyDosPath(std::string_view text, char* out, std::size_t capacity) {
  if (text.size() >= capacity)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0')
      return false;
    out[i] = c == '\\' ? '/' : c;
  }
  out[text.size()] = '\0';
  return true;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b))
      return false;
  }
  return *a == *b;
}

// A DOS name turned into the path of the entry it names.
struct HostName {
  char path[kPathCapacity];
  std::size_t directory_length = 0;  // bytes before the last component
  bool valid = false;                // false: too long or not a name
  bool found = false;                // an entry answers to the name
  bool directory_missing = false;    // the directory part is not there
  const char* last() const { return path + directory_length; }
};

// Runs fn on the directory part of host.path, given as a string ("." when
// there is none); the path is whole again afterwards.
template <typename Fn>
auto WithDirectory(HostName& host, Fn fn) {
  if (host.directory_length == 0)
    return fn(".");
  const char saved = host.path[host.directory_length];
  host.path[host.directory_length] = '\0';
  auto result = fn(static_cast<const char*>(host.path));
  host.path[host.directory_length] = saved;
  return result;
}

// Fills host for name: an exact match first, then a scan of the directory.
void ResolveDosName(std::string_view name, HostName& host) {
  host = HostName{};
  host.valid = CopyDosPath(name, host.path, sizeof host.path);
  if (!host.valid)
    return;
  const char* slash = std::strrchr(host.path, '/');
  host.directory_length = slash ? static_cast<std::size_t>(slash - host.path) + 1 : 0;
  if (*host.last() == '\0')
    return;

  struct stat st;
  if (lstat(host.path, &st) == 0) {
    host.found = true;
    return;
  }
  if (errno == ENOTDIR) {
    host.directory_missing = true;
    return;
  }
  if (errno != ENOENT)
    return;

  DIR* dir = WithDirectory(host, [](const char* d) { return opendir(d); });
  if (dir == nullptr) {
    host.directory_missing = errno == ENOENT || errno == ENOTDIR;
    return;
  }
  // The same length holds the match in place of the name as written.
  char best[256] = {};
  while (const dirent* entry = readdir(dir)) {
    if (!EqualIgnoringCase(entry->d_name, host.last()))
      continue;
    if (best[0] == '\0' || std::strcmp(entry->d_name, best) < 0) {
      std::snprintf(best, sizeof best, "%s", entry->d_name);
    }
  }
  closedir(dir);
  if (best[0] != '\0') {
    std::memcpy(host.path + host.directory_length, best, std::strlen(best));
    host.found = true;
  }
}

// The code for a failed look-up of host: a missing directory is a missing
// path (3) where POSIX only says "no such entry".
DosError LookupError(const HostName& host, int err) {
  if (err == ENOENT && host.directory_missing)
    return kDosPathNotFound;
  return DosErrorFromErrno(err);
}

bool IsReadOnly(const struct stat& st) {
  return (st.st_mode & 0222) == 0;
}

// Writes all of data at offset, retrying EINTR and short writes; a write
// that places nothing counts as a full disk.
bool WriteAllAt(int fd, const uint8_t* data, std::size_t length, int64_t offset) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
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

// Reads up to length bytes at offset; the count, or -1 with errno.
ssize_t ReadUpTo(int fd, uint8_t* data, std::size_t length, int64_t offset) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n =
        pread(fd, data + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Disk space is reserved in chunks, so reserving costs a call per chunk and
// not per record.
constexpr int64_t kReserveChunk = 64 * 1024;

}  // namespace

PosixPlatform::PosixPlatform(Console& console, char* const* environment)
    : console_(console), environment_(environment) {
  for (int& mark : marks_)
    mark = -1;
}

PosixPlatform::~PosixPlatform() {
  ReleaseAll();
  for (int& mark : marks_) {
    if (mark >= 0)
      close(mark);
    mark = -1;
  }
}

// ======================================================================
// 2. Record files
// ======================================================================

PosixPlatform::Slot* PosixPlatform::SlotOf(const RecordFile& file) {
  if (file.handle < 0 || file.handle >= kSlotCount)
    return nullptr;
  Slot& slot = slots_[file.handle];
  return slot.in_use ? &slot : nullptr;
}

DosError PosixPlatform::OpenSlot(RecordFile& file, int fd, uint16_t record_size) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return DosErrorFromErrno(err);
  }
  for (int i = 0; i < kSlotCount; ++i) {
    Slot& slot = slots_[i];
    if (slot.in_use)
      continue;
    slot.in_use = true;
    slot.fd = fd;
    slot.record_size = record_size;
    slot.written = false;
    slot.write_through = false;
    slot.position = 0;
    slot.size = st.st_size;
    slot.disk_size = st.st_size;
    slot.reserved_end = st.st_size;
    slot.size_limit = INT64_MAX;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(INT64_MAX)) {
      slot.size_limit = static_cast<int64_t>(limit.rlim_cur);
    }
    slot.window_start = 0;
    slot.window_length = 0;
    slot.dirty_begin = slot.dirty_end = 0;
    file.handle = i;
    file.record_size = record_size;
    return kDosOk;
  }
  close(fd);
  return kDosTooManyOpenFiles;
}

DosError PosixPlatform::OpenRecordFile(RecordFile& file, std::string_view name,
                                       uint16_t record_size) {
  // As a DOS program's reset of a file that is open: the old one is closed.
  if (SlotOf(file))
    CloseRecordFile(file);
  file.handle = -1;

  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  // Look before opening, so that no device or FIFO is ever opened.
  struct stat st;
  if (stat(host.path, &st) != 0)
    return LookupError(host, errno);
  if (!S_ISREG(st.st_mode) || IsReadOnly(st))
    return kDosAccessDenied;

  const int fd = OpenRetrying(host.path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return LookupError(host, errno);
  // The entry may have changed between the look and the open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st)) {
    close(fd);
    return kDosAccessDenied;
  }
  return OpenSlot(file, fd, record_size);
}

DosError PosixPlatform::CreateRecordFile(RecordFile& file, std::string_view name,
                                         uint16_t record_size) {
  if (SlotOf(file))
    CloseRecordFile(file);
  file.handle = -1;

  // Nothing may be emptied for a file that then finds no slot.
  bool slot_free = false;
  for (const Slot& slot : slots_)
    slot_free = slot_free || !slot.in_use;
  if (!slot_free)
    return kDosTooManyOpenFiles;

  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  if (host.directory_missing)
    return kDosPathNotFound;

  // Twice at most: a name that appears between the look and the exclusive
  // create is then handled as the existing file it has become.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (lstat(host.path, &st) == 0) {
      // A symbolic link is refused whatever it points to: a planted link
      // must not let the program empty a file elsewhere.
      if (!S_ISREG(st.st_mode) || IsReadOnly(st))
        return kDosAccessDenied;
      const int fd = OpenRetrying(host.path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        if (errno == ELOOP)
          return kDosAccessDenied;
        return LookupError(host, errno);
      }
      // Checked on the file itself before it is emptied.
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st)) {
        close(fd);
        return kDosAccessDenied;
      }
      if (ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        return DosErrorFromErrno(err);
      }
      const DosError result = OpenSlot(file, fd, record_size);
      // The emptying itself must reach stable storage at the close.
      if (result.ok())
        slots_[file.handle].written = true;
      return result;
    }
    if (errno != ENOENT)
      return LookupError(host, errno);
    // O_EXCL with O_CREAT never follows a link either.
    const int fd = OpenRetrying(host.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      const DosError result = OpenSlot(file, fd, record_size);
      if (result.ok())
        slots_[file.handle].written = true;
      return result;
    }
    if (errno != EEXIST)
      return LookupError(host, errno);
  }
  return kDosAccessDenied;
}

DosError PosixPlatform::Flush(Slot& slot) {
  if (slot.dirty_begin == slot.dirty_end)
    return kDosOk;
  const int64_t offset = slot.window_start + static_cast<int64_t>(slot.dirty_begin);
  if (!WriteAllAt(slot.fd, slot.buffer + slot.dirty_begin, slot.dirty_end - slot.dirty_begin,
                  offset)) {
    return DosErrorFromErrno(errno);
  }
  const int64_t end = slot.window_start + static_cast<int64_t>(slot.dirty_end);
  if (end > slot.disk_size)
    slot.disk_size = end;
  slot.dirty_begin = slot.dirty_end = 0;
  return kDosOk;
}

namespace {

// fallocate without changing the size; 0 or errno.
int ReserveRange(int fd, int64_t offset, int64_t length) {
  int rc;
  do {
    rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool IsUnsupported(int err) {
  return err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace

DosError PosixPlatform::Reserve(Slot& slot, int64_t end) {
  if (end <= slot.reserved_end)
    return kDosOk;
  const int64_t chunk_end = (end + kReserveChunk - 1) / kReserveChunk * kReserveChunk;
  int err = ReserveRange(slot.fd, slot.reserved_end, chunk_end - slot.reserved_end);
  if (err == 0) {
    slot.reserved_end = chunk_end;
    return kDosOk;
  }
  if (!IsUnsupported(err)) {
    // The chunk may not fit where this record still does.
    err = ReserveRange(slot.fd, slot.reserved_end, end - slot.reserved_end);
    if (err == 0) {
      slot.reserved_end = end;
      return kDosOk;
    }
  }
  if (IsUnsupported(err)) {
    // No reservation on this file system: each record goes to the file in
    // its own WriteRecord, which then sees a full disk itself.
    slot.write_through = true;
    return kDosOk;
  }
  return DosErrorFromErrno(err);
}

DosError PosixPlatform::WriteThrough(Slot& slot, const uint8_t* buffer) {
  const DosError flushed = Flush(slot);
  if (!flushed.ok())
    return flushed;
  const int64_t end = slot.position + slot.record_size;
  if (!WriteAllAt(slot.fd, buffer, slot.record_size, slot.position)) {
    const int err = errno;
    // A record that did not fit whole leaves nothing behind the old end.
    if (end > slot.disk_size && ftruncate(slot.fd, static_cast<off_t>(slot.disk_size)) != 0) {
      // The code of the write matters more than this one.
    }
    return DosErrorFromErrno(err);
  }
  const int64_t window_end = slot.window_start + static_cast<int64_t>(slot.window_length);
  if (slot.position < window_end && end > slot.window_start)
    slot.window_length = 0;
  if (end > slot.disk_size)
    slot.disk_size = end;
  if (end > slot.size)
    slot.size = end;
  slot.position = end;
  slot.written = true;
  return kDosOk;
}

DosError PosixPlatform::ReadRecord(RecordFile& file, uint8_t* buffer) {
  Slot* slot = SlotOf(file);
  if (!slot)
    return kDosFileNotOpen;
  const uint16_t size = slot->record_size;
  // Less than a whole record: nothing is read and the position stays.
  if (slot->position > slot->size || slot->size - slot->position < size)
    return kDosReadPastEnd;

  const int64_t window_end = slot->window_start + static_cast<int64_t>(slot->window_length);
  if (slot->position < slot->window_start || slot->position + size > window_end) {
    const DosError flushed = Flush(*slot);
    if (!flushed.ok())
      return flushed;
    const ssize_t got = ReadUpTo(slot->fd, slot->buffer, kBufferSize, slot->position);
    if (got < 0) {
      slot->window_length = 0;
      return DosErrorFromErrno(errno);
    }
    slot->window_start = slot->position;
    slot->window_length = static_cast<std::size_t>(got);
    // Someone shortened the file under us.
    if (slot->window_length < size)
      return kDosReadPastEnd;
  }
  std::memcpy(buffer, slot->buffer + (slot->position - slot->window_start), size);
  slot->position += size;
  return kDosOk;
}

DosError PosixPlatform::WriteRecord(RecordFile& file, const uint8_t* buffer) {
  Slot* slot = SlotOf(file);
  if (!slot)
    return kDosFileNotOpen;
  const uint16_t size = slot->record_size;
  const int64_t end = slot->position + size;

  // A reservation beyond the end does not look at the file size limit; the
  // write of the buffer would, too late.
  if (end > slot->size_limit)
    return kDosDiskFull;
  if (!slot->write_through) {
    const DosError reserved = Reserve(*slot, end);
    if (!reserved.ok())
      return reserved;
  }
  if (slot->write_through)
    return WriteThrough(*slot, buffer);

  const int64_t window_end = slot->window_start + static_cast<int64_t>(slot->window_length);
  const int64_t window_limit = slot->window_start + static_cast<int64_t>(kBufferSize);
  if (slot->position < slot->window_start || slot->position > window_end || end > window_limit) {
    const DosError flushed = Flush(*slot);
    if (!flushed.ok())
      return flushed;
    slot->window_start = slot->position;
    slot->window_length = 0;
  }
  const auto offset = static_cast<std::size_t>(slot->position - slot->window_start);
  std::memcpy(slot->buffer + offset, buffer, size);
  if (slot->dirty_begin == slot->dirty_end) {
    slot->dirty_begin = offset;
    slot->dirty_end = offset + size;
  } else {
    if (offset < slot->dirty_begin)
      slot->dirty_begin = offset;
    if (offset + size > slot->dirty_end)
      slot->dirty_end = offset + size;
  }
  if (offset + size > slot->window_length)
    slot->window_length = offset + size;
  if (end > slot->size)
    slot->size = end;
  slot->position = end;
  slot->written = true;
  return kDosOk;
}

void PosixPlatform::SeekRecord(RecordFile& file, uint32_t index) {
  Slot* slot = SlotOf(file);
  if (!slot)
    EndImmediately(PlatformOp::kSeekRecord, kDosFileNotOpen);
  slot->position = static_cast<int64_t>(index) * slot->record_size;
}

bool PosixPlatform::AtEndOfRecords(RecordFile& file) {
  Slot* slot = SlotOf(file);
  if (!slot)
    EndImmediately(PlatformOp::kAtEndOfRecords, kDosFileNotOpen);
  return slot->position >= slot->size;
}

DosError PosixPlatform::Release(Slot& slot, bool sync) {
  DosError result = Flush(slot);
  // The reservation beyond the data goes back to the file system.
  if (slot.reserved_end > slot.disk_size &&
      ftruncate(slot.fd, static_cast<off_t>(slot.disk_size)) != 0 && result.ok()) {
    result = DosErrorFromErrno(errno);
  }
  if (sync && slot.written && fsync(slot.fd) != 0 && result.ok()) {
    result = DosErrorFromErrno(errno);
  }
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (close(slot.fd) != 0 && errno != EINTR && result.ok())
    result = DosErrorFromErrno(errno);
  slot.in_use = false;
  slot.fd = -1;
  slot.dirty_begin = slot.dirty_end = 0;
  slot.window_length = 0;
  return result;
}

void PosixPlatform::ReleaseAll() {
  for (Slot& slot : slots_) {
    if (slot.in_use)
      (void)Release(slot, false);
  }
}

void PosixPlatform::CloseRecordFile(RecordFile& file) {
  Slot* slot = SlotOf(file);
  if (!slot)
    EndImmediately(PlatformOp::kCloseRecordFile, kDosFileNotOpen);
  const DosError result = Release(*slot, true);
  file.handle = -1;
  if (!result.ok())
    EndImmediately(PlatformOp::kCloseRecordFile, result);
}

void PosixPlatform::KeepPermissions(std::string_view original, RecordFile& file) {
  Slot* slot = SlotOf(file);
  if (!slot)
    return;
  HostName host;
  ResolveDosName(original, host);
  if (!host.found)
    return;
  struct stat st;
  if (stat(host.path, &st) != 0)
    return;
  // Owner first: a change of owner clears the set-id bits that the mode then
  // puts back. Only root may give a file away; others keep their own.
  if (fchown(slot->fd, st.st_uid, st.st_gid) != 0) {
    // Best effort by contract.
  }
  if (fchmod(slot->fd, st.st_mode & 07777) != 0) {
    // Best effort by contract.
  }
}

// ======================================================================
// 3. Names
// ======================================================================

DosError PosixPlatform::DeleteFile(std::string_view name) {
  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  struct stat st;
  if (lstat(host.path, &st) != 0)
    return LookupError(host, errno);
  if (!S_ISREG(st.st_mode) || IsReadOnly(st))
    return kDosAccessDenied;
  if (unlink(host.path) != 0)
    return LookupError(host, errno);
  return kDosOk;
}

namespace {

// Whether the directory of target holds an entry whose name is the last
// component of target in any case, other than the entry old (a rename that
// only changes the case of a name is no clash). 3 when that directory is
// not there.
DosError CheckNameFree(HostName& target, const char* old_last, const struct stat& old_st) {
  DIR* dir = WithDirectory(target, [](const char* d) { return opendir(d); });
  if (dir == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  DosError result = kDosOk;
  while (const dirent* entry = readdir(dir)) {
    if (!EqualIgnoringCase(entry->d_name, target.last()))
      continue;
    struct stat st;
    const bool is_old = std::strcmp(entry->d_name, old_last) == 0 &&
                        fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        st.st_dev == old_st.st_dev && st.st_ino == old_st.st_ino;
    if (!is_old) {
      result = kDosAccessDenied;
      break;
    }
  }
  closedir(dir);
  return result;
}

}  // namespace

DosError PosixPlatform::RenameFile(std::string_view old_name, std::string_view new_name) {
  HostName from;
  ResolveDosName(old_name, from);
  if (!from.valid)
    return kDosPathNotFound;
  struct stat from_st;
  if (lstat(from.path, &from_st) != 0)
    return LookupError(from, errno);

  HostName to;
  to.valid = CopyDosPath(new_name, to.path, sizeof to.path);
  if (!to.valid)
    return kDosPathNotFound;
  const char* slash = std::strrchr(to.path, '/');
  to.directory_length = slash ? static_cast<std::size_t>(slash - to.path) + 1 : 0;
  if (*to.last() == '\0')
    return kDosPathNotFound;
  const DosError free_check = CheckNameFree(to, from.last(), from_st);
  if (!free_check.ok())
    return free_check;

  // The exact new name is refused by the kernel itself, so no other process
  // can slip a file in that we would then replace.
  if (renameat2(AT_FDCWD, from.path, AT_FDCWD, to.path, RENAME_NOREPLACE) == 0)
    return kDosOk;
  if (errno != EINVAL && errno != ENOSYS)
    return DosErrorFromErrno(errno);
  // A file system without the flag: a hard link never replaces either.
  if (link(from.path, to.path) != 0)
    return DosErrorFromErrno(errno);
  if (unlink(from.path) != 0) {
    const int err = errno;
    (void)unlink(to.path);
    return DosErrorFromErrno(err);
  }
  return kDosOk;
}

bool PosixPlatform::FileExists(std::string_view name) {
  HostName host;
  ResolveDosName(name, host);
  if (!host.found)
    return false;
  struct stat st;
  return stat(host.path, &st) == 0 && S_ISREG(st.st_mode);
}

// ======================================================================
// 4. Directories
// ======================================================================

void PosixPlatform::SyncDirectory() {
  const int fd = OpenRetrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    EndImmediately(PlatformOp::kSyncDirectory, DosErrorFromErrno(errno));
  int err = 0;
  if (fsync(fd) != 0)
    err = errno;
  close(fd);
  // EINVAL: this file system cannot sync a directory, so there is nothing
  // the program could wait for.
  if (err != 0 && err != EINVAL)
    EndImmediately(PlatformOp::kSyncDirectory, DosErrorFromErrno(err));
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
  close(fd);  // no room: the path alone has to do
}

DosError PosixPlatform::ChangeDirectory(std::string_view path) {
  if (path.empty())
    return kDosOk;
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
// 5. Environment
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
// 6. Programs and the ends
// ======================================================================

DosError PosixPlatform::RunProgram(std::string_view path, std::string_view arguments) {
  HostName host;
  ResolveDosName(path, host);
  if (!host.valid)
    return kDosPathNotFound;

  // The command tail holds 126 characters; split at blanks it gives at most
  // 63 arguments.
  constexpr std::size_t kTailLength = 126;
  char tail[kTailLength + 1];
  const std::size_t tail_length = arguments.size() < kTailLength ? arguments.size() : kTailLength;
  std::memcpy(tail, arguments.data(), tail_length);
  tail[tail_length] = '\0';
  char* argv[kTailLength / 2 + 3];
  std::size_t argc = 0;
  argv[argc++] = host.path;
  for (std::size_t i = 0; i < tail_length;) {
    if (tail[i] == ' ' || tail[i] == '\t' || tail[i] == '\0') {
      tail[i++] = '\0';
      continue;
    }
    argv[argc++] = tail + i;
    while (i < tail_length && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\0')
      ++i;
  }
  argv[argc] = nullptr;

  // The child starts as from a shell: the signals the program handles or
  // ignores are back at their defaults, none blocked.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0)
    return kDosNotEnoughMemory;
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  (void)posix_spawnattr_setsigmask(&attr, &none);
  (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char* empty_environment[] = {nullptr};
  char* const* envp = environment_ ? environment_ : empty_environment;

  console_.SuspendForChild();
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: no PATH search. glibc reports a failed
  // exec here, and does not hand a file without #! to a shell.
  const int rc = posix_spawn(&pid, host.path, nullptr, &attr, argv, envp);
  if (rc == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  console_.ResumeAfterChild();
  posix_spawnattr_destroy(&attr);

  if (rc == 0)
    return kDosOk;  // the child's own status is not examined
  return LookupError(host, rc);
}

void PosixPlatform::EndProcess(uint8_t status) {
  console_.Shutdown();
  ReleaseAll();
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
  ReleaseAll();
  _exit(code.code() & 0xFF);
}

// ======================================================================
// 7. Console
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
  // Digits from the right; 64-bit so that the most negative number has a
  // magnitude too.
  char digits[12];
  std::size_t start = sizeof digits;
  const bool negative = number < 0;
  int64_t magnitude = negative ? -static_cast<int64_t>(number) : number;
  do {
    digits[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative)
    digits[--start] = '-';
  CheckConsole(PlatformOp::kWriteText,
               console_.WriteText(std::string_view(digits + start, sizeof digits - start)));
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
