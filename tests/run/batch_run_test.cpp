// SPDX-License-Identifier: MIT
// The whole run in-process with nobody at the screen: the batch console with
// its report on two files, over real files in a temporary BBS directory. The
// lines of each end on their streams, the exit status of each end, signals
// that arrive inside a file operation, and a report that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "bbs/follow_up_check.h"
#include "consoles/batch_console.h"
#include "run/exit_status.h"
#include "run/run_fixture.h"
#include "run/run_sequence.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/lock_holder.h"
#include "support/other_users.h"
#include "support/program_screens.h"
#include "support/scoped_locale.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

const std::string kMessageStep =
    "Benenne MSGAREAS.PB in MSGAREAS.OLD um und lege eine TMP-Datei an :";
const std::string kFileStep = "Benenne FILECFG.PRO in FILECFG.OLD um und lege eine TMP-DATEI an  :";
const std::string kMessageSort = "SORTIERE MESSAGE EINTRÄGE (DISK):";
const std::string kFileSort = "SORTIERE FILE EINTRÄGE (DISK)   :";
const std::string kConfigAnnouncement = " Rufe das Programm PROCFG.EXE auf...\n";
const std::string kSuccess = "Message Base und File Base erfolgreich sortiert.\n";
const std::string kUtilityAnnouncement = "Rufe das Programm PBUTIL.EXE FI auf...\n";

// Both lists done: what standard output holds up to the follow-up programs.
const std::string kListsDone = kMessageStep + " OK !\n" + kFileStep + " OK !\n" + kMessageSort +
                               " 100%\n" + kFileSort + " 100%\n";

std::string SortedList(const AreaKind& kind, const std::vector<AreaRecord>& list) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, list)));
}

// The nth call of op that names file (the old name of a rename or a link)
// fails with code, or has signal raised just before it is made, and then
// runs, as a signal that arrives while the operation is under way.
struct Trap {
  PlatformOp op;
  std::string file;
  DosError code = kDosOk;
  int signal = 0;
  int nth = 1;
};

class TrapPlatform : public PlatformWrapper {
 public:
  TrapPlatform(Platform& target, std::optional<Trap> trap)
      : PlatformWrapper(target), trap_(std::move(trap)) {}

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t size) override {
    if (Springs(PlatformOp::kOpenRecordFile, name))
      return trap_->code;
    return PlatformWrapper::OpenRecordFile(file, name, size);
  }
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t size) override {
    if (Springs(PlatformOp::kCreateRecordFile, name))
      return trap_->code;
    return PlatformWrapper::CreateRecordFile(file, name, size);
  }
  DosError RenameFile(std::string_view old_name, std::string_view new_name) override {
    if (Springs(PlatformOp::kRenameFile, old_name))
      return trap_->code;
    return PlatformWrapper::RenameFile(old_name, new_name);
  }
  DosError LinkFile(std::string_view existing, std::string_view new_name) override {
    if (Springs(PlatformOp::kLinkFile, existing))
      return trap_->code;
    return PlatformWrapper::LinkFile(existing, new_name);
  }

  bool sprung() const { return sprung_; }

 private:
  // True when the call is to fail.
  bool Springs(PlatformOp op, std::string_view name) {
    if (!trap_ || sprung_ || trap_->op != op || trap_->file != name || ++seen_ < trap_->nth)
      return false;
    sprung_ = true;
    if (trap_->signal != 0)
      raise(trap_->signal);
    return !trap_->code.ok();
  }

  std::optional<Trap> trap_;
  int seen_ = 0;
  bool sprung_ = false;
};

struct BatchEnd {
  int status = -1;
  std::string report;  // the immediate end's, if any
  std::string out;
  std::string err;
  bool trap_sprung = false;
  std::string final_directory;
};

class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WriteFollowUpStubs();
    WriteFileBytes(fixture_.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
    WriteFileBytes(fixture_.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
    environment_ = {"PATH=/usr/bin:/bin", "PROBOARD=" + fixture_.bbs_dir()};
  }

  // One batch run from the start directory; output_path, if given, is opened
  // as standard output in place of a file of the test's own.
  // sysop, if given, is the user the run is made by, in place of root.
  BatchEnd Run(std::optional<Trap> trap = std::nullopt, const char* output_path = nullptr,
               const OtherUsers* sysop = nullptr) {
    ScopedLocale locale("C.UTF-8");
    const std::string out_path = output_path ? output_path : streams_ / "out";
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((streams_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> envp;
    for (std::string& entry : environment_)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    BatchEnd end;
    {
      ScopedCurrentDirectory in_start(fixture_.start_dir());
      std::optional<ScopedSysop> as_sysop;
      if (sysop != nullptr)
        as_sysop.emplace(*sysop);
      BatchConsole console(out, err);
      EXPECT_TRUE(console.Open());
      TestPlatform platform(console, envp.data());
      TrapPlatform trapped(platform, trap);
      try {
        RunSequence(trapped, RunMode::kBatch);
      } catch (const ProgramEnded& ended) {
        end.status = ended.status;
        end.report = ended.report;
      }
      console.Shutdown();
      end.trap_sprung = trapped.sprung();
      end.final_directory = CurrentDirectory();
    }
    close(out);
    close(err);
    if (output_path == nullptr)
      end.out = ReadFileBytes(out_path);
    end.err = ReadFileBytes(streams_ / "err");
    return end;
  }

  std::string Bbs(const std::string& name) const { return ReadFileBytes(fixture_.BbsFile(name)); }

  // text with each <bbs> the BBS directory as PROBOARD names it.
  std::string WithBbs(std::string text) const {
    for (std::size_t at; (at = text.find("<bbs>")) != std::string::npos;)
      text.replace(at, 5, fixture_.bbs_dir());
    return text;
  }

  BbsFixture fixture_;
  TempDir streams_;
  std::vector<std::string> environment_;
};

TEST_F(BatchRunTest, CompleteRunReportsEveryStepAndEndsWithZero) {
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, kExitComplete) << end.report;
  EXPECT_EQ(end.out, kListsDone + kConfigAnnouncement + kSuccess + kUtilityAnnouncement);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(Bbs("MSGAREAS.PB"), SortedList(kMessageAreas, UnsortedMessages()));
  EXPECT_EQ(Bbs("FILECFG.PRO"), SortedList(kFileAreas, UnsortedFiles()));
  const std::string bbs = RealPath(fixture_.bbs_dir());
  EXPECT_EQ(fixture_.FollowUpLog(), "PROCFG.EXE \n" + bbs + "\nPBUTIL.EXE FI\n" + bbs + "\n");
  EXPECT_EQ(end.final_directory, RealPath(fixture_.start_dir()));
}

TEST_F(BatchRunTest, EmptyListsAreNotSortedAndNotReported) {
  WriteFileBytes(fixture_.BbsFile("MSGAREAS.PB"), "");
  WriteFileBytes(fixture_.BbsFile("FILECFG.PRO"), "");
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, kExitComplete) << end.report;
  EXPECT_EQ(end.out, kMessageStep + " OK !\n" + kFileStep + " OK !\n" + kConfigAnnouncement +
                         kSuccess + kUtilityAnnouncement);
}

// A list that came back with no area, or fewer than half its backup's, is
// said on standard error with both counts and where the earlier lists are
// kept; the run goes on and its status is the run's.
TEST_F(BatchRunTest, AListThatCameBackEmptyIsSaidAndTheGoodListIsKeptByteForByte) {
  std::vector<AreaRecord> good;
  for (uint32_t i = 0; i < 300; ++i)
    good.push_back(MakeAreaRecord(kMessageAreas, "Bereich " + std::to_string(i), i + 1));
  WriteFileBytes(fixture_.BbsFile("MSGAREAS.OLD"), ListBytes(kMessageAreas, good));
  WriteFileBytes(fixture_.BbsFile("MSGAREAS.PB"), "");
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, kExitComplete) << end.report;
  EXPECT_EQ(end.err, WithBbs("veltrask: MSGAREAS.PB holds 0 areas, its backup MSGAREAS.OLD 300; "
                             "the earlier lists are kept in <bbs>/VELTRASK.BAK\n"));
  EXPECT_EQ(end.out, kMessageStep + " OK !\n" + kFileStep + " OK !\n" + kFileSort + " 100%\n" +
                         kConfigAnnouncement + kSuccess + kUtilityAnnouncement);
  const std::string kept = fixture_.BbsFile("VELTRASK.BAK");
  const std::string names = ListDirectory(kept);
  ASSERT_EQ(names.rfind("MSGAREAS.PB.", 0), 0u) << names;
  ASSERT_EQ(names.find(' '), std::string::npos) << names;
  EXPECT_EQ(ReadFileBytes(kept + "/" + names), ListBytes(kMessageAreas, good));
  EXPECT_EQ(Bbs("MSGAREAS.OLD"), "");
}

TEST_F(BatchRunTest, AListOfFewerThanHalfItsBackupsAreasIsSaidOnlyThen) {
  struct Case {
    uint32_t backup_areas;
    uint32_t list_areas;
    const char* keep;  // VELTRASK_KEEP, or nullptr
    std::string err;
  };
  const Case cases[] = {
      {10, 4, nullptr,
       "veltrask: FILECFG.PRO holds 4 areas, its backup FILECFG.OLD 10; the earlier lists are "
       "kept in <bbs>/VELTRASK.BAK\n"},
      {10, 5, nullptr, ""},
      {3, 1, "0",
       "veltrask: FILECFG.PRO holds 1 area, its backup FILECFG.OLD 3; no earlier list is kept "
       "(VELTRASK_KEEP is 0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.list_areas) + " of " + std::to_string(c.backup_areas));
    std::vector<AreaRecord> backup;
    std::vector<AreaRecord> list;
    for (uint32_t i = 0; i < c.backup_areas; ++i)
      backup.push_back(MakeAreaRecord(kFileAreas, "Alt " + std::to_string(i), i + 1));
    for (uint32_t i = 0; i < c.list_areas; ++i)
      list.push_back(MakeAreaRecord(kFileAreas, "Neu " + std::to_string(i), i + 50));
    WriteFileBytes(fixture_.BbsFile("FILECFG.OLD"), ListBytes(kFileAreas, backup));
    WriteFileBytes(fixture_.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, list));
    WriteFileBytes(fixture_.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
    environment_.resize(2);
    if (c.keep != nullptr)
      environment_.push_back(std::string("VELTRASK_KEEP=") + c.keep);
    const BatchEnd end = Run();
    EXPECT_EQ(end.status, kExitComplete) << end.report;
    EXPECT_EQ(end.err, WithBbs(c.err));
  }
}

struct StepFailureCase {
  const char* name;
  Trap trap;
  std::string out;  // standard output as the failure leaves it
  std::string err;  // standard error: the numbered message, in UTF-8
  friend void PrintTo(const StepFailureCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchStepFailureTest : public BatchRunTest,
                             public ::testing::WithParamInterface<StepFailureCase> {};

TEST_P(BatchStepFailureTest, ReportsTheMessageOnStandardErrorAndEndsWithoutAWait) {
  const StepFailureCase& c = GetParam();
  const BatchEnd end = Run(c.trap);
  ASSERT_TRUE(end.trap_sprung);
  EXPECT_EQ(end.status, kExitAreaStepFailed) << end.report;
  EXPECT_EQ(end.out, c.out);
  EXPECT_EQ(end.err, WithBbs(c.err));
  EXPECT_EQ(fixture_.FollowUpLog(), "") << "no follow-up program runs after a failure";
  // The closing steps ran: back in the start directory.
  EXPECT_EQ(end.final_directory, RealPath(fixture_.start_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BatchStepFailureTest,
    ::testing::Values(
        // The compaction reads the list itself; the new list is the work file.
        StepFailureCase{"MessageCompaction",
                        {PlatformOp::kOpenRecordFile, "MSGAREAS.PB", kDosAccessDenied},
                        kMessageStep + "\n",
                        "veltrask: #6 Fehler bei dem Öffnen der MSGAREAS.PB Datei !\n"
                        "veltrask: MSGAREAS.PB in <bbs> could not be opened: access denied (DOS "
                        "error 5)\n"},
        StepFailureCase{"MessageNewList",
                        {PlatformOp::kCreateRecordFile, "MSGAREAS.TMP", kDosAccessDenied},
                        kMessageStep + "\n",
                        "veltrask: #3 Fehler bei dem Öffnen der MSGAREAS.PB Datei ! \n"
                        "veltrask: MSGAREAS.TMP in <bbs> could not be created for the new list: "
                        "access denied (DOS error 5)\n"},
        StepFailureCase{"FileCompaction",
                        {PlatformOp::kCreateRecordFile, "FILECFG.TMP", kDosAccessDenied},
                        kMessageStep + " OK !\n" + kFileStep + "\n",
                        "veltrask: #18 Fehler bei dem Öffnen der FILECFG.PRO Datei !\n"
                        "veltrask: FILECFG.TMP in <bbs> could not be created for the new list: "
                        "access denied (DOS error 5)\n"},
        // The compaction opens each list first; the sort's first open counts
        // its runs: no pass has begun, and the sort has no line.
        StepFailureCase{"MessageSortCount",
                        {.op = PlatformOp::kOpenRecordFile,
                         .file = "MSGAREAS.PB",
                         .code = kDosAccessDenied,
                         .nth = 2},
                        kMessageStep + " OK !\n" + kFileStep + " OK !\n",
                        "veltrask: #6 Fehler bei dem Öffnen der MSGAREAS.PB Datei !\n"
                        "veltrask: MSGAREAS.PB in <bbs> could not be opened: access denied "
                        "(DOS error 5)\n"},
        // The next is the first pass's. Both lists fit in one buffer, so
        // one pass sorts each: it shows 100 %.
        StepFailureCase{"MessageSort",
                        {.op = PlatformOp::kOpenRecordFile,
                         .file = "MSGAREAS.PB",
                         .code = kDosAccessDenied,
                         .nth = 3},
                        kMessageStep + " OK !\n" + kFileStep + " OK !\n" + kMessageSort + " 100%\n",
                        "veltrask: #6 Fehler bei dem Öffnen der MSGAREAS.PB Datei !\n"
                        "veltrask: MSGAREAS.PB in <bbs> could not be opened: access denied "
                        "(DOS error 5)\n"},
        StepFailureCase{"FileSort",
                        {.op = PlatformOp::kOpenRecordFile,
                         .file = "FILECFG.PRO",
                         .code = kDosAccessDenied,
                         .nth = 3},
                        kMessageStep + " OK !\n" + kFileStep + " OK !\n" + kMessageSort +
                            " 100%\n" + kFileSort + " 100%\n",
                        "veltrask: #22 Fehler bei dem Öffnen der FILECFG.PRO Datei !\n"
                        "veltrask: FILECFG.PRO in <bbs> could not be opened: access denied "
                        "(DOS error 5)\n"}),
    CaseName());

struct DirectoryCase {
  const char* name;
  std::vector<std::string> proboard;  // the PROBOARD entries, whole
  int status;
  std::string err;
  friend void PrintTo(const DirectoryCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchDirectoryTest : public BatchRunTest,
                           public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(BatchDirectoryTest, ReportsTheScreenAsOneLineAndTouchesNothing) {
  const DirectoryCase& c = GetParam();
  environment_ = {"PATH=/usr/bin:/bin"};
  environment_.insert(environment_.end(), c.proboard.begin(), c.proboard.end());
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, c.status) << end.report;
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, c.err);
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
  EXPECT_EQ(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
  EXPECT_EQ(ListDirectory(fixture_.bbs_dir()), "FILECFG.PRO MSGAREAS.PB PBUTIL.EXE PROCFG.EXE");
}

const std::string kInstructions =
    "veltrask: Tragen Sie in die AUTOEXEC.BAT das Environment : SET PROBOARD=[PFAD]\n"
    "veltrask: PROBOARD is not set: set it to the BBS directory, such as PROBOARD=/srv/dos/PB\n";
const std::string kLongValue = "/" + std::string(79, 'x');

INSTANTIATE_TEST_SUITE_P(
    Values, BatchDirectoryTest,
    ::testing::Values(
        DirectoryCase{"Missing", {}, kExitBbsDirectoryMissing, kInstructions},
        DirectoryCase{"Empty", {"PROBOARD="}, kExitBbsDirectoryMissing, kInstructions},
        DirectoryCase{
            "SmallLettersDoNotCount", {"proboard=/"}, kExitBbsDirectoryMissing, kInstructions},
        DirectoryCase{
            "NoSuchDirectory",
            {"PROBOARD=/no/such/bbs "},
            kExitBbsDirectoryNotEntered,
            "veltrask: Pfadangabe ist fehlerhaft ! Pfad [/no/such/bbs ] wurde als Eintrag "
            "gefunden.\n"
            "veltrask: PROBOARD names /no/such/bbs , which cannot be entered: path not found (DOS "
            "error 3)\n"},
        DirectoryCase{"Drive",
                      {"PROBOARD=C:\\PB"},
                      kExitBbsDirectoryNotEntered,
                      "veltrask: Pfadangabe ist fehlerhaft ! Pfad [C:\\PB] wurde als Eintrag "
                      "gefunden.\n"
                      "veltrask: PROBOARD names C:\\PB, which cannot be entered: invalid drive "
                      "(DOS error 15)\n"},
        // Not cut and entered: shown with the 79 characters that DOS would
        // have taken.
        DirectoryCase{"LongerThan79",
                      {"PROBOARD=" + kLongValue},
                      kExitBbsDirectoryNotEntered,
                      "veltrask: Pfadangabe ist fehlerhaft ! Pfad [" + kLongValue.substr(0, 79) +
                          "] wurde als Eintrag gefunden.\nveltrask: PROBOARD names " +
                          kLongValue.substr(0, 79) +
                          ", which cannot be entered: longer than the 79 characters a DOS path "
                          "may have\n"}),
    CaseName());

struct FollowUpCase {
  const char* name;
  std::vector<const char*> missing;       // removed from the BBS directory
  std::vector<const char*> not_runnable;  // left without execute permission
  std::string after_lists;                // standard output after the lists
  std::string err;                        // why, in plain words
  std::string log;                        // what the stand-ins that ran logged
  friend void PrintTo(const FollowUpCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchFollowUpTest : public BatchRunTest,
                          public ::testing::WithParamInterface<FollowUpCase> {};

TEST_P(BatchFollowUpTest, AProgramThatDoesNotStartGivesItsStatusAfterTheLists) {
  const FollowUpCase& c = GetParam();
  for (const char* name : c.missing)
    ASSERT_EQ(unlink(fixture_.BbsFile(name).c_str()), 0);
  for (const char* name : c.not_runnable)
    ASSERT_EQ(chmod(fixture_.BbsFile(name).c_str(), 0644), 0);
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, kExitFollowUpNotStarted) << end.report;
  EXPECT_EQ(end.out, kListsDone + c.after_lists);
  EXPECT_EQ(end.err, WithBbs(c.err));
  EXPECT_EQ(Bbs("MSGAREAS.PB"), SortedList(kMessageAreas, UnsortedMessages()));
  EXPECT_EQ(Bbs("FILECFG.PRO"), SortedList(kFileAreas, UnsortedFiles()));
  std::string log = c.log;
  const std::string bbs = RealPath(fixture_.bbs_dir());
  for (std::size_t at; (at = log.find("<real>")) != std::string::npos;)
    log.replace(at, 6, bbs);
  EXPECT_EQ(fixture_.FollowUpLog(), log);
  EXPECT_EQ(end.final_directory, RealPath(fixture_.start_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BatchFollowUpTest,
    ::testing::Values(
        FollowUpCase{
            "ConfigMissing",
            {"PROCFG.EXE"},
            {},
            kConfigAnnouncement + "  DOS FEHELR #2\n" + kSuccess + kUtilityAnnouncement,
            "veltrask: PROCFG.EXE in <bbs> could not be started: file not found (DOS error "
            "2)\n",
            "PBUTIL.EXE FI\n<real>\n"},
        FollowUpCase{
            "BothMissing",
            {"PROCFG.EXE", "PBUTIL.EXE"},
            {},
            kConfigAnnouncement + "  DOS FEHELR #2\n" + kSuccess + kUtilityAnnouncement +
                "  DOS FEHELR #2\n",
            "veltrask: PROCFG.EXE in <bbs> could not be started: file not found (DOS error "
            "2)\nveltrask: PBUTIL.EXE in <bbs> could not be started: file not found (DOS "
            "error 2)\n",
            ""}),
    CaseName());

struct NotBegunCase {
  const char* name;
  std::vector<const char*> missing;       // removed from the BBS directory
  std::vector<const char*> not_runnable;  // left without execute permission
  std::string err;                        // after the line of a night not begun
  friend void PrintTo(const NotBegunCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchNotBegunTest : public BatchRunTest,
                          public ::testing::WithParamInterface<NotBegunCase> {};

// A program that is there but could not be started ends the night before
// its first step: nothing is touched, nothing runs, and each such program
// is named; one that is not there at all is no reason to stop.
TEST_P(BatchNotBegunTest, AProgramThatIsThereAndCannotStartEndsTheRunBeforeItsFirstStep) {
  const NotBegunCase& c = GetParam();
  for (const char* name : c.missing)
    ASSERT_EQ(unlink(fixture_.BbsFile(name).c_str()), 0);
  for (const char* name : c.not_runnable)
    ASSERT_EQ(chmod(fixture_.BbsFile(name).c_str(), 0644), 0);
  const DirectorySnapshot before = SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull);
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, kExitFollowUpNotStarted) << end.report;
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "veltrask: " + std::string(kNightNotBegunLine) + "\n" + WithBbs(c.err));
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull)),
            "");
  EXPECT_EQ(fixture_.FollowUpLog(), "");
  EXPECT_EQ(end.final_directory, RealPath(fixture_.start_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BatchNotBegunTest,
    ::testing::Values(
        NotBegunCase{"UtilityNotExecutable",
                     {},
                     {"PBUTIL.EXE"},
                     "veltrask: PBUTIL.EXE in <bbs> could not be started: access denied (DOS error "
                     "5)\n"},
        NotBegunCase{"BothNotExecutable",
                     {},
                     {"PROCFG.EXE", "PBUTIL.EXE"},
                     "veltrask: PROCFG.EXE in <bbs> could not be started: access denied (DOS error "
                     "5)\nveltrask: PBUTIL.EXE in <bbs> could not be started: access denied (DOS "
                     "error 5)\n"},
        NotBegunCase{"ConfigMissingUtilityNotExecutable",
                     {"PROCFG.EXE"},
                     {"PBUTIL.EXE"},
                     "veltrask: PBUTIL.EXE in <bbs> could not be started: access denied (DOS error "
                     "5)\n"}),
    CaseName());

struct SignalCase {
  const char* name;
  int signal;
  int status;
  const char* signal_name;  // as the line that ends the run names it
  friend void PrintTo(const SignalCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchSignalTest : public BatchRunTest, public ::testing::WithParamInterface<SignalCase> {};

// The signal arrives as the first sort pass opens the message list (its
// third open: the compaction's is the first, the count of its runs the
// second): the pass does its file operations to the end, and the run ends at
// the next console operation, the progress of the second pass, with the list
// whole.
TEST_P(BatchSignalTest, TakesEffectAfterTheFileOperationsUnderWay) {
  const SignalCase& c = GetParam();
  const BatchEnd end = Run(
      Trap{.op = PlatformOp::kOpenRecordFile, .file = "MSGAREAS.PB", .signal = c.signal, .nth = 3});
  ASSERT_TRUE(end.trap_sprung);
  EXPECT_EQ(end.status, c.status) << end.report;
  EXPECT_EQ(end.report, "");
  EXPECT_EQ(end.out, kMessageStep + " OK !\n" + kFileStep + " OK !\n");
  EXPECT_EQ(end.err, std::string("veltrask: ended by ") + c.signal_name + "\n");
  EXPECT_EQ(NamedAreas(kMessageAreas, Bbs("MSGAREAS.PB")),
            NamedAreas(kMessageAreas, ListBytes(kMessageAreas, UnsortedMessages())));
  EXPECT_NE(Bbs("MSGAREAS.PB"),
            ListBytes(kMessageAreas, Compacted(kMessageAreas, UnsortedMessages())))
      << "the first pass did not complete";
  EXPECT_FALSE(PathExists(fixture_.BbsFile("MSGAREAS.TMP")));
  EXPECT_EQ(fixture_.FollowUpLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 255, "SIGINT"},
                                           SignalCase{"Terminate", SIGTERM, 128 + SIGTERM,
                                                      "SIGTERM"},
                                           SignalCase{"HangUp", SIGHUP, 128 + SIGHUP, "SIGHUP"}),
                         CaseName());

// Standard output on a full disk: the first report line cannot be written,
// and the program ends there with the code, as after any failed fatal
// operation; the file list is not touched.
TEST_F(BatchRunTest, AReportLineThatCannotBeWrittenEndsTheRunWithItsCode) {
  const BatchEnd end = Run(std::nullopt, "/dev/full");
  EXPECT_EQ(end.status, 101);
  EXPECT_EQ(end.report, "veltrask: ReportLine failed: DOS error 101 (disk full)");
  EXPECT_EQ(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
  EXPECT_FALSE(PathExists(fixture_.BbsFile("FILECFG.OLD")));
  EXPECT_EQ(fixture_.FollowUpLog(), "");
}

// Another run holds the BBS directory (a real process): the run touches
// nothing, says so on standard error and ends with its own status, so that a
// nightly job can try again later.
TEST_F(BatchRunTest, ARunThatFindsTheDirectoryHeldTouchesNothingAndEndsWith75) {
  LockHolder holder(fixture_.bbs_dir());
  ASSERT_TRUE(holder.holding());
  const BatchEnd end = Run();
  EXPECT_EQ(end.status, kExitBbsHeldByAnother) << end.report;
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "veltrask: " + std::string(kDirectoryInUseLine) + "\n" +
                         WithBbs("veltrask: the BBS directory <bbs> is locked by another run or "
                                 "program: try again later\n"));
  EXPECT_EQ(ListDirectory(fixture_.bbs_dir()), "FILECFG.PRO MSGAREAS.PB PBUTIL.EXE PROCFG.EXE");
  EXPECT_EQ(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
  EXPECT_EQ(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
  EXPECT_EQ(end.final_directory, RealPath(fixture_.start_dir()));
  // Once the other run has ended, the next one runs.
  holder.Kill();
  EXPECT_EQ(Run().status, kExitComplete);
}

// A BBS directory that the run may enter but cannot lock, for any reason but
// another holder, is no directory in use: the run touches nothing, says so in
// a line of its own and ends with a status of its own, for a job that trying
// again later would not help.
TEST_F(BatchRunTest, ADirectoryThatCannotBeLockedTouchesNothingAndEndsWith77) {
  const std::string line = "veltrask: " + std::string(kDirectoryNotLockedLine) + "\n";
  const auto cause = [&](const char* reason) {
    return WithBbs("veltrask: the BBS directory <bbs> cannot be locked for this run: " +
                   std::string(reason) + "\n");
  };
  DirectorySnapshot before = SnapshotDirectory(fixture_.bbs_dir());
  {
    SCOPED_TRACE("a lock that fails");
    ScopedSystemCalls calls;
    g_system_calls.flock = [](int, int) {
      errno = EIO;
      return -1;
    };
    const BatchEnd end = Run();
    EXPECT_EQ(end.status, kExitBbsDirectoryNotLocked) << end.report;
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, line + cause("general failure (DOS error 162)"));
    EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(fixture_.bbs_dir())), "");
    EXPECT_EQ(end.final_directory, RealPath(fixture_.start_dir()));
  }
  {
    SCOPED_TRACE("a directory the sysop may enter but not read");
    // Root may read every directory: the run is made by a sysop who is not.
    OtherUsers users;
    const std::string why_not = geteuid() == 0 ? users.Find() : "";
    if (!why_not.empty())
      GTEST_SKIP() << why_not;
    const OtherUsers* sysop = geteuid() == 0 ? &users : nullptr;
    if (sysop != nullptr) {
      fixture_.OpenToOthers();
      for (const std::string& path :
           {fixture_.bbs_dir(), fixture_.BbsFile("MSGAREAS.PB"), fixture_.BbsFile("FILECFG.PRO")}) {
        ASSERT_TRUE(users.GiveToSysop(path));
      }
    }
    before = SnapshotDirectory(fixture_.bbs_dir());
    ASSERT_EQ(chmod(fixture_.bbs_dir().c_str(), 0333), 0);
    const BatchEnd end = Run(std::nullopt, nullptr, sysop);
    ASSERT_EQ(chmod(fixture_.bbs_dir().c_str(), 0755), 0);
    EXPECT_EQ(end.status, kExitBbsDirectoryNotLocked) << end.report;
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, line + cause("access denied (DOS error 5)"));
    EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(fixture_.bbs_dir())), "");
    // Put right, the directory gets its run.
    EXPECT_EQ(Run(std::nullopt, nullptr, sysop).status, kExitComplete);
  }
}

}  // namespace
