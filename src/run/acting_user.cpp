// SPDX-License-Identifier: MIT
#include "run/acting_user.h"

#include <cstddef>

#include "areas/area_kind.h"
#include "bbs/follow_up.h"

namespace {

// Settles which user the run works as in the BBS directory and turns a refusal into a failure in
// the run state. ActAsBbsDirectoryOwner hands the platform the VELTRASK_USER value and the entry
// names, then reads the outcome left in owner: it either returns quietly or fills one of these
// patterns through SetFailure. ActingUserLine words the accepted outcomes for the report, so it
// needs an owner that is already filled in.
constexpr std::string_view kWritableCause =
    "the BBS directory {dir} is root's, but {file} can be written by {other}: root does not "
    "work there; make it writable by root alone, or set VELTRASK_USER to the user the BBS "
    "runs as";
constexpr std::string_view kNotTakenCause =
    "the run cannot act as {other} in the BBS directory {dir}: {reason}";
constexpr std::string_view kUnknownUserCause = "VELTRASK_USER names {other}, who is no user here";
constexpr std::string_view kRootRegainedReason = "root could be had back after the change";
constexpr std::string_view kTheDirectory = "the directory itself";

// The names in the BBS directory whose writers decide whether root may
// work there: the lists, their backups and work files, and the programs
// the run starts.
constexpr std::size_t kEntryCount = 8;

// Two area kinds with three names each and two programs make 2 x 3 + 2 = 8, exactly kEntryCount.
// Nothing checks n, so a name added here needs a larger kEntryCount or the write runs past the
// array.
void NameEntries(std::string_view (&entries)[kEntryCount]) {
  std::size_t n = 0;
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    entries[n++] = kind->ListFile;
    entries[n++] = kind->BackupFile;
    entries[n++] = kind->WorkFile;
  }
  FollowUpForecast programs[2];
  NameFollowUpPrograms(programs);
  for (const FollowUpForecast& program : programs)
    entries[n++] = program.program;
}

}  // namespace

void ActAsBbsDirectoryOwner(Platform& platform, RunState& state, DirectoryOwner& owner) {
  EnvironmentValue user;
  platform.GetEnvironmentValue("VELTRASK_USER", user);
  std::string_view entries[kEntryCount];
  NameEntries(entries);
  platform.ActAsDirectoryOwner(user.view(), entries, kEntryCount, owner);
  using Outcome = DirectoryOwner::Outcome;
  switch (owner.outcome) {
    case Outcome::kOwnUser:
    case Outcome::kSwitched:
    case Outcome::kRootAlone:
      return;
    case Outcome::kWritableByOthers: {
      // "." would read badly in the message, so the pattern gets "the directory itself" in its
      // place.
      const std::string_view entry = owner.entry_view() == "." ? kTheDirectory : owner.entry_view();
      SetFailure(state, kOwnerRefusedMessage.view(),
                 {.pattern = kWritableCause,
                  .file = entry,
                  .other = owner.writer_view(),
                  .error = {},
                  .reason = {}},
                 FailureKind::kOwnerRefused);
      return;
    }
    case Outcome::kUnknownUser:
      SetFailure(state, kOwnerNotTakenMessage,
                 {.pattern = kUnknownUserCause,
                  .file = {},
                  .other = owner.user_view(),
                  .error = {},
                  .reason = {}},
                 FailureKind::kOwnerRefused);
      return;
    case Outcome::kNotSwitched:
      // Access denied gets the fixed reason that root could be had back; with other codes the
      // reason stays empty and only the error tells the cause.
      SetFailure(
          state, kOwnerNotTakenMessage,
          {.pattern = kNotTakenCause,
           .file = {},
           .other = owner.user_view(),
           .error = owner.error,
           .reason = owner.error == kDosAccessDenied ? kRootRegainedReason : std::string_view{}},
          FailureKind::kOwnerRefused);
      return;
  }
}

ReportText ActingUserLine(const DirectoryOwner& owner) {
  ReportText line;
  using Outcome = DirectoryOwner::Outcome;
  const bool would_act = owner.outcome == Outcome::kSwitched || owner.outcome == Outcome::kOwnUser;
  if (owner.outcome == Outcome::kRootAlone) {
    line.Add("the run acts as root: the BBS directory is root's and no other user can write in it");
    return line;
  }
  // The refused outcomes give an empty line.
  if (!would_act)
    return line;
  line.Add("the run acts as user ")
      .Add(owner.user_view())
      .Add(" (uid ")
      .Add(owner.uid)
      .Add(", gid ")
      .Add(owner.gid)
      .Add(")");
  // kOwnUser is tested before named, so a user who started the run and is also named by
  // VELTRASK_USER is reported as the starter.
  if (owner.outcome == Outcome::kOwnUser)
    line.Add(", the user that started it");
  else if (owner.named)
    line.Add(", as VELTRASK_USER names it");
  else
    line.Add(", the owner of the BBS directory");
  return line;
}
