// The BBS's own follow-up programs, run at the end of a complete run.
#ifndef VELTRASK_BBS_FOLLOW_UP_H_
#define VELTRASK_BBS_FOLLOW_UP_H_

#include "platform/platform.h"

// Announces and runs PROCFG.EXE, then shows the success screen.
void RunConfigProgram(Platform& platform);
// Announces and runs PBUTIL.EXE with the argument FI.
void RunUtilityProgram(Platform& platform);

#endif  // VELTRASK_BBS_FOLLOW_UP_H_
