// Placeholder until the follow-up runs are built.
#include "bbs/follow_up.h"

void RunConfigProgram(Platform&) {}
void RunUtilityProgram(Platform&) {}
