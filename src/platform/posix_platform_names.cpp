// SPDX-License-Identifier: MIT
// PosixPlatform, its names: delete, rename without replacing, a second name
// (a hard link), replacing in one step, what answers to a name (its entry
// kind), whether two names are one file; and the look of a dry run at what
// each of those would meet (LookAtName).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE
#include <cstring>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_looks.h"
#include "platform/posix_platform.h"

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
  alone_.Forget();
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
  alone_.Forget();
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
  alone_.Forget();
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
  alone_.Replacing(from, to);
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

// The directory that holds host's entry, as a path of its own.
void DirectoryOf(const HostName& host, char* out) {
  if (host.directory_length == 0) {
    std::memcpy(out, ".", 2);
    return;
  }
  std::memcpy(out, host.path, host.directory_length);
  out[host.directory_length] = '\0';
}

// errno of what the removal of entry st from directory would meet, or 0:
// what any change to its entries would (LookBeforeChangingEntries), and in a
// directory with the sticky bit only the entry's owner, the directory's or
// root may remove it.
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

// What OpenRecordFile would give for host, by its rules: 5 for a symbolic
// link, which it does not follow.
DosError LookBeforeOpen(const HostName& host) {
  if (!host.valid)
    return kDosPathNotFound;
  struct stat st = host.st;
  if (!host.looked && g_system_calls.lstat(host.path, &st) != 0)
    return LookupError(host, errno);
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
