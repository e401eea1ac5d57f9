// The BBS's follow-up programs: each is announced under the banner, run from
// the current directory and waited for. Only a failed start is reported, by
// its error number; the child's exit status is not asked for, and nothing
// here marks the run as failed.
#include "bbs/follow_up.h"

#include <cstdint>
#include <string_view>

#include "platform/report_text.h"
#include "screens/main_screen.h"

namespace {

constexpr uint8_t kAnnouncementColor = 4;  // red on the black the caller set
constexpr uint8_t kTextColor = 7;

// "FEHELR" is how the operators have always seen it.
constexpr std::string_view kStartErrorText = "  DOS FEHELR #";
constexpr std::string_view kSuccessLine = "Message Base und File Base erfolgreich sortiert.";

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

  const DosError start = platform.RunProgram(program, arguments);
  if (!start.ok()) {
    platform.WriteLine();
    platform.WriteText(kStartErrorText);
    platform.WriteText(static_cast<int32_t>(start.code()));
    platform.WriteLine();
    ReportText line;
    line.Add(kStartErrorText).Add(start.code());
    platform.ReportLine(ReportStream::kOutput, line.view());
  }
  platform.ClearScreen();
  return start.ok();
}

}  // namespace

bool RunConfigProgram(Platform& platform) {
  const bool started =
      AnnounceAndRun(platform, " Rufe das Programm PROCFG.EXE auf...", "PROCFG.EXE", "");
  // Shown whether or not the program could be started.
  WriteBannerHead(platform);
  platform.WriteText(kSuccessLine);
  platform.WriteLine();
  platform.ReportLine(ReportStream::kOutput, kSuccessLine);
  return started;
}

bool RunUtilityProgram(Platform& platform) {
  return AnnounceAndRun(platform, "Rufe das Programm PBUTIL.EXE FI auf...", "PBUTIL.EXE", "FI");
}
