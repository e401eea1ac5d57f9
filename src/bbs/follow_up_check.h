// SPDX-License-Identifier: MIT
// The look at the follow-up programs before a night with nobody at the
// screen begins: a night that could not start them at its end does not
// begin, so that the lists are never renumbered without the BBS's own
// programs following.
#ifndef VELTRASK_BBS_FOLLOW_UP_CHECK_H_
#define VELTRASK_BBS_FOLLOW_UP_CHECK_H_

#include <string_view>

#include "bbs/follow_up.h"
#include "platform/platform.h"

// The line of a night that is not begun for it, before the lines in plain
// words that name each program and why.
inline constexpr std::string_view kNightNotBegunLine =
    "the night was not begun and the lists are as they were: a follow-up program cannot be "
    "started";

// Both programs as the check sees them.
struct FollowUpStarts {
  FollowUpForecast programs[2];  // PROCFG.EXE, then PBUTIL.EXE FI
  bool looked[2] = {};           // there: programs[i] holds its forecast
  bool refused[2] = {};          // there, and would not start
  bool all_start = true;         // no program refused
};

// Each of PROCFG.EXE and PBUTIL.EXE that is there (any entry of its name in
// the current directory) is looked at as the dry run looks at it
// (ForecastFollowUp): the command VELTRASK_DOS names found and allowed, that
// command's --check where it answers one, a native program startable. One
// that is not there at all is left to its step, as before: a BBS without
// it still has its nights. Changes nothing and reports nothing.
void ForecastFollowUpStarts(Platform& platform, FollowUpStarts& starts);

// The check of a run: false, after kNightNotBegunLine and the line in plain
// words for each program that would not start on the report's error stream,
// when one would not.
bool FollowUpsWouldStart(Platform& platform);

#endif  // VELTRASK_BBS_FOLLOW_UP_CHECK_H_
