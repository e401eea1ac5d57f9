// SPDX-License-Identifier: MIT
// The cause of a numbered failure on the main screen: the line in plain
// words that a run with nobody at the screen reports, in German, on the rows
// under the failure line in its colours, and the typed answer under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/printers.h"
#include "support/screen_picture.h"

namespace {

// The environment of these runs: PROBOARD relative to the start directory
// beside the BBS directory, so that the rows do not depend on where the
// temporary directory is.
void NameTheBbs(BbsFixture& fixture, const std::string& proboard) {
  fixture.SetEnvironment({"PATH=/usr/bin:/bin", "PROBOARD=" + proboard});
}

struct CauseCase {
  const char* name;
  std::function<void(BbsFixture&)> prepare = {};  // the directory's fault, if any
  std::function<void(FaultPlatform&)> arm = {};   // the operation's fault, if any
  int row;                                        // of the numbered failure line
  CellColors colors;                              // of the failure line
  const char* failure_line;                       // UTF-8, from column 2
  const char* cause_rows[2];                      // UTF-8, from column 2

  friend void PrintTo(const CauseCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class FailureCauseScreenTest : public ::testing::TestWithParam<CauseCase> {};

// Rows row + 1 and row + 2 hold the cause and nothing else, in the failure
// line's colours; the typed answer stands from column 1 of the row after
// them. The rest of the screen is as the run left it.
TEST_P(FailureCauseScreenTest, StandsInGermanUnderTheFailureLineAndTheAnswerUnderIt) {
  const CauseCase& c = GetParam();
  BbsFixture fixture;
  fixture.WriteFollowUpStubs();
  WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
  WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
  NameTheBbs(fixture, "../bbs");
  if (c.prepare)
    c.prepare(fixture);
  RunOutcome out = fixture.Run("ja\r", c.arm);
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(out.keys_left, 0u);
  const TextScreen& screen = *out.screen;
  ScreenPicture expected = ScreenPicture::Of(screen);
  expected.Text(1, c.row, std::string(80, ' '), kYellowOnBlue)
      .Text(2, c.row, c.failure_line, c.colors)
      .Text(1, c.row + 1, std::string(80 * 2, ' '), kYellowOnBlue)
      .Text(2, c.row + 1, c.cause_rows[0], c.colors)
      .Text(2, c.row + 2, c.cause_rows[1], c.colors)
      .Text(1, c.row + 3, "ja", c.colors)
      .Text(3, c.row + 3, " ", kYellowOnBlue);
  EXPECT_TRUE(Shows(screen, expected));
  EXPECT_EQ(fixture.FollowUpLog(), "");
}

const CauseCase kCauseCases[] = {
    {.name = "AccessDenied",
     .arm = [](FaultPlatform& p) { p.Arm(PlatformOp::kOpenRecordFile, 1, kDosAccessDenied); },
     .row = 7,
     .colors = kYellowOnBlue,
     .failure_line = "#6 Fehler bei dem Öffnen der MSGAREAS.PB Datei !",
     .cause_rows = {"Die MSGAREAS.PB Datei in ../bbs konnte nicht geöffnet werden: Zugriff",
                    "verweigert (DOS-Fehler 5)"}},
    // The message list's one pass: its third write, after two areas.
    {.name = "FullDisk",
     .arm = [](FaultPlatform& p) { p.Arm(PlatformOp::kWriteRecord, 4 + 3 + 3, kDosDiskFull); },
     .row = 11,
     .colors = kRedOnBlue,
     .failure_line = "#13 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !",
     .cause_rows = {"Die MSGAREAS.TMP Datei in ../bbs konnte bei einem Sortierlauf nicht",
                    "geschrieben werden: Datenträger voll (DOS-Fehler 101)"}},
    {.name = "PartRecord",
     .prepare =
         [](BbsFixture& f) {
           WriteFileBytes(f.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()) + "xyz");
         },
     .row = 11,
     .colors = kYellowOnBlue,
     .failure_line = "#25 Lesefehler bei dem Lesen der FILECFG.PRO Datei !",
     .cause_rows = {"Die FILECFG.PRO Datei in ../bbs konnte nicht gelesen werden: sie endet mit",
                    "einem unvollständigen Eintrag (ihre Größe ist kein Vielfaches eines "
                    "Eintrags)"}},
    // A read-only list: the file's own mode says why, as DOS's attribute.
    {.name = "ReadOnlyList",
     .prepare = [](BbsFixture& f) { chmod(f.BbsFile("FILECFG.PRO").c_str(), 0444); },
     .row = 11,
     .colors = kYellowOnBlue,
     .failure_line = "#22 Fehler bei dem Öffnen der FILECFG.PRO Datei !",
     .cause_rows = {"Die FILECFG.PRO Datei in ../bbs konnte nicht geöffnet werden: die Datei ist",
                    "schreibgeschützt (DOS-Fehler 5)"}},
    {.name = "MissingList",
     .prepare = [](BbsFixture& f) { std::remove(f.BbsFile("MSGAREAS.PB").c_str()); },
     .row = 7,
     .colors = kYellowOnBlue,
     .failure_line = "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei !",
     .cause_rows = {"Die MSGAREAS.PB Datei in ../bbs konnte nicht zur Sicherung MSGAREAS.OLD",
                    "werden: Datei nicht gefunden (DOS-Fehler 2)"}},
    // A directory too long for two rows: only its end from a slash on, so
    // that the rest fits unbroken; the last row fills column 79.
    {.name = "LongDirectory",
     .prepare =
         [](BbsFixture& f) {
           std::string directory = "../start/";
           for (int i = 0; i < 30; ++i)
             directory += "./";
           NameTheBbs(f, directory + "../bbs");
         },
     .arm = [](FaultPlatform& p) { p.Arm(PlatformOp::kWriteRecord, 4 + 3 + 3, kDosDiskFull); },
     .row = 11,
     .colors = kRedOnBlue,
     .failure_line = "#13 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !",
     .cause_rows = {"Die MSGAREAS.TMP Datei in ..././././././././././././././././../bbs konnte bei",
                    "einem Sortierlauf nicht geschrieben werden: Datenträger voll (DOS-Fehler "
                    "101)"}},
};

INSTANTIATE_TEST_SUITE_P(Causes, FailureCauseScreenTest, ::testing::ValuesIn(kCauseCases),
                         CaseName());

}  // namespace
