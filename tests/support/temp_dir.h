// SPDX-License-Identifier: MIT
// TempDir: a fresh directory for one test, removed with everything in it.
#ifndef VELTRASK_TESTS_SUPPORT_TEMP_DIR_H_
#define VELTRASK_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TempDir {
 public:
  enum class Where : uint8_t {
    kOnDisk,    // under $TMPDIR or /tmp
    kInMemory,  // under /dev/shm where it can be had (fsync costs nothing
                // there), else on disk: for tests that run thousands of
                // passes and are about their results, not the disk
  };

  explicit TempDir(Where where = Where::kOnDisk);
  ~TempDir();  // makes everything below writable again, then removes it
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a directory the process's current one for a scope, and goes back.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& path);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  int previous_;
};

// Whole-file helpers for fixtures and checks.
std::string ReadFileBytes(const std::string& path);  // empty when missing
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The file's lines without their line ends; none when it is missing.
std::vector<std::string> ReadFileLines(const std::string& path);
bool PathExists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::string ListDirectory(const std::string& path);
// What a directory holds, entry by entry, as a run that promises to touch
// nothing must leave it; not followed into subdirectories. Three depths:
enum class SnapshotDepth : uint8_t {
  // What a run that touches nothing keeps: for every entry its kind, mode
  // and modification time; for a file its exact bytes besides, for a
  // symbolic link where it points.
  kContents,
  // What two runs, each in a directory of its own, must leave alike: the
  // same without the modification times.
  kAlike,
  // What a run that promises to change nothing at all keeps: under "." the
  // directory itself, and under each name the entry's inode, kind, size,
  // permission bits, owner, number of names, and access, modification and
  // change times to the nanosecond; for a file its bytes, for a symbolic
  // link where it points. Taken without touching an access time
  // (O_NOATIME, which the owner and root may use), so that taking it
  // changes nothing it shows.
  kInFull,
};
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot SnapshotDirectory(const std::string& path,
                                    SnapshotDepth depth = SnapshotDepth::kContents);
// Empty when both are the same; else one line per entry that appeared, went
// or changed, by name, so that a failure says which file it was.
std::string SnapshotChanges(const DirectorySnapshot& before, const DirectorySnapshot& after);

// The path with every symbolic link resolved, as `pwd -P` gives it; empty
// when it cannot be resolved, so that a comparison with it fails.
std::string RealPath(const std::string& path);
// The process's current directory (physical, as getcwd gives it).
std::string CurrentDirectory();

#endif  // VELTRASK_TESTS_SUPPORT_TEMP_DIR_H_
