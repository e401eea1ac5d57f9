// SPDX-License-Identifier: MIT
// PosixPlatform, the other holders of a file: every process that has it
// open or mapped, as the system lists them under /proc. A DOS program under
// an emulator that turns DOS file sharing into nothing on the host file
// takes no lock there, but the emulator keeps the file open: that is what
// this finds.
//
// One look at the processes finds any of several files (a list, its backup,
// its work file). For each process: its open descriptors (/proc/PID/fd,
// each by the device and inode of its file as the kernel knows them, without
// making the file's system answer) and its mappings (/proc/PID/maps, whose
// device and inode stand for the mapped file; where the device numbers there
// are those of no mount this process knows, as on overlay or btrfs,
// /proc/PID/map_files is asked). This process and its children are not
// holders: what they have open is the run's own. A process whose
// descriptors or mappings the system will not show (another user's, to one
// without the right; hidepid) is counted, not guessed at. Before all that,
// a write lease asked for and given back at once tells whether any other
// open of the file exists at all: mostly none does, and then no process
// need be looked at. Nothing here opens anything for writing; the reads of
// /proc and the lease's open go straight to the system, not through the
// table of posix_io.h: they read nothing of the BBS directory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_platform.h"

namespace {

// The files looked for, and the devices of the mounts this process sees,
// which tell a mapping's file system without asking it.
struct Target {
  static constexpr std::size_t kMaxFiles = 8;
  static constexpr std::size_t kMaxMounts = 2048;
  dev_t devices[kMaxFiles] = {};
  ino_t inodes[kMaxFiles] = {};
  std::size_t name_index[kMaxFiles] = {};  // the name each file was looked up by
  std::size_t file_count = 0;
  dev_t mounts[kMaxMounts] = {};
  std::size_t mount_count = 0;

  // Which of the files device and inode are, or -1.
  int Find(dev_t device, ino_t inode) const {
    for (std::size_t i = 0; i < file_count; ++i) {
      if (inodes[i] == inode && devices[i] == device)
        return static_cast<int>(i);
    }
    return -1;
  }
  bool HasInode(ino_t inode) const {
    for (std::size_t i = 0; i < file_count; ++i) {
      if (inodes[i] == inode)
        return true;
    }
    return false;
  }
  bool IsMountedDevice(dev_t device) const {
    for (std::size_t i = 0; i < mount_count; ++i) {
      if (mounts[i] == device)
        return true;
    }
    return false;
  }
};

// What a look at one process found.
enum class ProcessLook : uint8_t {
  kHoldsNot,  // looked at in full: it has none of the files open or mapped
  kHolds,     // it has one open or mapped
  kHidden,    // its descriptors or mappings could not be looked at
  kGone,      // it ended meanwhile
};

bool IsRefusal(int err) {
  return err == EACCES || err == EPERM;
}

// Up to size - 1 bytes of the file at path below dir, with a terminating
// zero: the count, or -1 with errno.
ssize_t ReadSmallFile(int dir, const char* path, char* buffer, std::size_t size) {
  const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  std::size_t held = 0;
  while (held + 1 < size) {
    const ssize_t got = read(fd, buffer + held, size - 1 - held);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      if (got < 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
      }
      break;
    }
    held += static_cast<std::size_t>(got);
  }
  close(fd);
  buffer[held] = '\0';
  return static_cast<ssize_t>(held);
}

// The number at the start of text, in base; false when there is none.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end != text.data();
}

// The parent of the process whose directory is dir, from its stat line
// ("4242 (dosbox) S 4200 ..."): the name in parentheses may hold blanks and
// parentheses itself, so the fields are counted from its last ')'. -1 when
// it cannot be read.
pid_t ParentOf(int proc, pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/stat", static_cast<int>(pid));
  char line[512];
  if (ReadSmallFile(proc, path, line, sizeof line) <= 0)
    return -1;
  const char* close_paren = std::strrchr(line, ')');
  if (close_paren == nullptr || close_paren[1] != ' ' || close_paren[2] == '\0')
    return -1;
  const std::string_view rest(close_paren + 4);  // past ") S "
  pid_t parent = -1;
  return ParseNumber(rest, parent) ? parent : -1;
}

// Which of the files the entry of /proc at path (relative to dir: a
// descriptor in fd/, a mapping in map_files/) is, or -1. Its file is asked
// without making its file system answer (AT_STATX_DONT_SYNC: what the kernel
// knows of it already), so that a hung network or FUSE file system elsewhere
// cannot hold the look.
int EntryTarget(int dir, const char* path, const Target& target) {
  struct statx st;
  if (statx(dir, path, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0)
    return -1;
  return target.Find(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
}

// Whether one of the process's descriptors is one of the files; found says
// which.
ProcessLook LookAtDescriptors(int proc, pid_t pid, const Target& target, int& found_file) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/fd", static_cast<int>(pid));
  const int fds = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0)
    return IsRefusal(errno) ? ProcessLook::kHidden : ProcessLook::kGone;
  // The listing read straight, without a stream around it: this runs for
  // every process at every look.
  alignas(dirent64) char buffer[8192];
  ProcessLook found = ProcessLook::kHoldsNot;
  for (;;) {
    const long got = syscall(SYS_getdents64, fds, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      if (got < 0)
        found = IsRefusal(errno) ? ProcessLook::kHidden : ProcessLook::kGone;
      break;
    }
    for (long at = 0; at < got && found != ProcessLook::kHolds;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.')
        continue;
      found_file = EntryTarget(fds, entry->d_name, target);
      if (found_file >= 0)
        found = ProcessLook::kHolds;
    }
    if (found == ProcessLook::kHolds)
      break;
  }
  close(fds);
  return found;
}

// Which of the files the mapping line of /proc/PID/maps ("7f00-7f10 r--s
// 00000000 fe:00 1234  /path") maps, or -1: by its device and inode. Where
// only an inode agrees and the device is that of no mount this process
// knows (overlay and btrfs name another device there), its map_files entry
// is asked; a device of a known mount is another file system.
int MappingTarget(int proc, pid_t pid, std::string_view line, const Target& target) {
  std::string_view fields[5];
  std::size_t at = 0;
  for (std::string_view& field : fields) {
    while (at < line.size() && line[at] == ' ')
      ++at;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    field = line.substr(at, end - at);
    at = end;
  }
  ino_t inode = 0;
  if (!ParseNumber(fields[4], inode) || inode == 0 || !target.HasInode(inode))
    return -1;
  const std::size_t colon = fields[3].find(':');
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  if (colon == std::string_view::npos ||
      !ParseNumber(fields[3].substr(0, colon), major_number, 16) ||
      !ParseNumber(fields[3].substr(colon + 1), minor_number, 16))
    return -1;
  const dev_t device = makedev(major_number, minor_number);
  if (const int found = target.Find(device, inode); found >= 0)
    return found;
  if (target.IsMountedDevice(device))
    return -1;
  char path[96];
  std::snprintf(path, sizeof path, "%d/map_files/%.*s", static_cast<int>(pid),
                static_cast<int>(std::min<std::size_t>(fields[0].size(), 48)), fields[0].data());
  return EntryTarget(proc, path, target);
}

// Whether one of the process's mappings is one of the files; found says
// which.
ProcessLook LookAtMappings(int proc, pid_t pid, const Target& target, int& found_file) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/maps", static_cast<int>(pid));
  const int maps = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (maps < 0)
    return IsRefusal(errno) ? ProcessLook::kHidden : ProcessLook::kGone;
  char buffer[16384];
  std::size_t held = 0;
  ProcessLook found = ProcessLook::kHoldsNot;
  for (;;) {
    const ssize_t got = read(maps, buffer + held, sizeof buffer - held);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      found = IsRefusal(errno) ? ProcessLook::kHidden : ProcessLook::kGone;
      break;
    }
    held += static_cast<std::size_t>(got);
    const std::string_view text(buffer, held);
    std::size_t start = 0;
    for (std::size_t end;
         found != ProcessLook::kHolds && (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      found_file = MappingTarget(proc, pid, text.substr(start, end - start), target);
      if (found_file >= 0)
        found = ProcessLook::kHolds;
    }
    // A line longer than the buffer (a very long path) keeps its start,
    // which holds every field that counts.
    if (found != ProcessLook::kHolds && start == 0 && held == sizeof buffer) {
      found_file = MappingTarget(proc, pid, text, target);
      if (found_file >= 0)
        found = ProcessLook::kHolds;
      start = held;
    }
    if (got == 0 || found == ProcessLook::kHolds)
      break;
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
  }
  close(maps);
  return found;
}

// The process's name as the system keeps it, without its line end.
void ProgramOf(int proc, pid_t pid, FileHolder& holder) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/comm", static_cast<int>(pid));
  char name[FileHolder::kMaxProgram + 2];
  const ssize_t got = ReadSmallFile(proc, path, name, sizeof name);
  std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (length > 0 && name[length - 1] == '\n')
    --length;
  length = std::min(length, FileHolder::kMaxProgram);
  std::memcpy(holder.program, name, length);
  holder.program[length] = '\0';
}

ProcessLook LookAtProcess(int proc, pid_t pid, const Target& target, int& found_file) {
  const ProcessLook descriptors = LookAtDescriptors(proc, pid, target, found_file);
  if (descriptors == ProcessLook::kHolds || descriptors == ProcessLook::kGone)
    return descriptors;
  const ProcessLook mappings = LookAtMappings(proc, pid, target, found_file);
  if (mappings == ProcessLook::kHolds || mappings == ProcessLook::kGone)
    return mappings;
  return descriptors == ProcessLook::kHidden || mappings == ProcessLook::kHidden
             ? ProcessLook::kHidden
             : ProcessLook::kHoldsNot;
}

// The devices of this process's mounts, from /proc/self/mountinfo ("36 35
// 98:0 / /mnt rw - ext4 /dev/sda1 rw": the id, the parent's, the device).
void ReadMounts(Target& target) {
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  char buffer[8192];
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    held += static_cast<std::size_t>(got);
    const std::string_view text(buffer, held);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      const std::string_view line = text.substr(start, end - start);
      unsigned int major_number = 0;
      unsigned int minor_number = 0;
      const std::size_t second = line.find(' ');
      const std::size_t third =
          second == std::string_view::npos ? second : line.find(' ', second + 1);
      if (third == std::string_view::npos)
        continue;
      const std::string_view device = line.substr(third + 1);
      const std::size_t colon = device.find(':');
      if (colon == std::string_view::npos || !ParseNumber(device, major_number) ||
          !ParseNumber(device.substr(colon + 1), minor_number) ||
          target.mount_count == Target::kMaxMounts)
        continue;
      target.mounts[target.mount_count++] = makedev(major_number, minor_number);
    }
    // A line longer than the buffer is no mount this process can name.
    if (start == 0 && held == sizeof buffer)
      start = held;
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
    if (got == 0)
      break;
  }
  close(fd);
}

// Whether the system says at once that no open file anywhere but fd's own
// is the file: a write lease is granted only then (a mapping keeps its file
// open, so it counts), for every process, those that cannot be looked at
// included. It is given back at once; while held, another process's open
// would wait for that, and an open that does not wait is refused, so
// nothing is missed. False where no lease may be taken (another user's
// file, a file system without leases) or where it is refused: the look at
// the processes then says who.
//
// An open by another process while the lease is held breaks it, and the
// kernel tells the holder with SIGIO, whose default ends the process: a
// second run, or the BBS opening the list in that instant, would end this
// one. SIGIO is ignored for as long as the lease can be held (a break then
// tells nothing that the release does not do at once), and its disposition
// is the one before again before anything else happens, so no program the
// run starts later inherits it ignored.
bool OpenNowhereElse(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before = {};
  const bool ignored = sigaction(SIGIO, &ignore, &before) == 0;
  const bool alone = ignored && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (alone)
    static_cast<void>(fcntl(fd, F_SETLEASE, F_UNLCK));
  if (ignored)
    static_cast<void>(sigaction(SIGIO, &before, nullptr));
  close(fd);
  return alone;
}

// Every process but this one and its children, until one holds a file.
void FindHolderOf(const Target& target, FileHolder& holder) {
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = proc < 0 ? nullptr : fdopendir(proc);
  if (listing == nullptr) {
    if (proc >= 0)
      close(proc);
    holder.listed = false;
    return;
  }
  const pid_t self = getpid();
  while (const dirent* entry = readdir(listing)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    if (!ParseNumber(name, pid) || pid <= 0 || pid == self ||
        name.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    int found_file = -1;
    switch (LookAtProcess(proc, pid, target, found_file)) {
      case ProcessLook::kHolds:
        // What a child of this process has open is this process's own.
        if (ParentOf(proc, pid) != self) {
          holder.pid = pid;
          holder.name_index = target.name_index[found_file];
          ProgramOf(proc, pid, holder);
        }
        break;
      case ProcessLook::kHidden:
        ++holder.not_looked_at;
        break;
      case ProcessLook::kHoldsNot:
      case ProcessLook::kGone:
        break;
    }
    if (holder.found())
      break;
  }
  closedir(listing);
}

}  // namespace

DosError PosixPlatform::FindFileHolder(std::initializer_list<std::string_view> names,
                                       FileHolder& holder) {
  holder = FileHolder{};
  Target target;
  DosError first = kDosFileNotFound;
  std::size_t index = 0;
  bool all_alone = true;
  for (const std::string_view name : names) {
    DosError looked = kDosOk;
    HostName host;
    ResolveDosName(name, host);
    struct stat st {};
    if (!host.valid)
      looked = kDosPathNotFound;
    else if (host.looked)
      st = host.st;
    else if (g_system_calls.lstat(host.path, &st) != 0)
      looked = LookupError(host, errno);
    if (looked.ok() && !S_ISREG(st.st_mode))
      looked = kDosAccessDenied;
    if (index == 0)
      first = looked;
    if (looked.ok())
      all_alone = all_alone && OpenNowhereElse(host.path);
    if (looked.ok() && target.file_count < Target::kMaxFiles) {
      target.devices[target.file_count] = st.st_dev;
      target.inodes[target.file_count] = st.st_ino;
      target.name_index[target.file_count++] = index;
    }
    ++index;
  }
  if (target.file_count == 0)
    return first;
  if (all_alone)
    return kDosOk;
  ReadMounts(target);
  FindHolderOf(target, holder);
  return holder.found() ? kDosSharingViolation : kDosOk;
}
