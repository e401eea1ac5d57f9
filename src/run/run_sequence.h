// SPDX-License-Identifier: MIT
// The run: one fixed sequence of steps from start to exit.
#ifndef VELTRASK_RUN_RUN_SEQUENCE_H_
#define VELTRASK_RUN_RUN_SEQUENCE_H_

#include "platform/platform.h"
#include "run/exit_status.h"

// Runs the whole maintenance job once and ends through ExitProgram, with the
// status that mode gives the outcome (exit_status.h). The steps are the same
// in both modes; with nobody at the screen the platform's console draws
// nothing, its waits end at once, and the report lines tell what happened.
[[noreturn]] void RunSequence(Platform& platform, RunMode mode = RunMode::kInteractive);

#endif  // VELTRASK_RUN_RUN_SEQUENCE_H_
