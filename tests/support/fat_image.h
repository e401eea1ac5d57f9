// SPDX-License-Identifier: MIT
// FatImage: a FAT file system on an image file of its own, mounted for one
// test: the file system of a BBS shared with DOS machines. It has no hard
// links, and its rename replaces.
//
// The image is mounted through the kernel's own FAT driver (a loop device)
// where the machine allows it, else through the FUSE FAT driver; either
// needs root. When neither can be had, mounted() is false and why_not()
// says why, for the test to skip with.
#ifndef VELTRASK_TESTS_SUPPORT_FAT_IMAGE_H_
#define VELTRASK_TESTS_SUPPORT_FAT_IMAGE_H_

#include <string>

#include "support/temp_dir.h"

class FatImage {
 public:
  FatImage();
  ~FatImage();  // unmounts
  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;

  bool mounted() const { return !unmount_.empty(); }
  const std::string& why_not() const { return why_not_; }
  // Where the file system is mounted.
  const std::string& path() const { return mount_point_; }
  // How it is mounted: "loop" or "fuse".
  const std::string& driver() const { return driver_; }

 private:
  TempDir dir_;
  std::string mount_point_;
  std::string unmount_;  // the command that unmounts it
  std::string driver_;
  std::string why_not_;
};

#endif  // VELTRASK_TESTS_SUPPORT_FAT_IMAGE_H_
