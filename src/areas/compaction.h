// SPDX-License-Identifier: MIT
// CompactAreaList: keeps the list as its backup and writes it anew without
// its empty areas.
#ifndef VELTRASK_AREAS_COMPACTION_H_
#define VELTRASK_AREAS_COMPACTION_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// Gives the number of records in the new list. On a failure it records the
// failure point's message in state and leaves the list as it was, whole
// under its name, with no work file and no two of the list, backup and work
// names one file; the earlier backup is as it was unless the failure came
// once it had gone (its deletion, the copy that takes its place, the
// replacement). Gives the number of records written before the failure,
// which the run does not use.
uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind);

#endif  // VELTRASK_AREAS_COMPACTION_H_
