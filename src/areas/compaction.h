// CompactAreaList: keeps the list as its backup and writes it anew without
// its empty areas.
#ifndef VELTRASK_AREAS_COMPACTION_H_
#define VELTRASK_AREAS_COMPACTION_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// Gives the number of records in the new list. On a failure it records the
// failure point's message in state, leaves the list complete under its name
// (putting it back where it had been renamed to the backup, on a file system
// without hard links), and gives the number of records written before the
// failure, which the run does not use.
uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind);

#endif  // VELTRASK_AREAS_COMPACTION_H_
