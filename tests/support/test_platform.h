// SPDX-License-Identifier: MIT
// TestPlatform: the real PosixPlatform over an in-memory screen (or any other
// console), whose ends (ExitProgram, EndImmediately) throw ProgramEnded
// instead of ending the test process, so a test can run a whole step or run
// and then look at the exit status, the report, the screen and the files.
#ifndef VELTRASK_TESTS_SUPPORT_TEST_PLATFORM_H_
#define VELTRASK_TESTS_SUPPORT_TEST_PLATFORM_H_

#include <string>

#include "platform/posix_platform.h"
#include "support/screen_console.h"

extern char** environ;

// Thrown where the program would end.
struct ProgramEnded {
  int status = 0;
  std::string report;  // the immediate end's one-line report; empty for ExitProgram
};

class TestPlatform : public PosixPlatform {
 public:
  explicit TestPlatform(Console& console, char* const* environment = environ)
      : PosixPlatform(console, environment) {}

 protected:
  // The ends let go of the run lock file as the real ones do.
  void EndProcess(uint8_t status) override {
    ReleaseRunLockFile();
    throw ProgramEnded{status, {}};
  }

  void EndAfterFailure(PlatformOp op, DosError code) override {
    ReleaseRunLockFile();
    char report[160];
    const std::size_t n = FormatImmediateEndReport(op, code, report, sizeof report);
    throw ProgramEnded{code.code() & 0xFF, std::string(report, n)};
  }
};

#endif  // VELTRASK_TESTS_SUPPORT_TEST_PLATFORM_H_
