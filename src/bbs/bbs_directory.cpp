// SPDX-License-Identifier: MIT
// LocateBbsDirectory: makes the directory that PROBOARD names the current one,
// or explains on screen how to set it and marks the run as failed.
// ClaimBbsDirectory: one run at a time in that directory.
//
// Both screens are written in the colours found at start (no colour has been
// set yet) and the value is written as bytes, so whatever it holds shows as
// code page 437 glyphs.
#include "bbs/bbs_directory.h"

#include <cstddef>
#include <string_view>

#include "base/cp437.h"
#include "base/report_text.h"

namespace {

// The texts keep their typo ("mir"): operators know them as they are.
constexpr std::string_view kInstructionLines[] = {
    "  Tragen Sie in die AUTOEXEC.BAT das Environment :",
    "             SET PROBOARD=[PFAD]",
    "             Beispiel :",
    "             SET PROBOARD=C:\\PB",
};
constexpr std::string_view kAnyKeyPrompt = "  Weiter mir einer beliebigen Taste";

constexpr std::string_view kWrongPathLine = "  Pfadangabe ist fehlerhaft !";
constexpr Cp437Text kCheckEntryLine{u8"  Bitte überprüfen Sie Ihren Eintrag in der AUTOEXEC.BAT"};
constexpr std::string_view kFoundBefore = "  Pfad [";
constexpr std::string_view kFoundAfter = "] wurde als Eintrag gefunden.";

// The lines in plain words after each screen's line in the report.
constexpr std::string_view kMissingCause =
    "PROBOARD is not set: set it to the BBS directory, such as PROBOARD=/srv/dos/PB";
constexpr std::string_view kNotEnteredCause =
    "PROBOARD names {dir}, which cannot be entered: {reason}";
constexpr std::string_view kTooLongReason = "longer than the 79 characters a DOS path may have";
// Where the value names something that is no directory, the line says what.
constexpr std::string_view kNotADirectoryCause =
    "PROBOARD names {dir}, which is {what}, not a directory: set it to the BBS directory, the one "
    "that holds MSGAREAS.PB and FILECFG.PRO";
struct KindWords {
  PathKind kind;
  std::string_view what;
};
constexpr KindWords kKindWords[] = {
    {PathKind::kFile, "a file"},
    {PathKind::kOther, "a device, a FIFO or a socket"},
    {PathKind::kThroughAFile, "a path through a file"},
};
constexpr std::string_view kDirectoryInUseCause =
    "the BBS directory {dir} is locked by another run or program: try again later";
constexpr std::string_view kDirectoryNotLockedCause =
    "the BBS directory {dir} cannot be locked for this run: {reason}";
constexpr std::string_view kLockFileHeldCause =
    "the BBS directory {dir} is in use by {other}, whose lock file VELTRASK.BSY is there: try "
    "again later";
constexpr std::string_view kLockFileStaleCause =
    "the BBS directory {dir} holds the lock file VELTRASK.BSY of {other}, which is gone, and it "
    "cannot be taken over: remove it";
constexpr std::string_view kNotALockCause =
    "the BBS directory {dir} has a VELTRASK.BSY that is no lock file of a run (a link, a "
    "directory, a file of several names or one that cannot be read): remove it if no run works "
    "there";
constexpr std::string_view kTakenOverLine =
    "the lock file VELTRASK.BSY of {other}, which is gone, taken over";

// The screens' texts as they stand, without the blanks that place them.
std::string_view Unindented(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return text;
}

// Each screen as one line of the report, then the line in plain words.
void ReportScreen(Platform& platform, const BbsDirectoryEntry& entry) {
  platform.ReportLine(ReportStream::kError, BbsDirectoryScreenLine(entry).view());
  platform.ReportLine(ReportStream::kError, BbsDirectoryCause(entry).view());
}

// Every text row follows an empty one; the prompt stays open on row 10, so
// that the cursor waits right after it.
void ShowInstructionScreen(Platform& platform) {
  platform.ClearScreen();
  for (const std::string_view line : kInstructionLines) {
    platform.WriteLine();
    platform.WriteText(line);
    platform.WriteLine();
  }
  platform.WriteLine();
  platform.WriteText(kAnyKeyPrompt);
}

// The found line is 37 characters and the value; from 43 characters on it
// reaches row 6, and the operator's answer is echoed from row 7.
void ShowWrongPathScreen(Platform& platform, std::string_view value) {
  platform.ClearScreen();
  platform.WriteLine();
  platform.WriteText(kWrongPathLine);
  platform.WriteLine();
  platform.WriteText(kCheckEntryLine);
  platform.WriteLine();
  platform.WriteLine();
  platform.WriteText(kFoundBefore);
  platform.WriteText(value);
  platform.WriteText(kFoundAfter);
  platform.WriteLine();
}

}  // namespace

BbsDirectoryResult EnterBbsDirectory(Platform& platform, BbsDirectoryEntry& entry) {
  platform.GetEnvironmentValue("PROBOARD", entry.proboard);
  entry.too_long = false;
  entry.entered = kDosOk;
  if (entry.value().empty()) {
    entry.result = BbsDirectoryResult::kMissing;
    return entry.result;
  }
  // A longer value is not cut and entered: its first 79 characters may name
  // another directory that exists here, whose lists would then be rewritten.
  // Under DOS no path that long is valid, so it fails as a wrong path. Blanks
  // and a trailing backslash are the operator's and are passed on as they are.
  entry.too_long = entry.proboard.view().size() > BbsDirectoryEntry::kMaxValue;
  entry.entered = entry.too_long ? kDosPathNotFound : platform.ChangeDirectory(entry.value());
  entry.kind = entry.entered.ok() || entry.too_long ? PathKind::kUnknown
                                                    : platform.LookAtPath(entry.value());
  entry.result =
      entry.entered.ok() ? BbsDirectoryResult::kEntered : BbsDirectoryResult::kNotEntered;
  return entry.result;
}

ReportText BbsDirectoryScreenLine(const BbsDirectoryEntry& entry) {
  // What is wrong and what the operator is to set, in the screen's own
  // words.
  ReportText line;
  switch (entry.result) {
    case BbsDirectoryResult::kMissing:
      line.Add(Unindented(kInstructionLines[0])).Add(" ").Add(Unindented(kInstructionLines[1]));
      break;
    case BbsDirectoryResult::kNotEntered:
      line.Add(Unindented(kWrongPathLine)).Add(" ").Add(Unindented(kFoundBefore));
      line.Add(entry.value()).Add(kFoundAfter);
      break;
    case BbsDirectoryResult::kEntered:
      break;
  }
  return line;
}

ReportText BbsDirectoryCause(const BbsDirectoryEntry& entry) {
  ReportText cause;
  switch (entry.result) {
    case BbsDirectoryResult::kMissing:
      cause.Add(kMissingCause);
      break;
    case BbsDirectoryResult::kNotEntered:
      for (const KindWords& words : kKindWords) {
        if (words.kind == entry.kind) {
          cause.AddPattern(kNotADirectoryCause, {{"dir", entry.value()}, {"what", words.what}});
          return cause;
        }
      }
      cause.AddPattern(
          kNotEnteredCause,
          {{"dir", entry.value()},
           {"reason", entry.too_long ? kTooLongReason : ReasonText(entry.entered).view()}});
      break;
    case BbsDirectoryResult::kEntered:
      break;
  }
  return cause;
}

BbsDirectoryResult LocateBbsDirectory(Platform& platform, RunState& state) {
  BbsDirectoryEntry entry;
  switch (EnterBbsDirectory(platform, entry)) {
    case BbsDirectoryResult::kEntered:
      return BbsDirectoryResult::kEntered;
    case BbsDirectoryResult::kMissing:
      ShowInstructionScreen(platform);
      ReportScreen(platform, entry);
      SetFailure(state);
      platform.WaitForKey();
      return BbsDirectoryResult::kMissing;
    case BbsDirectoryResult::kNotEntered:
      break;
  }
  ShowWrongPathScreen(platform, entry.value());
  ReportScreen(platform, entry);
  SetFailure(state);
  platform.ReadLine();
  return BbsDirectoryResult::kNotEntered;
}

void ClaimBbsDirectory(Platform& platform, RunState& state, DosError (Platform::*claim)()) {
  // Two runs at once would each take the other's files for their own: one
  // run's new list becomes the other's backup, and areas are lost. A run
  // that cannot be sure it is alone changes nothing. Only a lock that
  // another process really holds is "in use", to be tried again later; any
  // other failure is one that trying again does not mend.
  const DosError locked = (platform.*claim)();
  if (locked.ok())
    return;
  const bool held = locked == kDosSharingViolation;
  const FailureCause cause = {.pattern = held ? kDirectoryInUseCause : kDirectoryNotLockedCause,
                              .file = {},
                              .other = {},
                              .error = locked,
                              .reason = {}};
  SetFailure(state, held ? kDirectoryInUseMessage : kDirectoryNotLockedMessage, cause,
             held ? FailureKind::kHeldByAnother : FailureKind::kDirectoryNotLocked);
}

ReportText RunLockHolderWords(const RunLockHolder& holder) {
  ReportText words;
  if (holder.pid == 0 && holder.host_view().empty())
    return words.Add("a run killed while it made it");
  words.Add("the run of process ").Add(holder.pid).Add(" on ");
  words.Add(holder.this_host ? "this host, " : "host ").Add(holder.host_view());
  return words;
}

namespace {

// A lock file held, or one that cannot be taken over, is the directory in
// use, as a held directory lock is.
void SetLockFileHeld(RunState& state, const RunLockHolder& holder) {
  const std::string_view pattern = holder.state == RunLockHolder::State::kNotALock ? kNotALockCause
                                   : holder.state == RunLockHolder::State::kStale
                                       ? kLockFileStaleCause
                                       : kLockFileHeldCause;
  const FailureCause cause = {.pattern = pattern,
                              .file = kRunLockFile,
                              // Kept in the state: the cause line is
                              // written when the run ends.
                              .other = KeepDetail(state, RunLockHolderWords(holder).view()),
                              .error = kDosSharingViolation,
                              .reason = {}};
  SetFailure(state, kDirectoryInUseMessage, cause, FailureKind::kHeldByAnother);
}

}  // namespace

void ClaimRunLockFile(Platform& platform, RunState& state) {
  // The directory lock keeps a second run on this machine out; the lock
  // file those on the other machines that share the directory. Whatever
  // else keeps the file from being made (a read-only file system, no
  // permission, a full disk) keeps the run's own steps from working as
  // well, and they say so with their messages, as they always have.
  RunLockHolder holder;
  const DosError taken = platform.TakeRunLockFile(holder);
  if (taken == kDosSharingViolation) {
    SetLockFileHeld(state, holder);
    return;
  }
  if (taken.ok() && holder.state == RunLockHolder::State::kStale) {
    ReportText line;
    line.AddPattern(kTakenOverLine, {{"other", RunLockHolderWords(holder).view()}});
    platform.ReportLine(ReportStream::kWarning, line.view());
  }
}

RunLockHolder ForecastRunLockFile(Platform& platform, RunState& state) {
  RunLockHolder holder;
  if (platform.LookAtRunLockFile(holder) == kDosSharingViolation)
    SetLockFileHeld(state, holder);
  return holder;
}
