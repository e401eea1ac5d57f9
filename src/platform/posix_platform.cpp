// SPDX-License-Identifier: MIT
// PosixPlatform: the DOS services of the program on POSIX.
//
// One file a concern:
//   posix_platform.cpp          construction, directories (sync, the room
//                               left, the current directory and its mark),
//                               the ends, the console and what its failure
//                               means.
//   posix_platform_files.cpp    record files: open, create, close, the
//                               permissions kept, the open for reading only;
//                               the records themselves in posix_record_file.
//   posix_platform_names.cpp    names: delete, rename, a second name (hard
//                               link), replacing in one step, entry kinds;
//                               the look at what those would meet.
//   posix_platform_locks.cpp    the locks of other programs on a file, and
//                               the lock of one run on the directory.
//   posix_platform_lock_file.cpp the run lock file, for the machines that
//                               share the directory.
//   posix_platform_holders.cpp  the other processes that have a file open
//                               or mapped.
//   posix_platform_programs.cpp the environment, and child programs: the
//                               start, the wait with its time limit, the
//                               signals passed on.
//   posix_platform_program_look.cpp  the look at how a program would start.
//   posix_platform_owner.cpp    whom the run acts as: root given up for the
//                               BBS directory's owner, the owner's HOME.
//   posix_platform_generations.cpp   the earlier backups' subdirectory: made,
//                               a backup moved in, found by age, removed.
// Internal to the platform folder: posix_io.h (the system-call table),
// posix_looks.h (what the kernel's checks would say), posix_program_plan.h.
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
// - Every call that changes a file, or opens, reads, syncs or locks one for
//   the services above, goes through g_system_calls (posix_io.h), so that
//   tests can fail it or watch it. What stays direct: reading a directory's
//   listing (readdir), the current directory (getcwd, chdir, fchdir), and
//   and in dos_program.cpp the stat of each place on the PATH where a DOS
//   program's command may be, and the fstat and close around the read of a
//   file's first bytes (the open and the read go through the table).
// - A look (the operations named Look..., and the open for reading only)
//   changes nothing: it opens nothing for writing, takes no lock another
//   program could notice, and leaves access times as they were where the
//   process may. What it says an operation would give is worked out from
//   the same rules the operation follows, and the kernel's own (permissions,
//   the sticky bit, protected hard links, mounts without execution).
#include "platform/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_looks.h"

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
  RemovePrivateHome();
  ReleaseRunLockFile();
}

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
  // A file system that counts no blocks at all (a FUSE FAT driver that
  // gives every count as 0) says nothing of its room: a count of 0 free
  // there is no full disk.
  look.known = look.unit > 0 && fs.f_blocks > 0;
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
  alone_.Forget();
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

PathKind PosixPlatform::LookAtPath(std::string_view path) {
  char host[kPathCapacity];
  if (path.empty() || !CopyDosPath(path, host, sizeof host))
    return PathKind::kUnknown;
  struct stat st;
  if (g_system_calls.stat(host, &st) != 0) {
    if (errno == ENOENT)
      return PathKind::kMissing;
    return errno == ENOTDIR ? PathKind::kThroughAFile : PathKind::kUnknown;
  }
  if (S_ISDIR(st.st_mode))
    return PathKind::kDirectory;
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

void PosixPlatform::ChangeDirectory(const DirectoryMark& mark) {
  alone_.Forget();
  bool ours = false;
  for (int slot : marks_)
    ours = ours || (mark.handle >= 0 && slot == mark.handle);
  int err = ENOENT;
  if (ours) {
    if (fchdir(mark.handle) == 0)
      return;
    err = errno;
  }
  if (mark.path[0] != '\0') {
    if (chdir(mark.path) == 0)
      return;
    err = errno;
  }
  // Root's start directory (cron starts in root's home) is closed to the
  // owner the run has become. The return only matters to the process
  // itself, which ends right after it; the run's work is done.
  if (acting_as_owner_ && (err == EACCES || err == EPERM))
    return;
  EndImmediately(PlatformOp::kChangeDirectory,
                 err == ENOENT ? kDosPathNotFound : DosErrorFromErrno(err));
}

void PosixPlatform::EndProcess(uint8_t status) {
  console_.Shutdown();
  CloseAllFiles();
  RemovePrivateHome();
  ReleaseRunLockFile();
  _exit(status);
}

void PosixPlatform::EndAfterFailure(PlatformOp op, DosError code) {
  // The terminal first, so that the report lands on a sane screen.
  const std::string_view prefix = console_.ImmediateEndPrefix();
  console_.Shutdown();
  char report[200];
  std::size_t n = 0;
  if (!prefix.empty()) {  // an empty view may have no data at all
    std::memcpy(report, prefix.data(), prefix.size());
    n = prefix.size();
  }
  n += FormatImmediateEndReport(op, code, report + n, sizeof report - 1 - n);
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
  RemovePrivateHome();
  ReleaseRunLockFile();
  _exit(code.code() & 0xFF);
}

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
