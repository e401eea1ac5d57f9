// SPDX-License-Identifier: MIT
// The wait of a run that finds the BBS directory or a list in use: as long
// as VELTRASK_WAIT allows, it looks again every second, so that a nightly
// timer that fires while the BBS is still shutting its nodes down does its
// work once they are down. While it waits nothing in the directory changes.
#ifndef VELTRASK_RUN_IN_USE_WAIT_H_
#define VELTRASK_RUN_IN_USE_WAIT_H_

#include <cstdint>
#include <string_view>

#include "base/report_text.h"
#include "base/run_state.h"
#include "platform/platform.h"

// The environment entry: how long a run waits, with the time limit's
// syntax (seconds, or with s, m or h); unset, empty or 0 for no wait.
inline constexpr std::string_view kWaitVariable = "VELTRASK_WAIT";

// The seconds VELTRASK_WAIT gives; 0 where it is not set or is none (the
// program refuses that before anything is done).
uint32_t ReadWaitSeconds(Platform& platform);

// Whether the failure is one that goes away by itself, as another run, the
// BBS or its programs end: a held lock, a lock file of a live run, a list
// open or locked elsewhere. A lock file left by a machine that is gone, or
// one that is no lock file, is not.
bool WaitMendsFailure(const RunState& state);

// A wait under way.
struct InUseWait {
  uint32_t seconds = 0;  // as long as it may last; 0: no wait
  bool begun = false;
  int64_t started = 0;   // the clock at its start, in milliseconds
  int64_t deadline = 0;  // the clock at its end
};

// "10m", "90s", "2h": seconds in the largest unit that gives them whole.
ReportText WaitText(uint32_t seconds);

// One turn of the wait, after a look that found state's failure: the first
// one says on the report what the run waits for and how long; each shows it
// on the screen from column 2 of row with the time that is left, then pauses
// until the next look (a second, or what is left). False, with nothing
// paused, when the time is up, or when a key at the screen ended the wait:
// the run ends as in use then.
bool WaitForNextLook(Platform& platform, const RunState& state, InUseWait& wait, bool on_screen,
                     int row);

// The line of a run that waited and found everything free, on the report.
void SayWaitOver(Platform& platform, const InUseWait& wait);

// For the dry run: the wait a run would make for state's failure, as one
// line; empty where it would make none.
ReportText WouldWaitLine(Platform& platform, const RunState& state);

#endif  // VELTRASK_RUN_IN_USE_WAIT_H_
