// SPDX-License-Identifier: MIT
#include "support/holding_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child that takes something and answers with one byte over a pipe, so the constructor
// returns only once the outcome is known; Kill() ends the child and reaps it.
HoldingProcess::HoldingProcess(const std::function<bool()>& take) {
  int ready[2];
  if (pipe(ready) != 0)
    return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    const char answer = take() ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1 || answer != 'y')
      _exit(1);
    for (;;)
      pause();
  }
  // The parent's write end must be closed before the read: if the child dies without answering,
  // the read then meets the end of the pipe instead of waiting forever.
  close(ready[1]);
  char answer = 'n';
  holding_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

void HoldingProcess::Kill() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  holding_ = false;
}
