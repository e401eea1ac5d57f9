// SPDX-License-Identifier: MIT
// OpenFileHolder: another program on the machine that has a file open or
// mapped and takes no lock on it, as a DOS program under an emulator that
// turns DOS file sharing into nothing on the host file does, until it is
// killed. It is no child of the test process: to the program under test it
// is another program, not one of its own children.
#ifndef VELTRASK_TESTS_SUPPORT_OPEN_FILE_HOLDER_H_
#define VELTRASK_TESTS_SUPPORT_OPEN_FILE_HOLDER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

enum class OpenHold : uint8_t {
  kDescriptor,  // open for reading and writing, the descriptor kept
  kMapping,     // mapped shared, the descriptor closed: no descriptor at all
};

const char* OpenHoldName(OpenHold how);

class OpenFileHolder {
 public:
  // The process's name, as the system shows it, unless another is given.
  static constexpr const char* kProgram = "vt-holder";

  // Starts a process named name that holds path as how says; as_user, when
  // not 0 (and this process is root), the user and group it runs as, a
  // process of that user that the user may look at.
  OpenFileHolder(const std::string& path, OpenHold how, uid_t as_user = 0, gid_t as_group = 0,
                 const char* name = kProgram);
  ~OpenFileHolder() { Kill(); }
  OpenFileHolder(const OpenFileHolder&) = delete;
  OpenFileHolder& operator=(const OpenFileHolder&) = delete;

  // True while the process holds the file.
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  // Ends it (SIGKILL) and waits until it has let go of the file.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// The line of the report that names a holder of file in the BBS directory
// dir, and what the run does about it (tail): "MSGAREAS.PB in DIR is open in
// vt-holder (pid 4242): run again when it is done".
std::string OpenElsewhereLine(const std::string& file, const std::string& dir, pid_t pid,
                              const std::string& tail,
                              const std::string& program = OpenFileHolder::kProgram);

#endif  // VELTRASK_TESTS_SUPPORT_OPEN_FILE_HOLDER_H_
