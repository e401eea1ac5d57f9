// SPDX-License-Identifier: MIT
// The dry run: the run's steps in the run's order, and what they would
// meet, said in lines.
//
// The decisions are the run's own code: the directory step without its
// screens, the claim of the directory and the look for held lists with
// their looks in place of the lock and the probe, the start decision of a
// follow-up program. The compaction and the sort are the run's own steps
// themselves (CompactAreaList, SortAreaList), made over a platform that
// changes nothing (DryRunPlatform): what they write, remove, link and
// replace is held in its memory, the room it takes counted as the file
// system counts it, so that they meet what a run would meet and stop where
// it would stop, with its message. What follows the first failure is still
// described, as a run would not reach it.
#include "run/dry_run.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "areas/area_kind.h"
#include "areas/compaction.h"
#include "areas/disk_sort.h"
#include "areas/generations.h"
#include "areas/list_survey.h"
#include "areas/lists_in_use.h"
#include "base/report_text.h"
#include "base/run_state.h"
#include "bbs/bbs_directory.h"
#include "bbs/follow_up.h"
#include "bbs/follow_up_check.h"
#include "platform/dry_run_platform.h"
#include "run/acting_user.h"
#include "run/failure_report.h"
#include "run/in_use_wait.h"
#include "run/list_presence.h"

namespace {

constexpr std::string_view kHeader =
    "dry run: what a run would do now; nothing is changed and no program is started";

// Everything the dry run holds of one list.
struct DryRunList {
  const AreaKind* kind = nullptr;
  NameLook names[3];  // the list, the backup, the work file
  bool backup_is_list = false;
  ListSurvey survey;
  uint32_t passes = 0;  // the sort's, as it plans them for the kept areas
  CompactionGenerations generations;
  uint32_t count = 0;  // the areas the compaction wrote
  // What the compaction did on the dry run's platform: its events.
  std::size_t events_from = 0;
  std::size_t events_to = 0;
  uint32_t passes_begun = 0;        // by the sort: each makes its work file anew
  bool compaction_reached = false;  // a run would get to its compaction
  bool sort_reached = false;        // ... and to its sort
};

void Say(Platform& platform, const ReportText& line) {
  platform.ReportLine(ReportStream::kOutput, line.view());
}

void Say(Platform& platform, std::string_view line) {
  platform.ReportLine(ReportStream::kOutput, line);
}

// A number of any size in decimal.
ReportText& AddNumber(ReportText& text, uint64_t number) {
  char digits[20];  // "18446744073709551615"
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  return text.Add(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
}

// A count with its noun, one or many: "1 sort pass", "6 sort passes".
ReportText& AddCount(ReportText& text, uint32_t count, std::string_view one,
                     std::string_view many) {
  return text.Add(count).Add(" ").Add(count == 1 ? one : many);
}

// The line in plain words after a line that a run would show; nothing for
// none.
void SayBecause(Platform& platform, const ReportText& cause) {
  if (cause.view().empty())
    return;
  ReportText line;
  line.Add("because: ").Add(cause.view());
  Say(platform, line);
}

// Where a run would stop: the line it would show, and why in plain words.
void SayStop(Platform& platform, std::string_view shown, const ReportText& cause) {
  Say(platform, "a run would stop here and show:");
  Say(platform, shown);
  SayBecause(platform, cause);
}

void SayStop(Platform& platform, const RunState& state) {
  SayStop(platform, state.status_message(), FailureCauseLine(platform, state.cause));
}

// What answers to one of the six names.
void SayName(Platform& platform, std::string_view name, const NameLook& look,
             bool second_name_of_list) {
  ReportText line;
  line.Add(name).Add(": ");
  if (!look.looked.ok()) {
    line.Add("cannot be looked at: ").Add(ReasonText(look.looked).view());
    Say(platform, line);
    return;
  }
  switch (look.kind) {
    case EntryKind::kMissing:
      line.Add("missing");
      break;
    case EntryKind::kFile:
      AddNumber(line.Add("a file of "), look.size).Add(" bytes");
      if (look.read_only)
        line.Add(", read-only");
      if (second_name_of_list)
        line.Add(", a second name of the list (a run takes this name away first)");
      else if (look.links > 1)
        line.Add(", one of ").Add(look.links).Add(" names of the file");
      break;
    case EntryKind::kLink:
      line.Add("a symbolic link");
      break;
    case EntryKind::kOther:
      line.Add("not a file (a directory, a device or the like)");
      break;
    case EntryKind::kAmbiguous:
      line.Add("two entries whose names differ only in case");
      break;
  }
  Say(platform, line);
}

// The list's line: its areas, the empty ones the compaction drops, the
// order the sort finds and its passes, a torn last record.
// stops_here: a run would stop in this list's compaction or sort.
void SayList(Platform& platform, const DryRunList& list, bool stops_here) {
  const AreaKind& kind = *list.kind;
  const ListSurvey& survey = list.survey;
  ReportText line;
  line.Add(kind.ListFile).Add(": ");
  if (!survey.opened.ok()) {
    line.Add("cannot be read: ").Add(ReasonText(survey.opened).view());
  } else if (survey.records == 0 && survey.read_failed.ok()) {
    line.Add("no areas (an empty list)");
  } else {
    AddCount(line, survey.records, "area", "areas");
    if (survey.empty == 0)
      line.Add(", none empty");
    else
      line.Add(", ").Add(survey.empty).Add(" of them empty and to be dropped");
    if (survey.kept > 0) {
      line.Add("; ").Add(survey.kept).Add(" kept, ");
      if (list.passes == 0)
        line.Add("in name order: no sort pass");
      else
        AddCount(AddCount(line.Add("not in name order: "), survey.runs, "run", "runs").Add(", "),
                 list.passes, "sort pass", "sort passes");
    }
    if (survey.read_failed == kDosReadPastEnd) {
      const uint64_t whole = uint64_t{survey.records} * kind.RecordSize;
      const uint64_t size = list.names[0].size;
      line.Add("; a torn last record of ")
          .Add(static_cast<uint32_t>(size > whole ? size - whole : 0))
          .Add(" bytes after the last whole one");
    } else if (!survey.read_failed.ok()) {
      line.Add("; a read after ").Add(survey.records).Add(" of them fails: ");
      line.Add(ReasonText(survey.read_failed).view());
    }
  }
  if (!list.compaction_reached)
    line.Add(" (a run would stop before it)");
  else if (!stops_here && !list.sort_reached && list.passes > 0)
    line.Add(" (a run would stop before its sort)");
  Say(platform, line);
}

// The compaction's event op on name, or nullptr where it made none.
const DryRunEvent* EventOf(const DryRunList& list, const DryRunEvents& events, PlatformOp op,
                           std::string_view name) {
  for (std::size_t i = list.events_from; i < list.events_to; ++i) {
    if (events[i].op == op && events[i].name == name)
      return &events[i];
  }
  return nullptr;
}

// How the former list became the backup, once the compaction got that far:
// the link, or where it was refused the copy.
void SayBackup(Platform& platform, const DryRunList& list, const DryRunEvents& events) {
  const DryRunEvent* link = EventOf(list, events, PlatformOp::kLinkFile, list.kind->ListFile);
  ReportText line;
  line.Add(list.kind->BackupFile).Add(": would be the former list, ");
  if (link != nullptr && link->result.ok())
    line.Add("given the name as a second name of it (a hard link)");
  else if (link == nullptr || link->certain)
    line.Add("as a copy of its bytes (no hard link may be made here)");
  else
    line.Add("as a copy of its bytes, unless this file system gives it a second name");
  Say(platform, line);
}

// What became of the earlier backup before the backup name was given to
// the former list, and whether the list came back with far fewer areas
// than the backup holds, as the run would say it.
void SayGenerations(Platform& platform, const DryRunList& list, const DryRunEvents& events) {
  const AreaKind& kind = *list.kind;
  if (list.names[1].kind != EntryKind::kFile || list.backup_is_list)
    return;
  const uint32_t keep = list.generations.keep;
  if (list.generations.backup_counted && ListShrank(list.count, list.generations.backup_areas))
    Say(platform, ShrankLine(platform, kind, list.count, list.generations.backup_areas, keep));
  ReportText line;
  line.Add(kind.BackupFile).Add(": ");
  if (keep == 0) {
    Say(platform, line.Add("would be deleted (").Add(kKeepVariable).Add(" is 0: none is kept)"));
    return;
  }
  const DryRunEvent* moved = EventOf(list, events, PlatformOp::kMoveToGenerations, kind.BackupFile);
  if (moved == nullptr || !moved->result.ok()) {
    // Not a file of its own: the name goes, the bytes stay under the others.
    Say(platform, line.Add("would be deleted as a name: its file has other names, which keep it"));
    return;
  }
  line.Add("would be kept in ").Add(kGenerationDirectory).Add(" as the newest generation of ");
  Say(platform,
      line.Add(kind.ListFile).Add(" (").Add(kKeepVariable).Add(" is ").Add(keep).Add(")"));
  // The oldest beyond keep, as the run let them go.
  for (std::size_t i = list.events_from; i < list.events_to; ++i) {
    if (events[i].op != PlatformOp::kRemoveGeneration || !events[i].result.ok())
      continue;
    ReportText going;
    going.Add(kGenerationDirectory)
        .Add("/")
        .Add(events[i].other)
        .Add(": would go, older than the ");
    Say(platform, going.Add(keep).Add(keep == 1 ? " newest generation" : " newest generations"));
  }
}

// How a follow-up program would start.
void SayProgram(Platform& platform, const FollowUpForecast& forecast, uint32_t time_limit) {
  ReportText line;
  line.Add(forecast.program);
  if (!forecast.arguments.empty())
    line.Add(" ").Add(forecast.arguments);
  if (!forecast.start.ok()) {
    line.Add(" would not be started; a run would show:");
    Say(platform, line);
    Say(platform, StartErrorLine(forecast.start));
    SayBecause(platform, FollowUpCause(platform, forecast));
    return;
  }
  if (forecast.how.link_not_followed) {
    line.Add(
        " is a symbolic link: where it points decides how it would start, which a dry run "
        "does not follow");
  } else if (forecast.how.through_command) {
    EnvironmentValue command;
    platform.GetEnvironmentValue("VELTRASK_DOS", command);
    line.Add(" is a DOS program: it would be started through VELTRASK_DOS (")
        .Add(command.view())
        .Add("), found as ")
        .Add(forecast.how.file_view());
  } else {
    line.Add(" would be started itself");
  }
  if (time_limit > 0)
    line.Add(", and stopped if still running after ").Add(TimeLimitText(time_limit).view());
  Say(platform, line);
}

[[noreturn]] void End(Platform& platform, RunEnd end) {
  const uint8_t status = ExitStatus(RunMode::kBatch, end);
  ReportText line;
  line.Add(end == RunEnd::kComplete ? "a run would complete, with status "
                                    : "a run would end with status ")
      .Add(status);
  Say(platform, line);
  platform.ExitProgram(status);
}

// Enters the BBS directory as the run does, or ends with the run's end.
void ForecastBbsDirectory(Platform& platform) {
  BbsDirectoryEntry entry;
  const BbsDirectoryResult located = EnterBbsDirectory(platform, entry);
  if (located != BbsDirectoryResult::kEntered) {
    SayStop(platform, BbsDirectoryScreenLine(entry).view(), BbsDirectoryCause(entry));
    End(platform, located == BbsDirectoryResult::kMissing ? RunEnd::kBbsDirectoryMissing
                                                          : RunEnd::kBbsDirectoryNotEntered);
  }
  ReportText line;
  line.Add("PROBOARD names ").Add(entry.value()).Add(": the BBS directory, entered");
  Say(platform, line);
}

// Ends where a run would stop, back in the directory it started in.
[[noreturn]] void StopHere(Platform& platform, const RunState& state,
                           const DirectoryMark& start_directory) {
  SayStop(platform, state);
  if (const ReportText wait = WouldWaitLine(platform, state); !wait.view().empty())
    Say(platform, wait);
  platform.ChangeDirectory(start_directory);
  End(platform, EndOfFailure(state.failure_kind));
}

// The run's look for other programs that have the kind's files open or
// mapped, said: that none has, and how many processes it could not look at;
// a holder found is in the state, for the stop, its cause naming it.
void SayListOpenElsewhere(Platform& platform, RunState& state, const AreaKind& kind) {
  FileHolder holder;
  const DosError held = CheckListOpenElsewhere(platform, state, kind, holder);
  if (held == kDosSharingViolation)
    return;
  ReportText line;
  line.Add(kind.ListFile).Add(", ").Add(kind.BackupFile).Add(", ").Add(kind.WorkFile);
  if (!holder.listed) {
    line.Add(
        ": not looked at for other programs that have them open (the list of processes "
        "cannot be read)");
  } else {
    line.Add(": open in no other program");
    // Another user's processes, or those /proc hides, may have them open.
    if (holder.not_looked_at > 0)
      AddNumber(line.Add("; "), holder.not_looked_at)
          .Add(holder.not_looked_at == 1 ? " process" : " processes")
          .Add(" could not be looked at");
  }
  Say(platform, line);
}

// The run lock file as the run would find it, when it holds the directory
// for no other run.
void SayRunLockFile(Platform& platform, const RunLockHolder& holder) {
  ReportText line;
  line.Add(kRunLockFile);
  if (holder.state == RunLockHolder::State::kStale)
    line.Add(": left by ")
        .Add(RunLockHolderWords(holder).view())
        .Add(", which is gone: taken over");
  else
    line.Add(": none, made for the run where the file system allows");
  Say(platform, line);
}

// Whom the run acts as, taken as the run takes it, so that every look after
// it sees what the run would (the look at other programs before it, as the
// run makes it while it may still see them all); then the claim and the
// look for held lists, as the run makes them, with their looks.
void ForecastClaims(Platform& platform, RunState& state, const DirectoryMark& start_directory,
                    DirectoryOwner& owner) {
  // The other programs are looked at while the run may still see them all,
  // before it gives up root; a list found open is where the run would stop
  // only after its claim of the directory, as the run says it.
  RunState open_elsewhere;
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    if (!open_elsewhere.failed)
      SayListOpenElsewhere(platform, open_elsewhere, *kind);
  }
  ActAsBbsDirectoryOwner(platform, state, owner);
  if (state.failed)
    StopHere(platform, state, start_directory);
  Say(platform, ActingUserLine(owner));
  ClaimBbsDirectory(platform, state, &Platform::LookAtDirectoryLock);
  if (state.failed)
    StopHere(platform, state, start_directory);
  Say(platform, "the BBS directory: held by no other run or program");
  if (open_elsewhere.failed)
    StopHere(platform, open_elsewhere, start_directory);
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    const DosError held = CheckListInUse(platform, state, *kind, &Platform::LookAtFileLocks);
    ReportText line;
    line.Add(kind->ListFile);
    if (held.ok())
      line.Add(": locked by no other program");
    else if (held != kDosSharingViolation)
      line.Add(": not looked at for locks (").Add(ReasonText(held).view()).Add(")");
    if (held != kDosSharingViolation)
      Say(platform, line);
    if (state.failed)
      StopHere(platform, state, start_directory);
  }
}

// The run lock file, which the run takes once the follow-up programs are
// known to start: where another run's stops it, or taken over.
RunLockHolder ForecastLockFileClaim(Platform& platform, RunState& state,
                                    const DirectoryMark& start_directory) {
  const RunLockHolder holder = ForecastRunLockFile(platform, state);
  if (state.failed)
    StopHere(platform, state, start_directory);
  SayRunLockFile(platform, holder);
  return holder;
}

// A run with nobody at the screen looks for the lists and at the follow-up
// programs that are there before its first step, and does not begin a
// night it could not finish: that is where it would stop.
void ForecastFollowUpCheck(Platform& platform, const DirectoryMark& start_directory,
                           FollowUpStarts& starts) {
  if (HoldsNeitherList(platform)) {
    Say(platform, "a run would stop here and show:");
    Say(platform, NeitherListLine(platform));
    platform.ChangeDirectory(start_directory);
    End(platform, RunEnd::kBbsDirectoryMissing);
  }
  ForecastFollowUpStarts(platform, starts);
  if (starts.all_start)
    return;
  Say(platform, "a run would stop here and show:");
  Say(platform, kNightNotBegunLine);
  for (int i = 0; i < 2; ++i) {
    if (starts.refused[i])
      SayBecause(platform, FollowUpCause(platform, starts.programs[i]));
  }
  platform.ChangeDirectory(start_directory);
  End(platform, RunEnd::kFollowUpNotStarted);
}

// What answers to each list's names: the list, its backup, its work file.
void LookAtListNames(Platform& platform, DryRunList (&lists)[2]) {
  for (DryRunList& list : lists) {
    const AreaKind& kind = *list.kind;
    const std::string_view names[3] = {kind.ListFile, kind.BackupFile, kind.WorkFile};
    for (int i = 0; i < 3; ++i)
      platform.LookAtName(names[i], list.names[i]);
    list.backup_is_list = list.names[1].kind == EntryKind::kFile &&
                          platform.AreOneFile(kind.ListFile, kind.BackupFile);
    for (int i = 0; i < 3; ++i)
      SayName(platform, names[i], list.names[i], i == 1 && list.backup_is_list);
  }
}

// The room on the BBS directory's file system, said.
DiskLook LookAtRoom(Platform& platform) {
  DiskLook disk;
  platform.LookAtDisk(disk);
  ReportText line;
  if (disk.known) {
    AddNumber(line.Add("room on its file system: "), disk.free_units * disk.unit / 1024)
        .Add(" KB free for this run");
  } else {
    line.Add("the room on its file system cannot be looked at: no full disk is foreseen");
  }
  Say(platform, line);
  return disk;
}

// Where the steps stop: the list (-1: none), and whether in its sort.
struct StepStop {
  int list = -1;
  bool in_sort = false;
};

// The steps in the run's order over the dry run's platform: both
// compactions, then both sorts; the first failure is where a run would
// stop.
StepStop MakeSteps(Platform& platform, DryRunPlatform& overlay, RunState& state,
                   DryRunList (&lists)[2]) {
  StepStop stop;
  for (int i = 0; i < 2; ++i) {
    DryRunList& list = lists[i];
    SurveyAreaList(platform, *list.kind, list.survey);
    list.passes = PlanSort(list.survey.runs, list.survey.formed_runs, true).passes;
    list.compaction_reached = !state.failed;
    if (!list.compaction_reached)
      continue;
    list.generations.keep = ReadKeep(platform);
    list.events_from = overlay.events().size();
    list.count = CompactAreaList(overlay, state, *list.kind, &list.generations);
    list.events_to = overlay.events().size();
    if (state.failed)
      stop.list = i;
  }
  for (int i = 0; i < 2 && !state.failed; ++i) {
    DryRunList& list = lists[i];
    list.sort_reached = true;
    const std::size_t from = overlay.events().size();
    SortAreaList(overlay, state, *list.kind, list.count);
    for (std::size_t at = from; at < overlay.events().size(); ++at) {
      const DryRunEvent& event = overlay.events()[at];
      if (event.op == PlatformOp::kCreateRecordFile && event.name == list.kind->WorkFile)
        ++list.passes_begun;
    }
    if (state.failed) {
      stop.list = i;
      stop.in_sort = true;
    }
  }
  return stop;
}

void SayLists(Platform& platform, const RunState& state, const DryRunList (&lists)[2],
              StepStop stop, const DryRunEvents& events) {
  for (int i = 0; i < 2; ++i) {
    const DryRunList& list = lists[i];
    const bool stops_here = stop.list == i;
    SayList(platform, list, stops_here);
    if (list.compaction_reached && (!stops_here || stop.in_sort)) {
      SayGenerations(platform, list, events);
      SayBackup(platform, list, events);
    }
    if (stops_here) {
      if (stop.in_sort) {
        ReportText line;
        line.Add(list.kind->ListFile);
        if (list.passes_begun <= 1)
          line.Add(": the first of its sort passes would fail");
        else
          line.Add(": its sort pass ").Add(list.passes_begun).Add(" would fail");
        Say(platform, line);
      }
      SayStop(platform, state);
    }
  }
}

// Only a run that gets this far starts them. Those that are there were
// looked at before the steps, as a run with nobody at the screen looks at
// them (a command for DOS programs may have been asked); the look is not
// made twice. Each is said with its own time limit, in the order in which
// they are named (NameFollowUpPrograms). True when both would start.
bool ForecastFollowUps(Platform& platform, const RunState& state, FollowUpStarts& starts,
                       const uint32_t (&time_limits)[2]) {
  bool all_start = true;
  for (int i = 0; i < 2; ++i) {
    FollowUpForecast& program = starts.programs[i];
    if (state.failed) {
      ReportText line;
      line.Add(program.program);
      if (!program.arguments.empty())
        line.Add(" ").Add(program.arguments);
      line.Add(": a run would stop before it");
      Say(platform, line);
      continue;
    }
    if (!starts.looked[i])
      ForecastFollowUp(platform, program);
    SayProgram(platform, program, time_limits[i]);
    all_start = all_start && program.start.ok();
  }
  return all_start;
}

}  // namespace

void DryRun(Platform& platform, const uint32_t (&time_limits)[2]) {
  Say(platform, kHeader);
  DirectoryMark start_directory;
  platform.GetCurrentDirectory(start_directory);
  ForecastBbsDirectory(platform);
  RunState state;
  DirectoryOwner owner;
  ForecastClaims(platform, state, start_directory, owner);
  FollowUpStarts starts;
  ForecastFollowUpCheck(platform, start_directory, starts);
  const RunLockHolder lock_file = ForecastLockFileClaim(platform, state, start_directory);

  DryRunList lists[2];
  lists[0].kind = &kMessageAreas;
  lists[1].kind = &kFileAreas;
  LookAtListNames(platform, lists);
  DryRunPlatform overlay(platform, LookAtRoom(platform));
  // The run lock file the run makes first, where it found none.
  if (lock_file.state == RunLockHolder::State::kNone) {
    RunLockHolder made;
    static_cast<void>(overlay.TakeRunLockFile(made));
  }
  const StepStop stop = MakeSteps(platform, overlay, state, lists);
  SayLists(platform, state, lists, stop, overlay.events());
  const bool all_start = ForecastFollowUps(platform, state, starts, time_limits);

  platform.ChangeDirectory(start_directory);
  if (state.failed)
    End(platform, EndOfFailure(state.failure_kind));
  End(platform, all_start ? RunEnd::kComplete : RunEnd::kFollowUpNotStarted);
}
