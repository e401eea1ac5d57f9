// SPDX-License-Identifier: MIT
// PosixPlatform, the generations of the earlier backups: their
// subdirectory made and opened, a backup moved into it, the generations
// found by age and the oldest removed.
//
// The BBS directory is one that other users (the BBS's own, its door games,
// its callers' uploads) may write to. So the subdirectory is opened with
// O_NOFOLLOW | O_DIRECTORY, it must be the current directory's owner's or
// this process's own, and every name in it is reached through that one
// descriptor (the *at calls): a symbolic link under its name, or one put in
// its place later, leads nowhere. A generation is the backup's own file,
// moved with a rename that never replaces; a file with other names is never
// moved, so a generation is never a second name of a list, a backup or a
// work file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_platform.h"

namespace {

// "YYYYMMDDTHHMMSS.NNNNNNNNNZ": the time part of a generation's name.
constexpr std::size_t kStampLength = 26;
// The names a generation may try, one nanosecond apart, where the first is
// taken.
constexpr int kMaxTries = 1000;

// The subdirectory's name as a path of one component; false when it is none.
bool DirectoryName(std::string_view directory, char (&out)[256]) {
  if (directory.empty() || directory.size() >= sizeof out ||
      directory.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      directory == "." || directory == "..")
    return false;
  std::memcpy(out, directory.data(), directory.size());
  out[directory.size()] = '\0';
  return true;
}

// Whether name is a generation of prefix: the prefix, a dot, then the time
// in exactly the program's form.
bool IsGenerationOf(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 1 + kStampLength || name.substr(0, prefix.size()) != prefix ||
      name[prefix.size()] != '.')
    return false;
  const std::string_view stamp = name.substr(prefix.size() + 1);
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const char c = stamp[i];
    const bool fits = i == 8    ? c == 'T'
                      : i == 15 ? c == '.'
                      : i == 25 ? c == 'Z'
                                : c >= '0' && c <= '9';
    if (!fits)
      return false;
  }
  return true;
}

// Any name a generation could have, of whichever list.
bool IsGenerationName(std::string_view name) {
  if (name.size() <= 1 + kStampLength)
    return false;
  const std::string_view prefix = name.substr(0, name.size() - 1 - kStampLength);
  return !prefix.empty() && IsGenerationOf(name, prefix);
}

// prefix, a dot and the time of t in UTC, into made; false when it does not fit.
bool FormGenerationName(std::string_view prefix, const struct timespec& t, GenerationName& made) {
  struct tm utc;
  const time_t seconds = t.tv_sec;
  if (gmtime_r(&seconds, &utc) == nullptr)
    return false;
  char stamp[kStampLength + 8];
  const int n = std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%09ldZ",
                              utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                              utc.tm_min, utc.tm_sec, static_cast<long>(t.tv_nsec));
  if (n != static_cast<int>(kStampLength) ||
      prefix.size() + 1 + kStampLength > GenerationName::kMaxLength)
    return false;
  std::memcpy(made.text, prefix.data(), prefix.size());
  made.text[prefix.size()] = '.';
  std::memcpy(made.text + prefix.size() + 1, stamp, kStampLength + 1);
  return true;
}

// openat(2) of a directory for reading, again after EINTR, leaving its
// access time as it was where the process may: a dry run's look at the
// generations leaves no trace.
int OpenDirectoryAt(int dir, const char* name, int flags) {
  flags |= O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd;
  do {
    fd = g_system_calls.openat(dir, name, flags | O_NOATIME, 0);
  } while (fd < 0 && errno == EINTR);
  // Only the owner (or one who may act for it) may keep the time.
  if (fd < 0 && errno == EPERM) {
    do {
      fd = g_system_calls.openat(dir, name, flags, 0);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// The subdirectory opened as it is, without following a link, into fd: 0
// when it is fit to hold generations, 2 when no entry has its name.
DosError OpenGenerationDirectory(std::string_view directory, int& fd) {
  fd = -1;
  char name[256];
  if (!DirectoryName(directory, name))
    return kDosPathNotFound;
  const int opened = OpenDirectoryAt(AT_FDCWD, name, O_NOFOLLOW);
  if (opened < 0) {
    // A symbolic link, or anything else that is no directory, is unfit.
    if (errno == ELOOP || errno == ENOTDIR)
      return kDosAccessDenied;
    return errno == ENOENT ? kDosFileNotFound : DosErrorFromErrno(errno);
  }
  struct stat st;
  struct stat here;
  if (g_system_calls.fstat(opened, &st) != 0 || g_system_calls.stat(".", &here) != 0) {
    const int err = errno;
    g_system_calls.close(opened);
    return DosErrorFromErrno(err);
  }
  if (IsReadOnly(st) || (st.st_uid != here.st_uid && st.st_uid != geteuid())) {
    g_system_calls.close(opened);
    return kDosAccessDenied;
  }
  fd = opened;
  return kDosOk;
}

// Moves from (a path here) to name in the subdirectory dir without
// replacing anything, on file systems with and without the flag for it.
int MoveWithoutReplacing(const char* from, int dir, const char* name) {
  if (g_system_calls.renameat2(AT_FDCWD, from, dir, name, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  // Without the flag: a hard link never replaces either.
  if (g_system_calls.linkat(AT_FDCWD, from, dir, name, 0) == 0) {
    if (g_system_calls.unlink(from) != 0) {
      const int err = errno;
      (void)g_system_calls.unlinkat(dir, name, 0);
      return err;
    }
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
    return errno;
  // Neither (FAT through FUSE): the name was free a moment ago and is looked
  // at once more, the most such a file system allows.
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return EEXIST;
  if (g_system_calls.renameat2(AT_FDCWD, from, dir, name, 0) != 0)
    return errno;
  return 0;
}

// Whether moved, found under the generation's name in dir, is the file st
// was before the move: the same device and inode, a file of one name. A FUSE
// file system numbers its inodes by the daemon's nodes, and some (sshfs)
// give a renamed file a new one: there the same device, kind, size, mode and
// modification time stand in for the inode.
bool IsTheFileMoved(int dir, const struct stat& moved, const struct stat& st) {
  if (moved.st_dev != st.st_dev || moved.st_nlink != 1)
    return false;
  if (moved.st_ino == st.st_ino)
    return true;
  constexpr long kFuseMagic = 0x65735546;
  struct statfs fs;
  return fstatfs(dir, &fs) == 0 && fs.f_type == kFuseMagic && S_ISREG(moved.st_mode) &&
         moved.st_mode == st.st_mode && moved.st_size == st.st_size &&
         moved.st_mtim.tv_sec == st.st_mtim.tv_sec && moved.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

// One pass over the subdirectory: the names of prefix's generations, in the
// order the directory gives them.
DosError ListGenerations(int fd, std::string_view prefix, std::vector<std::string>& names) {
  const int listing = OpenDirectoryAt(fd, ".", 0);
  if (listing < 0)
    return DosErrorFromErrno(errno);
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    const int err = errno;
    g_system_calls.close(listing);
    return DosErrorFromErrno(err);
  }
  names.clear();
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (IsGenerationOf(name, prefix))
      names.emplace_back(name);
  }
  closedir(dir);
  return kDosOk;
}

}  // namespace

DosError PosixPlatform::MakeGenerationDirectory(std::string_view directory) {
  alone_.Forget();
  int fd;
  DosError opened = OpenGenerationDirectory(directory, fd);
  if (opened == kDosFileNotFound) {
    char name[256];
    struct stat here;
    if (!DirectoryName(directory, name) || g_system_calls.stat(".", &here) != 0)
      return kDosPathNotFound;
    // Made private, then given the BBS directory's owner and mode: nobody
    // else can reach it before it is what it will be.
    if (g_system_calls.mkdirat(AT_FDCWD, name, 0700) != 0 && errno != EEXIST)
      return DosErrorFromErrno(errno);
    const int made =
        g_system_calls.openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (made < 0)
      return errno == ELOOP || errno == ENOTDIR ? kDosAccessDenied : DosErrorFromErrno(errno);
    struct stat st;
    if (g_system_calls.fstat(made, &st) == 0 && st.st_uid == geteuid()) {
      if (st.st_uid != here.st_uid || st.st_gid != here.st_gid)
        (void)g_system_calls.fchown(made, here.st_uid, here.st_gid);
      (void)g_system_calls.fchmod(made, here.st_mode & 07777);
    }
    g_system_calls.close(made);
    opened = OpenGenerationDirectory(directory, fd);
  }
  if (fd >= 0)
    g_system_calls.close(fd);
  return opened;
}

DosError PosixPlatform::MoveToGenerations(std::string_view name, std::string_view directory,
                                          std::string_view prefix, GenerationName& made) {
  alone_.Forget();
  made = GenerationName{};
  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  struct stat st;
  if (g_system_calls.lstat(host.path, &st) != 0)
    return LookupError(host, errno);
  if (!S_ISREG(st.st_mode) || IsReadOnly(st))
    return kDosAccessDenied;
  if (st.st_nlink > 1)
    return kDosInvalidFunction;
  if (!FormGenerationName(prefix, st.st_ctim, made))
    return kDosPathNotFound;
  int fd;
  if (const DosError opened = OpenGenerationDirectory(directory, fd); !opened.ok())
    return opened == kDosFileNotFound ? kDosPathNotFound : opened;
  // Two backups can take their names within one tick of a coarse clock
  // (FAT's is two seconds): the later one is then named a nanosecond later,
  // so that the names still sort by age.
  struct timespec stamp = st.st_ctim;
  int err = MoveWithoutReplacing(host.path, fd, made.text);
  for (int tries = 1; err == EEXIST && tries < kMaxTries; ++tries) {
    stamp.tv_nsec = (stamp.tv_nsec + 1) % 1000000000;
    if (!FormGenerationName(prefix, stamp, made))
      break;
    err = MoveWithoutReplacing(host.path, fd, made.text);
  }
  if (err != 0) {
    g_system_calls.close(fd);
    return err == EEXIST ? kDosAccessDenied : DosErrorFromErrno(err);
  }
  // What was moved must be the file looked at, a file of its own; anything
  // put under the name in between goes back where it was.
  struct stat moved;
  if (fstatat(fd, made.text, &moved, AT_SYMLINK_NOFOLLOW) != 0 || !IsTheFileMoved(fd, moved, st)) {
    (void)g_system_calls.renameat2(fd, made.text, AT_FDCWD, host.path, RENAME_NOREPLACE);
    g_system_calls.close(fd);
    return kDosAccessDenied;
  }
  const bool synced = g_system_calls.fsync(fd) == 0;
  const int sync_error = errno;
  g_system_calls.close(fd);
  return synced ? kDosOk : DosErrorFromErrno(sync_error);
}

DosError PosixPlatform::FindGeneration(std::string_view directory, std::string_view prefix,
                                       uint32_t index, uint32_t& count, GenerationName& name) {
  count = 0;
  name = GenerationName{};
  int fd;
  if (const DosError opened = OpenGenerationDirectory(directory, fd); !opened.ok())
    return opened == kDosFileNotFound ? kDosOk : opened;
  // One listing, whatever index is: the names sort by age, oldest first.
  std::vector<std::string> names;
  const DosError result = ListGenerations(fd, prefix, names);
  g_system_calls.close(fd);
  if (!result.ok())
    return result;
  count = static_cast<uint32_t>(names.size());
  if (index < names.size()) {
    std::nth_element(names.begin(), names.begin() + index, names.end());
    std::memcpy(name.text, names[index].data(), names[index].size() + 1);
  }
  return kDosOk;
}

DosError PosixPlatform::RemoveGeneration(std::string_view directory, std::string_view name) {
  alone_.Forget();
  if (!IsGenerationName(name) || name.size() > GenerationName::kMaxLength)
    return kDosAccessDenied;
  GenerationName entry;
  std::memcpy(entry.text, name.data(), name.size());
  int fd;
  if (const DosError opened = OpenGenerationDirectory(directory, fd); !opened.ok())
    return opened == kDosFileNotFound ? kDosPathNotFound : opened;
  struct stat st;
  DosError result = kDosOk;
  if (fstatat(fd, entry.text, &st, AT_SYMLINK_NOFOLLOW) != 0)
    result = errno == ENOENT ? kDosFileNotFound : DosErrorFromErrno(errno);
  else if (!S_ISREG(st.st_mode) || IsReadOnly(st))
    result = kDosAccessDenied;
  else if (g_system_calls.unlinkat(fd, entry.text, 0) != 0)
    result = DosErrorFromErrno(errno);
  g_system_calls.close(fd);
  return result;
}
