#include "support/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

PowerCutDirectory* PowerCutDirectory::active_ = nullptr;

namespace {

// The regular files of dir by name, with what lstat says of them.
std::vector<std::pair<std::string, struct stat>> RegularFiles(const std::string& dir) {
  std::vector<std::pair<std::string, struct stat>> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr)
    throw std::runtime_error("cannot list " + dir);
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (name != "." && name != ".." && ::lstat((dir + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      files.emplace_back(name, st);
    }
  }
  closedir(d);
  return files;
}

// The whole content of an open file, read through a descriptor of its own,
// so that the platform's position and mode do not matter.
std::string ContentOf(int fd) {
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
  g_system_calls.fsync = Fsync;
  g_system_calls.unlink = Unlink;
  g_system_calls.rename = Rename;
}

PowerCutDirectory::~PowerCutDirectory() {
  active_ = nullptr;
}

void PowerCutDirectory::TakeAllAsDurable() {
  ids_.clear();
  durable_files_.clear();
  durable_entries_.clear();
  for (const auto& [name, st] : RegularFiles(dir_)) {
    const int id = IdOf({st.st_dev, st.st_ino});
    durable_entries_[name] = id;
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

void PowerCutDirectory::Forget(const FileKey& key) {
  ids_.erase(key);
}

bool PowerCutDirectory::IsLastName(const char* path, FileKey& key) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

void PowerCutDirectory::SyncFile(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    if (FileKey{st.st_dev, st.st_ino} == dir_key_ &&
        planted_ != Planted::kDirectorySyncBeforeRename) {
      SyncEntries();
    }
    return;
  }
  if (S_ISREG(st.st_mode) && planted_ != Planted::kNoSyncOfAWrittenFile)
    durable_files_[IdOf({st.st_dev, st.st_ino})] = {ContentOf(fd), st.st_mode & 07777};
}

void PowerCutDirectory::SyncEntries() {
  durable_entries_.clear();
  for (const auto& [name, st] : RegularFiles(dir_))
    durable_entries_[name] = IdOf({st.st_dev, st.st_ino});
}

int PowerCutDirectory::Fsync(int fd) {
  const int rc = active_->inner_.fsync(fd);
  if (rc == 0)
    active_->SyncFile(fd);
  return rc;
}

int PowerCutDirectory::Unlink(const char* path) {
  FileKey key;
  const bool last = active_->IsLastName(path, key);
  const int rc = active_->inner_.unlink(path);
  if (rc == 0 && last)
    active_->Forget(key);
  return rc;
}

int PowerCutDirectory::Rename(const char* from, const char* to) {
  if (active_->planted_ == Planted::kDirectorySyncBeforeRename)
    active_->SyncEntries();
  FileKey replaced;
  const bool last = active_->IsLastName(to, replaced);
  struct stat from_st;
  const bool same =
      ::lstat(from, &from_st) == 0 && FileKey{from_st.st_dev, from_st.st_ino} == replaced;
  const int rc = active_->inner_.rename(from, to);
  if (rc == 0 && last && !same)
    active_->Forget(replaced);
  return rc;
}

void PowerCutDirectory::Cut() {
  for (const auto& file : RegularFiles(dir_)) {
    if (::unlink((dir_ + "/" + file.first).c_str()) != 0)
      throw std::runtime_error("cannot remove " + file.first);
  }
  // The names of one file become one file again.
  std::map<int, std::string> made;
  for (const auto& [name, id] : durable_entries_) {
    const std::string path = dir_ + "/" + name;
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
