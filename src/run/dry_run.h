// SPDX-License-Identifier: MIT
// DryRun: what a run would do now, in lines on the report's output stream,
// with nothing changed.
#ifndef VELTRASK_RUN_DRY_RUN_H_
#define VELTRASK_RUN_DRY_RUN_H_

#include <cstdint>

#include "platform/platform.h"
#include "run/exit_status.h"

// Goes through the run's own checks in the run's own order, and makes the
// compaction and the sort themselves over a platform that changes nothing
// (dry_run_platform.h): the BBS directory, whether another run or program
// holds it or a list, what answers to each of the six names, each list's
// areas and what the compaction and the sort make of them, where a run
// would stop and with which message, how each follow-up program would
// start. Nothing is written, created, renamed, linked or deleted; no lock
// is held and no program started (platform.h: the looks). Ends through
// ExitProgram with the status that the run would end with under --batch: 0
// when it would complete. time_limits holds the time limit the run would
// give each follow-up program, in seconds, 0 for none: PROCFG.EXE's first,
// then PBUTIL.EXE's.
[[noreturn]] void DryRun(Platform& platform, const uint32_t (&time_limits)[2]);

#endif  // VELTRASK_RUN_DRY_RUN_H_
