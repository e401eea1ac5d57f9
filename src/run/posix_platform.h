// PosixPlatform: the DOS services of the program on POSIX files, directories,
// environment and processes, over a Console.
//
// The map of what DOS behaviour means here is at the top of
// posix_platform.cpp.
#ifndef VELTRASK_RUN_POSIX_PLATFORM_H_
#define VELTRASK_RUN_POSIX_PLATFORM_H_

#include "run/console.h"
#include "run/platform.h"

class PosixPlatform : public Platform {
 public:
  // environment: the NULL-terminated "NAME=value" entries that
  // GetEnvironmentValue searches and child programs receive, as environ.
  PosixPlatform(Console& console, char* const* environment);
  ~PosixPlatform() override;  // closes what is still open, without syncing

  Console& console() { return console_; }

  // (the overrides of Platform; implementation in posix_platform.cpp)

 private:
  Console& console_;
  char* const* environment_;
};

#endif  // VELTRASK_RUN_POSIX_PLATFORM_H_
