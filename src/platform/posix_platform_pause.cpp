// SPDX-License-Identifier: MIT
// PosixPlatform's pause and clock: the wait of a run for a directory or a
// list in use, a second at a time, with a key at the screen to end it.
#include <time.h>

#include "platform/posix_platform.h"

int64_t PosixPlatform::ReadClock() {
  if (clock_ != nullptr)
    return clock_();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool PosixPlatform::PauseForKey(uint32_t milliseconds) {
  // A second or so at a time: the console is asked for the whole of it, and
  // a signal's wake-up ends it early for the look at the signal.
  constexpr uint32_t kMostMilliseconds = 60'000;
  const int asked =
      static_cast<int>(milliseconds < kMostMilliseconds ? milliseconds : kMostMilliseconds);
  bool pressed = false;
  CheckConsole(PlatformOp::kPauseForKey, console_.PauseForKey(asked, pressed));
  return pressed;
}
