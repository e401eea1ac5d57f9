// SPDX-License-Identifier: MIT
// The whole run in-process: the order of its steps, the step lines, the
// failure display on its row in its colours, the early end, the closing
// steps and the exit status, over real files in a temporary BBS directory.
// Every failure point of a run is visited once: whatever fails, the status is
// the program's own and a following clean run ends with every area sorted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/fat_image.h"
#include "support/other_users.h"
#include "support/printers.h"
#include "support/program_screens.h"
#include "support/screen_picture.h"
#include "support/small_disk.h"
#include "support/system_calls.h"

namespace {

// Every area of the original list is in the list, under its name.
void ExpectNoAreaLost(const BbsFixture& fixture, const AreaKind& kind,
                      const std::string& original) {
  const std::string list = fixture.BbsFile(std::string(kind.ListFile));
  ASSERT_TRUE(PathExists(list)) << kind.ListFile << " is missing";
  EXPECT_EQ(NamedAreas(kind, ReadFileBytes(list)), NamedAreas(kind, original)) << kind.ListFile;
}

// Two names of one file, as a hard link makes them.
bool OneFile(const std::string& a, const std::string& b) {
  struct stat a_st;
  struct stat b_st;
  return lstat(a.c_str(), &a_st) == 0 && lstat(b.c_str(), &b_st) == 0 &&
         a_st.st_dev == b_st.st_dev && a_st.st_ino == b_st.st_ino;
}

// Whether text is one of the numbered messages, as a row shows it (the
// trailing blank of "#1" to "#3" cut with the row's blanks).
bool IsOneOfTheMessages(const std::string& text, std::initializer_list<int> numbers) {
  for (const int number : numbers) {
    if (text == TrimTrailingBlanks(std::string(AreaMessage(number))))
      return true;
  }
  return false;
}

// The messages of the message areas' compaction: the looks at the names, the
// new list (its create, the list's open and reads, its writes), the earlier
// backup, the copy, the replacement.
constexpr std::initializer_list<int> kMessageCompactionMessages = {1, 2, 3, 6, 8, 9, 32, 4, 15};
// Every message of both kinds.
constexpr std::initializer_list<int> kAllMessages = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                     23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(fixture_); }

  // A BBS directory with the two lists and the stand-ins for the programs.
  static void Prepare(BbsFixture& fixture) {
    fixture.WriteFollowUpStubs();
    WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
    WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
  }

  // After a run that failed: no area is lost, and the next clean run
  // completes, both lists sorted.
  void ExpectNextRunLosesNothing(BbsFixture& fixture) {
    ExpectNoAreaLost(fixture, kMessageAreas, ListBytes(kMessageAreas, UnsortedMessages()));
    ExpectNoAreaLost(fixture, kFileAreas, ListBytes(kFileAreas, UnsortedFiles()));
    RunOutcome again = fixture.Run("\r");
    EXPECT_EQ(again.status, 0) << again.report;
    EXPECT_EQ(ReadFileBytes(fixture.BbsFile("MSGAREAS.PB")), SortedMessages());
    EXPECT_EQ(ReadFileBytes(fixture.BbsFile("FILECFG.PRO")), SortedFiles());
  }

  std::string Bbs(const std::string& name) { return ReadFileBytes(fixture_.BbsFile(name)); }
  static std::string Bbs(const BbsFixture& fixture, const std::string& name) {
    return ReadFileBytes(fixture.BbsFile(name));
  }

  // The lists as a complete run leaves them.
  std::string SortedMessages() {
    return ListBytes(kMessageAreas,
                     SortedByName(kMessageAreas, Compacted(kMessageAreas, UnsortedMessages())));
  }
  std::string SortedFiles() {
    return ListBytes(kFileAreas, SortedByName(kFileAreas, Compacted(kFileAreas, UnsortedFiles())));
  }

  BbsFixture fixture_;
};

TEST_F(RunSequenceTest, CompleteRunCompactsSortsRunsBothProgramsAndReturns) {
  RunOutcome out = fixture_.Run("");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(Bbs("MSGAREAS.PB"), SortedMessages());
  EXPECT_EQ(Bbs("FILECFG.PRO"), SortedFiles());
  EXPECT_EQ(Bbs("MSGAREAS.OLD"), ListBytes(kMessageAreas, UnsortedMessages()));
  EXPECT_EQ(Bbs("FILECFG.OLD"), ListBytes(kFileAreas, UnsortedFiles()));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("MSGAREAS.TMP")));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("FILECFG.TMP")));
  // Both programs ran from the BBS directory, in order, with their arguments.
  const std::string bbs = RealPath(fixture_.bbs_dir());
  ASSERT_FALSE(bbs.empty());
  EXPECT_EQ(fixture_.FollowUpLog(), "PROCFG.EXE \n" + bbs + "\nPBUTIL.EXE FI\n" + bbs + "\n");
  // The run ends on the screen that the utility left cleared, in 7 on 0, in
  // the start directory, with a visible cursor.
  const TextScreen& screen = *out.screen;
  EXPECT_TRUE(Shows(screen, ScreenPicture(kGreyOnBlack)));
  EXPECT_EQ(screen.text_color(), 7);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_FALSE(IsCursorHidden(screen.cursor_shape()));
  EXPECT_EQ(out.final_directory, RealPath(fixture_.start_dir()));
}

TEST_F(RunSequenceTest, BothCountsZeroSkipsTheSortsAndStillRunsTheProgram) {
  WriteFileBytes(fixture_.BbsFile("MSGAREAS.PB"), "");
  WriteFileBytes(fixture_.BbsFile("FILECFG.PRO"),
                 ListBytes(kFileAreas, {MakeAreaRecord(kFileAreas, "", 1)}));
  RunOutcome out = fixture_.Run("");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(Bbs("MSGAREAS.PB"), "");
  EXPECT_EQ(Bbs("FILECFG.PRO"), "");
  EXPECT_NE(fixture_.FollowUpLog().find("PBUTIL.EXE FI"), std::string::npos);
}

// Where a failure shows, and in which colours, by the step that failed.
struct FailureCase {
  const char* name;
  PlatformOp op;  // the operation to fail ...
  int nth;        // ... and which call of it
  std::string_view message;
  int row;
  uint8_t text_color;
  bool message_step_ok = false;  // "OK !" at row 5
  bool file_step_line = false;   // the second step line written
  bool file_step_ok = false;     // "OK !" at row 9
  // The message sort's display of its first pass, shown before the pass
  // fails: the percentage and the bar's cells; none before the sort.
  const char* message_percent = nullptr;
  int message_bar_cells = 0;
  // The cause under the message, UTF-8, with PROBOARD=../bbs.
  const char* cause_rows[2] = {};

  friend void PrintTo(const FailureCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class RunFailureTest : public RunSequenceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailureTest, ShowsTheMessageOnItsRowWaitsForEnterAndEndsWithZero) {
  const FailureCase& c = GetParam();
  fixture_.SetEnvironment({"PATH=/usr/bin:/bin", "PROBOARD=../bbs"});
  RunOutcome out =
      fixture_.Run("weiter\r", [&](FaultPlatform& p) { p.Arm(c.op, c.nth, kDosAccessDenied); });
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(out.faults_fired, 1);
  EXPECT_EQ(out.keys_left, 0u) << "the failure display reads a whole line";
  // The main screen stays with the step lines, the message over it, its
  // cause on the two rows below and the typed answer echoed from column 1
  // of the next row, all in the message's colours.
  const CellColors message_colors{.text = c.text_color, .background = 1};
  ScreenPicture expected = MainScreenPicture();
  expected.Text(2, 5, std::string(kMessageStepLine) + (c.message_step_ok ? " OK !" : ""));
  if (c.file_step_line)
    expected.Text(2, 9, std::string(kFileStepLine) + (c.file_step_ok ? " OK !" : ""));
  if (c.message_percent != nullptr) {
    expected.Text(56, 14, c.message_percent, kRedOnBlue)
        .Text(36, 16, Repeat("▒", c.message_bar_cells), kRedOnBlue);
  }
  expected.Bytes(2, c.row, c.message, message_colors)
      .Text(2, c.row + 1, c.cause_rows[0], message_colors)
      .Text(2, c.row + 2, c.cause_rows[1], message_colors)
      .Text(1, c.row + 3, "weiter", message_colors);
  const TextScreen& screen = *out.screen;
  EXPECT_TRUE(Shows(screen, expected));
  // Only the colours are set to 7 on 0.
  EXPECT_EQ(screen.text_color(), 7);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_FALSE(IsCursorHidden(screen.cursor_shape()));
  EXPECT_EQ(fixture_.FollowUpLog(), "") << "no follow-up program runs after a failure";
}

// The message list keeps four named areas in three runs, so its sort makes
// two passes; the first shows 50% and 22 cells of the bar (41 / 2 rounds to
// 21, and the first cell). Before it the runs are counted, and nothing shows.
const FailureCase kFailureCases[] = {
    // The first look at a name is the message list's.
    {.name = "MessageListLook",
     .op = PlatformOp::kFindEntry,
     .nth = 1,
     .message = "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei ! ",
     .row = 7,
     .text_color = 14,
     .cause_rows = {"Die MSGAREAS.PB Datei in ../bbs konnte nicht zur Sicherung MSGAREAS.OLD",
                    "werden: Zugriff verweigert (DOS-Fehler 5)"}},
    // The compaction reads the list itself.
    {.name = "MessageListOpen",
     .op = PlatformOp::kOpenRecordFile,
     .nth = 1,
     .message = "#6 Fehler bei dem \x99"
                "ffnen der MSGAREAS.PB Datei !",
     .row = 7,
     .text_color = 14,
     .cause_rows = {"Die MSGAREAS.PB Datei in ../bbs konnte nicht geöffnet werden: Zugriff",
                    "verweigert (DOS-Fehler 5)"}},
    {.name = "FileListCreate",
     .op = PlatformOp::kCreateRecordFile,
     .nth = 2,
     .message = "#18 Fehler bei dem \x99"
                "ffnen der FILECFG.PRO Datei !",
     .row = 11,
     .text_color = 14,
     .message_step_ok = true,
     .file_step_line = true,
     .cause_rows = {"Die FILECFG.TMP Datei in ../bbs konnte für die neue Liste nicht angelegt",
                    "werden: Zugriff verweigert (DOS-Fehler 5)"}},
    {.name = "MessageSortCountListOpen",
     .op = PlatformOp::kOpenRecordFile,
     .nth = 3,
     .message = "#6 Fehler bei dem \x99"
                "ffnen der MSGAREAS.PB Datei !",
     .row = 11,
     .text_color = 4,
     .message_step_ok = true,
     .file_step_line = true,
     .file_step_ok = true,
     .cause_rows = {"Die MSGAREAS.PB Datei in ../bbs konnte nicht geöffnet werden: Zugriff",
                    "verweigert (DOS-Fehler 5)"}},
    // The list fits in one buffer: its one pass shows 100 % as it fails.
    {.name = "MessageSortListOpen",
     .op = PlatformOp::kOpenRecordFile,
     .nth = 4,
     .message = "#6 Fehler bei dem \x99"
                "ffnen der MSGAREAS.PB Datei !",
     .row = 11,
     .text_color = 4,
     .message_step_ok = true,
     .file_step_line = true,
     .file_step_ok = true,
     .message_percent = "100%",
     .message_bar_cells = 42,
     .cause_rows = {"Die MSGAREAS.PB Datei in ../bbs konnte nicht geöffnet werden: Zugriff",
                    "verweigert (DOS-Fehler 5)"}},
    {.name = "MessageSortWorkCreate",
     .op = PlatformOp::kCreateRecordFile,
     .nth = 3,
     .message = "#7 Fehler bei dem Schreiben der MSGAREAS.TMP Datei !",
     .row = 11,
     .text_color = 4,
     .message_step_ok = true,
     .file_step_line = true,
     .file_step_ok = true,
     .message_percent = "100%",
     .message_bar_cells = 42,
     .cause_rows = {"Die MSGAREAS.TMP Datei in ../bbs konnte für einen Sortierlauf nicht angelegt",
                    "werden: Zugriff verweigert (DOS-Fehler 5)"}},
};

INSTANTIATE_TEST_SUITE_P(Steps, RunFailureTest, ::testing::ValuesIn(kFailureCases), CaseName());

// On the terminal a list that came back empty changes no cell of the main
// screen: the same run over a file-area list of full areas and over one
// that came back empty shows the same screen, stopped by the message
// areas' sort so that the main screen stays (its first work file refused).
TEST_F(RunSequenceTest, AListThatCameBackEmptyChangesNothingOnTheScreen) {
  const auto run = [](bool empty) {
    BbsFixture fixture;
    Prepare(fixture);
    WriteFileBytes(fixture.BbsFile("FILECFG.OLD"), ListBytes(kFileAreas, UnsortedFiles()));
    if (empty)
      WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), "");
    fixture.SetEnvironment({"PATH=/usr/bin:/bin", "PROBOARD=../bbs"});
    RunOutcome out = fixture.Run(
        "\r", [](FaultPlatform& p) { p.Arm(PlatformOp::kCreateRecordFile, 3, kDosAccessDenied); });
    EXPECT_EQ(out.status, 0) << out.report;
    EXPECT_TRUE(PathExists(fixture.BbsFile("VELTRASK.BAK")));
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row)
      rows.push_back(TrimmedRow(*out.screen, row));
    return rows;
  };
  const std::vector<std::string> full = run(false);
  EXPECT_EQ(full[10], TrimTrailingBlanks(" " + std::string(AreaMessage(7))));
  EXPECT_EQ(run(true), full);
}

TEST_F(RunSequenceTest, FailedMessageCompactionLeavesTheFileListUntouched) {
  RunOutcome out = fixture_.Run(
      "\r", [](FaultPlatform& p) { p.Arm(PlatformOp::kOpenRecordFile, 1, kDosAccessDenied); });
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("FILECFG.OLD")));
  // The message list is back under its own name.
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
}

// What a failed sort pass wrote is in its work file on disk while the
// failure display waits for Enter, not only once the run has ended: a sysop
// who looks then, or a kill or power cut during the wait, finds what the
// failure says.
TEST_F(RunSequenceTest, AFailedPassHasWrittenItsWorkFileWhenTheFailureDisplayWaits) {
  // The compactions write the named areas, 4 and 3. The message list's one
  // pass then sorts its buffer, which holds them all, into the work file:
  // the sort's third write fails, after the first two areas in name order.
  const std::vector<AreaRecord> compacted = Compacted(kMessageAreas, UnsortedMessages());
  const std::vector<AreaRecord> sorted = SortedByName(kMessageAreas, compacted);
  const std::string written = ListBytes(kMessageAreas, {sorted[0], sorted[1]});
  std::optional<std::string> work_while_waiting;
  RunOutcome out = fixture_.Run("\r", [&](FaultPlatform& p) {
    p.Arm(PlatformOp::kWriteRecord, 4 + 3 + 3, kDosDiskFull);
    p.OnReadLine([&] {
      const std::string work = fixture_.BbsFile("MSGAREAS.TMP");
      if (PathExists(work))
        work_while_waiting = ReadFileBytes(work);
    });
  });
  EXPECT_EQ(out.status, 0) << out.report;
  ASSERT_EQ(out.faults_fired, 1);
  EXPECT_EQ(TrimmedRow(*out.screen, 11),
            " #13 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !");
  ASSERT_TRUE(work_while_waiting.has_value()) << "no work file while the display waits";
  EXPECT_EQ(NamedAreas(kMessageAreas, *work_while_waiting), NamedAreas(kMessageAreas, written));
  EXPECT_TRUE(*work_while_waiting == written) << "the work file is not what the pass wrote";
  EXPECT_TRUE(Bbs("MSGAREAS.TMP") == written);
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, compacted));
}

TEST_F(RunSequenceTest, MissingProboardEndsEarlyWithTheInstructionScreen) {
  fixture_.SetEnvironment({"PATH=/usr/bin:/bin"});
  RunOutcome out = fixture_.Run("x");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.keys_left, 0u);
  const TextScreen& screen = *out.screen;
  EXPECT_TRUE(Shows(screen, InstructionScreenPicture(kTerminalColors)));
  // No colour was set: the screen keeps the terminal's own colours.
  EXPECT_EQ(screen.text_color(), kDefaultColor);
  EXPECT_EQ(screen.background(), kDefaultColor);
  EXPECT_FALSE(IsCursorHidden(screen.cursor_shape()));
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("MSGAREAS.OLD")));
}

TEST_F(RunSequenceTest, FailedReturnToTheStartDirectoryEndsWithItsCode) {
  RunOutcome out = fixture_.Run("", [](FaultPlatform& p) {
    // The first ChangeDirectory enters the BBS directory; the second returns.
    p.Arm(PlatformOp::kChangeDirectory, 2, kDosPathNotFound);
  });
  EXPECT_EQ(out.status, 3);
  EXPECT_NE(out.report.find("ChangeDirectory"), std::string::npos) << out.report;
  // The cursor stays as the run had it at that moment: hidden.
  EXPECT_TRUE(IsCursorHidden(out.screen->cursor_shape()));
}

TEST_F(RunSequenceTest, CtrlCAtTheFailureWaitEndsWith255) {
  RunOutcome out = fixture_.Run(
      "ab\x03", [](FaultPlatform& p) { p.Arm(PlatformOp::kOpenRecordFile, 1, kDosAccessDenied); });
  EXPECT_EQ(out.status, 255);
  // Under the message and its cause on rows 8 and 9.
  EXPECT_EQ(TrimmedRow(*out.screen, 10), "ab^C");
}

// Every failure point of a run, one at a time: whatever the operation and
// whichever of its calls fails, the run ends with its own status 0 or, for an
// operation that cannot be recovered, with the code; and the next clean run
// ends with both lists complete and sorted.
TEST_F(RunSequenceTest, EveryFailurePointLeavesADirectoryFromWhichTheNextRunLosesNothing) {
  const PlatformOp ops[] = {
      PlatformOp::kOpenRecordFile, PlatformOp::kCreateRecordFile,  PlatformOp::kReadRecord,
      PlatformOp::kWriteRecord,    PlatformOp::kAtEndOfRecords,    PlatformOp::kCloseRecordFile,
      PlatformOp::kDeleteFile,     PlatformOp::kRenameFile,        PlatformOp::kLinkFile,
      PlatformOp::kReplaceFile,    PlatformOp::kSyncDirectory,     PlatformOp::kLockDirectory,
      PlatformOp::kFindEntry,      PlatformOp::kCheckFileUnlocked, PlatformOp::kRunProgram};
  int cases = 0;
  for (PlatformOp op : ops) {
    for (int n = 1;; ++n) {
      BbsFixture fixture;
      Prepare(fixture);
      RunOutcome out = fixture.Run("\r", [&](FaultPlatform& p) { p.Arm(op, n, kDosAccessDenied); });
      if (out.faults_fired == 0)
        break;
      ++cases;
      SCOPED_TRACE(std::string(PlatformOpName(op)) + "#" + std::to_string(n));
      EXPECT_TRUE(out.status == 0 || out.status == kDosAccessDenied.code()) << out.report;
      // A look at the locks that fails for another reason than a lock is no
      // hold: the run goes on, and the compaction meets what is wrong. A
      // link that fails takes the copy.
      const bool goes_on = op == PlatformOp::kRunProgram || op == PlatformOp::kCheckFileUnlocked ||
                           op == PlatformOp::kLinkFile;
      if (out.status == 0 && !goes_on) {
        // A checked operation failed: its message stands on row 7 after the
        // message areas' compaction, else on row 11.
        const std::string row7 = TrimmedRow(*out.screen, 7);
        const std::string row11 = TrimmedRow(*out.screen, 11);
        const std::string line7 = row7.substr(std::min<std::size_t>(1, row7.size()));
        const std::string line11 = row11.substr(std::min<std::size_t>(1, row11.size()));
        EXPECT_NE(line7.empty(), line11.empty()) << "exactly one failure line";
        EXPECT_TRUE(line7.empty() || IsOneOfTheMessages(line7, kMessageCompactionMessages) ||
                    (op == PlatformOp::kLockDirectory && line7 == kDirectoryNotLockedLine))
            << line7;
        EXPECT_TRUE(line11.empty() || IsOneOfTheMessages(line11, kAllMessages)) << line11;
      }

      // With hard links no single failure takes a list from its name.
      EXPECT_TRUE(PathExists(fixture.BbsFile("MSGAREAS.PB")));
      EXPECT_TRUE(PathExists(fixture.BbsFile("FILECFG.PRO")));
      ExpectNextRunLosesNothing(fixture);
    }
  }
  EXPECT_GT(cases, 40);
}

// ---- Kills

// Where a killed run works: every ground a sysop meets. Each has an earlier
// backup of both lists beside them, so that a kill meets every step.
struct KillGround {
  const char* name;
  bool links = true;              // false: link(2) fails, as on FAT
  bool fat = false;               // a real FAT image, one for each kill
  unsigned foreign_mode = 0;      // both lists another user's, run by a sysop
  bool torn = false;              // the message list ends in a part record
  bool read_only_backup = false;  // the message backup
  bool full_disk = false;         // not a page of room
  // The message of the run after a kill when it cannot complete (the
  // message compaction's, on row 7); 0: it completes.
  int natural = 0;

  friend void PrintTo(const KillGround& g, std::ostream* os) { PrintCaseName(g, os); }
};

const KillGround kKillGrounds[] = {
    {.name = "Plain"},
    {.name = "WithoutLinks", .links = false},
    {.name = "TornList", .torn = true, .natural = 9},
    {.name = "ReadOnlyBackup", .read_only_backup = true, .natural = 1},
    {.name = "FullDisk", .full_disk = true, .natural = 32},
    {.name = "ForeignListsLinked", .foreign_mode = 0666},
    {.name = "ForeignListsRefusedALink", .foreign_mode = 04666},
    {.name = "ForeignListsReadOnly", .foreign_mode = 0644, .natural = 6},
    {.name = "Fat", .fat = true},
};

class KillTest : public RunSequenceTest, public ::testing::WithParamInterface<KillGround> {
 protected:
  void SetUp() override {
    const KillGround& g = GetParam();
    if (g.foreign_mode != 0) {
      const std::string why_not = users_.Find();
      if (!why_not.empty())
        GTEST_SKIP() << why_not;
    }
    if (g.fat) {
      const FatImage probe;
      if (!probe.mounted())
        GTEST_SKIP() << probe.why_not();
      RecordProperty("driver", probe.driver());
    }
    if (g.full_disk) {
      BbsFixture probe;
      SmallDisk disk(probe.bbs_dir());
      const std::string why_not = disk.Mount();
      if (!why_not.empty())
        GTEST_SKIP() << "no full disk to run on: " << why_not;
    }
  }

  // The BBS directory of the ground, before the run: both lists, both
  // earlier backups, the stand-ins for the programs.
  void PrepareGround(BbsFixture& fixture, std::optional<SmallDisk>& disk) {
    const KillGround& g = GetParam();
    if (g.full_disk) {
      disk.emplace(fixture.bbs_dir());
      ASSERT_EQ(disk->Mount(), "");
    }
    Prepare(fixture);
    if (g.torn) {
      WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"),
                     ListBytes(kMessageAreas, UnsortedMessages()) + std::string(100, '\x5A'));
    }
    WriteFileBytes(fixture.BbsFile("MSGAREAS.OLD"),
                   ListBytes(kMessageAreas, {MakeAreaRecord(kMessageAreas, "Alt", 71)}));
    WriteFileBytes(fixture.BbsFile("FILECFG.OLD"),
                   ListBytes(kFileAreas, {MakeAreaRecord(kFileAreas, "Alt", 72)}));
    if (g.read_only_backup) {
      ASSERT_EQ(chmod(fixture.BbsFile("MSGAREAS.OLD").c_str(), 0444), 0);
    }
    if (g.foreign_mode != 0) {
      fixture.OpenToOthers();
      ASSERT_TRUE(users_.GiveToSysop(fixture.bbs_dir()));
      for (const char* name : {"MSGAREAS.OLD", "FILECFG.OLD"})
        ASSERT_TRUE(users_.GiveToSysop(fixture.BbsFile(name)));
      for (const char* name : {"MSGAREAS.PB", "FILECFG.PRO"}) {
        ASSERT_TRUE(users_.GiveToOwner(fixture.BbsFile(name)));
        ASSERT_EQ(chmod(fixture.BbsFile(name).c_str(), g.foreign_mode), 0);
      }
    }
    if (g.full_disk) {
      ASSERT_TRUE(disk->LeaveRoomFor(0));
    }
  }

  // Kills a run before its n-th operation on files, in a child process;
  // false when the run ended before it.
  bool KillRunBefore(BbsFixture& fixture, long n) {
    const KillGround& g = GetParam();
    const pid_t child = fork();
    if (child < 0)
      return false;
    if (child == 0) {
      std::optional<ScopedNoHardLinks> no_links;
      if (!g.links)
        no_links.emplace();
      if (g.foreign_mode != 0 && !BecomeSysop(users_))
        _exit(98);
      // Buffered data that was not yet written is lost, as in a real kill.
      fixture.Run("\r", [n](FaultPlatform& p) { p.ArmHook(n, [] { _exit(99); }); });
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0)
      return false;
    EXPECT_EQ(WEXITSTATUS(status), 99);
    return true;
  }

  OtherUsers users_;
};

// A run killed before any one of its operations on files: both lists are
// complete under their names after every kill, on every ground; the run
// after it ends as a run on that ground ends, and leaves no two of a list,
// its backup and its work file one file, whatever the kill left.
TEST_P(KillTest, AKillBeforeAnyFileOperationLeavesBothListsCompleteUnderTheirNames) {
  const KillGround& g = GetParam();
  int kills = 0;
  int one_file = 0;  // kills that left a list and its backup one file
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the run never got through";
    std::optional<FatImage> fat;
    std::optional<BbsFixture> in_place;
    if (g.fat) {
      // An image of its own each time: the FUSE driver has been seen to
      // hang after some fifty BBS directories made and removed on one.
      fat.emplace();
      ASSERT_TRUE(fat->mounted()) << fat->why_not();
      in_place.emplace(fat->path() + "/BBS");
    } else {
      in_place.emplace();
    }
    BbsFixture& fixture = *in_place;
    std::optional<SmallDisk> disk;
    ASSERT_NO_FATAL_FAILURE(PrepareGround(fixture, disk));
    if (!KillRunBefore(fixture, n))
      break;
    ++kills;
    SCOPED_TRACE("killed before file operation " + std::to_string(n));
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      const std::string list = fixture.BbsFile(std::string(kind->ListFile));
      struct stat st;
      ASSERT_EQ(lstat(list.c_str(), &st), 0) << kind->ListFile << " is missing";
      EXPECT_TRUE(S_ISREG(st.st_mode));
      const std::string original = kind == &kMessageAreas
                                       ? ListBytes(kMessageAreas, UnsortedMessages())
                                       : ListBytes(kFileAreas, UnsortedFiles());
      EXPECT_EQ(NamedAreas(*kind, ReadFileBytes(list)), NamedAreas(*kind, original))
          << kind->ListFile;
      one_file += OneFile(list, fixture.BbsFile(std::string(kind->BackupFile)));
    }

    const RunOutcome again = fixture.RunBy(g.foreign_mode != 0 ? &users_ : nullptr, g.links);
    EXPECT_EQ(again.status, 0) << again.report;
    if (g.natural == 0) {
      EXPECT_EQ(Bbs(fixture, "MSGAREAS.PB"), SortedMessages());
      EXPECT_EQ(Bbs(fixture, "FILECFG.PRO"), SortedFiles());
    } else {
      EXPECT_EQ(TrimmedRow(*again.screen, 7),
                " " + TrimTrailingBlanks(std::string(AreaMessage(g.natural))));
    }
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      EXPECT_FALSE(OneFile(fixture.BbsFile(std::string(kind->ListFile)),
                           fixture.BbsFile(std::string(kind->BackupFile))))
          << kind->ListFile << " and its backup are one file after the next run";
      EXPECT_FALSE(PathExists(fixture.BbsFile(std::string(kind->WorkFile))));
    }
  }
  EXPECT_GT(kills, g.natural == 0 ? 40 : 5);
  RecordProperty("kills", kills);
  RecordProperty("kills_leaving_one_file", one_file);
}

INSTANTIATE_TEST_SUITE_P(Grounds, KillTest, ::testing::ValuesIn(kKillGrounds), CaseName());

// On a real FAT file system, a FAT image mounted here: a complete run works
// as anywhere and says nothing of the missing links.
class FatRunTest : public RunSequenceTest {
 protected:
  void SetUp() override {
    const FatImage probe;
    if (!probe.mounted())
      GTEST_SKIP() << probe.why_not();
    RecordProperty("driver", probe.driver());
  }
};

TEST_F(FatRunTest, ACompleteRunSortsBothListsAndShowsWhatItShowsElsewhere) {
  const FatImage fat;
  ASSERT_TRUE(fat.mounted()) << fat.why_not();
  BbsFixture fixture(fat.path() + "/BBS");
  Prepare(fixture);
  RunOutcome out = fixture.Run("");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(Bbs(fixture, "MSGAREAS.PB"), SortedMessages());
  EXPECT_EQ(Bbs(fixture, "FILECFG.PRO"), SortedFiles());
  EXPECT_EQ(Bbs(fixture, "MSGAREAS.OLD"), ListBytes(kMessageAreas, UnsortedMessages()));
  EXPECT_EQ(Bbs(fixture, "FILECFG.OLD"), ListBytes(kFileAreas, UnsortedFiles()));
  EXPECT_FALSE(PathExists(fixture.BbsFile("MSGAREAS.TMP")));
  EXPECT_FALSE(PathExists(fixture.BbsFile("FILECFG.TMP")));
  EXPECT_NE(fixture.FollowUpLog().find("PBUTIL.EXE FI"), std::string::npos);
  // The screen the follow-up programs leave, as after a run anywhere.
  EXPECT_TRUE(Shows(*out.screen, ScreenPicture(kGreyOnBlack)));
}

}  // namespace
