// SPDX-License-Identifier: MIT
// The run lock file's text as a run writes it, made up for the tests that
// plant one: this host's name and boot, or another's.
#ifndef VELTRASK_TESTS_SUPPORT_RUN_LOCK_TEXT_H_
#define VELTRASK_TESTS_SUPPORT_RUN_LOCK_TEXT_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

inline std::string ThisHost() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// The boot id, without its line end.
inline std::string ThisBoot() {
  std::string boot = ReadFileBytes("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && boot.back() == '\n')
    boot.pop_back();
  return boot;
}

// A process of this host that has ended: its pid is free.
inline pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// host, pid, boot, start (seconds since 1970) and the process's start in
// clock ticks after the boot, in the run's lines.
inline std::string LockText(const std::string& host, uint64_t pid, const std::string& boot,
                            int64_t started, uint64_t ticks) {
  return "VELTRASK run lock\r\nhost=" + host + "\r\npid=" + std::to_string(pid) +
         "\r\nboot=" + boot + "\r\nstarted=" + std::to_string(started) +
         " (a time)\r\nticks=" + std::to_string(ticks) + "\r\nend\r\n";
}

#endif  // VELTRASK_TESTS_SUPPORT_RUN_LOCK_TEXT_H_
