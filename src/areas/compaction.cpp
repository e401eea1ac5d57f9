// Placeholder until the compaction is built.
#include "areas/compaction.h"

uint32_t CompactAreaList(Platform&, RunState&, const AreaKind&) { return 0; }
