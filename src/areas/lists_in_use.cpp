// SPDX-License-Identifier: MIT
// CheckListsInUse. The BBS and its tools share the directory with this
// program; a DOS program that opens a list with a sharing mode, or locks
// records in it, shows on the host as a lock on the file, where the emulator
// maps DOS file sharing to host locks. Such a program reads or writes the
// list while it holds it: a compaction then would take a backup of a list
// being changed, and replace it under that program's hands. So a held list
// counts as a second run: nothing is touched and the run says so.
#include "areas/lists_in_use.h"

#include <initializer_list>

namespace {

constexpr std::string_view kListInUseCause =
    "{file} in {dir} is locked by another program: run again when it is done";

}  // namespace

DosError CheckListInUse(Platform& platform, RunState& state, const AreaKind& kind,
                        LockQuery query) {
  const DosError held = (platform.*query)(kind.ListFile);
  if (held == kDosSharingViolation) {
    const FailureCause cause = {.pattern = kListInUseCause,
                                .file = kind.ListFile,
                                .other = {},
                                .error = held,
                                .reason = {}};
    SetFailure(state, kind.InUseMessage, cause, FailureKind::kHeldByAnother);
  }
  return held;
}

void CheckListsInUse(Platform& platform, RunState& state) {
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    if (CheckListInUse(platform, state, *kind) == kDosSharingViolation)
      return;
  }
}
