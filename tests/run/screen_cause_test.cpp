// SPDX-License-Identifier: MIT
// The cause of a numbered failure as the main screen shows it: its German
// words for every reason a failure point gives, and how a line is broken
// onto the two rows under the failure line.
#include "run/screen_cause.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "areas/area_kind.h"
#include "areas/generations.h"
#include "run/failure_report.h"
#include "support/case_table.h"
#include "support/environment.h"
#include "support/screen_console.h"
#include "support/test_platform.h"

namespace {

struct WrapCase {
  const char* name;
  std::string text;
  std::size_t width;
  bool shorten;
  bool fits;
  std::string rows[2];  // "" where the row is not used
  int count;            // only where the text fits or is shortened

  friend void PrintTo(const WrapCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class WrapWordsTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapWordsTest, BreaksAtBlanksOnlyAndShortensAfterAWholeWord) {
  const WrapCase& c = GetParam();
  ScreenCause out;
  EXPECT_EQ(WrapWords(c.text, c.width, c.shorten, out), c.fits);
  if (!c.fits && !c.shorten)
    return;  // only the answer counts: the caller tries a shorter text
  ASSERT_EQ(out.count, c.count);
  for (int i = 0; i < c.count; ++i) {
    EXPECT_EQ(out.rows[i].view(), c.rows[i]) << "row " << i;
    EXPECT_LE(out.rows[i].view().size(), c.width) << "row " << i;
  }
}

const WrapCase kWrapCases[] = {
    {.name = "OneRow",
     .text = "eins zwei",
     .width = 10,
     .shorten = false,
     .fits = true,
     .rows = {"eins zwei", ""},
     .count = 1},
    {.name = "ExactlyTheWidth",
     .text = "eins zwei!",
     .width = 10,
     .shorten = false,
     .fits = true,
     .rows = {"eins zwei!", ""},
     .count = 1},
    {.name = "AtTheLastBlankThatFits",
     .text = "eins zwei drei vier",
     .width = 10,
     .shorten = false,
     .fits = true,
     .rows = {"eins zwei", "drei vier"},
     .count = 2},
    {.name = "ABlankJustPastTheRow",
     .text = "eins zweii drei",
     .width = 10,
     .shorten = false,
     .fits = true,
     .rows = {"eins zweii", "drei"},
     .count = 2},
    {.name = "TooLongForTwoRows",
     .text = "eins zwei drei vier fuenf",
     .width = 10,
     .shorten = false,
     .fits = false,
     .rows = {"", ""},
     .count = 0},
    {.name = "ShortenedAfterAWholeWord",
     .text = "eins zwei drei vier fuenf",
     .width = 10,
     .shorten = true,
     .fits = false,
     .rows = {"eins zwei", "drei ..."},
     .count = 2},
    {.name = "AWordLongerThanARow",
     .text = "eins Verzeichnisname",
     .width = 10,
     .shorten = false,
     .fits = false,
     .rows = {"", ""},
     .count = 0},
    {.name = "AWordLongerThanARowShortened",
     .text = "Verzeichnisname eins",
     .width = 10,
     .shorten = true,
     .fits = false,
     .rows = {"...", ""},
     .count = 1},
    {.name = "Nothing",
     .text = "",
     .width = 10,
     .shorten = false,
     .fits = true,
     .rows = {"", ""},
     .count = 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, WrapWordsTest, ::testing::ValuesIn(kWrapCases), CaseName());

// Every reason without a DOS error that a failure point gives has its German
// words; the line has the German pattern's words and no English.
TEST(ScreenCauseLineTest, EveryReasonOfAFailurePointHasItsGermanWords) {
  Environment env({"PROBOARD=/srv/dos/PB"});
  ScreenConsole console;
  TestPlatform platform(console, env.get());
  const std::string_view reasons[] = {kReasonTwoSpellings,    kReasonSymbolicLink,
                                      kReasonNotAFile,        kReasonPartRecord,
                                      kReasonBackupNameTaken, GenerationDirectoryReason()};
  for (const std::string_view reason : reasons) {
    SCOPED_TRACE(reason);
    RunState state;
    SetAreaFailure(state, kMessageAreas, AreaFailure::kFirstRead, reason);
    const std::string line(ScreenCauseLine(platform, state.cause, "/srv/dos/PB").view());
    EXPECT_EQ(line.rfind("Die MSGAREAS.PB Datei in /srv/dos/PB konnte nicht gelesen werden: ", 0),
              0u)
        << line;
    EXPECT_EQ(line.find(reason), std::string::npos) << line;
    EXPECT_GT(line.size(), 68u) << "no reason in " << line;
  }
}

// A failure that is not a numbered one (the BBS directory held, an owner
// refused) has no German pattern, and so no rows.
TEST(ScreenCauseLineTest, AFailureWithoutAGermanPatternHasNoRows) {
  Environment env({"PROBOARD=/srv/dos/PB"});
  ScreenConsole console;
  TestPlatform platform(console, env.get());
  const FailureCause cause = {.pattern = "{dir} is held: {reason}",
                              .file = {},
                              .other = {},
                              .error = kDosSharingViolation,
                              .reason = {}};
  EXPECT_EQ(ScreenCauseLine(platform, cause, "/srv/dos/PB").view(), "");
  EXPECT_EQ(ScreenCauseRows(platform, cause).count, 0);
}

}  // namespace
