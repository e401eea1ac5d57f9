// The run: one fixed sequence of steps from start to exit.
#ifndef VELTRASK_RUN_RUN_SEQUENCE_H_
#define VELTRASK_RUN_RUN_SEQUENCE_H_

#include "platform/platform.h"

// Runs the whole maintenance job once and ends through ExitProgram.
[[noreturn]] void RunSequence(Platform& platform);

#endif  // VELTRASK_RUN_RUN_SEQUENCE_H_
