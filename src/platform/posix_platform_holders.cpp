// SPDX-License-Identifier: MIT
// PosixPlatform, the other holders of a file: every process that has it
// open or mapped, as the system lists them under /proc. A DOS program under
// an emulator that turns DOS file sharing into nothing on the host file
// takes no lock there, but the emulator keeps the file open: that is what
// this finds.
//
// For each process: its open descriptors (/proc/PID/fd, each first by the
// inode its fdinfo names, so that no other file is looked at, then by the
// device and inode the descriptor's file has) and its mappings
// (/proc/PID/maps, whose device and inode stand for the mapped file; where
// the device numbers there are not those stat gives, as on overlay or
// btrfs, /proc/PID/map_files is asked). This process and its children are
// not holders: what they have open is the run's own. A process whose
// descriptors or mappings the system will not show (another user's, to one
// without the right; hidepid) is counted, not guessed at. Nothing here
// opens anything for writing or takes a lock; the reads of /proc go
// straight to the system, not through the table of posix_io.h, as they
// touch no file of the BBS directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// A mount as this process sees it: its id, as a descriptor's fdinfo names
// it, and the device its files have.
struct Mount {
  int id;
  dev_t device;
};

// The file looked for, and the mounts that tell a descriptor's or a
// mapping's file system without asking it.
struct Target {
  dev_t device = 0;
  ino_t inode = 0;
  static constexpr std::size_t kMaxMounts = 2048;
  Mount mounts[kMaxMounts] = {};
  std::size_t mount_count = 0;

  // The device of the mount id, or false where it is not one of them.
  bool DeviceOfMount(int id, dev_t& found) const {
    for (std::size_t i = 0; i < mount_count; ++i) {
      if (mounts[i].id == id) {
        found = mounts[i].device;
        return true;
      }
    }
    return false;
  }
  bool IsMountedDevice(dev_t other) const {
    for (std::size_t i = 0; i < mount_count; ++i) {
      if (mounts[i].device == other)
        return true;
    }
    return false;
  }
};

// What a look at one process found.
enum class ProcessLook : uint8_t {
  kHoldsNot,  // looked at in full: it has the file neither open nor mapped
  kHolds,     // it has the file open or mapped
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
pid_t ParentOf(int dir) {
  char line[512];
  if (ReadSmallFile(dir, "stat", line, sizeof line) <= 0)
    return -1;
  const char* close_paren = std::strrchr(line, ')');
  if (close_paren == nullptr || close_paren[1] != ' ' || close_paren[2] == '\0')
    return -1;
  const std::string_view rest(close_paren + 4);  // past ") S "
  pid_t parent = -1;
  return ParseNumber(rest, parent) ? parent : -1;
}

// The number after the field's name in an fdinfo or similar text
// ("\nino:\t1234"); false where the text has no such field.
template <typename Number>
bool FieldNumber(const char* text, const char* field, Number& value) {
  const char* at = std::strstr(text, field);
  if (at == nullptr)
    return false;
  at += std::strlen(field);
  while (*at == '\t' || *at == ' ')
    ++at;
  return ParseNumber(std::string_view(at), value);
}

// What the descriptor's fdinfo says of its file: the inode, and the mount
// it is on. has_inode and has_mount say which of them it gave.
struct FdInfo {
  ino_t inode = 0;
  int mount = 0;
  bool has_inode = false;
  bool has_mount = false;
};

FdInfo ReadFdInfo(int process, const char* fd) {
  FdInfo info;
  char path[64];
  std::snprintf(path, sizeof path, "fdinfo/%s", fd);
  char text[1024];
  text[0] = '\n';
  if (ReadSmallFile(process, path, text + 1, sizeof text - 1) <= 0)
    return info;
  info.has_inode = FieldNumber(text, "\nino:", info.inode);
  info.has_mount = FieldNumber(text, "\nmnt_id:", info.mount);
  return info;
}

// Whether the descriptor fd of the process is the file. Where its fdinfo
// names the inode and a mount this process knows, that says it without
// asking the file's system: a hung network or FUSE file system elsewhere
// cannot hold the look. Only a descriptor on an unknown mount is followed.
bool DescriptorIsTarget(int process, int fds, const char* fd, const Target& target) {
  const FdInfo info = ReadFdInfo(process, fd);
  if (info.has_inode && info.inode != target.inode)
    return false;
  dev_t device = 0;
  if (info.has_inode && info.has_mount && target.DeviceOfMount(info.mount, device))
    return device == target.device;
  struct stat st;
  return fstatat(fds, fd, &st, 0) == 0 && st.st_ino == target.inode && st.st_dev == target.device;
}

// Whether one of the process's descriptors is the file.
ProcessLook LookAtDescriptors(int process, const Target& target) {
  const int fds = openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0)
    return IsRefusal(errno) ? ProcessLook::kHidden : ProcessLook::kGone;
  DIR* listing = fdopendir(fds);
  if (listing == nullptr) {
    close(fds);
    return ProcessLook::kGone;
  }
  ProcessLook found = ProcessLook::kHoldsNot;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0 && IsRefusal(errno))
        found = ProcessLook::kHidden;
      break;
    }
    if (entry->d_name[0] == '.')
      continue;
    if (DescriptorIsTarget(process, fds, entry->d_name, target)) {
      found = ProcessLook::kHolds;
      break;
    }
  }
  closedir(listing);
  return found;
}

// Whether the mapping line of /proc/PID/maps ("7f00-7f10 r--s 00000000
// fe:00 1234  /path") maps the file: by its device and inode. Where only
// the inode agrees and the device is that of no mount this process knows
// (overlay and btrfs name another device there), its map_files entry is
// asked; a device of a known mount is another file system.
bool MapsTarget(int process, std::string_view line, const Target& target) {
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
  if (!ParseNumber(fields[4], inode) || inode != target.inode || inode == 0)
    return false;
  const std::size_t colon = fields[3].find(':');
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  if (colon != std::string_view::npos &&
      ParseNumber(fields[3].substr(0, colon), major_number, 16) &&
      ParseNumber(fields[3].substr(colon + 1), minor_number, 16) &&
      makedev(major_number, minor_number) == target.device)
    return true;
  char path[96];
  std::snprintf(path, sizeof path, "map_files/%.*s", static_cast<int>(fields[0].size()),
                fields[0].data());
  struct stat st;
  return fstatat(process, path, &st, 0) == 0 && st.st_ino == target.inode &&
         st.st_dev == target.device;
}

// Whether one of the process's mappings is the file.
ProcessLook LookAtMappings(int process, const Target& target) {
  const int maps = openat(process, "maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0)
    return IsRefusal(errno) ? ProcessLook::kHidden : ProcessLook::kGone;
  char buffer[8192];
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
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      if (MapsTarget(process, text.substr(start, end - start), target))
        found = ProcessLook::kHolds;
    }
    // A line longer than the buffer (a very long path) keeps its start,
    // which holds every field that counts.
    if (start == 0 && held == sizeof buffer) {
      if (MapsTarget(process, text, target))
        found = ProcessLook::kHolds;
      start = held;
    }
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
    if (got == 0 || found == ProcessLook::kHolds)
      break;
  }
  close(maps);
  return found;
}

// The process's name as the system keeps it, without its line end.
void ProgramOf(int process, FileHolder& holder) {
  char name[FileHolder::kMaxProgram + 2];
  const ssize_t got = ReadSmallFile(process, "comm", name, sizeof name);
  std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (length > 0 && name[length - 1] == '\n')
    --length;
  length = std::min(length, FileHolder::kMaxProgram);
  std::memcpy(holder.program, name, length);
  holder.program[length] = '\0';
}

ProcessLook LookAtProcess(int process, const Target& target) {
  const ProcessLook descriptors = LookAtDescriptors(process, target);
  if (descriptors == ProcessLook::kHolds || descriptors == ProcessLook::kGone)
    return descriptors;
  const ProcessLook mappings = LookAtMappings(process, target);
  if (mappings == ProcessLook::kHolds || mappings == ProcessLook::kGone)
    return mappings;
  return descriptors == ProcessLook::kHidden || mappings == ProcessLook::kHidden
             ? ProcessLook::kHidden
             : ProcessLook::kHoldsNot;
}

// The mounts of this process, from /proc/self/mountinfo ("36 35 98:0 /
// /mnt rw - ext4 /dev/sda1 rw": the id, the parent's, the device).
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
      int id = 0;
      unsigned int major_number = 0;
      unsigned int minor_number = 0;
      const std::size_t second = line.find(' ');
      const std::size_t third =
          second == std::string_view::npos ? second : line.find(' ', second + 1);
      if (third == std::string_view::npos || !ParseNumber(line, id))
        continue;
      const std::string_view device = line.substr(third + 1);
      const std::size_t colon = device.find(':');
      if (colon == std::string_view::npos || !ParseNumber(device, major_number) ||
          !ParseNumber(device.substr(colon + 1), minor_number) ||
          target.mount_count == Target::kMaxMounts)
        continue;
      target.mounts[target.mount_count++] = {id, makedev(major_number, minor_number)};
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

// Every process but this one and its children, until one holds the file.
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
    const int process = openat(proc, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0)
      continue;
    if (ParentOf(process) != self) {
      switch (LookAtProcess(process, target)) {
        case ProcessLook::kHolds:
          holder.pid = pid;
          ProgramOf(process, holder);
          break;
        case ProcessLook::kHidden:
          ++holder.not_looked_at;
          break;
        case ProcessLook::kHoldsNot:
        case ProcessLook::kGone:
          break;
      }
    }
    close(process);
    if (holder.found())
      break;
  }
  closedir(listing);
}

}  // namespace

DosError PosixPlatform::FindFileHolder(std::string_view name, FileHolder& holder) {
  holder = FileHolder{};
  HostName host;
  ResolveDosName(name, host);
  if (!host.valid)
    return kDosPathNotFound;
  struct stat st;
  if (host.looked) {
    st = host.st;
  } else if (g_system_calls.lstat(host.path, &st) != 0) {
    return LookupError(host, errno);
  }
  if (!S_ISREG(st.st_mode))
    return kDosAccessDenied;
  Target target;
  target.device = st.st_dev;
  target.inode = st.st_ino;
  ReadMounts(target);
  FindHolderOf(target, holder);
  return holder.found() ? kDosSharingViolation : kDosOk;
}
