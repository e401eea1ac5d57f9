// SPDX-License-Identifier: MIT
// CompactAreaList: keeps the list as its backup and writes it anew without
// its empty areas.
#ifndef VELTRASK_AREAS_COMPACTION_H_
#define VELTRASK_AREAS_COMPACTION_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// What the compaction does with the earlier backup before this run's takes
// its name, and what it found of it.
struct CompactionGenerations {
  uint32_t keep = 0;            // generations kept of each list (0: the backup is deleted)
  bool backup_counted = false;  // the earlier backup was there and read whole
  uint32_t backup_areas = 0;    // ... and held these areas
};

// Gives the number of records in the new list. On a failure it records the
// failure point's message in state and leaves the list as it was, whole
// under its name, with no work file and no two of the list, backup and work
// names one file; the earlier backup is as it was unless the failure came
// once it had gone (its deletion, the copy that takes its place, the
// replacement). Gives the number of records written before the failure,
// which the run does not use. With generations, the earlier backup is kept
// as the newest generation of its list (KeepEarlierBackup) where it would
// have been deleted, its areas counted before, and the generations beyond
// keep go once the step is done.
uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind,
                         CompactionGenerations* generations = nullptr);

#endif  // VELTRASK_AREAS_COMPACTION_H_
