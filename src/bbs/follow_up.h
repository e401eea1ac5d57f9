// SPDX-License-Identifier: MIT
// The BBS's own follow-up programs, run at the end of a complete run.
#ifndef VELTRASK_BBS_FOLLOW_UP_H_
#define VELTRASK_BBS_FOLLOW_UP_H_

#include <cstdint>
#include <string_view>

#include "base/report_text.h"
#include "platform/platform.h"

// Each announcement, start-error line and the success line is also a line of
// the report's output stream; after a start error, and for a program
// stopped at the time limit or interrupted, a line in plain words on its
// error stream says why; the screen says the latter two in German in the
// start-error line's place, until Enter. Both give true when the program was
// started and ended by itself (whatever its own exit status), false when it
// could not be started, was stopped at the time limit or was interrupted.

// The two programs, by the names they have in the BBS directory.
inline constexpr std::string_view kConfigProgram = "PROCFG.EXE";
inline constexpr std::string_view kUtilityProgram = "PBUTIL.EXE";

// The environment entries that give one program a time limit of its own,
// over VELTRASK_TIME_LIMIT.
inline constexpr std::string_view kConfigTimeLimitVariable = "VELTRASK_TIME_LIMIT_PROCFG";
inline constexpr std::string_view kUtilityTimeLimitVariable = "VELTRASK_TIME_LIMIT_PBUTIL";

// Announces and runs PROCFG.EXE, then shows the success screen.
bool RunConfigProgram(Platform& platform);
// Announces and runs PBUTIL.EXE with the argument FI.
bool RunUtilityProgram(Platform& platform);

// How one of the two would start now, as a dry run sees it: nothing is
// started.
struct FollowUpForecast {
  std::string_view program;    // PROCFG.EXE, PBUTIL.EXE
  std::string_view arguments;  // its command tail
  DosError start;              // the start error the run would show; 0 when it would start
  ProgramStart how;
  ProgramRun run;  // a failed start's end and command, as RunProgram fills them
};

// The two programs as the two steps start them, in their order:
// PROCFG.EXE, then PBUTIL.EXE FI; nothing looked at yet.
void NameFollowUpPrograms(FollowUpForecast (&programs)[2]);
// How the named program would start now (LookAtProgram).
void ForecastFollowUp(Platform& platform, FollowUpForecast& forecast);

// The start-error line of a start that fails with start ("  DOS FEHELR #2"),
// and the line in plain words the report has after it; the latter is empty
// for a program that would start.
ReportText StartErrorLine(DosError start);
// A time limit in the largest whole unit: "90 seconds", "30 minutes", "1 hour".
ReportText TimeLimitText(uint32_t seconds);
// The same for the screen: "90 Sekunden", "30 Minuten", "1 Stunde".
ReportText GermanTimeLimitText(uint32_t seconds);
ReportText FollowUpCause(Platform& platform, const FollowUpForecast& forecast);

#endif  // VELTRASK_BBS_FOLLOW_UP_H_
