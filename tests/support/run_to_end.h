// SPDX-License-Identifier: MIT
// RunToEnd: a program run to its end with this process's environment, for
// the helpers that tests and tools start (the demo BBS generator).
#ifndef VELTRASK_TESTS_SUPPORT_RUN_TO_END_H_
#define VELTRASK_TESTS_SUPPORT_RUN_TO_END_H_

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

// Runs argv[0] with argv to its end; its exit status, or -1 when it could
// not run or did not exit.
inline int RunToEnd(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

#endif  // VELTRASK_TESTS_SUPPORT_RUN_TO_END_H_
