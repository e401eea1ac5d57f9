// SPDX-License-Identifier: MIT
// CheckListsInUse. The BBS and its tools share the directory with this
// program; a DOS program that opens a list with a sharing mode, or locks
// records in it, shows on the host as a lock on the file, where the emulator
// maps DOS file sharing to host locks. Such a program reads or writes the
// list while it holds it: a compaction then would take a backup of a list
// being changed, and replace it under that program's hands. So a held list
// counts as a second run: nothing is touched and the run says so.
//
// An emulator that turns DOS file sharing into nothing on the host file
// takes no lock, but it keeps the file open as long as the DOS program does:
// so a list, backup or work file that another process has open or mapped
// counts the same. The look is made again right before each replacement of
// a list, where a program that opened the list meanwhile would keep writing
// to a file that no longer has the list's name.
#include "areas/lists_in_use.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::string_view kListInUseCause =
    "{file} in {dir} is locked by another program: run again when it is done";
constexpr std::string_view kListOpenCause =
    "{file} in {dir} is open in {other}: run again when it is done";

// "dosbox (pid 4242)" into the state's detail; gives its view.
std::string_view HolderDetail(RunState& state, const FileHolder& holder) {
  char* out = state.detail;
  char* const end = state.detail + RunState::kMaxDetail;
  // Any program may name itself anything: a control character is shown as
  // '?', so that the line stays one line and does nothing to a terminal.
  const std::string_view program = holder.program_view();
  const std::size_t length = std::min(program.size(), FileHolder::kMaxProgram);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(program[i]);
    *out++ = byte < 0x20 || byte == 0x7F ? '?' : program[i];
  }
  constexpr std::string_view kPid = " (pid ";
  std::memcpy(out, kPid.data(), kPid.size());
  out += kPid.size();
  out = std::to_chars(out, end - 1, holder.pid).ptr;
  *out++ = ')';
  state.detail_length = static_cast<std::size_t>(out - state.detail);
  return {state.detail, state.detail_length};
}

FailureCause HeldCause(RunState& state, std::string_view file, const FileHolder& holder) {
  return {.pattern = kListOpenCause,
          .file = file,
          .other = HolderDetail(state, holder),
          .error = kDosSharingViolation,
          .reason = {}};
}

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

namespace {

DosError FindKindOpenElsewhere(Platform& platform, const AreaKind& kind, FileHolder& holder) {
  return platform.FindFileHolder({kind.ListFile, kind.BackupFile, kind.WorkFile}, holder);
}

void RecordKindOpenElsewhere(RunState& state, const AreaKind& kind, const FileHolder& holder) {
  const std::string_view files[] = {kind.ListFile, kind.BackupFile, kind.WorkFile};
  const std::string_view file = files[std::min<std::size_t>(holder.name_index, 2)];
  SetFailure(state, kind.InUseMessage, HeldCause(state, file, holder), FailureKind::kHeldByAnother);
}

}  // namespace

DosError CheckListOpenElsewhere(Platform& platform, RunState& state, const AreaKind& kind,
                                FileHolder& holder) {
  const DosError held = FindKindOpenElsewhere(platform, kind, holder);
  if (held == kDosSharingViolation)
    RecordKindOpenElsewhere(state, kind, holder);
  return held;
}

ListOpenElsewhere FindListsOpenElsewhere(Platform& platform) {
  ListOpenElsewhere found;
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    if (FindKindOpenElsewhere(platform, *kind, found.holder) == kDosSharingViolation) {
      found.kind = kind;
      return found;
    }
  }
  return found;
}

void RecordListOpenElsewhere(RunState& state, const ListOpenElsewhere& found) {
  if (found.kind != nullptr)
    RecordKindOpenElsewhere(state, *found.kind, found.holder);
}

bool ListHeldAtReplacement(Platform& platform, const AreaKind& kind, FileHolder& holder) {
  return platform.FindFileHolder({kind.ListFile}, holder) == kDosSharingViolation;
}

void CauseListHeld(RunState& state, const AreaKind& kind, const FileHolder& holder) {
  state.cause = HeldCause(state, kind.ListFile, holder);
}
