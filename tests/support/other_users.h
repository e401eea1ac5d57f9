// SPDX-License-Identifier: MIT
// OtherUsers: the two users that a test of a list owned by someone else
// needs, the sysop who runs the program and the BBS that owns the list,
// neither of them root; and a scope in which the test process acts as the
// sysop.
//
// Only root can give a file away and take another user's part, so these
// tests need root; without it, or without two such users in the password
// database ("nobody" and "daemon" on Debian), Find() says why not, for the
// test to skip with.
#ifndef VELTRASK_TESTS_SUPPORT_OTHER_USERS_H_
#define VELTRASK_TESTS_SUPPORT_OTHER_USERS_H_

#include <sys/types.h>

#include <string>
#include <vector>

struct OtherUsers {
  uid_t sysop_uid = 0;  // runs the program
  gid_t sysop_gid = 0;
  uid_t owner_uid = 0;  // owns the list
  gid_t owner_gid = 0;

  // "" when both users are there and this process may act as them; else why
  // not.
  std::string Find();
  // Gives path to the sysop (a directory the sysop owns, as a BBS directory
  // that the sysop runs the program in), or to the owner. False when it
  // cannot be done.
  bool GiveToSysop(const std::string& path) const;
  bool GiveToOwner(const std::string& path) const;
};

// Acts as the sysop for the scope: effective user and group, no
// supplementary groups. Back to root at the end. The process stays the same,
// so the scope must not span a fork that goes on as the sysop.
class ScopedSysop {
 public:
  explicit ScopedSysop(const OtherUsers& users);
  ~ScopedSysop();
  ScopedSysop(const ScopedSysop&) = delete;
  ScopedSysop& operator=(const ScopedSysop&) = delete;

 private:
  std::vector<gid_t> groups_;
};

// For a forked child that goes on as the sysop for good: real, effective and
// saved ids. False when it cannot.
bool BecomeSysop(const OtherUsers& users);

#endif  // VELTRASK_TESTS_SUPPORT_OTHER_USERS_H_
