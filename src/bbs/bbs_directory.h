// LocateBbsDirectory: enters the directory that PROBOARD names.
#ifndef VELTRASK_BBS_BBS_DIRECTORY_H_
#define VELTRASK_BBS_BBS_DIRECTORY_H_

#include "base/run_state.h"
#include "platform/platform.h"

// On success the BBS directory is current and state is untouched. Otherwise
// it shows the instruction or the wrong-path screen, sets the failure flag
// (no message) and waits for the operator.
void LocateBbsDirectory(Platform& platform, RunState& state);

#endif  // VELTRASK_BBS_BBS_DIRECTORY_H_
