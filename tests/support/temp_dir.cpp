// SPDX-License-Identifier: MIT
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir(Where where) {
  const char* base = std::getenv("TMPDIR");
  std::string root = base && *base ? base : "/tmp";
  if (where == Where::kInMemory && access("/dev/shm", W_OK | X_OK) == 0)
    root = "/dev/shm";
  std::string pattern = root + "/veltrask-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests leave read-only files and directories behind on purpose.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& path)
    : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (chdir(path.c_str()) != 0)
    throw std::runtime_error("chdir failed: " + path);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  if (previous_ >= 0) {
    if (fchdir(previous_) != 0)
      std::abort();
    close(previous_);
  }
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ReadFileLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadFileBytes(path);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// The FUSE library keeps a file that was removed or replaced while the
// kernel had not yet let go of it under a hidden name of its own, and
// removes it itself once the kernel does: the driver's bookkeeping, for a
// moment after a close, not an entry of the program's.
bool IsFuseBookkeeping(const std::string& name) {
  return name.rfind(".fuse_hidden", 0) == 0;
}

}  // namespace

std::string ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    if (!IsFuseBookkeeping(entry.path().filename().string()))
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::ostringstream out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out << (i ? " " : "") << names[i];
  return out.str();
}

namespace {

std::string TimeText(const struct timespec& t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// The bytes of the regular file name in dir, read without following a link
// and, in full, without touching its access time; nullopt when it cannot be
// opened so.
std::optional<std::string> FileBytes(int dir, const char* name, SnapshotDepth depth) {
  const int noatime = depth == SnapshotDepth::kInFull ? O_NOATIME : 0;
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | noatime);
  if (fd < 0)
    return std::nullopt;
  std::string bytes;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// An entry's stat as words at depth, with its bytes or target.
std::string EntryWords(int dir, const char* name, const struct stat& st, SnapshotDepth depth) {
  std::string text;
  if (depth == SnapshotDepth::kInFull) {
    text = "inode " + std::to_string(st.st_ino) + " mode " + std::to_string(st.st_mode) +
           " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " names " +
           std::to_string(st.st_nlink) + " size " + std::to_string(st.st_size) + " accessed " +
           TimeText(st.st_atim) + " modified " + TimeText(st.st_mtim) + " changed " +
           TimeText(st.st_ctim);
  } else {
    text = S_ISREG(st.st_mode)   ? "file"
           : S_ISLNK(st.st_mode) ? "link"
           : S_ISDIR(st.st_mode) ? "directory"
                                 : "special";
    text += " mode " + std::to_string(st.st_mode);
    if (depth == SnapshotDepth::kContents)
      text += " modified " + TimeText(st.st_mtim);
  }
  if (S_ISREG(st.st_mode)) {
    const std::optional<std::string> bytes = FileBytes(dir, name, depth);
    text += bytes ? " bytes " + *bytes : " unreadable";
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlinkat(dir, name, target, sizeof target);
    text += " to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return text;
}

// The words of an entry. A link's own access time moves on when it is read,
// which no O_NOATIME prevents: in full it is read first, and looked at
// after, so that taking the snapshot again shows it as it stands.
std::string EntryWords(int dir, const char* name, SnapshotDepth depth) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return "vanished";
  if (depth == SnapshotDepth::kInFull && S_ISLNK(st.st_mode)) {
    char target[4096];
    if (readlinkat(dir, name, target, sizeof target) < 0 ||
        fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return "vanished";
  }
  return EntryWords(dir, name, st, depth);
}

}  // namespace

DirectorySnapshot SnapshotDirectory(const std::string& path, SnapshotDepth depth) {
  DirectorySnapshot snapshot;
  const int noatime = depth == SnapshotDepth::kInFull ? O_NOATIME : 0;
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noatime);
  const int listing = dir >= 0 ? dup(dir) : -1;
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    // A snapshot that cannot be taken would compare equal with another.
    ADD_FAILURE() << "cannot read the directory " << path << ": " << std::strerror(errno);
    if (listing >= 0)
      close(listing);
    if (dir >= 0)
      close(dir);
    return snapshot;
  }
  struct stat st;
  if (depth == SnapshotDepth::kInFull && fstat(dir, &st) == 0)
    snapshot["."] = EntryWords(dir, ".", st, depth);
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || IsFuseBookkeeping(name))
      continue;
    snapshot[name] = EntryWords(dir, entry->d_name, depth);
  }
  closedir(entries);
  close(dir);
  return snapshot;
}

namespace {

// For a change, what an entry's words were and became, up to its bytes
// (which may be long and not text): ": <before> -> <after>".
std::string ChangeShown(const std::string& before, const std::string& after) {
  const auto head = [](const std::string& state) { return state.substr(0, state.find(" bytes ")); };
  if (head(before) == head(after))
    return ": its bytes";
  return ": " + head(before) + " -> " + head(after);
}

}  // namespace

std::string SnapshotChanges(const DirectorySnapshot& before, const DirectorySnapshot& after) {
  std::string changes;
  for (const auto& [name, state] : before) {
    const auto now = after.find(name);
    if (now == after.end())
      changes += name + " went\n";
    else if (now->second != state)
      changes += name + " changed" + ChangeShown(state, now->second) + "\n";
  }
  for (const auto& [name, state] : after) {
    if (before.find(name) == before.end())
      changes += name + " appeared\n";
  }
  return changes;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}
