// SPDX-License-Identifier: MIT
// HoldingProcess: another process that takes something (a lock on a file or
// a directory) and keeps it until it is killed, as another program that
// shares the BBS directory would.
#ifndef VELTRASK_TESTS_SUPPORT_HOLDING_PROCESS_H_
#define VELTRASK_TESTS_SUPPORT_HOLDING_PROCESS_H_

#include <sys/types.h>

#include <functional>

class HoldingProcess {
 public:
  // Forks; the child runs take and, when it gives true, waits until killed.
  // What take takes must outlive it (an open descriptor, a static object).
  explicit HoldingProcess(const std::function<bool()>& take);
  ~HoldingProcess() { Kill(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  // True while the child holds what take took.
  bool holding() const { return holding_; }
  // Ends the child as abruptly as a process can end (SIGKILL); what it held
  // goes with it.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

#endif  // VELTRASK_TESTS_SUPPORT_HOLDING_PROCESS_H_
