// SPDX-License-Identifier: MIT
#include "platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix_io.h"

namespace {

// Opens the directory part of host ("." when there is none).
DIR* OpenDirectoryOf(const HostName& host) {
  if (host.directory_length == 0)
    return g_system_calls.opendir(".");
  char directory[kPathCapacity];
  // directory_length counts the closing slash, so SUB/USERS.DAT gives 4 and "SUB/" is opened. It
  // stays below kPathCapacity because CopyDosPath took the path, which leaves room for the zero
  // byte.
  std::memcpy(directory, host.path, host.directory_length);
  directory[host.directory_length] = '\0';
  return g_system_calls.opendir(directory);
}

}  // namespace

bool CopyDosPath(std::string_view text, char* out, std::size_t capacity) {
  // A text as long as the room is refused too, since the zero byte needs a place: 4096 bytes take
  // at most 4095 characters.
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
  // Both strings must end here: "AB" against "ABC" leaves a zero byte against 'C' and is no match.
  return *a == *b;
}

bool SplitDosName(std::string_view name, HostName& host) {
  host = HostName{};
  host.valid = CopyDosPath(name, host.path, sizeof host.path);
  if (!host.valid)
    return false;
  const char* slash = std::strrchr(host.path, '/');
  host.directory_length = slash ? static_cast<std::size_t>(slash - host.path) + 1 : 0;
  // A name that is empty or ends in a separator fits, so valid stays true, but it has no last
  // component to look up.
  return *host.last() != '\0';
}

void ResolveDosName(std::string_view name, HostName& host, const char* alone) {
  if (!SplitDosName(name, host))
    return;

  if (g_system_calls.lstat(host.path, &host.st) == 0) {
    host.found = true;
    host.looked = true;
    return;
  }
  if (errno == ENOTDIR) {
    host.directory_missing = true;
    return;
  }
  // Other failures settle nothing about the name: found and absent both stay false.
  if (errno != ENOENT)
    return;
  if (alone != nullptr && std::strcmp(host.path, alone) == 0) {
    host.absent = true;
    return;
  }

  DIR* dir = OpenDirectoryOf(host);
  if (dir == nullptr) {
    host.directory_missing = errno == ENOENT || errno == ENOTDIR;
    return;
  }
  // The same length holds the match in place of the name as written.
  char best[256] = {};
  while (const dirent* entry = readdir(dir)) {
    if (!EqualIgnoringCase(entry->d_name, host.last()))
      continue;
    // The smallest spelling wins, whatever order readdir gives: of Users.dat and users.dat it is
    // the first, as 'U' (55h) comes before 'u' (75h).
    if (best[0] == '\0' || std::strcmp(entry->d_name, best) < 0) {
      std::snprintf(best, sizeof best, "%s", entry->d_name);
    }
  }
  closedir(dir);
  if (best[0] != '\0') {
    std::memcpy(host.path + host.directory_length, best, std::strlen(best));
    host.found = true;
  } else {
    host.absent = true;
  }
}

void CaseScanCache::Remember(const HostName& host) {
  std::snprintf(path_, sizeof path_, "%s", host.path);
}

void CaseScanCache::Replacing(const HostName& from, const HostName& to) {
  // With SORT.TMP remembered, putting it over USERS.DAT keeps the path. Putting it over sort.tmp
  // forgets it, because an entry in another case then answers to the name.
  if (std::strcmp(from.path, path_) != 0 || EqualIgnoringCase(from.last(), to.last()))
    Forget();
}

int CountDosMatches(HostName& host) {
  DIR* dir = OpenDirectoryOf(host);
  if (dir == nullptr)
    return -1;
  int matches = 0;
  char found[256] = {};
  // readdir returns null both at the end and on failure; only an errno that was zero before tells
  // them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!EqualIgnoringCase(entry->d_name, host.last()))
      continue;
    if (++matches == 1)
      std::snprintf(found, sizeof found, "%s", entry->d_name);
  }
  // Saved first, because closedir may set errno itself.
  const int err = errno;
  closedir(dir);
  if (err != 0) {
    errno = err;
    return -1;
  }
  // The same length: only the case of a-z differs.
  if (matches == 1)
    std::memcpy(host.path + host.directory_length, found, std::strlen(found));
  return matches;
}

DosError LookupError(const HostName& host, int err) {
  if (err == ENOENT && host.directory_missing)
    return kDosPathNotFound;
  return DosErrorFromErrno(err);
}

DosError CheckNameFree(const HostName& target, const char* old_last, const struct stat& old_st) {
  DIR* dir = OpenDirectoryOf(target);
  if (dir == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  DosError result = kDosOk;
  while (const dirent* entry = readdir(dir)) {
    if (!EqualIgnoringCase(entry->d_name, target.last()))
      continue;
    struct stat st;
    // The spelling alone is not enough: device and inode must also be those of the old entry.
    // Another spelling that is a hard link to the same file still counts as a clash.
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
