// SPDX-License-Identifier: MIT
// The BBS's follow-up programs: each is announced under the banner, run from
// the current directory and waited for. Only a failed start is reported, by
// its error number, with a line in plain words for the report; the child's
// exit status is not asked for, and nothing here marks the run as failed. A
// program stopped at the time limit counts as one that did not start.
#include "bbs/follow_up.h"

#include <cstdint>
#include <string_view>

#include "base/report_text.h"
#include "screens/main_screen.h"

namespace {

constexpr uint8_t kAnnouncementColor = 4;  // red on the black the caller set
constexpr uint8_t kTextColor = 7;

// "FEHELR" is how the operators have always seen it.
constexpr std::string_view kStartErrorText = "  DOS FEHELR #";
constexpr std::string_view kSuccessLine = "Message Base und File Base erfolgreich sortiert.";

// The two programs' command tails and announcements.
constexpr std::string_view kConfigAnnouncement = " Rufe das Programm PROCFG.EXE auf...";
constexpr std::string_view kUtilityArguments = "FI";
constexpr std::string_view kUtilityAnnouncement = "Rufe das Programm PBUTIL.EXE FI auf...";

// What became of a program that did not run as it should, in plain words,
// one row an end of ProgramRun: {program}, {dir} the BBS directory,
// {reason} the start error in words, {command} the first word of
// VELTRASK_DOS, {status} its exit status, {limit} the time limit.
struct EndLine {
  ProgramRun::End end;
  std::string_view pattern;
};

// clang-format off
constexpr EndLine kEndLines[] = {
    {ProgramRun::End::kNotStarted,
     "{program} in {dir} could not be started: {reason}"},
    {ProgramRun::End::kDosWithoutCommand,
     "{program} is a DOS program and VELTRASK_DOS is not set: set it to the command that runs "
     "DOS programs, such as VELTRASK_DOS=veltrask-dosbox"},
    {ProgramRun::End::kCommandNotStarted,
     "{program} is a DOS program, and {command}, which VELTRASK_DOS names to run it, could not "
     "be started: {reason}"},
    {ProgramRun::End::kCommandRefused,
     "{program} is a DOS program, and {command}, which VELTRASK_DOS names to run it, did not "
     "start it: status {status}, {reason}"},
    {ProgramRun::End::kStopped,
     "{program} was still running at the time limit of {limit} ({variable}) and was stopped"},
    {ProgramRun::End::kInterrupted,
     "{program} was interrupted: it ended by signal {signal}"},
};
// clang-format on

// The entry that set the program's time limit: its own, where it has one.
std::string_view TimeLimitVariableOf(Platform& platform, std::string_view program) {
  const std::string_view own =
      program == kConfigProgram ? kConfigTimeLimitVariable : kUtilityTimeLimitVariable;
  EnvironmentValue value;
  platform.GetEnvironmentValue(own, value);
  return value.length > 0 ? own : "VELTRASK_TIME_LIMIT";
}

// The line for how the program's run ended; empty when it ran as it should.
ReportText EndLineOf(Platform& platform, std::string_view program, DosError start,
                     const ProgramRun& run) {
  ReportText line;
  for (const EndLine& row : kEndLines) {
    if (row.end != run.end)
      continue;
    EnvironmentValue directory;
    platform.GetEnvironmentValue("PROBOARD", directory);
    ReportText status;
    status.Add(static_cast<uint32_t>(run.status));
    ReportText signal;
    signal.Add(static_cast<uint32_t>(run.signal));
    line.AddPattern(row.pattern, {{"program", program},
                                  {"dir", directory.view()},
                                  {"reason", ReasonText(start).view()},
                                  {"command", run.command_view()},
                                  {"status", status.view()},
                                  {"limit", TimeLimitText(run.limit_seconds).view()},
                                  {"signal", signal.view()},
                                  {"variable", TimeLimitVariableOf(platform, program)}});
  }
  return line;
}

// Under the announcement of a DOS program that will have no screen: what
// the user at the terminal can and cannot do meanwhile. At most 78 columns.
constexpr std::string_view kNoScreenLine =
    " {program} l\x84uft ohne Bildschirm, Tasten erreichen es nicht. Ende mit Strg-C.";

// What the screen says of a program that started and did not end by
// itself, in the place of the start-error line; one row of at most 70
// columns. {limit} in German's largest whole unit, {signal} its number.
constexpr std::string_view kStoppedScreenLine =
    "  {program} wurde nach {limit} Laufzeit beendet (Zeitgrenze) !";
constexpr std::string_view kInterruptedScreenLine =
    "  {program} wurde abgebrochen (Signal {signal}) !";

// The screen's line for how a started program ended; empty when it ended by
// itself.
ReportText ScreenLineOf(std::string_view program, const ProgramRun& run) {
  ReportText line;
  ReportText signal;
  signal.Add(static_cast<uint32_t>(run.signal));
  if (run.end == ProgramRun::End::kStopped) {
    line.AddPattern(kStoppedScreenLine, {{"program", program},
                                         {"limit", GermanTimeLimitText(run.limit_seconds).view()}});
  } else if (run.end == ProgramRun::End::kInterrupted) {
    line.AddPattern(kInterruptedScreenLine, {{"program", program}, {"signal", signal.view()}});
  }
  return line;
}

// Row 1 empty, the banner on row 2, row 3 empty; the cursor on row 4.
void WriteBannerHead(Platform& platform) {
  platform.WriteLine();
  WriteBanner(platform);
  platform.WriteLine();
}

// The announcement on row 4 in red, the program run with the cursor waiting
// on row 5, the start-error line on row 6 if it did not start, then a clear
// at once: whatever the child left on the screen goes with it.
// The report has each line before the program starts, so that what the
// program itself writes to the same streams follows its announcement.
bool AnnounceAndRun(Platform& platform, std::string_view announcement, std::string_view program,
                    std::string_view arguments) {
  WriteBannerHead(platform);
  platform.SetTextColor(kAnnouncementColor);
  platform.WriteText(announcement);
  platform.WriteLine();
  platform.ReportLine(ReportStream::kOutput, announcement);
  platform.SetTextColor(kTextColor);
  if (platform.RunsWithoutScreen(program)) {
    ReportText no_screen;
    no_screen.AddPattern(kNoScreenLine, {{"program", program}});
    platform.WriteText(no_screen.view());
    platform.WriteLine();
  }

  ProgramRun run;
  const DosError start = platform.RunProgram(program, arguments, &run);
  const ReportText end_line = EndLineOf(platform, program, start, run);
  if (!start.ok()) {
    platform.WriteLine();
    platform.WriteText(kStartErrorText);
    platform.WriteText(static_cast<int32_t>(start.code()));
    platform.WriteLine();
    platform.ReportLine(ReportStream::kOutput, StartErrorLine(start).view());
    // The line stays until Enter, as a numbered failure line does: the clear
    // that follows would take it before anyone could read it. With nobody at
    // the screen the wait ends at once.
    platform.ReadLine();
  } else if (const ReportText said = ScreenLineOf(program, run); !said.view().empty()) {
    // It did start, so there is no start error; the line in its place says
    // why the program ended, and stays until Enter, as a failure's does.
    platform.WriteLine();
    platform.WriteText(said.view());
    platform.WriteLine();
    platform.ReadLine();
  }
  if (!end_line.view().empty())
    platform.ReportLine(ReportStream::kError, end_line.view());
  platform.ClearScreen();
  return start.ok() && run.end != ProgramRun::End::kStopped &&
         run.end != ProgramRun::End::kInterrupted;
}

}  // namespace

bool RunConfigProgram(Platform& platform) {
  const bool started = AnnounceAndRun(platform, kConfigAnnouncement, kConfigProgram, "");
  // Shown whether or not the program could be started.
  WriteBannerHead(platform);
  platform.WriteText(kSuccessLine);
  platform.WriteLine();
  platform.ReportLine(ReportStream::kOutput, kSuccessLine);
  return started;
}

bool RunUtilityProgram(Platform& platform) {
  return AnnounceAndRun(platform, kUtilityAnnouncement, kUtilityProgram, kUtilityArguments);
}

void NameFollowUpPrograms(FollowUpForecast (&programs)[2]) {
  programs[0] = FollowUpForecast{};
  programs[0].program = kConfigProgram;
  programs[1] = FollowUpForecast{};
  programs[1].program = kUtilityProgram;
  programs[1].arguments = kUtilityArguments;
}

void ForecastFollowUp(Platform& platform, FollowUpForecast& forecast) {
  forecast.start =
      platform.LookAtProgram(forecast.program, forecast.arguments, forecast.how, forecast.run);
}

namespace {

struct TimeUnit {
  uint32_t seconds;
  std::string_view one;
  std::string_view many;
};
constexpr TimeUnit kEnglishUnits[] = {
    {3600, "hour", "hours"}, {60, "minute", "minutes"}, {1, "second", "seconds"}};
constexpr TimeUnit kGermanUnits[] = {
    {3600, "Stunde", "Stunden"}, {60, "Minute", "Minuten"}, {1, "Sekunde", "Sekunden"}};

ReportText TimeInUnits(uint32_t seconds, const TimeUnit (&units)[3]) {
  ReportText text;
  for (const TimeUnit& unit : units) {
    if (seconds % unit.seconds == 0) {
      const uint32_t count = seconds / unit.seconds;
      text.Add(count).Add(" ").Add(count == 1 ? unit.one : unit.many);
      break;
    }
  }
  return text;
}

}  // namespace

ReportText TimeLimitText(uint32_t seconds) {
  return TimeInUnits(seconds, kEnglishUnits);
}

ReportText GermanTimeLimitText(uint32_t seconds) {
  return TimeInUnits(seconds, kGermanUnits);
}

ReportText StartErrorLine(DosError start) {
  ReportText line;
  line.Add(kStartErrorText).Add(start.code());
  return line;
}

ReportText FollowUpCause(Platform& platform, const FollowUpForecast& forecast) {
  if (forecast.start.ok())
    return ReportText();
  return EndLineOf(platform, forecast.program, forecast.start, forecast.run);
}
