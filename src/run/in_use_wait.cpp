// SPDX-License-Identifier: MIT
#include "run/in_use_wait.h"

#include "bbs/bbs_directory.h"
#include "run/failure_report.h"
#include "run/options.h"

namespace {

// Lets a run wait, turn by turn, while the BBS directory or a list is in use. The caller sets
// seconds in an InUseWait and keeps that record between looks: the first WaitForNextLook fixes the
// start and the deadline in it, later turns measure against them, and SayWaitOver reads the start
// for its closing line. WaitMendsFailure decides by the failure's kind and the end of its cause
// pattern whether waiting can help. WouldWaitLine asks the same question, so that the dry run's
// forecast follows the run.
constexpr uint32_t kLookEveryMilliseconds = 1000;

// The ends of the causes that say to try again: what they name ends by
// itself.
constexpr std::string_view kAgainEnds[] = {": run again when it is done", ": try again later"};
// A cause that names a program with the file open: it is to close it.
constexpr std::string_view kOpenInWords = " is open in ";

// The wait on the screen, in the failure line's place: from column 2 up to
// column 79, blanks after the text, so that a shorter time left leaves
// nothing of the longer one.
constexpr int kScreenColumn = 2;
constexpr std::size_t kScreenWidth = 78;
constexpr std::string_view kScreenDirectory = "BBS-Verzeichnis";
constexpr std::string_view kScreenHeld = " belegt: warte noch ";
constexpr std::string_view kScreenUntil = " auf die Freigabe (Taste: Abbruch)";

std::string_view CauseTail(std::string_view pattern) {
  for (const std::string_view end : kAgainEnds) {
    // The size is compared first: for a pattern shorter than the ending the subtraction would wrap
    // round, and substr would throw.
    if (pattern.size() >= end.size() && pattern.substr(pattern.size() - end.size()) == end)
      return end;
  }
  return {};
}

// The cause line without its advice, and what the run waits for instead.
ReportText WaitForLine(Platform& platform, const RunState& state, uint32_t seconds) {
  FailureCause cause = state.cause;
  const std::string_view pattern = cause.pattern;
  // The advice is cut from the pattern before the names are filled in, so the text of a file name
  // plays no part; an empty tail cuts nothing.
  cause.pattern.remove_suffix(CauseTail(pattern).size());
  ReportText line = FailureCauseLine(platform, cause);
  line.Add(": waiting up to ").Add(WaitText(seconds).view());
  line.Add(pattern.find(kOpenInWords) != std::string_view::npos ? " for it to close"
                                                                : " for it to be free");
  return line;
}

// "9:58", "60:00": minutes and seconds, rounded up to the next second.
ReportText TimeLeftText(int64_t milliseconds) {
  // Rounding up keeps 0:00 off the screen while time is left: 1 ms gives 0:01, and 597,001 ms
  // gives 598 seconds, 9:58.
  const auto seconds = static_cast<uint32_t>((milliseconds + 999) / 1000);
  ReportText text;
  text.Add(seconds / 60).Add(":");
  if (seconds % 60 < 10)
    text.Add("0");
  return text.Add(seconds % 60);
}

void ShowWait(Platform& platform, const RunState& state, int64_t left, int row) {
  ReportText line;
  line.Add(state.status_message() == kDirectoryInUseMessage ? kScreenDirectory : state.cause.file);
  line.Add(kScreenHeld).Add(TimeLeftText(left).view()).Add(kScreenUntil);
  while (line.view().size() < kScreenWidth)
    line.Add(" ");
  platform.MoveCursor(kScreenColumn, row);
  // A long file name can carry the line past the field, so the cut keeps it within column 79.
  platform.WriteText(line.view().substr(0, kScreenWidth));
}

}  // namespace

uint32_t ReadWaitSeconds(Platform& platform) {
  EnvironmentValue value;
  platform.GetEnvironmentValue(kWaitVariable, value);
  uint32_t seconds = 0;
  if (!ParseTimeLimit(value.view(), seconds))
    return 0;
  return seconds;
}

bool WaitMendsFailure(const RunState& state) {
  return state.failed && state.failure_kind == FailureKind::kHeldByAnother &&
         !CauseTail(state.cause.pattern).empty();
}

ReportText WaitText(uint32_t seconds) {
  ReportText text;
  // The largest unit is tried first: 7200 gives 2h, 5400 gives 90m and 90 gives 90s.
  if (seconds % 3600 == 0)
    return text.Add(seconds / 3600).Add("h");
  if (seconds % 60 == 0)
    return text.Add(seconds / 60).Add("m");
  return text.Add(seconds).Add("s");
}

bool WaitForNextLook(Platform& platform, const RunState& state, InUseWait& wait, bool on_screen,
                     int row) {
  if (wait.seconds == 0 || !WaitMendsFailure(state))
    return false;
  const int64_t now = platform.ReadClock();
  if (!wait.begun) {
    wait.begun = true;
    wait.started = now;
    wait.deadline = now + int64_t{wait.seconds} * 1000;
    platform.ReportLine(ReportStream::kWarning, WaitForLine(platform, state, wait.seconds).view());
  }
  // The time is checked before the pause, so one more look follows the last pause: with 1500 ms
  // left the turns pause 1000 and then 500 ms, and the turn after that look returns false.
  if (now >= wait.deadline)
    return false;
  const int64_t left = wait.deadline - now;
  if (on_screen)
    ShowWait(platform, state, left, row);
  const auto pause =
      static_cast<uint32_t>(left < kLookEveryMilliseconds ? left : kLookEveryMilliseconds);
  return !platform.PauseForKey(pause);
}

void SayWaitOver(Platform& platform, const InUseWait& wait) {
  // A run that never had to wait has no start to count from and says nothing.
  if (!wait.begun)
    return;
  const int64_t waited = platform.ReadClock() - wait.started;
  EnvironmentValue directory;
  platform.GetEnvironmentValue("PROBOARD", directory);
  ReportText line;
  line.Add("the BBS directory ").Add(directory.view()).Add(" and its lists are free after ");
  line.Add(static_cast<uint32_t>(waited / 1000)).Add("s of waiting: going on");
  platform.ReportLine(ReportStream::kOutput, line.view());
}

ReportText WouldWaitLine(Platform& platform, const RunState& state) {
  ReportText line;
  const uint32_t seconds = ReadWaitSeconds(platform);
  if (seconds == 0 || !WaitMendsFailure(state))
    return line;
  const std::string_view close =
      state.cause.pattern.find(kOpenInWords) != std::string_view::npos ? "close" : "be free";
  line.Add("a run would first wait up to ").Add(WaitText(seconds).view()).Add(" for it to ");
  return line.Add(close).Add(", looking again every second (").Add(kWaitVariable).Add(")");
}
