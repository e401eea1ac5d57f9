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

namespace {

// Access denied, as DOS gives it for a file without write permission; the
// run gives it so whoever runs it, root included, so that it never writes a
// list that its owner made read-only.
constexpr std::string_view kReadOnlyReason = "the file is read-only (DOS error 5)";

// Whether the failure's file is a read-only one that an access denied met.
bool MetReadOnlyFile(Platform& platform, const FailureCause& cause) {
  if (!cause.reason.empty() || cause.error != kDosAccessDenied || cause.file.empty())
    return false;
  NameLook look;
  platform.LookAtName(cause.file, look);
  return look.looked.ok() && look.kind == EntryKind::kFile && look.read_only;
}

}  // namespace

ReportText FailureCauseLine(Platform& platform, const FailureCause& cause) {
  ReportText line;
  if (cause.pattern.empty())
    return line;
  EnvironmentValue directory;
  platform.GetEnvironmentValue("PROBOARD", directory);
  const ReportText error_words = ReasonText(cause.error);
  std::string_view reason = cause.reason.empty() ? error_words.view() : cause.reason;
  if (MetReadOnlyFile(platform, cause))
    reason = kReadOnlyReason;
  line.AddPattern(cause.pattern, {{"file", cause.file},
                                  {"other", cause.other},
                                  {"dir", directory.view()},
                                  {"reason", reason}});
  return line;
}
