// The run, step by step. Each step either completes or records a failure in
// the RunState; the sequence reads the flag after the steps that can fail and
// then shows the message, waits for Enter and goes to the closing steps.
// Every path of the sequence's own ends with status 0: batch files that call
// the program may test it.
#include "run/run_sequence.h"

#include <string_view>

#include "areas/area_kind.h"
#include "areas/compaction.h"
#include "areas/disk_sort.h"
#include "areas/lists_in_use.h"
#include "base/run_state.h"
#include "bbs/bbs_directory.h"
#include "bbs/follow_up.h"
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
  RunState state;
  DirectoryMark start_directory;
  CursorShape saved_cursor;
};

void WriteStepLine(Platform& platform, int row, std::string_view text) {
  platform.MoveCursor(kStepLineColumn, row);
  platform.WriteText(text);
  platform.WriteLine();
}

void WriteOkMark(Platform& platform, int row) {
  platform.MoveCursor(kOkColumn, row);
  platform.WriteText(kOkMark);
  platform.WriteLine();
}

[[noreturn]] void ClosingSteps(Run& run) {
  run.platform.SetTextColor(kEndTextColor);
  run.platform.SetBackgroundColor(kEndBackground);
  // Fatal: a failed return ends the program through the platform.
  run.platform.ChangeDirectory(run.start_directory);
  RestoreCursor(run.platform, run.saved_cursor);
  run.platform.ExitProgram(0);
}

// The message on its row, then a wait for Enter; the typed text is echoed
// from column 1 of the next row and discarded.
[[noreturn]] void FailureDisplay(Run& run, int row) {
  run.platform.MoveCursor(kStepLineColumn, row);
  run.platform.WriteText(run.state.status_message());
  run.platform.WriteLine();
  run.platform.ReadLine();
  ClosingSteps(run);
}

}  // namespace

void RunSequence(Platform& platform) {
  Run run{platform, {}, {}, {}};

  run.state.failed = false;
  HideCursor(platform, run.saved_cursor);
  platform.GetCurrentDirectory(run.start_directory);

  LocateBbsDirectory(platform, run.state);
  if (run.state.failed) {
    // The early end: the directory screen stays as it is, in the colours
    // found at start, and the current directory stays where the step left it.
    RestoreCursor(platform, run.saved_cursor);
    platform.ExitProgram(0);
  }

  // Only one run at a time works in a BBS directory, and none while another
  // program holds one of its lists; the claim and the look come before
  // anything there changes. A run that finds either held shows that in the
  // failure line's place and ends without a file step.
  ClaimBbsDirectory(platform, run.state);
  if (!run.state.failed)
    CheckListsInUse(platform, run.state);
  DrawMainScreen(platform);
  if (run.state.failed)
    FailureDisplay(run, kMessageFailureRow);

  WriteStepLine(platform, kMessageStepRow, kMessageStepLine);
  const uint32_t message_count = CompactAreaList(platform, run.state, kMessageAreas);
  if (run.state.failed)
    FailureDisplay(run, kMessageFailureRow);
  WriteOkMark(platform, kMessageStepRow);

  WriteStepLine(platform, kFileStepRow, kFileStepLine);
  const uint32_t file_count = CompactAreaList(platform, run.state, kFileAreas);
  if (run.state.failed)
    FailureDisplay(run, kFileFailureRow);
  WriteOkMark(platform, kFileStepRow);

  // The progress of both sorts, and a failure line after one, are written in
  // red on the main screen's background. Each sort takes the whole count, so
  // a list of more than 65535 areas loses none.
  platform.SetTextColor(kProgressColor);
  SortAreaList(platform, run.state, kMessageAreas, message_count);
  if (run.state.failed)
    FailureDisplay(run, kFileFailureRow);
  SortAreaList(platform, run.state, kFileAreas, file_count);
  if (run.state.failed)
    FailureDisplay(run, kFileFailureRow);

  RestoreCursor(platform, run.saved_cursor);
  platform.SetTextColor(kEndTextColor);
  platform.SetBackgroundColor(kEndBackground);
  platform.ClearScreen();
  RunConfigProgram(platform);
  platform.ClearScreen();
  RunUtilityProgram(platform);
  // Saves the shape the follow-up programs left, so that the end keeps it.
  HideCursor(platform, run.saved_cursor);
  ClosingSteps(run);
}
