// SPDX-License-Identifier: MIT
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

DirectorySnapshot SnapshotDirectory(const std::string& path) {
  DirectorySnapshot snapshot;
  for (const auto& entry : fs::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    if (IsFuseBookkeeping(name))
      continue;
    const std::string full = entry.path().string();
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
      snapshot[name] = "vanished";
    } else if (S_ISREG(st.st_mode)) {
      snapshot[name] = "file " + std::to_string(st.st_mode & 07777) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " + ReadFileBytes(full);
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      snapshot[name] = "link to " + fs::read_symlink(entry.path(), ec).string();
    } else {
      snapshot[name] = S_ISDIR(st.st_mode) ? "directory" : "special";
    }
  }
  return snapshot;
}

std::string SnapshotChanges(const DirectorySnapshot& before, const DirectorySnapshot& after) {
  std::string changes;
  for (const auto& [name, state] : before) {
    const auto now = after.find(name);
    if (now == after.end())
      changes += name + " went\n";
    else if (now->second != state)
      changes += name + " changed\n";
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
