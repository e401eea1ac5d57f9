// SPDX-License-Identifier: MIT
// The generations of the earlier backups. The backup is the list as it was
// before the last run; without generations a bad night (a list the BBS left
// empty, a day's damage) would replace the only good copy. So before the
// backup name is given to this run's backup, the earlier backup's own file
// is moved into the subdirectory: the same one step that its deletion was,
// so that a failure of it is that deletion's failure and changes nothing.
// The oldest generations beyond the setting go only once the list's step is
// done.
#include "areas/generations.h"

#include "base/decimal.h"

namespace {

// Why a generation could not be kept, where the code alone would not say.
constexpr std::string_view kReasonGenerationRefused =
    "it could not be kept as a generation: VELTRASK.BAK there is a symbolic link, no directory, "
    "read-only or another user's";

}  // namespace

std::string_view GenerationDirectoryReason() {
  return kReasonGenerationRefused;
}

bool ParseKeep(std::string_view text, uint32_t& keep) {
  return ParseDecimal(text, kMaxKeep, keep);
}

uint32_t ReadKeep(Platform& platform) {
  EnvironmentValue value;
  platform.GetEnvironmentValue(kKeepVariable, value);
  uint32_t keep = kDefaultKeep;
  if (!ParseKeep(value.view(), keep))
    keep = kDefaultKeep;
  return keep;
}

DosError KeepEarlierBackup(Platform& platform, const AreaKind& kind, std::string_view& reason) {
  reason = {};
  if (const DosError e = platform.MakeGenerationDirectory(kGenerationDirectory); !e.ok()) {
    if (e == kDosAccessDenied)
      reason = kReasonGenerationRefused;
    return e;
  }
  GenerationName made;
  const DosError moved =
      platform.MoveToGenerations(kind.BackupFile, kGenerationDirectory, kind.ListFile, made);
  // Not a file of its own: what it holds stays under its other names.
  if (moved == kDosInvalidFunction)
    return platform.DeleteFile(kind.BackupFile);
  return moved;
}

void RemoveOldGenerations(Platform& platform, const AreaKind& kind, uint32_t keep) {
  uint32_t index = 0;
  for (;;) {
    uint32_t count = 0;
    GenerationName oldest;
    if (!platform.FindGeneration(kGenerationDirectory, kind.ListFile, index, count, oldest).ok())
      return;
    if (count <= keep || index >= count - keep || oldest.text[0] == '\0')
      return;
    // One that stays is passed over; the list is looked at anew after each
    // removal, as another may have changed it.
    if (!platform.RemoveGeneration(kGenerationDirectory, oldest.view()).ok())
      ++index;
  }
}

bool CountAreas(Platform& platform, const AreaKind& kind, std::string_view name, uint32_t& areas) {
  areas = 0;
  RecordFile file;
  if (!platform.OpenRecordFileToRead(file, name, kind.RecordSize).ok())
    return false;
  AreaRecord record{};
  bool whole = true;
  while (!platform.AtEndOfRecords(file)) {
    if (!platform.ReadRecord(file, record.bytes).ok()) {
      whole = false;
      break;
    }
    if (!IsEmptyAreaName(kind, record))
      ++areas;
  }
  platform.CloseRecordFile(file);
  return whole;
}

ReportText ShrankLine(Platform& platform, const AreaKind& kind, uint32_t list_areas,
                      uint32_t backup_areas, uint32_t keep) {
  ReportText line;
  line.Add(kind.ListFile).Add(" holds ").Add(list_areas);
  line.Add(list_areas == 1 ? " area, its backup " : " areas, its backup ");
  line.Add(kind.BackupFile).Add(" ").Add(backup_areas).Add("; ");
  if (keep == 0)
    return line.Add("no earlier list is kept (").Add(kKeepVariable).Add(" is 0)");
  EnvironmentValue directory;
  platform.GetEnvironmentValue("PROBOARD", directory);
  line.Add("the earlier lists are kept in ").Add(directory.view());
  if (!directory.view().empty() && directory.view().back() != '/')
    line.Add("/");
  return line.Add(kGenerationDirectory);
}
