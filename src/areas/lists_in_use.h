// SPDX-License-Identifier: MIT
// CheckListsInUse: a list that another program is using stops the run before
// it changes anything.
#ifndef VELTRASK_AREAS_LISTS_IN_USE_H_
#define VELTRASK_AREAS_LISTS_IN_USE_H_

#include "base/run_state.h"
#include "platform/platform.h"

// Looks at both lists, message areas first. When another process holds a
// lock of any kind on one (the BBS under a DOS emulator that maps file
// sharing to host locks, an editor, a backup tool), records that list's
// InUseMessage with FailureKind::kDirectoryInUse and stops looking. Touches
// no file. A list that cannot be looked at for another reason (missing, a
// link) is left to the compaction, which gives it its own message.
void CheckListsInUse(Platform& platform, RunState& state);

#endif  // VELTRASK_AREAS_LISTS_IN_USE_H_
