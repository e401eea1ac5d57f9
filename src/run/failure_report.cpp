// SPDX-License-Identifier: MIT
#include "run/failure_report.h"

#include <string_view>

#include "areas/area_kind.h"
#include "areas/generations.h"
#include "base/cp437.h"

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

// The German words of each reason that no DOS error gives, beside its
// English, one row a reason.
struct ReasonRow {
  std::string_view reason;
  std::string_view screen_reason;
};

std::string_view ScreenReason(std::string_view reason) {
  // clang-format off
  const ReasonRow rows[] = {
      {kReasonTwoSpellings,
       Cp437View<u8"dort haben zwei Einträge diesen Namen in verschiedener Schreibweise">},
      {kReasonSymbolicLink,         Cp437View<u8"sie ist ein symbolischer Link">},
      {kReasonNotAFile,             Cp437View<u8"sie ist keine Datei">},
      {kReasonPartRecord,
       Cp437View<u8"sie endet mit einem unvollständigen Eintrag (ihre Größe ist kein Vielfaches eines Eintrags)">},
      {kReasonBackupNameTaken,
       Cp437View<u8"den Namen der Sicherung hat ein Verzeichnis oder anderes, keine Datei">},
      {GenerationDirectoryReason(),
       Cp437View<u8"VELTRASK.BAK ist ein Link, kein Verzeichnis, schreibgeschützt oder fremd">},
      {kReadOnlyReason,             Cp437View<u8"die Datei ist schreibgeschützt (DOS-Fehler 5)">},
  };
  // clang-format on
  for (const ReasonRow& row : rows) {
    if (row.reason == reason)
      return row.screen_reason;
  }
  return {};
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

ReportText ScreenCauseLine(Platform& platform, const FailureCause& cause,
                           std::string_view directory) {
  ReportText line;
  if (cause.screen_pattern.empty())
    return line;
  ReportText error_words;
  error_words.Add(DosErrorScreenName(cause.error))
      .Add(" (DOS-Fehler ")
      .Add(cause.error.code())
      .Add(")");
  std::string_view reason = error_words.view();
  if (MetReadOnlyFile(platform, cause))
    reason = ScreenReason(kReadOnlyReason);
  else if (!cause.reason.empty())
    reason = ScreenReason(cause.reason);
  if (reason.empty())
    return line;
  line.AddPattern(
      cause.screen_pattern,
      {{"file", cause.file}, {"other", cause.other}, {"dir", directory}, {"reason", reason}});
  return line;
}
