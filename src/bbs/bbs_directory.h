// LocateBbsDirectory: enters the directory that PROBOARD names.
#ifndef VELTRASK_BBS_BBS_DIRECTORY_H_
#define VELTRASK_BBS_BBS_DIRECTORY_H_

#include <cstdint>

#include "base/run_state.h"
#include "platform/platform.h"

// How the step ended, for the exit status of a run with nobody at the screen.
enum class BbsDirectoryResult : uint8_t {
  kEntered,     // the BBS directory is current
  kMissing,     // PROBOARD missing or empty: the instruction screen
  kNotEntered,  // the directory could not be entered: the wrong-path screen
};

// On success the BBS directory is current and state is untouched. Otherwise
// it shows the instruction or the wrong-path screen, reports it as one line on
// the error stream, sets the failure flag (no message) and waits for the
// operator.
BbsDirectoryResult LocateBbsDirectory(Platform& platform, RunState& state);

#endif  // VELTRASK_BBS_BBS_DIRECTORY_H_
