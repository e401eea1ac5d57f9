// SPDX-License-Identifier: MIT
// The built program with nobody at the screen, as cron, a systemd timer or a
// BBS event script starts it: in a session of its own with no controlling
// terminal, standard input from /dev/null or a file, standard output and
// error to files. Each end of a --batch run is compared with the interactive
// run of an identical directory on a terminal: the same files, byte for
// byte, and the same texts, as lines. The command line itself: --help,
// --version and a usage error touch nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "e2e/full_disk.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

std::string Sorted(const AreaKind& kind, const std::string& original) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, ParseRecords(kind, original))));
}

std::vector<std::string> Batch() {
  return {"--batch"};
}

// What two runs must leave alike, but for the stand-ins, which name their
// own log.
DirectorySnapshot Contents(const std::string& dir) {
  DirectorySnapshot contents = SnapshotDirectory(dir, SnapshotDepth::kAlike);
  contents.erase("PROCFG.EXE");
  contents.erase("PBUTIL.EXE");
  return contents;
}

// Stand-ins for the programs in a batch run: each logs its arguments and
// directory, reads one line of the standard input it was given, and writes
// one line to standard output and one to standard error.
void WriteBatchStubs(const Sandbox& sandbox) {
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    const std::string script =
        std::string("#!/bin/sh\n") + "printf '%s argc=%d args=[%s] pwd=%s\\n' " + name +
        " \"$#\" \"$*\" \"$(pwd -P)\" >> '" + sandbox.log() + "'\n" + "IFS= read -r line\n" +
        "printf '%s read [%s]\\n' " + name + " \"$line\" >> '" + sandbox.log() + "'\n" + "echo " +
        name + " writes\n" + "echo " + name + " complains >&2\n";
    WriteFileBytes(sandbox.BbsPath(name), script);
    ASSERT_EQ(chmod(sandbox.BbsPath(name).c_str(), 0755), 0);
  }
}

// A BBS directory of demo lists with the batch stand-ins.
void WriteBatchDirectory(const Sandbox& sandbox, int message_areas, int file_areas) {
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(message_areas, file_areas));
  ASSERT_NO_FATAL_FAILURE(WriteBatchStubs(sandbox));
}

// The batch run of the sandbox's BBS directory, as PROBOARD names it.
Detached RunBatch(const Sandbox& sandbox) {
  return RunDetached(sandbox, Batch(), Sandbox::EnvironmentEntries(sandbox.bbs()));
}

// The interactive run of a directory on a terminal, Enter at each wait,
// until it ends; the screen as it stood at the first wait.
struct Interactive {
  int status = -1;
  std::vector<std::string> screen_at_wait;
};

Interactive RunInteractive(const Sandbox& sandbox,
                           const std::function<bool(PtyTerminal&, int wait)>& waiting, int waits) {
  Interactive run;
  PtyTerminal terminal;
  sandbox.Start(terminal, sandbox.bbs());
  for (int i = 0; i < waits; ++i) {
    EXPECT_TRUE(terminal.WaitFor([&] { return waiting(terminal, i); })) << terminal.transcript();
    terminal.RunUntilQuiet();
    for (int row = 1; i == 0 && row <= terminal.rows(); ++row)
      run.screen_at_wait.push_back(TrimmedRow(terminal, row));
    terminal.SendKeys("\r");
    // The next wait is another program's or the end.
    terminal.RunUntilQuiet();
  }
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  run.status = exit.status;
  return run;
}

// ---- a complete run ---------------------------------------------------------

TEST(BatchCompleteRunTest, GivesTheListsOfTheInteractiveRunAndReportsEachStep) {
  // Two identical directories: one for the terminal, one for the batch run.
  Sandbox on_terminal;
  Sandbox batch;
  ASSERT_NO_FATAL_FAILURE(on_terminal.WriteDemoLists(40, 30));
  ASSERT_NO_FATAL_FAILURE(batch.WriteDemoLists(40, 30));
  ASSERT_EQ(batch.Bbs("MSGAREAS.PB"), on_terminal.Bbs("MSGAREAS.PB"));
  ASSERT_EQ(batch.Bbs("FILECFG.PRO"), on_terminal.Bbs("FILECFG.PRO"));
  const std::string messages = batch.Bbs("MSGAREAS.PB");
  const std::string files = batch.Bbs("FILECFG.PRO");
  // Worth sorting: the interactive run must change both lists.
  ASSERT_NE(Sorted(kMessageList, messages), messages);
  ASSERT_NE(Sorted(kFileList, files), files);
  ASSERT_NO_FATAL_FAILURE(on_terminal.WriteRecordingStubs());
  ASSERT_NO_FATAL_FAILURE(WriteBatchStubs(batch));

  // Each stand-in waits for Enter once it has logged its start.
  const Interactive interactive = RunInteractive(
      on_terminal,
      [&](PtyTerminal& terminal, int wait) {
        const char* program = wait == 0 ? "PROCFG.EXE" : "PBUTIL.EXE";
        return terminal.ScreenContains(std::string(program) + (wait == 0 ? "" : " FI") +
                                       " auf...") &&
               ReadFileBytes(on_terminal.log()).find(program) != std::string::npos;
      },
      2);
  ASSERT_EQ(interactive.status, 0);

  // Standard input is a file: whatever the program read of it, the stand-ins
  // would miss.
  const std::string input = batch.root("input");
  WriteFileBytes(input, "erste Zeile\nzweite Zeile\n");
  const Detached run = RunDetached(batch, Batch(), Sandbox::EnvironmentEntries(batch.bbs()), input);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  // The follow-up programs write to the same streams, after their
  // announcements.
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\nPROCFG.EXE writes\n" + kSuccessLine +
                         "\n" + kUtilityAnnouncement + "\nPBUTIL.EXE writes\n");
  EXPECT_EQ(run.err, "PROCFG.EXE complains\nPBUTIL.EXE complains\n");

  for (const char* list : {"MSGAREAS.PB", "FILECFG.PRO", "MSGAREAS.OLD", "FILECFG.OLD"})
    EXPECT_EQ(batch.Bbs(list), on_terminal.Bbs(list)) << list;
  EXPECT_EQ(SnapshotChanges(Contents(on_terminal.bbs()), Contents(batch.bbs())), "");
  EXPECT_EQ(batch.Bbs("MSGAREAS.PB"), Sorted(kMessageList, messages));
  EXPECT_EQ(batch.Bbs("FILECFG.PRO"), Sorted(kFileList, files));
  EXPECT_EQ(batch.Bbs("MSGAREAS.OLD"), messages);

  const std::string bbs = RealPath(batch.bbs());
  ASSERT_FALSE(bbs.empty());
  EXPECT_EQ(ReadFileBytes(batch.log()), "PROCFG.EXE argc=0 args=[] pwd=" + bbs + "\n" +
                                            "PROCFG.EXE read [erste Zeile]\n" +
                                            "PBUTIL.EXE argc=1 args=[FI] pwd=" + bbs + "\n" +
                                            "PBUTIL.EXE read [zweite Zeile]\n");
  EXPECT_EQ(ListDirectory(batch.start()), "");
}

// In the C locale (a crontab's usual one) the lines are ASCII.
TEST(BatchCompleteRunTest, WritesUmlautsOutInTheCLocale) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteBatchDirectory(sandbox, 12, 10));
  const Detached run = RunDetached(sandbox, Batch(),
                                   {"PATH=/usr/bin:/bin", "LC_ALL=C", "PROBOARD=" + sandbox.bbs()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find(kConfigAnnouncement)),
            kMessageStepLine + " OK !\n" + kFileStepLine + " OK !\n" +
                "SORTIERE MESSAGE EINTRAEGE (DISK): 100%\n" +
                "SORTIERE FILE EINTRAEGE (DISK)   : 100%\n");
}

// With a terminal at hand, a batch run still leaves it alone: nothing is
// drawn, no mode is changed and no key is waited for.
TEST(BatchOnATerminalTest, DrawsNothingAndWaitsForNoKey) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
  PtyTerminal terminal;
  ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask", "--batch"},
                                    Sandbox::EnvironmentEntries(sandbox.bbs()), sandbox.start()));
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 74);
  // Standard output and error are the terminal: the step line, the message
  // and its cause, nothing else.
  const std::string& shown = terminal.transcript();
  EXPECT_EQ(shown.rfind(kMessageStepLine + "\r\nveltrask: #", 0), 0u) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
  EXPECT_NE(shown.find("\r\nveltrask: MSGAREAS.PB in " + sandbox.bbs() + " could not be kept"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "a control sequence was sent";
  ExpectNormalModes(terminal);
  EXPECT_TRUE(terminal.cursor_visible());
}

// ---- a failing area step ----------------------------------------------------

enum class Step { kMessageCompaction, kFileCompaction, kMessageSort, kFileSort };

struct StepFailureCase {
  const char* name;
  Step step;
  int message_areas;
  int file_areas;
  // Makes the step fail in a directory with the demo lists: "" when done,
  // else why it cannot be (the test then skips).
  std::function<std::string(const Sandbox&, SmallDisk&)> obstacle;
  // The line in plain words after the message, "<dir>" the BBS directory.
  std::string cause;
  friend void PrintTo(const StepFailureCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::string Done(bool ok) {
  return ok ? "" : std::strerror(errno);
}

const StepFailureCase kStepFailures[] = {
    {"MessageCompactionPartRecord", Step::kMessageCompaction, 12, 10,
     [](const Sandbox& s, SmallDisk&) {
       WriteFileBytes(s.BbsPath("MSGAREAS.PB"), s.Bbs("MSGAREAS.PB") + std::string(100, 'x'));
       return std::string();
     },
     "MSGAREAS.PB in <dir> could not be read: it ends in a part record (its size is not a whole "
     "number of records)"},
    {"MessageCompactionDirectoryInTheWay", Step::kMessageCompaction, 12, 10,
     [](const Sandbox& s, SmallDisk&) {
       return Done(mkdir(s.BbsPath("MSGAREAS.OLD").c_str(), 0755) == 0);
     },
     "MSGAREAS.PB in <dir> could not be kept as the backup MSGAREAS.OLD: the backup name is taken "
     "by a directory or another entry that is not a file"},
    {"FileCompactionReadOnlyList", Step::kFileCompaction, 12, 10,
     [](const Sandbox& s, SmallDisk&) {
       return Done(chmod(s.BbsPath("FILECFG.PRO").c_str(), 0444) == 0);
     },
     "FILECFG.PRO in <dir> could not be opened: the file is read-only (DOS error 5)"},
    {"FileCompactionWorkFileIsADirectory", Step::kFileCompaction, 12, 10,
     [](const Sandbox& s, SmallDisk&) {
       return Done(mkdir(s.BbsPath("FILECFG.TMP").c_str(), 0755) == 0);
     },
     "FILECFG.TMP in <dir> could not be created for the new list: it is not a file"},
    {"MessageSortFullDisk", Step::kMessageSort, 0, 0,
     [](const Sandbox& s, SmallDisk& disk) { return NoRoomToSort(s, disk, true); },
     "MSGAREAS.TMP in <dir> could not be written in a sort pass: disk full (DOS error 101)"},
    {"FileSortFullDisk", Step::kFileSort, 0, 0,
     [](const Sandbox& s, SmallDisk& disk) { return NoRoomToSort(s, disk, false); },
     "FILECFG.TMP in <dir> could not be written in a sort pass: disk full (DOS error 101)"},
};

// The numbers of the messages each step can give.
bool IsMessageOf(Step step, int number) {
  switch (step) {
    // The names, the new list (its create, the list's open and reads, its
    // writes), the earlier backup, the copy, the replacement.
    case Step::kMessageCompaction:
      return (number >= 1 && number <= 4) || number == 6 || number == 8 || number == 9 ||
             number == 32 || number == 15;
    case Step::kFileCompaction:
      return (number >= 16 && number <= 19) || number == 22 || number == 24 || number == 25 ||
             number == 21 || number == 31;
    case Step::kMessageSort:
      return number >= 6 && number <= 15;
    case Step::kFileSort:
      return number >= 22 && number <= 31;
  }
  return false;
}

std::string Trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  return TrimTrailingBlanks(text);
}

// What the screen at the wait says, as the lines of a batch run: each step
// line as its row reads, each sort's label with its percentage. Row 9 is
// the file step's, or after a failed message step the cause's second row.
std::string LinesOf(const std::vector<std::string>& screen) {
  std::string lines;
  for (const int row : {5, 9}) {
    const std::string line = Trimmed(screen[static_cast<std::size_t>(row - 1)]);
    if (line.starts_with("Benenne "))
      lines += line + "\n";
  }
  const std::pair<int, std::string> sorts[] = {{14, kMessageSortLabel}, {18, kFileSortLabel}};
  for (const auto& [row, label] : sorts) {
    const std::string percent = Trimmed(screen[static_cast<std::size_t>(row - 1)]);
    if (!percent.empty())
      lines += label + " " + percent + "\n";
  }
  return lines;
}

class BatchStepFailureTest : public ::testing::TestWithParam<StepFailureCase> {};

TEST_P(BatchStepFailureTest, GivesTheMessageOnStandardErrorAndLeavesTheFilesAsTheTerminalRun) {
  const StepFailureCase& c = GetParam();
  Sandbox on_terminal;
  Sandbox batch;
  SmallDisk terminal_disk(on_terminal.bbs());
  SmallDisk batch_disk(batch.bbs());
  for (const auto& [sandbox, disk] : {std::pair<Sandbox*, SmallDisk*>{&on_terminal, &terminal_disk},
                                      std::pair<Sandbox*, SmallDisk*>{&batch, &batch_disk}}) {
    if (c.message_areas > 0) {
      ASSERT_NO_FATAL_FAILURE(sandbox->WriteDemoLists(c.message_areas, c.file_areas));
    }
    ASSERT_NO_FATAL_FAILURE(sandbox->WriteRecordingStubs());
    const std::string why_not = c.obstacle(*sandbox, *disk);
    if (!why_not.empty())
      GTEST_SKIP() << "cannot make the step fail: " << why_not;
  }
  ASSERT_EQ(SnapshotChanges(Contents(on_terminal.bbs()), Contents(batch.bbs())), "");

  const int failure_row = c.step == Step::kMessageCompaction ? 7 : 11;
  const Interactive interactive = RunInteractive(
      on_terminal,
      [&](PtyTerminal& terminal, int) {
        return TrimTrailingBlanks(terminal.RowText(failure_row)).rfind(" #", 0) == 0;
      },
      1);
  ASSERT_EQ(interactive.status, 0);
  const std::string message =
      Trimmed(interactive.screen_at_wait[static_cast<std::size_t>(failure_row - 1)]);
  ASSERT_EQ(message[0], '#');
  EXPECT_TRUE(IsMessageOf(c.step, std::stoi(message.substr(1)))) << message;

  const Detached run = RunDetached(batch, Batch(), Sandbox::EnvironmentEntries(batch.bbs()));
  ASSERT_TRUE(run.exited) << "the run waited";
  EXPECT_EQ(run.status, 74);
  // The message as the screen shows it, then what failed in plain words.
  const std::size_t line_end = run.err.find('\n');
  ASSERT_NE(line_end, std::string::npos) << run.err;
  EXPECT_EQ(TrimTrailingBlanks(run.err.substr(0, line_end)), "veltrask: " + message);
  std::string cause = c.cause;
  cause.replace(cause.find("<dir>"), 5, batch.bbs());
  EXPECT_EQ(run.err.substr(line_end + 1), "veltrask: " + cause + "\n");
  EXPECT_EQ(run.out, LinesOf(interactive.screen_at_wait));

  EXPECT_EQ(SnapshotChanges(Contents(on_terminal.bbs()), Contents(batch.bbs())), "");
  EXPECT_FALSE(PathExists(batch.log())) << "a follow-up program ran";
}

INSTANTIATE_TEST_SUITE_P(EachAreaStep, BatchStepFailureTest, ::testing::ValuesIn(kStepFailures),
                         CaseName());

// ---- the BBS directory ------------------------------------------------------

struct DirectoryCase {
  const char* name;
  std::optional<std::string> proboard;  // below the sandbox's root; nullopt: no entry
  int status;
  std::string err;  // "<dir>" for the value as given
  friend void PrintTo(const DirectoryCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(BatchDirectoryTest, GivesOneLineOnStandardErrorAndTouchesNothing) {
  const DirectoryCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  WriteFileBytes(sandbox.root("plain"), "not a directory");
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  std::optional<std::string> value;
  if (c.proboard)
    value =
        c.proboard->empty() || c.proboard->front() == '/' ? *c.proboard : sandbox.root(*c.proboard);
  const Detached run = RunDetached(sandbox, Batch(), Sandbox::EnvironmentEntries(value));
  ASSERT_TRUE(run.exited) << "the run waited";
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  std::string err = c.err;
  for (std::size_t at; (at = err.find("<dir>")) != std::string::npos;)
    err.replace(at, 5, value.value_or(""));
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
  EXPECT_FALSE(PathExists(sandbox.log()));
}

const std::string kInstructions =
    "veltrask: Tragen Sie in die AUTOEXEC.BAT das Environment : SET PROBOARD=[PFAD]\n"
    "veltrask: PROBOARD is not set: set it to the BBS directory, such as PROBOARD=/srv/dos/PB\n";
const std::string kWrongPath =
    "veltrask: Pfadangabe ist fehlerhaft ! Pfad [<dir>] wurde als Eintrag gefunden.\n"
    "veltrask: PROBOARD names <dir>, which cannot be entered: path not found (DOS error 3)\n";

// A value that names something else than a directory: what it names.
std::string kNotADirectory(const std::string& what) {
  return "veltrask: Pfadangabe ist fehlerhaft ! Pfad [<dir>] wurde als Eintrag gefunden.\n"
         "veltrask: PROBOARD names <dir>, which is " +
         what +
         ", not a directory: set it to the BBS directory, the one that holds MSGAREAS.PB and "
         "FILECFG.PRO\n";
}

INSTANTIATE_TEST_SUITE_P(
    Values, BatchDirectoryTest,
    ::testing::Values(DirectoryCase{"Missing", std::nullopt, 78, kInstructions},
                      DirectoryCase{"Empty", "", 78, kInstructions},
                      DirectoryCase{"NoSuchDirectory", "nowhere", 66, kWrongPath},
                      DirectoryCase{"AFileNotADirectory", "plain", 66, kNotADirectory("a file")},
                      DirectoryCase{"ADevice", "/dev/null", 66,
                                    kNotADirectory("a device, a FIFO or a socket")},
                      DirectoryCase{"APathThroughAFile", "plain/PB", 66,
                                    kNotADirectory("a path through a file")}),
    CaseName());

// ---- the follow-up programs -------------------------------------------------

TEST(BatchFollowUpTest, AProgramThatCannotStartGivesItsStatusAfterTheLists) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteBatchDirectory(sandbox, 40, 30));
  ASSERT_EQ(unlink(sandbox.BbsPath("PROCFG.EXE").c_str()), 0);
  const std::string messages = sandbox.Bbs("MSGAREAS.PB");
  const std::string files = sandbox.Bbs("FILECFG.PRO");

  const Detached run = RunBatch(sandbox);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n  DOS FEHELR #2\n" + kSuccessLine +
                         "\n" + kUtilityAnnouncement + "\nPBUTIL.EXE writes\n");
  EXPECT_EQ(run.err, "veltrask: PROCFG.EXE in " + sandbox.bbs() +
                         " could not be started: file not found (DOS error 2)\n"
                         "PBUTIL.EXE complains\n");
  EXPECT_EQ(sandbox.Bbs("MSGAREAS.PB"), Sorted(kMessageList, messages));
  EXPECT_EQ(sandbox.Bbs("FILECFG.PRO"), Sorted(kFileList, files));
  const std::string bbs = RealPath(sandbox.bbs());
  EXPECT_EQ(ReadFileBytes(sandbox.log()),
            "PBUTIL.EXE argc=1 args=[FI] pwd=" + bbs + "\nPBUTIL.EXE read []\n");
}

// ---- signals ----------------------------------------------------------------

struct SignalCase {
  const char* name;
  const char* signal;  // as kill(1) names it
  int status;
  bool passed_on;  // to the program that runs, which then ends with it
  friend void PrintTo(const SignalCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class BatchSignalTest : public ::testing::TestWithParam<SignalCase> {};

// PROCFG.EXE sends the run the signal while it runs, then goes on for a
// while. SIGTERM, SIGHUP and SIGINT are passed on to it, so it ends at once,
// and the run ends once the program has, at its next step, with the
// signal's status; PBUTIL.EXE never starts.
TEST_P(BatchSignalTest, EndsTheRunAfterTheProgramThatRuns) {
  const SignalCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteBatchDirectory(sandbox, 12, 10));
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), std::string("#!/bin/sh\nkill -") + c.signal +
                                                    " $PPID\nsleep 2\necho PROCFG.EXE ends\n");
  const std::string messages = sandbox.Bbs("MSGAREAS.PB");

  const Detached run = RunBatch(sandbox);
  ASSERT_TRUE(run.exited) << "killed by the signal, not ended by it";
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out,
            kListsDone + kConfigAnnouncement + "\n" + (c.passed_on ? "" : "PROCFG.EXE ends\n"));
  EXPECT_EQ(run.err, std::string("veltrask: ended by SIG") + c.signal + "\n");
  EXPECT_EQ(sandbox.Bbs("MSGAREAS.PB"), Sorted(kMessageList, messages));
  EXPECT_FALSE(PathExists(sandbox.log())) << "PBUTIL.EXE ran";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", "INT", 255, true},
                                           SignalCase{"Terminate", "TERM", 143, true},
                                           SignalCase{"HangUp", "HUP", 129, true}),
                         CaseName());

// A program that ignores SIGTERM, as the night's run is asked to end: the
// run passes the signal on, waits the grace, then kills the program's whole
// group and ends with 143; PBUTIL.EXE never starts.
TEST(BatchSignalPassOnTest, AProgramThatIgnoresSigtermIsKilledAfterTheGrace) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteBatchDirectory(sandbox, 12, 10));
  const std::string pid_file = sandbox.root("sleep.pid");
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"),
                 "#!/bin/sh\ntrap '' TERM\nsleep 60 &\necho $! > '" + pid_file + "'\nwait\n");
  const StartedRun started =
      StartWithoutTerminal(VELTRASK_BINARY, {"veltrask", "--batch"},
                           Sandbox::EnvironmentEntries(sandbox.bbs()), sandbox.start());
  ASSERT_GT(started.pid, 0);
  WaitUntil([&] { return !ReadFileBytes(pid_file).empty(); });
  const std::string sleeper = ReadFileBytes(pid_file);
  ASSERT_FALSE(sleeper.empty()) << "PROCFG.EXE did not start";
  struct timespec sent;
  clock_gettime(CLOCK_MONOTONIC, &sent);
  ASSERT_EQ(kill(started.pid, SIGTERM), 0);
  const Detached run = FinishWithoutTerminal(started);
  struct timespec ended;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n");
  EXPECT_EQ(run.err, "veltrask: ended by SIGTERM\n");
  // The grace was given before the kill.
  EXPECT_GE(ended.tv_sec - sent.tv_sec, 4);
  EXPECT_FALSE(PathExists(sandbox.log())) << "PBUTIL.EXE ran";
  // The program's other process went with it.
  const pid_t pid = static_cast<pid_t>(std::stol(sleeper));
  EXPECT_TRUE(WaitUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }, 2000, 10));
}

// ---- the command line -------------------------------------------------------

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out_start;  // standard output begins with this ...
  std::string out_end;    // ... and ends with this
  std::string err;
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

const std::string kHelpStart =
    "Usage: veltrask [--batch [--quiet]] [--dry-run]\n       veltrask --help | --version\n";
const std::string kHelpEnd = "See veltrask(1) and veltrask-dosbox(1).\n";
const std::string kVersionEnd = "There is NO WARRANTY, to the extent permitted by law.\n";

TEST_P(CommandLineTest, TouchesNothingAndGivesItsStatus) {
  const CommandLineCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  const Detached run = RunDetached(sandbox, c.args, Sandbox::EnvironmentEntries(sandbox.bbs()));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
  ASSERT_GE(run.out.size(), c.out_end.size());
  EXPECT_EQ(run.out.substr(run.out.size() - c.out_end.size()), c.out_end);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
  EXPECT_FALSE(PathExists(sandbox.log()));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, kHelpStart, kHelpEnd, ""},
        CommandLineCase{"ShortHelp", {"-h"}, 0, kHelpStart, kHelpEnd, ""},
        CommandLineCase{"HelpWithBatch", {"--batch", "--help"}, 0, kHelpStart, kHelpEnd, ""},
        CommandLineCase{"Version", {"--version"}, 0, "veltrask 2.1\n", kVersionEnd, ""},
        CommandLineCase{"ShortVersion", {"-V"}, 0, "veltrask 2.1\n", kVersionEnd, ""},
        CommandLineCase{"UnknownOption",
                        {"--bogus"},
                        2,
                        "",
                        "",
                        "veltrask: unknown option '--bogus'; try 'veltrask --help'\n"},
        CommandLineCase{"UnknownAfterBatch",
                        {"--batch", "-b"},
                        2,
                        "",
                        "",
                        "veltrask: unknown option '-b'; try 'veltrask --help'\n"},
        CommandLineCase{"AnArgument",
                        {"C:\\PB"},
                        2,
                        "",
                        "",
                        "veltrask: unexpected argument 'C:\\PB'; try 'veltrask --help'\n"}),
    CaseName());

// A time limit that is none is refused as a usage error is, in either mode,
// before anything is touched.
TEST(CommandLineTest, ATimeLimitThatIsNoneTouchesNothing) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  for (const std::vector<std::string>& args : {Batch(), std::vector<std::string>{}}) {
    std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
    environment.push_back("VELTRASK_TIME_LIMIT=an hour");
    const Detached run = RunDetached(sandbox, args, environment);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "veltrask: VELTRASK_TIME_LIMIT: 'an hour' is no time limit (seconds, or with s, m or "
              "h, such as 600, 30m or 2h, at most 24h; 0 for none)\n");
  }
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_FALSE(PathExists(sandbox.log()));
}

// A count of generations that is none is refused the same way, and so an
// empty one is not: it is the default.
TEST(CommandLineTest, ACountOfGenerationsThatIsNoneTouchesNothing) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  for (const char* keep : {"seven", "1000", "-1"}) {
    for (const std::vector<std::string>& args : {Batch(), std::vector<std::string>{}}) {
      std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
      environment.push_back(std::string("VELTRASK_KEEP=") + keep);
      const Detached run = RunDetached(sandbox, args, environment);
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.status, 2) << keep;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string("veltrask: VELTRASK_KEEP: '") + keep +
                             "' is no count of earlier backups to keep (0 to 999; 0 keeps none)\n");
    }
  }
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
  EXPECT_FALSE(PathExists(sandbox.log()));
  std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
  environment.push_back("VELTRASK_KEEP=");
  const Detached run = RunDetached(sandbox, Batch(), environment);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
}

// An empty setting (a settings file's line with no value) counts as unset:
// the night runs with the default it has, and the setting is not named.
TEST(CommandLineTest, AnEmptySettingCountsAsUnset) {
  for (const char* setting :
       {"VELTRASK_TIME_LIMIT", "VELTRASK_TIME_LIMIT_PROCFG", "VELTRASK_TIME_LIMIT_PBUTIL",
        "VELTRASK_KEEP", "VELTRASK_STALE", "VELTRASK_WAIT"}) {
    SCOPED_TRACE(setting);
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
    std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
    environment.push_back(std::string(setting) + "=");
    const Detached run = RunDetached(sandbox, Batch(), environment);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(setting), std::string::npos) << run.err;
    EXPECT_TRUE(PathExists(sandbox.log())) << "the programs did not run";
  }
}

// A program's own time limit stands over the general one, for it alone:
// PROCFG.EXE is stopped after its second, named with the setting that gave
// it; PBUTIL.EXE, under the general hour, runs as ever. Its own setting that
// is no limit is refused as the general one is, by its name.
TEST(CommandLineTest, AProgramsOwnTimeLimitStandsOverTheGeneralOne) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteBatchDirectory(sandbox, 12, 10));
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\nsleep 30\n");
  std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
  environment.push_back("VELTRASK_TIME_LIMIT_PROCFG=1s");
  const Detached run = RunDetached(sandbox, Batch(), environment);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.err,
            "veltrask: PROCFG.EXE was still running at the time limit of 1 second "
            "(VELTRASK_TIME_LIMIT_PROCFG) and was stopped\nPBUTIL.EXE complains\n");
  EXPECT_NE(run.out.find("PBUTIL.EXE writes"), std::string::npos) << run.out;

  std::vector<std::string> refused = Sandbox::EnvironmentEntries(sandbox.bbs());
  refused.push_back("VELTRASK_TIME_LIMIT_PBUTIL=bald");
  const Detached no_limit = RunDetached(sandbox, Batch(), refused);
  ASSERT_TRUE(no_limit.exited);
  EXPECT_EQ(no_limit.status, 2);
  EXPECT_EQ(no_limit.err.rfind("veltrask: VELTRASK_TIME_LIMIT_PBUTIL: 'bald' is no time limit", 0),
            0u)
      << no_limit.err;
}

// --help names every environment variable that the program reads and every
// one that the runner it ships reads: those of the runner are found in its
// source, as $NAME or ${NAME...}, so that a new one cannot go unnamed.
TEST(CommandLineTest, HelpNamesEveryEnvironmentVariableOfTheProgramAndTheRunner) {
  Sandbox sandbox;
  const Detached run = RunDetached(sandbox, {"--help"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> names = {"PROBOARD",
                                    "VELTRASK_DOS",
                                    "VELTRASK_TIME_LIMIT",
                                    "VELTRASK_TIME_LIMIT_PROCFG",
                                    "VELTRASK_TIME_LIMIT_PBUTIL",
                                    "VELTRASK_USER",
                                    "VELTRASK_KEEP",
                                    "VELTRASK_STALE",
                                    "PATH",
                                    "TERM",
                                    "LC_ALL",
                                    "LC_CTYPE",
                                    "LANG"};
  const std::string runner = ReadFileBytes(VELTRASK_DOSBOX_RUNNER);
  std::vector<std::string> of_runner;
  for (std::size_t at = 0; (at = runner.find('$', at)) != std::string::npos;) {
    std::size_t start = ++at;
    if (start < runner.size() && runner[start] == '{')
      ++start;
    std::size_t end = start;
    while (end < runner.size() &&
           ((runner[end] >= 'A' && runner[end] <= 'Z') || runner[end] == '_' ||
            (end > start && runner[end] >= '0' && runner[end] <= '9')))
      ++end;
    const std::string name = runner.substr(start, end - start);
    // IFS is the shell's own, not the environment's.
    if (name.size() > 1 && name != "IFS" &&
        std::find(of_runner.begin(), of_runner.end(), name) == of_runner.end())
      of_runner.push_back(name);
  }
  EXPECT_GE(of_runner.size(), 7u) << "the runner's source was not read";
  names.insert(names.end(), of_runner.begin(), of_runner.end());
  for (const std::string& name : names)
    EXPECT_NE(run.out.find(name), std::string::npos) << name;
}

// On a terminal too: the text and nothing else, no screen drawn, the
// terminal's modes as they were.
TEST(CommandLineOnATerminalTest, WritesItsTextAndDrawsNoScreen) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  for (const auto& [arg, status, transcript] :
       {std::tuple<std::string, int, std::string>{
            "-V", 0,
            "veltrask 2.1\r\nCopyright (c) 2026 The VELTRASK developers\r\n"
            "License MIT: <https://spdx.org/licenses/MIT.html>\r\n"
            "This is free software: you are free to change and redistribute it.\r\n"
            "There is NO WARRANTY, to the extent permitted by law.\r\n"},
        {"--batsch", 2, "veltrask: unknown option '--batsch'; try 'veltrask --help'\r\n"}}) {
    SCOPED_TRACE(arg);
    PtyTerminal terminal;
    ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask", arg},
                                      Sandbox::EnvironmentEntries(sandbox.bbs()), sandbox.start()));
    const PtyTerminal::Exit exit = terminal.WaitForExit();
    EXPECT_EQ(exit.status, status);
    EXPECT_EQ(terminal.transcript(), transcript);
    ExpectNormalModes(terminal);
  }
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
}

}  // namespace
}  // namespace e2e
