// Placeholder until the progress display is built.
#include "console/progress.h"

const ProgressLayout kProgressLayout[2] = {};
uint32_t ProgressValue(uint32_t, uint32_t, uint32_t) { return 0; }
void ShowPassProgress(Platform&, const AreaKind&, uint32_t, uint32_t) {}
