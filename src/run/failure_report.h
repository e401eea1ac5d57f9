// SPDX-License-Identifier: MIT
// What a run reports of a failure: how it ends the run, and the line in
// plain words after its message. The run and the dry run share them, so
// that a prediction reads as the run it predicts.
#ifndef VELTRASK_RUN_FAILURE_REPORT_H_
#define VELTRASK_RUN_FAILURE_REPORT_H_

#include "base/report_text.h"
#include "base/run_state.h"
#include "platform/platform.h"
#include "run/exit_status.h"

// How a failure of this kind ends the run, for the status of a run with
// nobody at the screen.
RunEnd EndOfFailure(FailureKind kind);

// What failed in plain words, on which file in which directory (PROBOARD)
// and why, from the failure's cause; empty for a failure without a cause.
// An access denied on a file that is read-only (no write permission bit) is
// said as such: the current directory is the BBS directory.
ReportText FailureCauseLine(Platform& platform, const FailureCause& cause);

// The same in the screens' German, code page 437, with directory for {dir};
// empty for a failure without a German pattern, or for a reason that has no
// German words.
ReportText ScreenCauseLine(Platform& platform, const FailureCause& cause,
                           std::string_view directory);

#endif  // VELTRASK_RUN_FAILURE_REPORT_H_
