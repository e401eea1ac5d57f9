// SPDX-License-Identifier: MIT
// The built program on a pseudo-terminal, as an operator meets it: a BBS
// directory and a start directory of its own in a temporary directory, its
// own environment, stand-ins for the BBS's programs that record how they were
// started, and helpers to read the files back. The screens are compared with
// pictures (support/screen_picture.h) as the terminal shows them.
#ifndef VELTRASK_TESTS_E2E_E2E_SESSION_H_
#define VELTRASK_TESTS_E2E_E2E_SESSION_H_

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "support/program_screens.h"
#include "support/pty_terminal.h"
#include "support/run_to_end.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

namespace e2e {

// Until done() holds, asking every every_ms for at most timeout_ms; whether
// it came to hold. The one wait of these tests for what another process
// does in its own time: a file it writes, a screen it shows, its end.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 30000,
                      int every_ms = 20) {
  for (int waited = 0; waited < timeout_ms; waited += every_ms) {
    if (done())
      return true;
    const struct timespec pause = {every_ms / 1000, (every_ms % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
  }
  return done();
}

// The two list layouts: record size, name field, number fields.
inline const AreaKind kMessageList{
    .ListFile = "MSGAREAS.PB",
    .BackupFile = "MSGAREAS.OLD",
    .WorkFile = "MSGAREAS.TMP",
    .RecordSize = 300,
    .NameOffset = 2,
    .NameLength = 31,
    .HasAreaNumbers = true,
    .progress_box = ProgressBox::kMessageAreas,
    .messages = {},
    .InUseMessage = {},
};
inline const AreaKind kFileList{
    .ListFile = "FILECFG.PRO",
    .BackupFile = "FILECFG.OLD",
    .WorkFile = "FILECFG.TMP",
    .RecordSize = 266,
    .NameOffset = 0,
    .NameLength = 80,
    .HasAreaNumbers = false,
    .progress_box = ProgressBox::kFileAreas,
    .messages = {},
    .InUseMessage = {},
};

// The terminal is back in its normal, line-by-line mode with echo.
inline void ExpectNormalModes(const PtyTerminal& terminal) {
  struct termios modes;
  ASSERT_TRUE(terminal.Modes(modes));
  EXPECT_NE(modes.c_lflag & ECHO, 0u) << "ECHO is off";
  EXPECT_NE(modes.c_lflag & ICANON, 0u) << "ICANON is off";
  EXPECT_NE(modes.c_lflag & ISIG, 0u) << "ISIG is off";
}

// A root for one test: the BBS directory "bbs", the directory the program is
// started from "start", and the log of the stand-in programs beside them.
class Sandbox {
 public:
  Sandbox() {
    mkdir(bbs_.c_str(), 0755);
    mkdir(start_.c_str(), 0755);
  }

  const std::string& bbs() const { return bbs_; }
  const std::string& start() const { return start_; }
  const std::string& log() const { return log_; }
  std::string root(const std::string& name) const { return root_ / name; }
  std::string BbsPath(const std::string& name) const { return bbs_ + "/" + name; }
  std::string Bbs(const std::string& name) const { return ReadFileBytes(BbsPath(name)); }

  // Lists from the demo generator: names in no order, empty areas, names
  // twice.
  void WriteDemoLists(int message_areas, int file_areas) const {
    ASSERT_EQ(RunToEnd({VELTRASK_DEMO_BBS, bbs_, std::to_string(message_areas),
                        std::to_string(file_areas)}),
              0);
  }

  // PROCFG.EXE and PBUTIL.EXE that log their arguments and directory, then
  // wait for a line without writing anything to the terminal.
  void WriteRecordingStubs() const {
    for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"}) {
      const std::string script = std::string("#!/bin/sh\n") +
                                 "printf '%s argc=%d args=[%s] pwd=%s\\n' " + name +
                                 " \"$#\" \"$*\" \"$(pwd -P)\" >> '" + log_ + "'\n" + "read x\n";
      WriteFileBytes(BbsPath(name), script);
      ASSERT_EQ(chmod(BbsPath(name).c_str(), 0755), 0);
    }
  }

  // The environment entries the program gets; no PROBOARD entry when
  // proboard is empty.
  static std::vector<std::string> EnvironmentEntries(std::optional<std::string> proboard) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    if (proboard)
      env.push_back("PROBOARD=" + *proboard);
    return env;
  }

  // Starts the program on terminal from the start directory.
  void Start(PtyTerminal& terminal, std::optional<std::string> proboard) const {
    ASSERT_TRUE(
        terminal.StartProgram(VELTRASK_BINARY, {"veltrask"}, EnvironmentEntries(proboard), start_));
  }

 private:
  TempDir root_;
  std::string bbs_ = root_ / "bbs";
  std::string start_ = root_ / "start";
  std::string log_ = root_ / "follow-up.log";
};

}  // namespace e2e

#endif  // VELTRASK_TESTS_E2E_E2E_SESSION_H_
