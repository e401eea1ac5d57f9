// SPDX-License-Identifier: MIT
// PosixPlatform's pause and clock: the wait of a run for a directory or a
// list in use, a second at a time, with a key at the screen to end it.
#include "platform/posix_platform.h"
#include "platform/posix_program_plan.h"

int64_t PosixPlatform::ReadClock() {
  return clock_ != nullptr ? clock_() : MonotonicMs();
}

bool PosixPlatform::PauseForKey(uint32_t milliseconds) {
  // At most a minute at a time: the console is asked for the whole of it,
  // and a signal's wake-up ends it early for the look at the signal.
  constexpr uint32_t kMostMilliseconds = 60'000;
  const int asked =
      static_cast<int>(milliseconds < kMostMilliseconds ? milliseconds : kMostMilliseconds);
  bool pressed = false;
  CheckConsole(PlatformOp::kPauseForKey, console_.PauseForKey(asked, pressed));
  return pressed;
}
