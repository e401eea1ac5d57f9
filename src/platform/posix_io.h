// SPDX-License-Identifier: MIT
// The system calls of the POSIX platform, and the wrappers that retry what
// may be retried: an interrupted call (EINTR) and a short read or write.
// Internal to the platform folder.
//
// Every call that opens, reads, writes, syncs, renames, links, removes or
// locks a file, and the opening of a directory's listing, goes through one
// table of function pointers, g_system_calls, which holds the real calls
// unless a test has put others in. Tests use it to reach paths that a
// healthy machine never takes (a file system that refuses a flag, a close
// that fails, a name that appears between a look and a create) and to watch
// what the platform really asks of the disk (which files are synced, and
// when; how often a directory is scanned), without root or special mounts.
// What stays direct: reading a listing (readdir, dos_names.cpp), the
// current directory (getcwd, chdir, fchdir), in dos_program.cpp the stat
// of each place on the PATH where a DOS program's command may be and the
// fstat and close around the read of a file's first bytes; in
// posix_platform_owner.cpp the change of identity, the read of an entry's
// ACL and the private home; and the reads of /proc in
// posix_platform_holders.cpp (the other processes, no file of the BBS
// directory).
//
// A directory's listing is opened without touching its access time where
// the process may (O_NOATIME): a look at a BBS directory leaves no trace.
#ifndef VELTRASK_PLATFORM_POSIX_IO_H_
#define VELTRASK_PLATFORM_POSIX_IO_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  ssize_t (*pread)(int fd, void* data, std::size_t length, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, std::size_t length, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*link)(const char* from, const char* to);
  int (*flock)(int fd, int operation);
  // By names in a directory held open: the generations' subdirectory, and
  // the run lock file (it goes at the end, wherever the run is then).
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*mkdirat)(int dir, const char* path, mode_t mode);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*unlinkat)(int dir, const char* path, int flags);
  DIR* (*opendir)(const char* path);
  // fcntl(2) with a lock command (F_OFD_GETLK, F_GETLK).
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  // The looks of a dry run at what an operation would meet: permissions,
  // the room and kind of a file system.
  int (*faccessat)(int dir, const char* path, int mode, int flags);
  int (*statvfs)(const char* path, struct statvfs* fs);
  int (*statfs)(const char* path, struct statfs* fs);
};

// The real calls.
extern const SystemCalls kRealSystemCalls;
// What the platform calls; kRealSystemCalls unless a test changed it.
extern SystemCalls g_system_calls;

// open(2), again after EINTR.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// OpenRetrying for reading only, with O_NOATIME where the process may use it
// (it owns the file, or may act for its owner): what is read leaves the
// file's access time as it was.
int OpenToLook(const char* path, int flags);

// Writes all of data at offset. A write that places nothing counts as a full
// disk (errno ENOSPC). False with errno set on failure.
bool WriteAllAt(int fd, const uint8_t* data, std::size_t length, int64_t offset);

// Reads up to length bytes at offset, fewer only at the end of the file; the
// count, or -1 with errno.
ssize_t ReadUpTo(int fd, uint8_t* data, std::size_t length, int64_t offset);

#endif  // VELTRASK_PLATFORM_POSIX_IO_H_
