#include "run/run_sequence.h"

void RunSequence(Platform& platform) { platform.ExitProgram(0); }
