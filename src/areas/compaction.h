// CompactAreaList: keeps the list as its backup and writes it anew without
// its empty areas.
#ifndef VELTRASK_AREAS_COMPACTION_H_
#define VELTRASK_AREAS_COMPACTION_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// Gives the number of records in the new list. On a failure, sets it in state
// with the failure point's message and returns.
uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind);

#endif  // VELTRASK_AREAS_COMPACTION_H_
