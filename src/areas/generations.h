// SPDX-License-Identifier: MIT
// Generations: the earlier backups of each list, kept in a subdirectory of
// the BBS directory before the backup name is given to this run's backup,
// and a list that came back with far fewer areas than its backup holds.
#ifndef VELTRASK_AREAS_GENERATIONS_H_
#define VELTRASK_AREAS_GENERATIONS_H_

#include <cstdint>
#include <string_view>

#include "areas/area_kind.h"
#include "base/dos_error.h"
#include "base/report_text.h"
#include "base/run_state.h"
#include "platform/platform.h"

// The subdirectory, a name DOS allows, and the setting of how many
// generations of each list it keeps.
inline constexpr std::string_view kGenerationDirectory = "VELTRASK.BAK";
inline constexpr std::string_view kKeepVariable = "VELTRASK_KEEP";
inline constexpr uint32_t kDefaultKeep = 7;
inline constexpr uint32_t kMaxKeep = 999;

// VELTRASK_KEEP's value: a whole number from 0 (keep none) to kMaxKeep in
// decimal digits. False for anything else.
bool ParseKeep(std::string_view text, uint32_t& keep);

// The setting as the platform's environment has it: kDefaultKeep where it
// is unset or empty, and where it is no count (the program's start refuses
// that before anything is touched).
uint32_t ReadKeep(Platform& platform);

// Keeps the earlier backup, a file under the kind's backup name, as the
// newest generation of its list, in place of its deletion: 0 once the
// backup name is free. Else the code, nothing changed; the failure is the
// backup's deletion's (#1 / #16), and reason says why in words where the
// code alone would not (the subdirectory unfit). A backup that has other
// names is no file of its own (its bytes stay under those) and goes as an
// entry, as without generations.
DosError KeepEarlierBackup(Platform& platform, const AreaKind& kind, std::string_view& reason);
// The reason for a subdirectory that cannot hold generations.
std::string_view GenerationDirectoryReason();

// Removes the generations of the kind's list older than its keep newest.
// Best effort: one that cannot be removed (read-only, say) stays beside
// them until it can; nothing of it fails the run, and none of the keep
// newest ever goes.
void RemoveOldGenerations(Platform& platform, const AreaKind& kind, uint32_t keep);

// The areas (records with a name) of the kind's file name, read without
// changing anything; false where it cannot be read whole.
bool CountAreas(Platform& platform, const AreaKind& kind, std::string_view name, uint32_t& areas);

// Whether a list of list_areas is to be said: none at all where its backup
// held some, or fewer than half the backup_areas of its backup. Two empty
// lists (a BBS without file areas) are nothing to say, night after night.
inline bool ListShrank(uint32_t list_areas, uint32_t backup_areas) {
  return uint64_t{list_areas} * 2 < backup_areas;
}

// The line that says so, with both counts and where the earlier lists are
// kept (the BBS directory as PROBOARD names it), such as "MSGAREAS.PB holds
// 0 areas, its backup MSGAREAS.OLD 312; the earlier lists are kept in
// /srv/bbs/VELTRASK.BAK" (a report's error line, after the program's name).
ReportText ShrankLine(Platform& platform, const AreaKind& kind, uint32_t list_areas,
                      uint32_t backup_areas, uint32_t keep);

#endif  // VELTRASK_AREAS_GENERATIONS_H_
