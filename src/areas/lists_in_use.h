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

// Looks for another process that has one of the kind's files (the list, its
// backup, its work file) open or mapped, as FindFileHolder sees it: the BBS
// under an emulator that takes no locks still has the list open. When one
// has, records the kind's InUseMessage with FailureKind::kHeldByAnother, its
// cause naming the file, the program and its pid. Gives FindFileHolder's
// answer; holder says who holds it and how many processes could not be
// looked at.
DosError CheckListOpenElsewhere(Platform& platform, RunState& state, const AreaKind& kind,
                                FileHolder& holder);

// What the look at both lists found: the kind of the first list found open
// in another program, message areas first, and who has it; no kind when
// none is.
struct ListOpenElsewhere {
  const AreaKind* kind = nullptr;
  FileHolder holder;
};

// The look of CheckListOpenElsewhere for both lists, stopping at the first
// held, with nothing recorded yet: the run makes it while it may still look
// at every process, and records it (RecordListOpenElsewhere) only after its
// claim of the directory, where another run's claim, the reason that run
// has the list open, is what to say. Touches no file. Processes it cannot
// look at are not holders here.
ListOpenElsewhere FindListsOpenElsewhere(Platform& platform);

// Records what FindListsOpenElsewhere found as CheckListOpenElsewhere
// does; nothing when it found none.
void RecordListOpenElsewhere(RunState& state, const ListOpenElsewhere& found);

// Right before the list is replaced: whether a process other than the run
// has it open or mapped now (a program that opened it since the first
// look). True when one has; holder says who.
bool ListHeldAtReplacement(Platform& platform, const AreaKind& kind, FileHolder& holder);

// After the step that met it has recorded its failure: the cause becomes
// the in-use line naming holder.
void CauseListHeld(RunState& state, const AreaKind& kind, const FileHolder& holder);

#endif  // VELTRASK_AREAS_LISTS_IN_USE_H_
