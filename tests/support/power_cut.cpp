// SPDX-License-Identifier: MIT
#include "support/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>

// Works out what a power cut could leave by putting its own functions into the platform's table of
// system calls. They pass each call on to the saved table; after a success, a changed directory
// adds a full snapshot of its entries to changes_, and a sync moves bytes or entries into the
// durable maps. Cut() picks one snapshot, empties the directory of regular files and builds it
// again from the durable bytes. The functions are static and reach the object through active_,
// which is why only one may exist at a time.
PowerCutDirectory* PowerCutDirectory::active_ = nullptr;

namespace {

// The regular files of dir by name, with what lstat says of them, and
// those of its subdirectories (not followed through a link) as
// "SUBDIRECTORY/NAME"; the keys of those subdirectories into subdirectories
// when asked.
std::vector<std::pair<std::string, struct stat>> RegularFiles(
    const std::string& dir, std::set<std::pair<dev_t, ino_t>>* subdirectories = nullptr,
    const std::string& prefix = "") {
  std::vector<std::pair<std::string, struct stat>> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr)
    throw std::runtime_error("cannot list " + dir);
  std::vector<std::string> below;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (name == "." || name == ".." || ::lstat((dir + "/" + name).c_str(), &st) != 0)
      continue;
    if (S_ISREG(st.st_mode)) {
      files.emplace_back(prefix + name, st);
    } else if (S_ISDIR(st.st_mode) && prefix.empty()) {
      below.push_back(name);
      if (subdirectories != nullptr)
        subdirectories->insert({st.st_dev, st.st_ino});
    }
  }
  closedir(d);
  for (const std::string& name : below) {
    for (auto& file : RegularFiles(dir + "/" + name, nullptr, name + "/"))
      files.push_back(std::move(file));
  }
  return files;
}

// The whole content of an open file, read through a descriptor of its own,
// so that the platform's position and mode do not matter.
std::string ContentOf(int fd) {
  // This reaches the open file and not its name, so it also works for a file renamed since it was
  // opened.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
  if (own < 0)
    throw std::runtime_error("cannot read back " + proc);
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(own, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(own);
  return bytes;
}

}  // namespace

PowerCutDirectory::PowerCutDirectory(std::string dir, Planted planted)
    : dir_(std::move(dir)), planted_(planted), inner_(g_system_calls) {
  if (active_ != nullptr)
    throw std::logic_error("one PowerCutDirectory at a time");
  struct stat st;
  if (::stat(dir_.c_str(), &st) != 0)
    throw std::runtime_error("no directory " + dir_);
  dir_key_ = {st.st_dev, st.st_ino};
  active_ = this;
  TakeAllAsDurable();
  g_system_calls.open = Open;
  g_system_calls.fsync = Fsync;
  g_system_calls.unlink = Unlink;
  g_system_calls.rename = Rename;
  g_system_calls.renameat2 = Renameat2;
  g_system_calls.link = Link;
  g_system_calls.linkat = Linkat;
  g_system_calls.unlinkat = Unlinkat;
}

PowerCutDirectory::~PowerCutDirectory() {
  active_ = nullptr;
}

void PowerCutDirectory::TakeAllAsDurable() {
  // next_id_ is not set back, so an identity number is not used twice.
  ids_.clear();
  durable_files_.clear();
  durable_entries_.clear();
  changes_.clear();
  deferred_.clear();
  for (const auto& [name, st] : RegularFiles(dir_)) {
    const int id = IdOf({st.st_dev, st.st_ino});
    durable_entries_[name] = id;
    // A second name of a file already read: the entry is recorded, the bytes are needed only once.
    if (durable_files_.count(id) != 0)
      continue;
    const int fd = ::open((dir_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw std::runtime_error("cannot read " + name);
    durable_files_[id] = {ContentOf(fd), st.st_mode & 07777};
    ::close(fd);
  }
}

int PowerCutDirectory::IdOf(const FileKey& key) {
  const auto [it, added] = ids_.try_emplace(key, next_id_);
  if (added)
    ++next_id_;
  return it->second;
}

PowerCutDirectory::Entries PowerCutDirectory::EntriesNow() {
  Entries entries;
  std::set<FileKey> named;
  subdirectories_.clear();
  for (const auto& [name, st] : RegularFiles(dir_, &subdirectories_)) {
    const FileKey key{st.st_dev, st.st_ino};
    entries[name] = IdOf(key);
    named.insert(key);
  }
  // A file that has lost its last name here is gone: a new file may get its
  // inode number and must not be taken for it.
  for (auto it = ids_.begin(); it != ids_.end();)
    it = named.count(it->first) != 0 ? std::next(it) : ids_.erase(it);
  return entries;
}

void PowerCutDirectory::EntriesChanged() {
  const Entries now = EntriesNow();
  // The comparison includes identities, so two names swapped by one call count as a change
  // although the set of names is the same.
  const Entries& last = changes_.empty() ? durable_entries_ : changes_.back();
  // A call elsewhere, or one that changed nothing here, is no state of its own.
  if (now != last)
    changes_.push_back(now);
}

void PowerCutDirectory::SyncFile(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    const FileKey key{st.st_dev, st.st_ino};
    if ((key == dir_key_ || subdirectories_.count(key) != 0) &&
        planted_ != Planted::kNoDirectorySync) {
      EntriesChanged();
      durable_entries_ = changes_.empty() ? durable_entries_ : changes_.back();
      changes_.clear();
    }
    return;
  }
  if (!S_ISREG(st.st_mode) || planted_ == Planted::kNoSyncOfAWrittenFile)
    return;
  const int id = IdOf({st.st_dev, st.st_ino});
  DurableFile file{ContentOf(fd), st.st_mode & 07777};
  if (planted_ == Planted::kFileSyncAtNextRename)
    deferred_.emplace_back(id, std::move(file));
  else
    durable_files_[id] = std::move(file);
}

int PowerCutDirectory::Open(const char* path, int flags, mode_t mode) {
  struct stat st;
  // This must be asked before the open, since afterwards the file exists either way.
  const bool creates = (flags & O_CREAT) != 0 && ::lstat(path, &st) != 0;
  const int fd = active_->inner_.open(path, flags, mode);
  if (fd >= 0 && creates)
    active_->EntriesChanged();
  return fd;
}

int PowerCutDirectory::Fsync(int fd) {
  // A sync that fails makes nothing durable.
  const int rc = active_->inner_.fsync(fd);
  if (rc == 0)
    active_->SyncFile(fd);
  return rc;
}

int PowerCutDirectory::Unlink(const char* path) {
  const int rc = active_->inner_.unlink(path);
  if (rc == 0)
    active_->EntriesChanged();
  return rc;
}

int PowerCutDirectory::Rename(const char* from, const char* to) {
  PowerCutDirectory& self = *active_;
  // Deferred syncs take effect before the rename is tried, and so even if it fails. They are
  // applied in the order made, so the last sync of a file wins.
  for (auto& [id, file] : self.deferred_)
    self.durable_files_[id] = std::move(file);
  self.deferred_.clear();
  const int rc = self.inner_.rename(from, to);
  if (rc == 0)
    self.EntriesChanged();
  return rc;
}

int PowerCutDirectory::Renameat2(int from_dir, const char* from, int to_dir, const char* to,
                                 unsigned flags) {
  PowerCutDirectory& self = *active_;
  // A move into a subdirectory (a generation's) is no rename of the
  // directory's own names.
  if (to_dir == AT_FDCWD) {
    for (auto& [id, file] : self.deferred_)
      self.durable_files_[id] = std::move(file);
    self.deferred_.clear();
  }
  const int rc = self.inner_.renameat2(from_dir, from, to_dir, to, flags);
  if (rc == 0)
    self.EntriesChanged();
  return rc;
}

int PowerCutDirectory::Linkat(int from_dir, const char* from, int to_dir, const char* to,
                              int flags) {
  const int rc = active_->inner_.linkat(from_dir, from, to_dir, to, flags);
  if (rc == 0)
    active_->EntriesChanged();
  return rc;
}

int PowerCutDirectory::Unlinkat(int dir, const char* path, int flags) {
  const int rc = active_->inner_.unlinkat(dir, path, flags);
  if (rc == 0)
    active_->EntriesChanged();
  return rc;
}

int PowerCutDirectory::Link(const char* from, const char* to) {
  const int rc = active_->inner_.link(from, to);
  if (rc == 0)
    active_->EntriesChanged();
  return rc;
}

void PowerCutDirectory::Cut(int k) {
  if (k < 0 || k >= States())
    throw std::logic_error("no such state for a cut");
  const Entries entries = k == 0 ? durable_entries_ : changes_[static_cast<std::size_t>(k - 1)];
  for (const auto& file : RegularFiles(dir_)) {
    if (::unlink((dir_ + "/" + file.first).c_str()) != 0)
      throw std::runtime_error("cannot remove " + file.first);
  }
  // The names of one file become one file again.
  std::map<int, std::string> made;
  for (const auto& [name, id] : entries) {
    const std::string path = dir_ + "/" + name;
    // A file of a subdirectory: the subdirectory is there again, as the
    // entry that names it was made before anything in it.
    if (const std::size_t slash = name.find('/'); slash != std::string::npos)
      ::mkdir((dir_ + "/" + name.substr(0, slash)).c_str(), 0755);
    const auto first = made.find(id);
    if (first != made.end()) {
      if (::link(first->second.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot link " + name);
      continue;
    }
    const auto durable = durable_files_.find(id);
    const DurableFile file = durable != durable_files_.end() ? durable->second : DurableFile{};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      throw std::runtime_error("cannot make " + name);
    std::size_t written = 0;
    while (written < file.bytes.size()) {
      const ssize_t n = ::write(fd, file.bytes.data() + written, file.bytes.size() - written);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + name);
      }
      written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, file.mode);
    ::close(fd);
    made[id] = path;
  }
  // From here on, what is there is durable; the files made anew have inodes
  // of their own.
  TakeAllAsDurable();
}
