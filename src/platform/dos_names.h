// SPDX-License-Identifier: MIT
// DOS names on a POSIX directory tree. Internal to the platform folder.
//
// A DOS name may use backslashes; they are separators. Its last component
// names the entry of that exact spelling if there is one, else an entry
// whose name differs only in the case of A-Z (the first in byte order when
// several do), as the DOS programs that share the directory see it.
// Directory components are used as written. A file that the program creates
// gets its name as written.
#ifndef VELTRASK_PLATFORM_DOS_NAMES_H_
#define VELTRASK_PLATFORM_DOS_NAMES_H_

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "base/dos_error.h"

inline constexpr std::size_t kPathCapacity = 4096;

// Copies text into out as a POSIX path: backslashes become slashes. False
// when it does not fit or holds a zero byte, which no DOS name can.
bool CopyDosPath(std::string_view text, char* out, std::size_t capacity);

// a-z in capitals, every other byte as it is: the only case DOS folds.
char UpperAscii(char c);
bool EqualIgnoringCase(const char* a, const char* b);

// A DOS name turned into the path of the entry it names.
struct HostName {
  char path[kPathCapacity];
  std::size_t directory_length = 0;  // bytes before the last component
  bool valid = false;                // false: too long or not a name
  bool found = false;                // an entry answers to the name
  bool directory_missing = false;    // the directory part is not there
  // What the look-up learnt on the way, so that callers need not ask again:
  bool looked = false;  // st is lstat of path (found in the exact spelling)
  bool absent = false;  // no entry answers to the name in any case
  struct stat st {};
  const char* last() const { return path + directory_length; }
};

// Fills host for name: an exact match first, then a scan of the directory.
// alone: the path (as written) of a name that the caller knows has no entry
// in another case, so that when its exact spelling is missing too the scan
// is not needed; nullptr when there is none.
void ResolveDosName(std::string_view name, HostName& host, const char* alone = nullptr);

// The case-scan cache: the path (as written) of the last file that
// CreateRecordFile made where no entry answered to its name in any case,
// for ResolveDosName's alone. The sort makes its work file under the same
// name every pass, and then no pass scans the directory, however many files
// it holds. Its rule: the path holds only while no name is made or changed.
// Every operation of the platform that makes, removes or renames an entry
// (the generations' subdirectory and the run lock file included), changes
// the current directory or lets a program run there forgets it first; the
// one exception is a replacement that takes that file away whole to a name
// that is not its own in another case, after which its name is still
// alone. Another program that puts the same name in another case there
// meanwhile is not seen: a BBS directory is worked in by one run at a time.
class CaseScanCache {
 public:
  // The path to give ResolveDosName as alone; empty when none.
  const char* alone() const { return path_; }
  // The file just made at host, where no entry answered to its name.
  void Remember(const HostName& host);
  void Forget() { path_[0] = '\0'; }
  // The replacement of the file at from over the entry at to, about to
  // happen: forgets, but for the file remembered going away whole.
  void Replacing(const HostName& from, const HostName& to);

 private:
  char path_[kPathCapacity] = {};
};

// Counts the entries of host's directory whose names are host's last
// component in any case (the exact spelling included), and when there is
// exactly one, puts its spelling in place of the last component. -1 with
// errno set when the directory cannot be read.
int CountDosMatches(HostName& host);

// Fills host with name as written, split into directory and last component,
// without looking at the directory: for a name the program is about to give
// an entry. False when it is not a name.
bool SplitDosName(std::string_view name, HostName& host);

// The code for a failed look-up of host: a missing directory is a missing
// path (3) where POSIX only says "no such entry".
DosError LookupError(const HostName& host, int err);

// Whether the directory of target holds an entry whose name is the last
// component of target in any case, other than the entry old (a rename that
// only changes the case of a name is no clash): 5 when it does, 3 when that
// directory is not there.
DosError CheckNameFree(const HostName& target, const char* old_last, const struct stat& old_st);

// "No write permission bit at all": DOS's read-only attribute. Root could
// write such a file; DOS could not, so neither can the program.
inline bool IsReadOnly(const struct stat& st) {
  return (st.st_mode & 0222) == 0;
}

#endif  // VELTRASK_PLATFORM_DOS_NAMES_H_
