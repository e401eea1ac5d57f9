// SPDX-License-Identifier: MIT
#include "support/fat_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Runs a command line quietly; true when it succeeded.
bool Quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& path) {
  // The path itself must hold no single quote, which would end the quoting.
  return "'" + path + "'";
}

}  // namespace

// Each way out either sets unmount_, which is what makes mounted() true, or gives a reason in
// why_not_. The mount point's path can be built from dir_ because dir_ is declared first.
FatImage::FatImage() : mount_point_(dir_ / "mnt") {
  if (geteuid() != 0) {
    why_not_ = "mounting a FAT image needs root";
    return;
  }
  const std::string image = dir_ / "fat.img";
  if (mkdir(mount_point_.c_str(), 0755) != 0 ||
      !Quietly("truncate -s 16M " + Quoted(image) + " && mkfs.fat " + Quoted(image))) {
    why_not_ = "no FAT image could be made (mkfs.fat from dosfstools)";
    return;
  }
  if (Quietly("mount -t vfat -o loop " + Quoted(image) + " " + Quoted(mount_point_))) {
    unmount_ = "umount " + Quoted(mount_point_);
    driver_ = "loop";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) == 0 &&
      Quietly("fusefat -o rw+ " + Quoted(image) + " " + Quoted(mount_point_))) {
    unmount_ = "fusermount -u " + Quoted(mount_point_);
    driver_ = "fuse";
    return;
  }
  why_not_ = "this machine mounts no FAT image (no vfat loop mount, no FUSE fusefat)";
}

// The body runs before the members are destroyed, so the unmount is tried while dir_ still exists.
FatImage::~FatImage() {
  if (mounted())
    Quietly(unmount_);
}
