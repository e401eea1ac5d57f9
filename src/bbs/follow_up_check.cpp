// SPDX-License-Identifier: MIT
#include "bbs/follow_up_check.h"

#include "base/report_text.h"

// Every field of starts is set anew, so a struct used before carries no old result over.
void ForecastFollowUpStarts(Platform& platform, FollowUpStarts& starts) {
  NameFollowUpPrograms(starts.programs);
  starts.all_start = true;
  for (int i = 0; i < 2; ++i) {
    FollowUpForecast& program = starts.programs[i];
    starts.refused[i] = false;
    NameLook look;
    platform.LookAtName(program.program, look);
    // A look that itself fails counts as there, so the forecast decides; a program is skipped only
    // when the look succeeded and found nothing.
    starts.looked[i] = !look.looked.ok() || look.kind != EntryKind::kMissing;
    if (!starts.looked[i])
      continue;
    ForecastFollowUp(platform, program);
    starts.refused[i] = !program.start.ok();
    starts.all_start = starts.all_start && !starts.refused[i];
  }
}

bool FollowUpsWouldStart(Platform& platform) {
  FollowUpStarts starts;
  ForecastFollowUpStarts(platform, starts);
  // Skipped programs refuse nothing: with both absent this is true and no line is reported.
  if (starts.all_start)
    return true;
  platform.ReportLine(ReportStream::kError, kNightNotBegunLine);
  for (int i = 0; i < 2; ++i) {
    // Set only after a forecast whose start failed, the one case where FollowUpCause looks for a
    // line to give.
    if (starts.refused[i])
      platform.ReportLine(ReportStream::kError, FollowUpCause(platform, starts.programs[i]).view());
  }
  return false;
}
