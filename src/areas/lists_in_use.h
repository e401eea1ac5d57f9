// SPDX-License-Identifier: MIT
// CheckListsInUse: a list that another program is using stops the run before
// it changes anything.
#ifndef VELTRASK_AREAS_LISTS_IN_USE_H_
#define VELTRASK_AREAS_LISTS_IN_USE_H_

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// How a list is asked for its locks: the run's own CheckFileUnlocked, or a
// dry run's LookAtFileLocks.
using LockQuery = DosError (Platform::*)(std::string_view name);

// Looks at the kind's list with query: when another process holds a lock
// on it, records its InUseMessage with FailureKind::kHeldByAnother. Gives
// query's answer; any answer but 32 is left to the compaction.
DosError CheckListInUse(Platform& platform, RunState& state, const AreaKind& kind,
                        LockQuery query = &Platform::CheckFileUnlocked);

// Looks at both lists, message areas first. When another process holds a
// lock of any kind on one (the BBS under a DOS emulator that maps file
// sharing to host locks, an editor, a backup tool), records that list's
// InUseMessage with FailureKind::kHeldByAnother and stops looking. Touches
// no file. A list that cannot be looked at for another reason (missing, a
// link) is left to the compaction, which gives it its own message.
void CheckListsInUse(Platform& platform, RunState& state);

#endif  // VELTRASK_AREAS_LISTS_IN_USE_H_
