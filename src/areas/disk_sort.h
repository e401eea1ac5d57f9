// SPDX-License-Identifier: MIT
// SortAreaList: puts a list into name order on disk in passes through its
// work file.
#ifndef VELTRASK_AREAS_DISK_SORT_H_
#define VELTRASK_AREAS_DISK_SORT_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// count: the number of records in the list (as the compaction gave it). On a
// failure it records the failure point's message in state and returns at
// once; the list is complete under its name (see disk_sort.cpp).
void SortAreaList(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count);

#endif  // VELTRASK_AREAS_DISK_SORT_H_
