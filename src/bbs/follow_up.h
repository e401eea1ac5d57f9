// SPDX-License-Identifier: MIT
// The BBS's own follow-up programs, run at the end of a complete run.
#ifndef VELTRASK_BBS_FOLLOW_UP_H_
#define VELTRASK_BBS_FOLLOW_UP_H_

#include "platform/platform.h"

// Each announcement, start-error line and the success line is also a line of
// the report's output stream; after a start error, and for a program
// stopped at the time limit, a line in plain words on its error stream says
// why. Both give true when the program was started and ended by itself
// (whatever its own exit status), false when it could not be started or was
// stopped at the time limit.

// Announces and runs PROCFG.EXE, then shows the success screen.
bool RunConfigProgram(Platform& platform);
// Announces and runs PBUTIL.EXE with the argument FI.
bool RunUtilityProgram(Platform& platform);

#endif  // VELTRASK_BBS_FOLLOW_UP_H_
