// LockHolder: another process that holds a directory as a run holds the BBS
// directory, through the platform's own LockDirectory, until it is killed.
#ifndef VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_
#define VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_

#include <sys/types.h>

#include <string>

class LockHolder {
 public:
  // Returns once the process has the lock of dir, or could not take it.
  explicit LockHolder(const std::string& dir);
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool holding() const { return holding_; }

  // Ends the process as abruptly as a process can end.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

#endif  // VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_
