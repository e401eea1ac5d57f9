// The BBS's own follow-up programs, run at the end of a complete run.
#ifndef VELTRASK_BBS_FOLLOW_UP_H_
#define VELTRASK_BBS_FOLLOW_UP_H_

#include "platform/platform.h"

// Each announcement, start-error line and the success line is also a line of
// the report's output stream. Both give true when the program was started
// (whatever its own exit status), false when it could not be.

// Announces and runs PROCFG.EXE, then shows the success screen.
bool RunConfigProgram(Platform& platform);
// Announces and runs PBUTIL.EXE with the argument FI.
bool RunUtilityProgram(Platform& platform);

#endif  // VELTRASK_BBS_FOLLOW_UP_H_
