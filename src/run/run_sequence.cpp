// SPDX-License-Identifier: MIT
// The run, step by step. Each step either completes or records a failure in
// the RunState; the sequence reads the flag after the steps that can fail and
// then shows the message, waits for Enter and goes to the closing steps.
// Every path of the interactive run's own ends with status 0: batch files
// that call the program may test it. With nobody at the screen the outcome
// decides the status (exit_status.h), and each step line, each failure
// message is also a line of the report.
#include "run/run_sequence.h"

#include <string_view>

#include "areas/area_kind.h"
#include "areas/compaction.h"
#include "areas/disk_sort.h"
#include "areas/generations.h"
#include "areas/lists_in_use.h"
#include "base/report_text.h"
#include "base/run_state.h"
#include "bbs/bbs_directory.h"
#include "bbs/follow_up.h"
#include "bbs/follow_up_check.h"
#include "run/acting_user.h"
#include "run/failure_report.h"
#include "run/in_use_wait.h"
#include "run/list_presence.h"
#include "run/screen_cause.h"
#include "screens/main_screen.h"

namespace {

// Both step lines are 67 characters and end in column 68, so that "OK !" in
// column 70 leaves one blank between. The second one really says "TMP-DATEI"
// and has two blanks before its colon.
constexpr std::string_view kMessageStepLine =
    "Benenne MSGAREAS.PB in MSGAREAS.OLD um und lege eine TMP-Datei an :";
constexpr std::string_view kFileStepLine =
    "Benenne FILECFG.PRO in FILECFG.OLD um und lege eine TMP-DATEI an  :";
static_assert(kMessageStepLine.size() == 67 && kFileStepLine.size() == 67);

constexpr std::string_view kOkMark = "OK !";
constexpr int kStepLineColumn = 2;
constexpr int kOkColumn = 70;
constexpr int kMessageStepRow = 5;
constexpr int kFileStepRow = 9;
constexpr int kMessageFailureRow = 7;
constexpr int kFileFailureRow = 11;  // also after a failed sort of either kind

constexpr uint8_t kProgressColor = 4;  // red, on the main screen's blue
constexpr uint8_t kEndTextColor = 7;
constexpr uint8_t kEndBackground = 0;

// Everything one run holds: the failure state, the start directory and the
// cursor shape that HideCursor saved.
struct Run {
  Platform& platform;
  RunMode mode;
  RunState state;
  uint32_t keep;  // generations of each list's earlier backups
  DirectoryMark start_directory;
  CursorShape saved_cursor;
  DirectoryOwner owner;  // whom the run acts as in the BBS directory
};

void WriteStepLine(Platform& platform, int row, std::string_view text) {
  platform.MoveCursor(kStepLineColumn, row);
  platform.WriteText(text);
  platform.WriteLine();
}

// The mark on the screen; in the report, the step line with its mark, as the
// row reads once the step is done (the blank column 69 between them).
void WriteOkMark(Platform& platform, int row, std::string_view step_line) {
  platform.MoveCursor(kOkColumn, row);
  platform.WriteText(kOkMark);
  platform.WriteLine();
  ReportText line;
  line.Add(step_line).Add(" ").Add(kOkMark);
  platform.ReportLine(ReportStream::kOutput, line.view());
}

[[noreturn]] void ClosingSteps(Run& run, RunEnd end) {
  run.platform.SetTextColor(kEndTextColor);
  run.platform.SetBackgroundColor(kEndBackground);
  // Fatal: a failed return ends the program through the platform.
  run.platform.ChangeDirectory(run.start_directory);
  RestoreCursor(run.platform, run.saved_cursor);
  run.platform.ExitProgram(ExitStatus(run.mode, end));
}

// After a failure's message in the report, what failed in plain words;
// nothing for a failure without a cause.
void ReportCause(Platform& platform, const FailureCause& cause) {
  const ReportText line = FailureCauseLine(platform, cause);
  if (!line.view().empty())
    platform.ReportLine(ReportStream::kError, line.view());
}

// The message on its row, under a numbered one its cause in German on the
// rows below (at most two: rows 8 and 9 under row 7 are free, as the file
// step has not begun; rows 12 and 13 under row 11 stand above the message
// box's percentage), then a wait for Enter; the typed text is echoed from
// column 1 of the next row and discarded. All in the colours in force. With
// nobody at the screen the message goes to the error stream, followed by its
// cause in plain words, and the wait ends at once; the status tells a held
// BBS directory (try again later) and one that cannot be locked (put it
// right first) from a failed step.
[[noreturn]] void FailureDisplay(Run& run, int row) {
  run.platform.MoveCursor(kStepLineColumn, row);
  run.platform.WriteText(run.state.status_message());
  run.platform.WriteLine();
  const ScreenCause cause = ScreenCauseRows(run.platform, run.state.cause);
  for (int i = 0; i < cause.count; ++i) {
    run.platform.MoveCursor(kStepLineColumn, row + 1 + i);
    run.platform.WriteText(cause.rows[i].view());
    run.platform.WriteLine();
  }
  run.platform.ReportLine(ReportStream::kError, run.state.status_message());
  ReportCause(run.platform, run.state.cause);
  run.platform.ReadLine();
  ClosingSteps(run, EndOfFailure(run.state.failure_kind));
}

// A compaction that failed has its step line on the screen without a mark;
// the report has it so too, before the message.
[[noreturn]] void CompactionFailure(Run& run, int row, std::string_view step_line) {
  run.platform.ReportLine(ReportStream::kOutput, step_line);
  FailureDisplay(run, row);
}

// The BBS directory located and entered. Where it cannot be, the early end:
// the directory screen stays as it is, in the colours found at start, and
// the current directory stays where the step left it.
void EnterBbsDirectory(Run& run) {
  const BbsDirectoryResult located = LocateBbsDirectory(run.platform, run.state);
  if (!run.state.failed)
    return;
  RestoreCursor(run.platform, run.saved_cursor);
  run.platform.ExitProgram(ExitStatus(run.mode, located == BbsDirectoryResult::kMissing
                                                    ? RunEnd::kBbsDirectoryMissing
                                                    : RunEnd::kBbsDirectoryNotEntered));
}

// With nobody at the screen, a night that could not start a follow-up
// program that is there ends before its first step: nobody would see the
// lists renumbered with the BBS's programs never run until the next day.
// On the terminal the order stays the screens': the operator sees each
// program's start and its error.
// Before that, a directory with neither list: with nobody at the screen,
// the question whether PROBOARD names the BBS directory at all, and the end
// of a PROBOARD to be put right, not a failed step.
void CheckFollowUpsBeforeTheSteps(Run& run) {
  if (run.mode != RunMode::kBatch)
    return;
  if (HoldsNeitherList(run.platform)) {
    run.platform.ReportLine(ReportStream::kError, NeitherListLine(run.platform).view());
    ClosingSteps(run, RunEnd::kBbsDirectoryMissing);
  }
  if (!FollowUpsWouldStart(run.platform))
    ClosingSteps(run, RunEnd::kFollowUpNotStarted);
}

// The other programs that have a list open are looked at first, while the
// run may still see every process (a look at /proc and the lists' entries,
// no link followed, nothing opened for writing). Started as root, the run is
// then the directory's owner, before it does anything else there: root's
// rights never reach names that another user controls. Only one run at a
// time works in a BBS directory, and none while another program holds one
// of its lists; the claim and the look come before anything there changes.
// A list that another program has open keeps the run as it was started, so
// that the next look (VELTRASK_WAIT) sees every process again; only the
// directory's claim is looked at then: a run that meets another run's
// claim met that run's open lists, and says that the directory is in use.
// A run that may not act there, finds either held, or cannot lock the
// directory at all, shows that in the failure line's place on the main
// screen and ends without a file step. A night that could not finish ends
// before the lock file is made, so that it has changed nothing in the
// directory, not even its times.
// With VELTRASK_WAIT the looks are made again every second while what they
// found in use may still become free (in_use_wait.h), each from a fresh
// state; what is done once stays done: the change of identity, the
// directory lock, the look at the follow-up programs.
void ClaimAndDrawMainScreen(Run& run) {
  InUseWait wait{.seconds = ReadWaitSeconds(run.platform)};
  bool acting = false;
  bool claimed = false;
  bool checked = false;
  for (;;) {
    const ListOpenElsewhere open_elsewhere = FindListsOpenElsewhere(run.platform);
    if (open_elsewhere.kind != nullptr) {
      if (!claimed)
        ClaimBbsDirectory(run.platform, run.state, &Platform::LookAtDirectoryLock);
      if (!run.state.failed)
        RecordListOpenElsewhere(run.state, open_elsewhere);
    }
    if (!run.state.failed && !acting)
      ActAsBbsDirectoryOwner(run.platform, run.state, run.owner);
    acting = acting || !run.state.failed;
    if (!run.state.failed && !claimed)
      ClaimBbsDirectory(run.platform, run.state);
    claimed = claimed || !run.state.failed;
    if (!run.state.failed)
      CheckListsInUse(run.platform, run.state);
    if (!run.state.failed && !checked)
      CheckFollowUpsBeforeTheSteps(run);
    checked = checked || !run.state.failed;
    if (!run.state.failed)
      ClaimRunLockFile(run.platform, run.state);
    const bool on_screen = run.mode != RunMode::kBatch;
    if (on_screen && !wait.begun && WaitMendsFailure(run.state) && wait.seconds > 0)
      DrawMainScreen(run.platform);
    if (!WaitForNextLook(run.platform, run.state, wait, on_screen, kMessageFailureRow))
      break;
    run.state = RunState{};
  }
  if (!run.state.failed)
    SayWaitOver(run.platform, wait);
  DrawMainScreen(run.platform);
  if (run.state.failed)
    FailureDisplay(run, kMessageFailureRow);
}

// One kind's compaction under its step line, marked once done; gives the
// areas of the new list. A list that came back with no area where its
// backup had some, or with fewer than half its backup's, is said in the
// report (nothing on the screen), and the run goes on.
uint32_t CompactionStep(Run& run, const AreaKind& kind, int step_row, int failure_row,
                        std::string_view step_line) {
  WriteStepLine(run.platform, step_row, step_line);
  CompactionGenerations generations{.keep = run.keep};
  const uint32_t count = CompactAreaList(run.platform, run.state, kind, &generations);
  if (run.state.failed)
    CompactionFailure(run, failure_row, step_line);
  WriteOkMark(run.platform, step_row, step_line);
  if (generations.backup_counted && ListShrank(count, generations.backup_areas)) {
    const ReportText line =
        ShrankLine(run.platform, kind, count, generations.backup_areas, run.keep);
    run.platform.ReportLine(ReportStream::kWarning, line.view());
  }
  return count;
}

// The progress of both sorts, and a failure line after one, are written in
// red on the main screen's background. Each sort takes the whole count, so
// a list of more than 65535 areas loses none.
void SortSteps(Run& run, uint32_t message_count, uint32_t file_count) {
  run.platform.SetTextColor(kProgressColor);
  SortAreaList(run.platform, run.state, kMessageAreas, message_count);
  if (run.state.failed)
    FailureDisplay(run, kFileFailureRow);
  SortAreaList(run.platform, run.state, kFileAreas, file_count);
  if (run.state.failed)
    FailureDisplay(run, kFileFailureRow);
}

// The configuration program and the utility, each on a cleared screen in
// the end colours, then the closing steps.
[[noreturn]] void FollowUpPrograms(Run& run) {
  Platform& platform = run.platform;
  RestoreCursor(platform, run.saved_cursor);
  platform.SetTextColor(kEndTextColor);
  platform.SetBackgroundColor(kEndBackground);
  platform.ClearScreen();
  const bool config_started = RunConfigProgram(platform);
  platform.ClearScreen();
  const bool utility_started = RunUtilityProgram(platform);
  // Saves the shape the follow-up programs left, so that the end keeps it.
  HideCursor(platform, run.saved_cursor);
  // A program that did not start stops nothing; only the status tells it.
  ClosingSteps(run,
               config_started && utility_started ? RunEnd::kComplete : RunEnd::kFollowUpNotStarted);
}

}  // namespace

void RunSequence(Platform& platform, RunMode mode) {
  Run run{platform, mode, {}, ReadKeep(platform), {}, {}, {}};

  run.state.failed = false;
  HideCursor(platform, run.saved_cursor);
  platform.GetCurrentDirectory(run.start_directory);

  EnterBbsDirectory(run);
  ClaimAndDrawMainScreen(run);
  const uint32_t message_count =
      CompactionStep(run, kMessageAreas, kMessageStepRow, kMessageFailureRow, kMessageStepLine);
  const uint32_t file_count =
      CompactionStep(run, kFileAreas, kFileStepRow, kFileFailureRow, kFileStepLine);
  SortSteps(run, message_count, file_count);
  FollowUpPrograms(run);
}
