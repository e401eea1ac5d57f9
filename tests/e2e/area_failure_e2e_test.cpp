// SPDX-License-Identifier: MIT
// A failure in each of the four area steps of a run, on real files: the
// failure line on its row in its colours over the main screen, its cause in
// German on the rows below, the wait for Enter with the typed text echoed,
// the screen that stays after the end, the exit status and the files as the
// failed step left them.
//
// The compactions fail on a backup name that is taken by a directory. The
// sorts fail on a full disk: the BBS directory is a tmpfs just large enough
// for both compactions, so the first pass of the sort that needs more room
// than is left runs out of space while it writes its work file. What that
// pass wrote is in the work file on disk while the failure line waits for
// Enter, and stays as it was after the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

// What a list file holds after the run, from its original bytes.
enum class Content { kOriginal, kCompacted, kSorted, kMissing, kDirectory };

// How the step is made to fail.
enum class Obstacle {
  kMessageBackupIsDirectory,
  kFileBackupIsDirectory,
  kNoRoomForMessageSort,
  kNoRoomForFileSort,
};

// A text over the main screen.
struct Placed {
  int column;
  int row;
  std::string text;
  CellColors colors;
};

struct AreaFailureCase {
  const char* name;
  int message_areas;
  int file_areas;
  Obstacle obstacle;
  int failure_row;
  // The failure line is one of these (a full disk can meet any of the sort's
  // writes, depending on the names).
  std::vector<std::string> messages;
  CellColors message_colors;
  // What the run wrote over the main screen before the failure line: step
  // lines and their marks, the progress.
  std::vector<Placed> texts;
  Content message_list, message_backup, file_list, file_backup;
  // The work file that the failed pass leaves, or "".
  std::string work_file;
  // The cause under the failure line, from column 2 in its colours, with
  // PROBOARD=../bbs from the start directory.
  std::vector<std::string> cause_rows;

  friend void PrintTo(const AreaFailureCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

const std::string kMessageStep(kMessageStepLine);
const std::string kMessageStepDone = kMessageStep + std::string(kStepOk);
const std::string kFileStep(kFileStepLine);
const std::string kFileStepDone = kFileStep + std::string(kStepOk);

// The display of the first of passes passes: 100 / passes percent and
// 41 / passes cells after the first, each to the nearest.
std::vector<Placed> FirstPass(int percent_row, int bar_row, uint32_t passes) {
  const auto percent = static_cast<int>(100.0 / passes + 0.5);
  const auto cells = static_cast<int>(41.0 / passes + 0.5) + 1;
  return {{.column = 56,
           .row = percent_row,
           .text = std::to_string(percent) + "%",
           .colors = kRedOnBlue},
          {.column = 36, .row = bar_row, .text = Repeat("▒", cells), .colors = kRedOnBlue}};
}

std::vector<std::string> MessageSortWrites() {
  std::vector<std::string> texts;
  for (const char* number : {"#10", "#12", "#13"})
    texts.push_back(std::string(number) +
                    " Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !");
  return texts;
}

std::vector<std::string> FileSortWrites() {
  std::vector<std::string> texts;
  for (const char* number : {"#26", "#28", "#29"})
    texts.push_back(std::string(number) +
                    " Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !");
  return texts;
}

std::vector<AreaFailureCase> Cases() {
  // The first pass of the failing sort shows as well: its display depends on
  // the runs of the list, so the test adds it.
  const std::vector<Placed> message_sort = {
      {.column = 2, .row = 5, .text = kMessageStepDone, .colors = kYellowOnBlue},
      {.column = 2, .row = 9, .text = kFileStepDone, .colors = kYellowOnBlue}};
  const std::vector<Placed> file_sort = {
      {.column = 2, .row = 5, .text = kMessageStepDone, .colors = kYellowOnBlue},
      {.column = 2, .row = 9, .text = kFileStepDone, .colors = kYellowOnBlue},
      {.column = 56, .row = 14, .text = "100%", .colors = kRedOnBlue},
      {.column = 36, .row = 16, .text = Repeat("▒", 42), .colors = kRedOnBlue}};
  return {
      {.name = "MessageCompaction",
       .message_areas = 12,
       .file_areas = 10,
       .obstacle = Obstacle::kMessageBackupIsDirectory,
       .failure_row = 7,
       .messages = {"#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei ! "},
       .message_colors = kYellowOnBlue,
       .texts = {{.column = 2, .row = 5, .text = kMessageStep, .colors = kYellowOnBlue}},
       .message_list = Content::kOriginal,
       .message_backup = Content::kDirectory,
       .file_list = Content::kOriginal,
       .file_backup = Content::kMissing,
       .work_file = "",
       .cause_rows =
           {"Die MSGAREAS.PB Datei in ../bbs konnte nicht zur Sicherung MSGAREAS.OLD",
            "werden: den Namen der Sicherung hat ein Verzeichnis oder anderes, keine Datei"}},
      {.name = "FileCompaction",
       .message_areas = 12,
       .file_areas = 10,
       .obstacle = Obstacle::kFileBackupIsDirectory,
       .failure_row = 11,
       .messages = {"#17 Fehler bei dem Umbenennen der FILECFG.PRO Datei !"},
       .message_colors = kYellowOnBlue,
       .texts = {{.column = 2, .row = 5, .text = kMessageStepDone, .colors = kYellowOnBlue},
                 {.column = 2, .row = 9, .text = kFileStep, .colors = kYellowOnBlue}},
       .message_list = Content::kCompacted,
       .message_backup = Content::kOriginal,
       .file_list = Content::kOriginal,
       .file_backup = Content::kDirectory,
       .work_file = "",
       .cause_rows =
           {"Die FILECFG.PRO Datei in ../bbs konnte nicht zur Sicherung FILECFG.OLD werden:",
            "den Namen der Sicherung hat ein Verzeichnis oder anderes, keine Datei"}},
      {.name = "MessageSort",
       .message_areas = 200,
       .file_areas = 30,
       .obstacle = Obstacle::kNoRoomForMessageSort,
       .failure_row = 11,
       .messages = MessageSortWrites(),
       .message_colors = kRedOnBlue,
       .texts = message_sort,
       .message_list = Content::kCompacted,
       .message_backup = Content::kOriginal,
       .file_list = Content::kCompacted,
       .file_backup = Content::kOriginal,
       .work_file = "MSGAREAS.TMP",
       .cause_rows = {"Die MSGAREAS.TMP Datei in ../bbs konnte bei einem Sortierlauf nicht",
                      "geschrieben werden: Datenträger voll (DOS-Fehler 101)"}},
      {.name = "FileSort",
       .message_areas = 30,
       .file_areas = 150,
       .obstacle = Obstacle::kNoRoomForFileSort,
       .failure_row = 11,
       .messages = FileSortWrites(),
       .message_colors = kRedOnBlue,
       .texts = file_sort,
       .message_list = Content::kSorted,
       .message_backup = Content::kOriginal,
       .file_list = Content::kCompacted,
       .file_backup = Content::kOriginal,
       .work_file = "FILECFG.TMP",
       .cause_rows =
           {"Die FILECFG.TMP Datei in ../bbs konnte bei einem Sortierlauf nicht geschrieben",
            "werden: Datenträger voll (DOS-Fehler 101)"}},
  };
}

std::string Expected(Content content, const AreaKind& kind, const std::string& original) {
  const auto records = ParseRecords(kind, original);
  switch (content) {
    case Content::kOriginal:
      return original;
    case Content::kCompacted:
      return ListBytes(kind, Compacted(kind, records));
    case Content::kSorted:
      return ListBytes(kind, SortedByName(kind, Compacted(kind, records)));
    case Content::kMissing:
    case Content::kDirectory:
      break;
  }
  return "";
}

void ExpectFile(const Sandbox& sandbox, const std::string& name, Content content,
                const AreaKind& kind, const std::string& original) {
  SCOPED_TRACE(name);
  const std::string path = sandbox.BbsPath(name);
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  switch (content) {
    case Content::kMissing:
      EXPECT_FALSE(exists);
      return;
    case Content::kDirectory:
      ASSERT_TRUE(exists);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      return;
    default:
      ASSERT_TRUE(exists);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ReadFileBytes(path), Expected(content, kind, original));
  }
}

bool FullDisk(Obstacle obstacle) {
  return obstacle == Obstacle::kNoRoomForMessageSort || obstacle == Obstacle::kNoRoomForFileSort;
}

// The size of the list original holds once compacted.
std::size_t CompactedSize(const AreaKind& kind, const std::string& original) {
  return ListBytes(kind, Compacted(kind, ParseRecords(kind, original))).size();
}

// Puts the obstacle in the step's way; the lists compact to message_bytes
// and file_bytes.
void PlaceObstacle(const Sandbox& sandbox, SmallDisk& disk, Obstacle obstacle,
                   std::size_t message_bytes, std::size_t file_bytes) {
  switch (obstacle) {
    case Obstacle::kMessageBackupIsDirectory:
      ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
      break;
    case Obstacle::kFileBackupIsDirectory:
      ASSERT_EQ(mkdir(sandbox.BbsPath("FILECFG.OLD").c_str(), 0755), 0);
      break;
    case Obstacle::kNoRoomForMessageSort: {
      // Room for both new lists, and for half a third copy of the message
      // list: the first pass, which writes a whole copy, runs out.
      const long message_pages = DiskPages(message_bytes);
      ASSERT_GE(message_pages, 4);
      ASSERT_TRUE(disk.LeaveRoomFor(message_pages + DiskPages(file_bytes) + message_pages / 2));
      break;
    }
    case Obstacle::kNoRoomForFileSort: {
      // Room for both new lists and a copy of the message list, but not for
      // a copy of the larger file list.
      const long message_pages = DiskPages(message_bytes);
      const long file_pages = DiskPages(file_bytes);
      ASSERT_GE(file_pages, message_pages + 4);
      ASSERT_TRUE(disk.LeaveRoomFor(message_pages + file_pages + message_pages +
                                    (file_pages - message_pages) / 2));
      break;
    }
  }
}

// The texts over the main screen: the case's, and where a sort fails, the
// first pass it shows. The sort counts the runs of the list first; its
// first pass of the passes the runs take (SortPassesFor) then shows.
void ExpectedTexts(const AreaFailureCase& c, const std::string& messages, const std::string& files,
                   std::vector<Placed>* texts) {
  *texts = c.texts;
  if (!FullDisk(c.obstacle))
    return;
  const bool messages_fail = c.obstacle == Obstacle::kNoRoomForMessageSort;
  const AreaKind& kind = messages_fail ? kMessageList : kFileList;
  const std::vector<AreaRecord> kept =
      Compacted(kind, ParseRecords(kind, messages_fail ? messages : files));
  ASSERT_GE(NameRuns(kind, kept), 2u);
  for (const Placed& p :
       FirstPass(messages_fail ? 14 : 18, messages_fail ? 16 : 20, SortPassesFor(kind, kept)))
    texts->push_back(p);
}

// Waits until one of the case's messages stands on the failure row and the
// screen is quiet; that message goes to *message.
void WaitForTheFailureLine(PtyTerminal& terminal, const AreaFailureCase& c, std::string* message) {
  ASSERT_TRUE(terminal.WaitFor([&] {
    const std::string row = TrimmedRow(terminal, c.failure_row);
    for (const std::string& m : c.messages) {
      if (row == " " + TrimTrailingBlanks(m))
        return true;
    }
    return false;
  })) << terminal.transcript();
  terminal.RunUntilQuiet();
  const std::string row = terminal.RowText(c.failure_row);
  for (const std::string& m : c.messages) {
    if (row.compare(1, m.size(), m) == 0)
      *message = m;
  }
  ASSERT_FALSE(message->empty()) << row;
}

// While the line waits, the failed pass's work file is on disk with what
// the pass wrote before the disk was full: whole records, numbered by
// their places, and some of them. Returns what it holds ("" for no work
// file).
std::string ExpectWorkFileWhileWaiting(const Sandbox& sandbox, const std::string& work_file) {
  if (work_file.empty())
    return "";
  const std::string waiting = sandbox.Bbs(work_file);
  const AreaKind& kind = work_file == "MSGAREAS.TMP" ? kMessageList : kFileList;
  EXPECT_GT(waiting.size(), 0u) << "nothing of the pass on disk while the failure waits";
  EXPECT_EQ(waiting.size() % kind.RecordSize, 0u);
  const std::vector<AreaRecord> records = ParseRecords(kind, waiting);
  for (std::size_t i = 0; kind.HasAreaNumbers && i < records.size(); ++i)
    EXPECT_EQ(AreaNumber(records[i]), i + 1) << "record " << i;
  return waiting;
}

// The files after the end, as the failed step left them; the lists held
// messages and files before the run, and the work file waiting while the
// failure line waited.
void ExpectFilesAfterTheEnd(const Sandbox& sandbox, const AreaFailureCase& c,
                            const std::string& messages, const std::string& files,
                            const std::string& waiting) {
  ExpectFile(sandbox, "MSGAREAS.PB", c.message_list, kMessageList, messages);
  ExpectFile(sandbox, "MSGAREAS.OLD", c.message_backup, kMessageList, messages);
  ExpectFile(sandbox, "FILECFG.PRO", c.file_list, kFileList, files);
  ExpectFile(sandbox, "FILECFG.OLD", c.file_backup, kFileList, files);
  for (const char* work : {"MSGAREAS.TMP", "FILECFG.TMP"}) {
    if (c.work_file != work) {
      EXPECT_FALSE(PathExists(sandbox.BbsPath(work))) << work;
      continue;
    }
    // What the pass got written before the disk was full: whole records,
    // fewer than the list has.
    const bool messages_list = c.work_file == "MSGAREAS.TMP";
    const AreaKind& kind = messages_list ? kMessageList : kFileList;
    const std::size_t list_size = CompactedSize(kind, messages_list ? messages : files);
    const std::string written = sandbox.Bbs(work);
    EXPECT_EQ(written.size() % kind.RecordSize, 0u) << work;
    EXPECT_LT(written.size(), list_size) << work;
    EXPECT_TRUE(written == waiting) << work << " changed after the failure line";
  }
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
}

class AreaFailureTest : public ::testing::TestWithParam<AreaFailureCase> {};

TEST_P(AreaFailureTest, ShowsTheMessageOverTheMainScreenWaitsForEnterAndEndsWithZero) {
  const AreaFailureCase& c = GetParam();
  Sandbox sandbox;
  SmallDisk disk(sandbox.bbs());
  if (FullDisk(c.obstacle)) {
    const std::string why_not = disk.Mount();
    if (!why_not.empty())
      GTEST_SKIP() << "no full disk to run on: " << why_not;
  }
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(c.message_areas, c.file_areas));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const std::string messages = sandbox.Bbs("MSGAREAS.PB");
  const std::string files = sandbox.Bbs("FILECFG.PRO");
  ASSERT_NO_FATAL_FAILURE(PlaceObstacle(sandbox, disk, c.obstacle,
                                        CompactedSize(kMessageList, messages),
                                        CompactedSize(kFileList, files)));
  std::vector<Placed> texts;
  ASSERT_NO_FATAL_FAILURE(ExpectedTexts(c, messages, files, &texts));

  PtyTerminal terminal;
  sandbox.Start(terminal, "../bbs");
  std::string message;
  ASSERT_NO_FATAL_FAILURE(WaitForTheFailureLine(terminal, c, &message));
  // The main screen stays yellow on blue under what the run wrote over it.
  ScreenPicture expected = MainScreenPicture();
  for (const Placed& text : texts)
    expected.Text(text.column, text.row, text.text, text.colors);
  expected.Text(2, c.failure_row, message, c.message_colors);
  for (std::size_t i = 0; i < c.cause_rows.size(); ++i)
    expected.Text(2, c.failure_row + 1 + static_cast<int>(i), c.cause_rows[i], c.message_colors);
  EXPECT_TRUE(Shows(terminal, expected));
  EXPECT_FALSE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_column(), 1);
  const int answer_row = c.failure_row + 1 + static_cast<int>(c.cause_rows.size());
  EXPECT_EQ(terminal.cursor_row(), answer_row);
  const std::string waiting = ExpectWorkFileWhileWaiting(sandbox, c.work_file);

  // The typed answer is echoed from column 1 below the cause, in the
  // message's colours.
  terminal.SendKeys("abc");
  ASSERT_TRUE(terminal.WaitFor([&] {
    return TrimmedRow(terminal, answer_row).rfind("abc", 0) == 0;
  })) << terminal.RowText(answer_row);
  EXPECT_FALSE(terminal.cursor_visible());
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);

  // The screen stays as it was, with the answer below the cause.
  EXPECT_TRUE(Shows(terminal, expected.Text(1, answer_row, "abc", c.message_colors)));
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);
  ExpectFilesAfterTheEnd(sandbox, c, messages, files, waiting);
}

INSTANTIATE_TEST_SUITE_P(EachAreaStep, AreaFailureTest, ::testing::ValuesIn(Cases()), CaseName());

}  // namespace
}  // namespace e2e
