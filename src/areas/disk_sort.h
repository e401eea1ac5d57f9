// SPDX-License-Identifier: MIT
// SortAreaList: puts a list into name order on disk in passes through its
// work file.
#ifndef VELTRASK_AREAS_DISK_SORT_H_
#define VELTRASK_AREAS_DISK_SORT_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "areas/disk_room.h"
#include "areas/list_survey.h"
#include "base/run_state.h"
#include "platform/platform.h"

// count: the number of records in the list (as the compaction gave it). On a
// failure it records the failure point's message in state and returns at
// once; the list is complete under its name (see disk_sort.cpp).
void SortAreaList(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count);

// Whether next, read after previous, begins a new run of the list: its name
// sorts strictly before. The sort's runs, and a dry run's count of them.
inline bool StartsRun(const AreaKind& kind, const AreaRecord& previous, const AreaRecord& next) {
  return AreaNameLess(kind, next, previous);
}

// The merge passes that r runs take: each pass leaves half of them, rounded
// up, until one is left; 0 for a list in order (or none).
uint32_t SortPasses(uint32_t runs);

// What a dry run knows of the sort the run would make.
struct SortForecast {
  uint32_t passes = 0;  // as SortPasses gives them for the kept areas' runs
};

// What SortAreaList would do with the list that the compaction would leave
// of survey's list (its kept areas, in their order), without doing any of
// it: its passes, and the failure that it would record in state, which can
// only be a disk without room for its work file. That room is the same for
// every pass (each replaces the list it read), so the first meets it, at
// the write of the first record that does not fit; which run that record
// comes from names the failure, found by reading the list on disk. room
// stays as it was: a complete sort gives back what it took.
void ForecastSort(Platform& platform, RunState& state, const AreaKind& kind,
                  const ListSurvey& survey, const DiskRoom& room, SortForecast& forecast);

#endif  // VELTRASK_AREAS_DISK_SORT_H_
