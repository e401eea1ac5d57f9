// SPDX-License-Identifier: MIT
// SmallDisk: a directory made a tmpfs of its own for one test, so that a
// test can leave a run exactly so many pages of room and watch the write
// that does not fit. Unmounted at the end.
#ifndef VELTRASK_TESTS_SUPPORT_SMALL_DISK_H_
#define VELTRASK_TESTS_SUPPORT_SMALL_DISK_H_

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

inline constexpr long kDiskPage = 4096;

// The pages that so many bytes take on the disk.
inline long DiskPages(std::size_t bytes) {
  return static_cast<long>((bytes + kDiskPage - 1) / kDiskPage);
}

class SmallDisk {
 public:
  explicit SmallDisk(std::string dir) : dir_(std::move(dir)) {}
  ~SmallDisk() {
    if (mounted_)
      umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // "" when mounted, else why not (the test then skips and says so).
  std::string Mount() {
    if (geteuid() != 0)
      return "mounting a tmpfs needs root";
    if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0)
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    mounted_ = true;
    return "";
  }

  // Gives the disk room for exactly pages more than it holds now; false when
  // the remount fails or the room comes out otherwise.
  bool LeaveRoomFor(long pages) {
    const std::string options = "size=" + std::to_string((UsedPages() + pages) * kDiskPage);
    if (mount("tmpfs", dir_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) !=
        0)
      return false;
    return FreePages() == pages;
  }

  // Gives the disk room for exactly entries more files or directories than
  // it holds now; false when the remount fails.
  bool LeaveEntriesFor(long entries) {
    struct statvfs fs {};
    if (statvfs(dir_.c_str(), &fs) != 0)
      return false;
    const std::string options =
        "nr_inodes=" + std::to_string(static_cast<long>(fs.f_files - fs.f_ffree) + entries);
    if (mount("tmpfs", dir_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) !=
        0)
      return false;
    return statvfs(dir_.c_str(), &fs) == 0 && static_cast<long>(fs.f_favail) == entries;
  }

  long UsedPages() const {
    struct statvfs fs {};
    if (statvfs(dir_.c_str(), &fs) != 0)
      return -1;
    return static_cast<long>((fs.f_blocks - fs.f_bfree) * fs.f_frsize / kDiskPage);
  }

  long FreePages() const {
    struct statvfs fs {};
    if (statvfs(dir_.c_str(), &fs) != 0)
      return -1;
    return static_cast<long>(fs.f_bavail * fs.f_frsize / kDiskPage);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

#endif  // VELTRASK_TESTS_SUPPORT_SMALL_DISK_H_
