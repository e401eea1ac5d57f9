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
#include <optional>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/system_calls.h"

namespace {

const std::string kMessageStepLine =
    "Benenne MSGAREAS.PB in MSGAREAS.OLD um und lege eine TMP-Datei an :";
const std::string kFileStepLine =
    "Benenne FILECFG.PRO in FILECFG.OLD um und lege eine TMP-DATEI an  :";
const std::string kInUseLine =
    "Das BBS-Verzeichnis wird gerade von einem anderen Programm benutzt !";

// A row's text without its trailing blanks.
std::string Row(const TextScreen& screen, int row) {
  std::string text = screen.RowText(row);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Unsorted lists with empty areas and old numbers.
std::vector<AreaRecord> MessageList() {
  return {
      MakeAreaRecord(kMessageAreas, "Technik", 1),   MakeAreaRecord(kMessageAreas, "", 2),
      MakeAreaRecord(kMessageAreas, "Allgemein", 3), MakeAreaRecord(kMessageAreas, "Spiele", 4),
      MakeAreaRecord(kMessageAreas, "", 5),          MakeAreaRecord(kMessageAreas, "Allgemein", 6)};
}

std::vector<AreaRecord> FileList() {
  return {MakeAreaRecord(kFileAreas, "Utilities", 11), MakeAreaRecord(kFileAreas, "Grafik", 12),
          MakeAreaRecord(kFileAreas, "", 13), MakeAreaRecord(kFileAreas, "Archive", 14)};
}

// The non-empty areas of list bytes, number fields aside, in name order: what
// must survive any failure.
std::vector<std::string> Areas(const AreaKind& kind, const std::string& bytes) {
  std::vector<std::string> areas;
  for (AreaRecord r : ParseRecords(kind, bytes)) {
    if (AreaName(kind, r).empty())
      continue;
    SetAreaNumbers(kind, r, 0);
    areas.push_back(RecordBytes(kind, r));
  }
  std::sort(areas.begin(), areas.end());
  return areas;
}

// Every area of the original list is in the list, or, when the list is
// missing, in its backup.
void ExpectNoAreaLost(const BbsFixture& fixture, const AreaKind& kind,
                      const std::string& original) {
  const std::string list = fixture.BbsFile(std::string(kind.ListFile));
  const std::string kept = PathExists(list)
                               ? ReadFileBytes(list)
                               : ReadFileBytes(fixture.BbsFile(std::string(kind.BackupFile)));
  EXPECT_EQ(Areas(kind, kept), Areas(kind, original)) << kind.ListFile;
}

// Whether text is one of the messages of the compaction of kind (the
// trailing blank of "#1" to "#3" is cut with the row's blanks).
bool IsCompactionMessage(const AreaKind& kind, const std::string& text) {
  for (AreaFailure f :
       {AreaFailure::kBackupDelete, AreaFailure::kListRename, AreaFailure::kListCreate,
        AreaFailure::kBackupOpen, AreaFailure::kBackupRead, AreaFailure::kListWrite,
        AreaFailure::kWorkRename}) {
    std::string message(FailureMessage(kind, f));
    while (message.back() == ' ')
      message.pop_back();
    if (text == message)
      return true;
  }
  return false;
}

bool IsFailureMessage(const std::string& text) {
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    for (std::size_t f = 0; f < kAreaFailureCount; ++f) {
      std::string message(FailureMessage(*kind, static_cast<AreaFailure>(f)));
      while (message.back() == ' ')
        message.pop_back();
      if (text == message)
        return true;
    }
  }
  return false;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(fixture_); }

  // A BBS directory with the two lists and the stand-ins for the programs.
  static void Prepare(BbsFixture& fixture) {
    fixture.WriteFollowUpStubs();
    WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, MessageList()));
    WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, FileList()));
  }

  // After a run that failed or was killed: no area is lost, and the next
  // clean run keeps it so. A run ended between the list becoming its backup
  // and the new list getting its name leaves the list missing; the next run
  // then keeps the backup and says so. Otherwise it completes, both lists
  // sorted.
  void ExpectNextRunLosesNothing(BbsFixture& fixture) {
    ExpectNoAreaLost(fixture, kMessageAreas, ListBytes(kMessageAreas, MessageList()));
    ExpectNoAreaLost(fixture, kFileAreas, ListBytes(kFileAreas, FileList()));
    const bool list_missing =
        !PathExists(fixture.BbsFile("MSGAREAS.PB")) || !PathExists(fixture.BbsFile("FILECFG.PRO"));
    RunOutcome again = fixture.Run("\r");
    EXPECT_EQ(again.status, 0) << again.report;
    ExpectNoAreaLost(fixture, kMessageAreas, ListBytes(kMessageAreas, MessageList()));
    ExpectNoAreaLost(fixture, kFileAreas, ListBytes(kFileAreas, FileList()));
    if (!list_missing) {
      EXPECT_EQ(ReadFileBytes(fixture.BbsFile("MSGAREAS.PB")), SortedMessages());
      EXPECT_EQ(ReadFileBytes(fixture.BbsFile("FILECFG.PRO")), SortedFiles());
    }
  }

  std::string Bbs(const std::string& name) { return ReadFileBytes(fixture_.BbsFile(name)); }
  static std::string Bbs(const BbsFixture& fixture, const std::string& name) {
    return ReadFileBytes(fixture.BbsFile(name));
  }

  // The lists as a complete run leaves them.
  std::string SortedMessages() {
    return ListBytes(kMessageAreas,
                     SortedByName(kMessageAreas, Compacted(kMessageAreas, MessageList())));
  }
  std::string SortedFiles() {
    return ListBytes(kFileAreas, SortedByName(kFileAreas, Compacted(kFileAreas, FileList())));
  }

  BbsFixture fixture_;
};

TEST_F(RunSequenceTest, CompleteRunCompactsSortsRunsBothProgramsAndReturns) {
  RunOutcome out = fixture_.Run("");
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(Bbs("MSGAREAS.PB"), SortedMessages());
  EXPECT_EQ(Bbs("FILECFG.PRO"), SortedFiles());
  EXPECT_EQ(Bbs("MSGAREAS.OLD"), ListBytes(kMessageAreas, MessageList()));
  EXPECT_EQ(Bbs("FILECFG.OLD"), ListBytes(kFileAreas, FileList()));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("MSGAREAS.TMP")));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("FILECFG.TMP")));
  // Both programs ran from the BBS directory, in order, with their arguments.
  const std::string bbs = RealPath(fixture_.bbs_dir());
  ASSERT_FALSE(bbs.empty());
  EXPECT_EQ(fixture_.FollowUpLog(), "PROCFG.EXE \n" + bbs + "\nPBUTIL.EXE FI\n" + bbs + "\n");
  // The run ends on the screen that the utility left cleared, in 7 on 0, in
  // the start directory, with a visible cursor.
  const TextScreen& screen = *out.screen;
  for (int r = 1; r <= screen.rows(); ++r)
    EXPECT_EQ(Row(screen, r), "") << "row " << r;
  EXPECT_EQ(screen.cell(1, 1).text_color, 7);
  EXPECT_EQ(screen.cell(1, 1).background, 0);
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
  const AreaKind* kind;
  AreaFailure failure;
  PlatformOp op;  // the operation to fail ...
  int nth;        // ... and which call of it
  int row;
  uint8_t text_color;
  bool message_step_ok;  // "OK !" at row 5
  bool file_step_line;   // the second step line written
  bool file_step_ok;     // "OK !" at row 9
};

class RunFailureTest : public RunSequenceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailureTest, ShowsTheMessageOnItsRowWaitsForEnterAndEndsWithZero) {
  const FailureCase& c = GetParam();
  RunOutcome out =
      fixture_.Run("weiter\r", [&](FaultPlatform& p) { p.Arm(c.op, c.nth, kDosAccessDenied); });
  EXPECT_EQ(out.status, 0) << out.report;
  EXPECT_EQ(out.faults_fired, 1);
  EXPECT_EQ(out.keys_left, 0u) << "the failure display reads a whole line";
  const TextScreen& screen = *out.screen;
  const std::string message(FailureMessage(*c.kind, c.failure));
  EXPECT_EQ(screen.RowText(c.row).substr(1, message.size()), message);
  EXPECT_EQ(screen.cell(1, c.row).character, ' ');
  for (std::size_t i = 0; i < message.size(); ++i) {
    const ScreenCell& cell = screen.cell(static_cast<int>(i) + 2, c.row);
    EXPECT_EQ(cell.text_color, c.text_color);
    EXPECT_EQ(cell.background, 1);
  }
  // The typed answer is echoed from column 1 of the next row.
  EXPECT_EQ(Row(screen, c.row + 1), "weiter");
  EXPECT_EQ(Row(screen, 5), " " + kMessageStepLine + (c.message_step_ok ? " OK !" : ""));
  EXPECT_EQ(Row(screen, 9),
            c.file_step_line ? " " + kFileStepLine + (c.file_step_ok ? " OK !" : "") : "");
  // The main screen stays; only the colours are set to 7 on 0.
  EXPECT_EQ(Row(screen, 1), " VELTRASK V2.1");
  EXPECT_EQ(screen.text_color(), 7);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_FALSE(IsCursorHidden(screen.cursor_shape()));
  EXPECT_EQ(fixture_.FollowUpLog(), "") << "no follow-up program runs after a failure";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RunFailureTest,
    ::testing::Values(
        // The first LinkFile of a run makes the message list its backup.
        FailureCase{"MessageListRename", &kMessageAreas, AreaFailure::kListRename,
                    PlatformOp::kLinkFile, 1, 7, 14, false, false, false},
        FailureCase{"MessageBackupOpen", &kMessageAreas, AreaFailure::kBackupOpen,
                    PlatformOp::kOpenRecordFile, 1, 7, 14, false, false, false},
        FailureCase{"FileListCreate", &kFileAreas, AreaFailure::kListCreate,
                    PlatformOp::kCreateRecordFile, 2, 11, 14, true, true, false},
        FailureCase{"MessageSortListOpen", &kMessageAreas, AreaFailure::kListOpen,
                    PlatformOp::kOpenRecordFile, 3, 11, 4, true, true, true},
        FailureCase{"MessageSortWorkCreate", &kMessageAreas, AreaFailure::kWorkCreate,
                    PlatformOp::kCreateRecordFile, 3, 11, 4, true, true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

TEST_F(RunSequenceTest, FailedMessageCompactionLeavesTheFileListUntouched) {
  RunOutcome out = fixture_.Run(
      "\r", [](FaultPlatform& p) { p.Arm(PlatformOp::kOpenRecordFile, 1, kDosAccessDenied); });
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, FileList()));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("FILECFG.OLD")));
  // The message list is back under its own name.
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, MessageList()));
}

TEST_F(RunSequenceTest, MissingProboardEndsEarlyWithTheInstructionScreen) {
  fixture_.SetEnvironment({"PATH=/usr/bin:/bin"});
  RunOutcome out = fixture_.Run("x");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.keys_left, 0u);
  const TextScreen& screen = *out.screen;
  EXPECT_EQ(Row(screen, 2), "  Tragen Sie in die AUTOEXEC.BAT das Environment :");
  // No colour was set: the screen keeps the terminal's own colours.
  EXPECT_EQ(screen.text_color(), kDefaultColor);
  EXPECT_EQ(screen.background(), kDefaultColor);
  EXPECT_FALSE(IsCursorHidden(screen.cursor_shape()));
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, MessageList()));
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
  EXPECT_EQ(Row(*out.screen, 8), "ab^C");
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
      // hold: the run goes on, and the compaction meets what is wrong.
      const bool goes_on = op == PlatformOp::kRunProgram || op == PlatformOp::kCheckFileUnlocked;
      if (out.status == 0 && !goes_on) {
        // A tested operation failed: its message stands on row 7 after the
        // message areas' compaction, else on row 11.
        const std::string line7 =
            Row(*out.screen, 7).substr(std::min<std::size_t>(1, Row(*out.screen, 7).size()));
        const std::string line11 =
            Row(*out.screen, 11).substr(std::min<std::size_t>(1, Row(*out.screen, 11).size()));
        EXPECT_NE(line7.empty(), line11.empty()) << "exactly one failure line";
        EXPECT_TRUE(line7.empty() || IsCompactionMessage(kMessageAreas, line7) ||
                    (op == PlatformOp::kLockDirectory && line7 == kInUseLine))
            << line7;
        EXPECT_TRUE(line11.empty() || IsFailureMessage(line11)) << line11;
      }

      // With hard links no single failure takes a list from its name.
      EXPECT_TRUE(PathExists(fixture.BbsFile("MSGAREAS.PB")));
      EXPECT_TRUE(PathExists(fixture.BbsFile("FILECFG.PRO")));
      ExpectNextRunLosesNothing(fixture);
    }
  }
  EXPECT_GT(cases, 40);
}

// Kills a run before its n-th operation on files, in a child process; false
// when the run ended before it. Without links, on a file system that has no
// hard links.
bool KillRunBefore(BbsFixture& fixture, long n, bool links) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    std::optional<ScopedNoHardLinks> no_links;
    if (!links)
      no_links.emplace();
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

// A run killed before any one of its operations on files: on a file system
// with hard links both lists are complete under their names after every
// kill, and the next run completes with both lists sorted.
TEST_F(RunSequenceTest, AKillBeforeAnyFileOperationLeavesBothListsCompleteUnderTheirNames) {
  int kills = 0;
  for (long n = 1;; ++n) {
    BbsFixture fixture;
    Prepare(fixture);
    if (!KillRunBefore(fixture, n, true))
      break;
    ++kills;
    SCOPED_TRACE("killed before file operation " + std::to_string(n));
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      const std::string list = fixture.BbsFile(std::string(kind->ListFile));
      ASSERT_TRUE(PathExists(list)) << kind->ListFile << " is missing";
      const std::string original = kind == &kMessageAreas ? ListBytes(kMessageAreas, MessageList())
                                                          : ListBytes(kFileAreas, FileList());
      EXPECT_EQ(Areas(*kind, ReadFileBytes(list)), Areas(*kind, original)) << kind->ListFile;
    }
    ExpectNextRunLosesNothing(fixture);
    EXPECT_EQ(Bbs(fixture, "MSGAREAS.PB"), SortedMessages());
    EXPECT_EQ(Bbs(fixture, "FILECFG.PRO"), SortedFiles());
  }
  EXPECT_GT(kills, 40);
}

// The same on a file system without hard links (FAT): every area is still
// in the list or, with the list missing, in its backup; and unless the list
// is missing, the next run completes with both lists sorted.
TEST_F(RunSequenceTest, AKillWithoutHardLinksLosesNoArea) {
  int kills = 0;
  for (long n = 1;; ++n) {
    BbsFixture fixture;
    Prepare(fixture);
    if (!KillRunBefore(fixture, n, false))
      break;
    ++kills;
    SCOPED_TRACE("killed before file operation " + std::to_string(n));
    ScopedNoHardLinks no_links;
    ExpectNextRunLosesNothing(fixture);
  }
  EXPECT_GT(kills, 40);
}

}  // namespace
