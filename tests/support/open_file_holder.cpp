// SPDX-License-Identifier: MIT
#include "support/open_file_holder.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// In the holder: takes the file as how says; false when it cannot.
bool Take(const std::string& path, OpenHold how) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0)
    return false;
  if (how == OpenHold::kDescriptor)
    return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size == 0)
    return false;
  void* mapped = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd, 0);
  close(fd);
  return mapped != MAP_FAILED;
}

// Whether the process pid has ended (gone, or a zombie, which holds no file).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z';
}

}  // namespace

std::string OpenElsewhereLine(const std::string& file, const std::string& dir, pid_t pid,
                              const std::string& tail, const std::string& program) {
  return file + " in " + dir + " is open in " + program + " (pid " + std::to_string(pid) +
         "): " + tail;
}

const char* OpenHoldName(OpenHold how) {
  return how == OpenHold::kDescriptor ? "descriptor" : "mapping";
}

OpenFileHolder::OpenFileHolder(const std::string& path, OpenHold how, uid_t as_user, gid_t as_group,
                               const char* name) {
  int ready[2];
  if (pipe(ready) != 0)
    return;
  const pid_t middle = fork();
  if (middle == 0) {
    // The middle process starts the holder and ends at once, so that the
    // holder's parent is no longer the test process.
    close(ready[0]);
    const pid_t holder = fork();
    if (holder == 0) {
      prctl(PR_SET_NAME, name);
      bool taken = true;
      if (as_user != 0) {
        taken = setgroups(0, nullptr) == 0 && setresgid(as_group, as_group, as_group) == 0 &&
                setresuid(as_user, as_user, as_user) == 0;
        // A process that changed its user is not dumpable, and then not
        // even its own user may look at its files; a program that user
        // started would be.
        taken = taken && prctl(PR_SET_DUMPABLE, 1) == 0;
      }
      taken = taken && Take(path, how);
      const char answer = taken ? 'y' : 'n';
      const pid_t self = getpid();
      char message[1 + sizeof self];
      message[0] = answer;
      std::memcpy(message + 1, &self, sizeof self);
      if (write(ready[1], message, sizeof message) != sizeof message || !taken)
        _exit(1);
      close(ready[1]);
      for (;;)
        pause();
    }
    _exit(holder > 0 ? 0 : 1);
  }
  close(ready[1]);
  if (middle > 0) {
    int status = 0;
    waitpid(middle, &status, 0);
    char message[1 + sizeof(pid_t)] = {};
    if (read(ready[0], message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
      std::memcpy(&pid_, message + 1, sizeof pid_);
      holding_ = message[0] == 'y';
    }
  }
  close(ready[0]);
}

void OpenFileHolder::Kill() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGKILL);
  for (int i = 0; i < 500 && !Ended(pid_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_ = -1;
  holding_ = false;
}
