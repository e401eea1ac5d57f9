// SPDX-License-Identifier: MIT
// SftpShare: one directory served over SFTP by a private sshd on
// 127.0.0.1 and mounted twice through sshfs, as two machines would see one
// share of a file server.
//
// The sshd is the test's own: a port found free, a host key and a user key
// made for it, a configuration that listens on the loopback address only
// and lets in that key alone; it is stopped by its pid. Both mounts ask
// the server for every name and attribute (no caches), so each sees at
// once what the other did. Where sshd, sshfs or FUSE cannot be had (no
// root for sshd's own directory, no /dev/fuse), ready() is false and
// why_not() says why, for the test to skip with.
#ifndef VELTRASK_TESTS_SUPPORT_SFTP_SHARE_H_
#define VELTRASK_TESTS_SUPPORT_SFTP_SHARE_H_

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

class SftpShare {
 public:
  SftpShare();
  ~SftpShare();  // unmounts both, stops the sshd
  SftpShare(const SftpShare&) = delete;
  SftpShare& operator=(const SftpShare&) = delete;

  bool ready() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  // The directory the server shares, as the server itself sees it.
  const std::string& served() const { return served_; }
  // The two mounts of it (0 and 1).
  const std::string& mount(int which) const { return mounts_[which]; }

 private:
  bool StartServer();
  bool Mount(int which);

  TempDir dir_;
  std::string served_;
  std::string mounts_[2];
  bool mounted_[2] = {false, false};
  int port_ = 0;
  pid_t sshd_ = -1;
  std::string why_not_;
};

#endif  // VELTRASK_TESTS_SUPPORT_SFTP_SHARE_H_
