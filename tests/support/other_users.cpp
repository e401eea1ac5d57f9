// SPDX-License-Identifier: MIT
#include "support/other_users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Looks up two unprivileged users, gives files to them, and switches the process to one of them,
// for a scope or for good. Find() must have returned an empty string before the ids are used: they
// start as zero, which is root.
bool Lookup(const char* name, uid_t& uid, gid_t& gid) {
  const passwd* user = getpwnam(name);
  if (user == nullptr || user->pw_uid == 0)
    return false;
  uid = user->pw_uid;
  gid = user->pw_gid;
  return true;
}

}  // namespace

std::string OtherUsers::Find() {
  if (geteuid() != 0)
    return "a list of another owner needs root to be made, and to run as a sysop";
  if (!Lookup("nobody", sysop_uid, sysop_gid))
    return "no unprivileged user \"nobody\" to run as";
  if (!Lookup("daemon", owner_uid, owner_gid))
    return "no second user \"daemon\" to own the list";
  if (sysop_uid == owner_uid)
    return "\"nobody\" and \"daemon\" are one user here";
  return "";
}

bool OtherUsers::GiveToSysop(const std::string& path) const {
  return chown(path.c_str(), sysop_uid, sysop_gid) == 0;
}

bool OtherUsers::GiveToOwner(const std::string& path) const {
  return chown(path.c_str(), owner_uid, owner_gid) == 0;
}

ScopedSysop::ScopedSysop(const OtherUsers& users) {
  // A size of zero only asks for the number of groups; they are kept for the destructor to put
  // back.
  const int count = getgroups(0, nullptr);
  groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && getgroups(count, groups_.data()) != count)
    throw std::runtime_error("cannot read the groups");
  // The user id changes last, because without root's rights the groups could no longer be changed.
  if (setgroups(0, nullptr) != 0 || setegid(users.sysop_gid) != 0 ||
      seteuid(users.sysop_uid) != 0) {
    throw std::runtime_error("cannot act as the sysop");
  }
}

// The user id comes back first here, since the other two calls need root's rights.
ScopedSysop::~ScopedSysop() {
  // Nothing a test could do is right once it cannot be root again.
  if (seteuid(0) != 0 || setegid(0) != 0 ||
      setgroups(groups_.size(), groups_.empty() ? nullptr : groups_.data()) != 0) {
    std::abort();
  }
}

// The saved ids change too, so unlike in ScopedSysop there is no way back to root.
bool BecomeSysop(const OtherUsers& users) {
  return setgroups(0, nullptr) == 0 &&
         setresgid(users.sysop_gid, users.sysop_gid, users.sysop_gid) == 0 &&
         setresuid(users.sysop_uid, users.sysop_uid, users.sysop_uid) == 0;
}
