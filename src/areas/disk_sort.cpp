// Placeholder until the disk sort is built.
#include "areas/disk_sort.h"

void SortAreaList(Platform&, RunState&, const AreaKind&, uint32_t) {}
