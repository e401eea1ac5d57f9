// SPDX-License-Identifier: MIT
#include "run/failure_report.h"

#include <string_view>

RunEnd EndOfFailure(FailureKind kind) {
  switch (kind) {
    case FailureKind::kHeldByAnother:
      return RunEnd::kBbsHeldByAnother;
    case FailureKind::kDirectoryNotLocked:
      return RunEnd::kBbsDirectoryNotLocked;
    case FailureKind::kOwnerRefused:
      return RunEnd::kOwnerRefused;
    case FailureKind::kStep:
      break;
  }
  return RunEnd::kAreaStepFailed;
}

ReportText FailureCauseLine(Platform& platform, const FailureCause& cause) {
  ReportText line;
  if (cause.pattern.empty())
    return line;
  EnvironmentValue directory;
  platform.GetEnvironmentValue("PROBOARD", directory);
  const ReportText error_words = ReasonText(cause.error);
  const std::string_view reason = cause.reason.empty() ? error_words.view() : cause.reason;
  line.AddPattern(cause.pattern, {{"file", cause.file},
                                  {"other", cause.other},
                                  {"dir", directory.view()},
                                  {"reason", reason}});
  return line;
}
