// SPDX-License-Identifier: MIT
// PosixPlatform, its record files: open, create, the record operations of
// an open file (posix_record_file.cpp), close, permissions kept, an open for
// reading only.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_platform.h"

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
  // found in its exact spelling has been looked at already. No open follows
  // a symbolic link: a link in the BBS directory may point anywhere, and
  // going through one would also move the link's own access time on.
  struct stat looked = host.st;
  if (!host.looked && g_system_calls.lstat(host.path, &looked) != 0)
    return LookupError(host, errno);
  const auto refused = [for_writing](const struct stat& entry) {
    return !S_ISREG(entry.st_mode) || (for_writing && IsReadOnly(entry));
  };
  if (refused(looked))
    return kDosAccessDenied;

  const int fd =
      for_writing
          ? OpenRetrying(host.path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)
          : OpenToLook(host.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return errno == ELOOP ? kDosAccessDenied : LookupError(host, errno);
  // The entry may have changed between the look and the open: the file
  // opened must be the one looked at, or nothing is done with it.
  struct stat st;
  if (g_system_calls.fstat(fd, &st) != 0 || refused(st) || st.st_dev != looked.st_dev ||
      st.st_ino != looked.st_ino) {
    g_system_calls.close(fd);
    return kDosAccessDenied;
  }
  return TakeFile(file, fd, st, record_size, false, for_writing);
}

namespace {

// Removes what answers to host's name before the exclusive create of a
// file of that name. An earlier file of the name, or a link planted in its
// place, goes as an entry: emptying it would write through to every other
// name of that file, and through a link to wherever it points. The first
// time (first), the look of the name's resolution counts.
DosError RemoveEarlierEntry(const HostName& host, bool first) {
  struct stat st = host.st;
  bool there = host.looked;
  int look_error = ENOENT;
  if (!first || !(host.looked || host.absent)) {
    there = g_system_calls.lstat(host.path, &st) == 0;
    look_error = there ? 0 : errno;
  }
  if (!there)
    return look_error == ENOENT ? kDosOk : LookupError(host, look_error);
  if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || IsReadOnly(st)))
    return kDosAccessDenied;
  if (g_system_calls.unlink(host.path) != 0 && errno != ENOENT)
    return LookupError(host, errno);
  return kDosOk;
}

}  // namespace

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
  ResolveDosName(name, host, alone_.alone());
  alone_.Forget();
  if (!host.valid)
    return kDosPathNotFound;
  if (host.directory_missing)
    return kDosPathNotFound;

  // Twice at most: a name that appears between the removal and the
  // exclusive create is removed once more; one that keeps coming back is
  // someone else's doing, and the create gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const DosError e = RemoveEarlierEntry(host, attempt == 0); !e.ok())
      return e;
    // O_EXCL with O_CREAT never follows a link and never opens a file that
    // is already there: what is written is this new file alone.
    const int fd = OpenRetrying(host.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      struct stat st {};
      if (g_system_calls.fstat(fd, &st) != 0) {
        const int err = errno;
        g_system_calls.close(fd);
        return DosErrorFromErrno(err);
      }
      // Made under the name as written where no entry answered to it in any
      // case: until another name is made or changed, it has none in another
      // case either, and the next create after it has gone needs no scan.
      if (attempt == 0 && host.absent)
        alone_.Remember(host);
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
