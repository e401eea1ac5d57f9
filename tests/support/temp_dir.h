// TempDir: a fresh directory for one test, removed with everything in it.
#ifndef VELTRASK_TESTS_SUPPORT_TEMP_DIR_H_
#define VELTRASK_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

class TempDir {
 public:
  TempDir();   // under $TMPDIR or /tmp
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
bool PathExists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::string ListDirectory(const std::string& path);

#endif  // VELTRASK_TESTS_SUPPORT_TEMP_DIR_H_
