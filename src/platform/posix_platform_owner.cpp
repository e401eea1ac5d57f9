// SPDX-License-Identifier: MIT
// PosixPlatform, whom the run acts as: the change from root to the owner of
// the BBS directory, the refusal of a directory of root's that someone else
// can write, and the owner's environment for the programs started later.
//
// Everything the owner runs can write the BBS directory: the BBS, its door
// games, its DOS programs, a caller's upload. Root working there would act
// on names that user controls, and start programs that user wrote. So the
// run becomes that user for good (real, effective and saved ids, as su
// makes them), and has from then on no right the owner lacks. A directory
// of root's is root's business only while no other user can write in it.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/posix_io.h"
#include "platform/posix_platform.h"

namespace {

// What getpwnam and getpwuid give, copied out of their static storage.
struct UserEntry {
  bool found = false;
  uid_t uid = 0;
  gid_t gid = 0;
  char name[DirectoryOwner::kMaxName + 1] = {};
  char home[DirectoryMark::kMaxPath] = {};
};

void Take(const passwd* entry, UserEntry& user) {
  if (entry == nullptr || std::strlen(entry->pw_name) > DirectoryOwner::kMaxName)
    return;
  user.found = true;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  std::snprintf(user.name, sizeof user.name, "%s", entry->pw_name);
  std::snprintf(user.home, sizeof user.home, "%s", entry->pw_dir ? entry->pw_dir : "");
}

UserEntry UserNamed(const char* name) {
  UserEntry user;
  Take(getpwnam(name), user);
  return user;
}

UserEntry UserOfId(uid_t uid) {
  UserEntry user;
  Take(getpwuid(uid), user);
  return user;
}

// A user as the lines name it: the name, or the number where it has none.
void NameOfUser(uid_t uid, char* out, std::size_t size) {
  const UserEntry user = UserOfId(uid);
  if (user.found)
    std::snprintf(out, size, "user %s", user.name);
  else
    std::snprintf(out, size, "user %u", static_cast<unsigned>(uid));
}

void NameOfGroup(gid_t gid, char* out, std::size_t size) {
  const group* entry = getgrgid(gid);
  if (entry != nullptr)
    std::snprintf(out, size, "group %s", entry->gr_name);
  else
    std::snprintf(out, size, "group %u", static_cast<unsigned>(gid));
}

// A user or group as the lines name it: short enough that the words around
// it still fit the writer's text.
constexpr std::size_t kMaxWho = 48;

// The tags and the write bit of a POSIX ACL as the kernel stores it in the
// extended attribute: a version word, then entries of tag, permissions, id.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclWrite = 0x02;

// Who an ACL of path (attribute) lets write beyond the mode's owner, group
// and others, into writer; false when nobody. Both the ACL of the entry and
// a directory's default ACL, which every file made in it then gets, count.
bool AclGrantsWrite(const char* path, const char* attribute, char* writer, std::size_t size) {
  uint8_t data[4 + 8 * 64];
  const ssize_t length = lgetxattr(path, attribute, data, sizeof data);
  // An ACL of more entries than are looked at may let anyone write.
  if (length < 0 && errno == ERANGE) {
    std::snprintf(writer, size, "someone, through an ACL too large to read");
    return true;
  }
  if (length < 4)
    return false;
  uint32_t version = 0;
  std::memcpy(&version, data, 4);
  if (version != kAclVersion)
    return false;
  bool mask_writes = true;
  for (ssize_t at = 4; at + 8 <= length; at += 8) {
    uint16_t tag = 0;
    uint16_t permissions = 0;
    std::memcpy(&tag, data + at, 2);
    std::memcpy(&permissions, data + at + 2, 2);
    if (tag == kAclMask)
      mask_writes = (permissions & kAclWrite) != 0;
  }
  for (ssize_t at = 4; at + 8 <= length; at += 8) {
    uint16_t tag = 0;
    uint16_t permissions = 0;
    uint32_t id = 0;
    std::memcpy(&tag, data + at, 2);
    std::memcpy(&permissions, data + at + 2, 2);
    std::memcpy(&id, data + at + 4, 4);
    if ((tag != kAclUser && tag != kAclGroup) || (permissions & kAclWrite) == 0 || !mask_writes)
      continue;
    char who[kMaxWho];
    if (tag == kAclUser)
      NameOfUser(id, who, sizeof who);
    else
      NameOfGroup(id, who, sizeof who);
    std::snprintf(writer, size, "%s, through an ACL entry", who);
    return true;
  }
  return false;
}

// Who besides root can write the entry st at path (or, for a directory,
// make and remove names in it), into writer; false when nobody: it is
// root's, and no group or other write bit or ACL entry lets anyone else.
bool WritableByOthers(const char* path, const struct stat& st, char* writer, std::size_t size) {
  // A symbolic link's own bits mean nothing; its owner may not change it,
  // but whoever owns what it points to may change that.
  if (st.st_uid != 0) {
    char who[kMaxWho];
    NameOfUser(st.st_uid, who, sizeof who);
    std::snprintf(writer, size, "%s, its owner", who);
    return true;
  }
  if (S_ISLNK(st.st_mode))
    return false;
  if ((st.st_mode & S_IWOTH) != 0) {
    std::snprintf(writer, size, "every user");
    return true;
  }
  // With an ACL the group bits are its mask: the entry that grants the
  // write names the user or group better.
  if (AclGrantsWrite(path, "system.posix_acl_access", writer, size))
    return true;
  if ((st.st_mode & S_IWGRP) != 0) {
    char who[kMaxWho];
    NameOfGroup(st.st_gid, who, sizeof who);
    std::snprintf(writer, size, "%s", who);
    return true;
  }
  return S_ISDIR(st.st_mode) && AclGrantsWrite(path, "system.posix_acl_default", writer, size);
}

// The first of the directory and the entries that someone besides root can
// write, into owner; false when there is none.
bool FindEntryOthersWrite(const std::string_view* entries, std::size_t count,
                          DirectoryOwner& owner) {
  struct stat st;
  if (g_system_calls.lstat(".", &st) == 0 &&
      WritableByOthers(".", st, owner.writer, sizeof owner.writer)) {
    std::snprintf(owner.entry, sizeof owner.entry, ".");
    return true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    HostName host;
    ResolveDosName(entries[i], host);
    if (!host.valid || !host.found)
      continue;
    if (!host.looked && g_system_calls.lstat(host.path, &st) != 0)
      continue;
    if (host.looked)
      st = host.st;
    bool writable = WritableByOthers(host.path, st, owner.writer, sizeof owner.writer);
    // A program started through a link runs what the link points to.
    struct stat target;
    if (!writable && S_ISLNK(st.st_mode) && g_system_calls.stat(host.path, &target) == 0)
      writable = WritableByOthers(host.path, target, owner.writer, sizeof owner.writer);
    if (writable) {
      std::snprintf(owner.entry, sizeof owner.entry, "%s", host.last());
      return true;
    }
  }
  return false;
}

// Groups, group, user: the groups while root may still set them, the user
// last, as su does. 0 or errno.
int TakeIdentity(const UserEntry& user, uid_t uid, gid_t gid) {
  const int grouped = user.found ? initgroups(user.name, gid) : setgroups(0, nullptr);
  if (grouped != 0)
    return errno;
  if (setresgid(gid, gid, gid) != 0)
    return errno;
  if (setresuid(uid, uid, uid) != 0)
    return errno;
  return 0;
}

// Whether the process is uid and gid in all three ids, and cannot become
// root again: no saved root id, no capability left to set ids with.
bool IdentityHolds(uid_t uid, gid_t gid) {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  gid_t real_group = 0;
  gid_t effective_group = 0;
  gid_t saved_group = 0;
  if (getresuid(&real, &effective, &saved) != 0 ||
      getresgid(&real_group, &effective_group, &saved_group) != 0)
    return false;
  if (real != uid || effective != uid || saved != uid || real_group != gid ||
      effective_group != gid || saved_group != gid)
    return false;
  // Either call succeeding would be root had back: the run must not go on.
  return setuid(0) != 0 && setgid(0) != 0;
}

// Removes one entry of the private home, deepest first; one that cannot go
// stops nothing else.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  (void)remove(path);
  return 0;
}

}  // namespace

bool PosixPlatform::IsKnownUser(const char* name) {
  return UserNamed(name).found;
}

void PosixPlatform::ActAsDirectoryOwner(std::string_view user, const std::string_view* entries,
                                        std::size_t entry_count, DirectoryOwner& owner) {
  owner = DirectoryOwner{};
  UserEntry target;
  if (!user.empty()) {
    char name[DirectoryOwner::kMaxName + 1];
    if (user.size() >= sizeof name) {
      owner.outcome = DirectoryOwner::Outcome::kUnknownUser;
      return;
    }
    std::memcpy(name, user.data(), user.size());
    name[user.size()] = '\0';
    target = UserNamed(name);
    owner.named = true;
    if (!target.found) {
      std::snprintf(owner.user, sizeof owner.user, "%s", name);
      owner.outcome = DirectoryOwner::Outcome::kUnknownUser;
      return;
    }
  }

  if (geteuid() != 0) {
    const UserEntry self = UserOfId(geteuid());
    owner.uid = geteuid();
    owner.gid = getegid();
    if (self.found)
      std::snprintf(owner.user, sizeof owner.user, "%s", self.name);
    else
      std::snprintf(owner.user, sizeof owner.user, "%u", static_cast<unsigned>(owner.uid));
    owner.outcome = DirectoryOwner::Outcome::kOwnUser;
    return;
  }

  struct stat directory;
  if (g_system_calls.lstat(".", &directory) != 0) {
    owner.error = DosErrorFromErrno(errno);
    owner.outcome = DirectoryOwner::Outcome::kNotSwitched;
    return;
  }
  uid_t uid = directory.st_uid;
  gid_t gid = directory.st_gid;
  if (target.found) {
    uid = target.uid;
    gid = target.gid;
  } else {
    target = UserOfId(uid);
    // A uid without a name has no groups of its own: the directory's group.
    if (target.found)
      gid = target.gid;
  }
  owner.uid = uid;
  owner.gid = gid;
  if (target.found)
    std::snprintf(owner.user, sizeof owner.user, "%s", target.name);
  else
    std::snprintf(owner.user, sizeof owner.user, "%u", static_cast<unsigned>(uid));

  if (uid == 0) {
    owner.outcome = FindEntryOthersWrite(entries, entry_count, owner)
                        ? DirectoryOwner::Outcome::kWritableByOthers
                        : DirectoryOwner::Outcome::kRootAlone;
    return;
  }

  if (const int err = TakeIdentity(target, uid, gid); err != 0) {
    owner.error = DosErrorFromErrno(err);
    owner.outcome = DirectoryOwner::Outcome::kNotSwitched;
    return;
  }
  if (!IdentityHolds(uid, gid)) {
    owner.error = kDosAccessDenied;
    owner.outcome = DirectoryOwner::Outcome::kNotSwitched;
    return;
  }
  acting_as_owner_ = true;
  if (!TakeOwnersEnvironment(owner.user, target.found ? target.home : "")) {
    owner.error = kDosNotEnoughMemory;
    owner.outcome = DirectoryOwner::Outcome::kNotSwitched;
    return;
  }
  owner.outcome = DirectoryOwner::Outcome::kSwitched;
}

bool PosixPlatform::TakeOwnersEnvironment(const char* user, const char* home) {
  // su's rule: the owner's home where it is a directory the owner can
  // enter; else one made for this run alone, as DOSBox and the runner keep
  // their settings below HOME.
  const char* home_used = home;
  struct stat st;
  if (home[0] == '\0' || stat(home, &st) != 0 || !S_ISDIR(st.st_mode) || access(home, X_OK) != 0) {
    const char* base = std::getenv("TMPDIR");
    for (const char* place : {base, "/tmp"}) {
      if (place == nullptr || place[0] == '\0')
        continue;
      std::snprintf(private_home_, sizeof private_home_, "%s/veltrask-home.XXXXXX", place);
      if (mkdtemp(private_home_) != nullptr)
        break;
      private_home_[0] = '\0';
    }
    if (private_home_[0] == '\0')
      return false;
    home_used = private_home_;
  }
  std::snprintf(owner_home_, sizeof owner_home_, "HOME=%s", home_used);
  std::snprintf(owner_user_, sizeof owner_user_, "USER=%s", user);
  std::snprintf(owner_logname_, sizeof owner_logname_, "LOGNAME=%s", user);

  std::size_t n = 0;
  if (environment_ != nullptr) {
    for (char* const* entry = environment_; *entry != nullptr; ++entry) {
      const char* text = *entry;
      if (std::strncmp(text, "HOME=", 5) == 0 || std::strncmp(text, "USER=", 5) == 0 ||
          std::strncmp(text, "LOGNAME=", 8) == 0)
        continue;
      if (n + 4 >= kEnvironmentCapacity)
        return false;
      owner_environment_[n++] = *entry;
    }
  }
  owner_environment_[n++] = owner_home_;
  owner_environment_[n++] = owner_user_;
  owner_environment_[n++] = owner_logname_;
  owner_environment_[n] = nullptr;
  environment_ = owner_environment_;
  return true;
}

void PosixPlatform::RemovePrivateHome() {
  if (private_home_[0] == '\0')
    return;
  // What the programs left there goes with it; a link in it is removed as
  // a link, and nothing is followed out of the directory.
  (void)nftw(private_home_, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  private_home_[0] = '\0';
}
