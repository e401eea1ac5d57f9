// SPDX-License-Identifier: MIT
// Complete runs of the built program on a terminal whose follow-up programs
// are DOS programs, as the BBS has them: a .COM image and an MZ executable
// under the names PROCFG.EXE and PBUTIL.EXE, without execute bits. With
// VELTRASK_DOS naming the shipped runner they run under the real DOSBox,
// headless, in the BBS directory after the sort; they record their command
// tails, the first area name of the sorted list, PROBOARD and their order.
// Without the variable each is started itself and gives the start error it
// always gave, with a runner that is missing that one's; either on row 6,
// and the run goes on; a wrong runner setting is shown on the terminal until
// Enter, and is a start error. With nobody at the screen what the programs
// write through DOS is in the report; one that waits for a key is stopped at
// the time limit, and SIGTERM or SIGHUP to the run ends it and DOSBox at
// once; either way what it wrote before is in the report, marked cut off.
// Ctrl-C on the terminal ends it too, and the run says it was interrupted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bbs/follow_up_check.h"
#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"

namespace e2e {
namespace {

const std::string kNightNotBegun = "veltrask: " + std::string(kNightNotBegunLine) + "\n";

// DOSBox starts twice in a run; generous, for a loaded machine.
constexpr int kRunTimeoutMs = 60000;

// What the two test programs write through DOS, in a UTF-8 locale.
const std::string kConfigOutput =
    "PROCFG: Konfiguration gepr\xC3\xBC"
    "ft\n";
const std::string kUtilityOutput = "PBUTIL FI: Dateien gez\xC3\xA4hlt\n";

std::string Sorted(const AreaKind& kind, const std::string& original) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, ParseRecords(kind, original))));
}

// Shows on replay the bytes another terminal was sent, as they came.
void Replay(PtyTerminal& replay, const std::string& bytes) {
  ASSERT_TRUE(replay.StartFunction([&bytes] {
    // The bytes are what the terminal received, line ends included.
    struct termios modes;
    if (tcgetattr(STDOUT_FILENO, &modes) == 0) {
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
    }
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n <= 0)
        return 1;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }));
  EXPECT_EQ(replay.WaitForExit().status, 0);
}

class DosFollowUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sandbox_.WriteDemoLists(40, 30));
    // In the place of the generator's stand-ins, as copied from a DOS disk:
    // no execute bits.
    for (const auto& [name, built] : {std::pair{"PROCFG.EXE", VELTRASK_DOS_PROCFG},
                                      std::pair{"PBUTIL.EXE", VELTRASK_DOS_PBUTIL}}) {
      WriteFileBytes(sandbox_.BbsPath(name), ReadFileBytes(built));
      ASSERT_EQ(chmod(sandbox_.BbsPath(name).c_str(), 0644), 0) << name;
    }
    messages_ = sandbox_.Bbs("MSGAREAS.PB");
    files_ = sandbox_.Bbs("FILECFG.PRO");
  }

  // Runs the program on terminal_ with the sandbox's environment and extra.
  void Start(const std::vector<std::string>& extra) {
    ASSERT_TRUE(terminal_.StartProgram(VELTRASK_BINARY, {"veltrask"}, Environment(extra),
                                       sandbox_.start()));
  }

  // The sandbox's environment with extra.
  std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox_.bbs());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
  }

  // The lists as every complete run leaves them: both sorted, the former
  // ones the backups; nothing in the start directory.
  void ExpectListsOfACompleteRun() const {
    EXPECT_EQ(sandbox_.Bbs("MSGAREAS.PB"), Sorted(kMessageList, messages_));
    EXPECT_EQ(sandbox_.Bbs("FILECFG.PRO"), Sorted(kFileList, files_));
    EXPECT_EQ(sandbox_.Bbs("MSGAREAS.OLD"), messages_);
    EXPECT_EQ(sandbox_.Bbs("FILECFG.OLD"), files_);
    EXPECT_EQ(ListDirectory(sandbox_.start()), "");
  }

  // The lists as a night that was not begun leaves them: as they were, no
  // backup made.
  void ExpectListsUntouched() const {
    EXPECT_TRUE(sandbox_.Bbs("MSGAREAS.PB") == messages_) << "MSGAREAS.PB changed";
    EXPECT_TRUE(sandbox_.Bbs("FILECFG.PRO") == files_) << "FILECFG.PRO changed";
    EXPECT_FALSE(PathExists(sandbox_.BbsPath("MSGAREAS.OLD")));
    EXPECT_FALSE(PathExists(sandbox_.BbsPath("FILECFG.OLD")));
    EXPECT_EQ(ListDirectory(sandbox_.start()), "");
  }

  // The run on the terminal ended as every complete run ends: status 0 on an
  // empty screen, the terminal as it was, the lists of a complete run.
  void ExpectCompleteRun(const PtyTerminal::Exit& exit) {
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(Shows(terminal_, ScreenPicture(kGreyOnBlack)));
    EXPECT_TRUE(terminal_.cursor_visible());
    ExpectNormalModes(terminal_);
    ExpectListsOfACompleteRun();
  }

  // What each DOS program recorded under DOS: the tails as DOS's shell hands
  // them over (empty, and one blank before "FI", as COMMAND.COM gives it),
  // the first name of the sorted list (so the lists were sorted before it
  // ran, and it read them in the BBS directory), PROBOARD as the BBS
  // directory "bbs" below drive C: (the sandbox's root), and their order.
  void ExpectBothRanUnderDosAfterTheSort() const {
    ASSERT_TRUE(PathExists(sandbox_.BbsPath("CFGTAIL.TXT")));
    EXPECT_EQ(sandbox_.Bbs("CFGTAIL.TXT"), "");
    EXPECT_EQ(sandbox_.Bbs("UTLTAIL.TXT"), " FI");
    const std::vector<AreaRecord> sorted = ParseRecords(kMessageList, sandbox_.Bbs("MSGAREAS.PB"));
    ASSERT_FALSE(sorted.empty());
    const std::string first_name = RecordBytes(kMessageList, sorted.front()).substr(2, 31);
    EXPECT_EQ(sandbox_.Bbs("AREA.TXT"), first_name);
    EXPECT_NE(
        first_name,
        RecordBytes(kMessageList, ParseRecords(kMessageList, messages_).front()).substr(2, 31))
        << "the fixture's first name must change in the sort";
    EXPECT_EQ(sandbox_.Bbs("PROBOARD.TXT"), "C:\\BBS");
    EXPECT_EQ(sandbox_.Bbs("ORDER.LOG"), "PROCFG\r\nPBUTIL\r\n");
    EXPECT_EQ(ListDirectory(sandbox_.bbs()),
              "AREA.TXT CFGTAIL.TXT FILECFG.OLD FILECFG.PRO MSGAREAS.OLD MSGAREAS.PB ORDER.LOG "
              "PBUTIL.EXE PROBOARD.TXT PROCFG.EXE UTLTAIL.TXT");
  }

  // The start error under the announcement stands on the live screen, the
  // run waiting, until Enter; then the Enter.
  void EnterAtTheStartError(std::string_view announcement, int code) {
    const std::string line = "  DOS FEHELR #" + std::to_string(code);
    ASSERT_TRUE(terminal_.WaitFor([&] {
      return terminal_.ScreenContains(announcement) && terminal_.ScreenContains(line);
    })) << terminal_.transcript();
    terminal_.RunUntilQuiet();
    EXPECT_TRUE(Shows(terminal_, AnnouncementPicture(announcement).Text(1, 6, line)))
        << "the start error did not stay";
    terminal_.SendKeys("\r");
  }

  // The screen at the moment the start error of the program announced by
  // announcement stood on row 6, replayed from the transcript up to it.
  void ExpectStartErrorShown(std::string_view announcement, int code) {
    const std::string& shown = terminal_.transcript();
    const std::size_t announced = shown.find(announcement);
    ASSERT_NE(announced, std::string::npos) << announcement;
    const std::string line = "  DOS FEHELR #" + std::to_string(code);
    const std::size_t at = shown.find(line, announced);
    ASSERT_NE(at, std::string::npos) << line << " after " << announcement;
    PtyTerminal replay;
    ASSERT_NO_FATAL_FAILURE(Replay(replay, shown.substr(0, at + line.size())));
    EXPECT_TRUE(Shows(replay, AnnouncementPicture(announcement).Text(1, 6, line)));
  }

  Sandbox sandbox_;
  PtyTerminal terminal_;
  std::string messages_;
  std::string files_;
};

TEST_F(DosFollowUpTest, BothRunUnderDosboxInTheBbsDirectoryAfterTheSort) {
  ASSERT_NO_FATAL_FAILURE(Start({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER}));
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();

  // Both were announced and started; neither gave a start error.
  const std::string& shown = terminal_.transcript();
  EXPECT_NE(shown.find(kConfigAnnouncement), std::string::npos);
  EXPECT_NE(shown.find(kUtilityAnnouncement), std::string::npos);
  EXPECT_EQ(shown.find("FEHELR"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("veltrask-dosbox"), std::string::npos) << shown;

  ExpectBothRanUnderDosAfterTheSort();
}

TEST_F(DosFollowUpTest, WithoutACommandEachGivesItsStartErrorAndTheRunGoesOn) {
  // Started themselves, as before there was a way to name an emulator: the
  // one without an execute bit may not be run, the other is no Linux
  // program.
  ASSERT_EQ(chmod(sandbox_.BbsPath("PBUTIL.EXE").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_NO_FATAL_FAILURE(EnterAtTheStartError(kConfigAnnouncement, 5));
  ASSERT_NO_FATAL_FAILURE(EnterAtTheStartError(kUtilityAnnouncement, 11));
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();
  ExpectStartErrorShown(kConfigAnnouncement, 5);
  ExpectStartErrorShown(kUtilityAnnouncement, 11);
  EXPECT_NE(terminal_.transcript().find(kSuccessLine), std::string::npos);
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

TEST_F(DosFollowUpTest, AMissingRunnerGivesStartError2) {
  ASSERT_NO_FATAL_FAILURE(Start({"VELTRASK_DOS=" + sandbox_.root("missing/veltrask-dosbox")}));
  ASSERT_NO_FATAL_FAILURE(EnterAtTheStartError(kConfigAnnouncement, 2));
  ASSERT_NO_FATAL_FAILURE(EnterAtTheStartError(kUtilityAnnouncement, 2));
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();
  ExpectStartErrorShown(kConfigAnnouncement, 2);
  ExpectStartErrorShown(kUtilityAnnouncement, 2);
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

TEST_F(DosFollowUpTest, AWrongRunnerSettingStaysOnTheScreenUntilEnter) {
  // Drive C: relative to the BBS directory, where the runner starts.
  ASSERT_NO_FATAL_FAILURE(
      Start({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER, "VELTRASK_DOSBOX_C=nowhere"}));
  const std::string line = "veltrask-dosbox: VELTRASK_DOSBOX_C: nowhere is not a directory";
  const std::string prompt = "veltrask-dosbox: press Enter to go on";
  for (const std::string_view announcement : {kConfigAnnouncement, kUtilityAnnouncement}) {
    SCOPED_TRACE(announcement);
    ASSERT_TRUE(terminal_.WaitFor([&] {
      return terminal_.ScreenContains(announcement) && terminal_.ScreenContains(prompt);
    })) << terminal_.transcript();
    terminal_.RunUntilQuiet();
    // Under the announcement, and the line that says that DOSBox will have
    // no window (no display here), where the cursor waited for the child, in
    // the terminal's own colours that the child is handed.
    const std::string program(announcement.find("PROCFG") != std::string_view::npos ? "PROCFG.EXE"
                                                                                    : "PBUTIL.EXE");
    EXPECT_TRUE(Shows(terminal_, AnnouncementPicture(announcement)
                                     .Bytes(1, 5,
                                            " " + program +
                                                " l\x84uft ohne Bildschirm, Tasten erreichen es "
                                                "nicht. Ende mit Strg-C.",
                                            kGreyOnBlack)
                                     .Text(1, 6, line, kTerminalColors)
                                     .Text(1, 7, prompt, kTerminalColors)));
    terminal_.SendKeys("\r");
    // Then the run's own start error, which waits for its Enter too.
    const std::string start_error = "  DOS FEHELR #5";
    ASSERT_TRUE(terminal_.WaitFor([&] { return terminal_.ScreenContains(start_error); }))
        << terminal_.transcript();
    terminal_.RunUntilQuiet();
    terminal_.SendKeys("\r");
  }
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();
  // The runner did not start either program: after the Enter, each has the
  // start error of a program that may not be run.
  const std::string& shown = terminal_.transcript();
  for (const std::string_view announcement : {kConfigAnnouncement, kUtilityAnnouncement}) {
    const std::size_t announced = shown.find(announcement);
    ASSERT_NE(announced, std::string::npos) << announcement;
    EXPECT_NE(shown.find("  DOS FEHELR #5", announced), std::string::npos) << announcement;
  }
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

// ---- with nobody at the screen ----------------------------------------------

// With no terminal and no display, the runner runs DOSBox headless: the same
// run, reported in lines, and what each DOS program writes through DOS
// follows its announcement, in the locale's character set.
TEST_F(DosFollowUpTest, ABatchRunRunsBothUnderDosboxHeadless) {
  const Detached run =
      RunDetached(sandbox_, {"--batch"}, Environment({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER}));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n" + kConfigOutput + kSuccessLine + "\n" +
                         kUtilityAnnouncement + "\n" + kUtilityOutput);
  EXPECT_EQ(run.err, "");
  ExpectListsOfACompleteRun();
  ExpectBothRanUnderDosAfterTheSort();
}

// A night that could not start its DOS programs at its end is not begun:
// the lists stay as they were, and each program's cause is named.
TEST_F(DosFollowUpTest, ABatchRunWithoutACommandIsNotBegun) {
  const Detached run = RunDetached(sandbox_, {"--batch"}, Environment({}));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string why =
      " is a DOS program and VELTRASK_DOS is not set: set it to the command that runs DOS "
      "programs, such as VELTRASK_DOS=veltrask-dosbox\n";
  EXPECT_EQ(run.err, kNightNotBegun + "veltrask: PROCFG.EXE" + why + "veltrask: PBUTIL.EXE" + why);
  ExpectListsUntouched();
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

// Off a terminal the runner's line goes to the run's standard error, and it
// waits for nothing. Asked with --check before the first step, it says by
// its status that it would not start the programs: the night is not begun,
// it ends with 69, and after the runner's own lines one in plain words
// names each program and the runner.
TEST_F(DosFollowUpTest, ABatchRunWithAWrongRunnerSettingIsNotBegun) {
  const Detached run = RunDetached(
      sandbox_, {"--batch"},
      Environment({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER, "VELTRASK_DOSBOX_C=nowhere"}));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.out, "");
  // The runner's own lines come from its --check, before the run's.
  const std::string line = "veltrask-dosbox: VELTRASK_DOSBOX_C: nowhere is not a directory\n";
  const std::string why = " is a DOS program, and " VELTRASK_DOSBOX_RUNNER
                          ", which VELTRASK_DOS names to run it, did not start it: status 126, "
                          "access denied (DOS error 5)\n";
  EXPECT_EQ(run.err, line + line + kNightNotBegun + "veltrask: PROCFG.EXE" + why +
                         "veltrask: PBUTIL.EXE" + why);
  ExpectListsUntouched();
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

TEST_F(DosFollowUpTest, ABatchRunWhoseRunnerFindsNoDosboxIsNotBegun) {
  // A PATH with the shell's tools and no dosbox.
  const std::string bin = sandbox_.root("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const char* tool : {"sh", "mktemp", "rm", "tr", "head", "sed", "locale", "cat", "iconv"})
    ASSERT_EQ(symlink(("/usr/bin/" + std::string(tool)).c_str(), (bin + "/" + tool).c_str()), 0);
  std::vector<std::string> environment = Environment({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER});
  std::erase_if(environment, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
  environment.push_back("PATH=" + bin);
  const Detached run = RunDetached(sandbox_, {"--batch"}, environment);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("veltrask-dosbox: dosbox: not found in PATH (Debian package dosbox)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(kNightNotBegun +
                         "veltrask: PROCFG.EXE is a DOS program, and " VELTRASK_DOSBOX_RUNNER
                         ", which VELTRASK_DOS names to run it, did not start it: status 127, "
                         "file not found (DOS error 2)\n"),
            std::string::npos)
      << run.err;
  ExpectListsUntouched();
}

// ---- the nightly schedule -----------------------------------------------------

// The crontab line of a document: the first line of its ```crontab block, or
// the line after its ".nf" that begins with the same times; "" when none.
std::string CrontabLine(const std::string& document) {
  const std::string fence = "```crontab\n";
  std::size_t at = document.find(fence);
  if (at != std::string::npos) {
    at += fence.size();
  } else if ((at = document.find("\n30 4 * * *")) != std::string::npos) {
    ++at;
  } else {
    return "";
  }
  return document.substr(at, document.find('\n', at) - at);
}

// The command of a crontab line: what follows its five time fields.
std::string CrontabCommand(std::string line) {
  for (int field = 0; field < 5; ++field) {
    line.erase(0, line.find_first_not_of(' '));
    line.erase(0, line.find(' '));
  }
  line.erase(0, line.find_first_not_of(' '));
  return line;
}

std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The crontab line that ships, as the README and the manual show it, run as
// cron runs it: its command through /bin/sh with cron's bare environment (no
// locale, no terminal, cron's PATH), on the shipped settings file with
// PROBOARD set, as a sysop sets it; the BBS's programs are DOS programs, run
// under DOSBox by the runner the settings file names. Both run, in order,
// and the night ends with 0; quiet, it writes nothing, so cron mails
// nothing.
TEST_F(DosFollowUpTest, TheShippedCrontabLineRunsTheDosProgramsAsCronRunsIt) {
  const std::string contrib(VELTRASK_CONTRIB);
  std::string shipped = ReadFileBytes(contrib + "/cron/veltrask");
  const std::string line = CrontabLine("\n" + shipped);
  ASSERT_EQ(line.rfind("30 4 * * * ", 0), 0u) << shipped;
  EXPECT_EQ(CrontabLine(ReadFileBytes(VELTRASK_README)), line) << "README";
  std::string manual = ReadFileBytes(VELTRASK_MAN_PAGE);
  manual = ReplacedAll(manual, "\\-", "-");
  EXPECT_EQ(CrontabLine(manual), line) << "veltrask.1";

  const std::string settings_path = sandbox_.root("veltrask.settings");
  std::string settings = ReadFileBytes(contrib + "/default/veltrask");
  settings = ReplacedAll(settings, "\nPROBOARD=\n", "\nPROBOARD=" + sandbox_.bbs() + "\n");
  settings = ReplacedAll(settings, "/usr/bin/veltrask-dosbox", VELTRASK_DOSBOX_RUNNER);
  WriteFileBytes(settings_path, settings);
  std::string command = CrontabCommand(line);
  command = ReplacedAll(command, "/etc/default/veltrask", settings_path);
  command = ReplacedAll(command, "/usr/bin/veltrask", VELTRASK_BINARY);
  const Detached run = RunWithoutTerminal(
      "/bin/sh", {"sh", "-c", command},
      {"PATH=/usr/bin:/bin", "SHELL=/bin/sh", "HOME=" + sandbox_.root(""), "LOGNAME=bbs"},
      sandbox_.start());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  ExpectListsOfACompleteRun();
  ExpectBothRanUnderDosAfterTheSort();
}

// ---- a DOS program that waits for a key that never comes ----------------------

class WaitingDosProgramTest : public DosFollowUpTest {
 protected:
  void SetUp() override {
    DosFollowUpTest::SetUp();
    WriteFileBytes(sandbox_.BbsPath("PROCFG.EXE"), ReadFileBytes(VELTRASK_DOS_WAITKEY));
    ASSERT_EQ(mkdir(tmp_.c_str(), 0755), 0);
  }

  // The batch run's environment: the runner, its work files in a directory
  // of the test's, and extra.
  std::vector<std::string> BatchEnvironment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> entries = {"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER, "TMPDIR=" + tmp_};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return Environment(entries);
  }

  std::string tmp_ = sandbox_.root("tmp");
};

// What the waiting program wrote through DOS before it was stopped by sig
// (its name without SIG), marked by the runner as cut off there.
std::string CutOffPrompt(std::string_view sig) {
  return "WAITKEY: Taste?\nveltrask-dosbox: PROCFG.EXE was stopped by SIG" + std::string(sig) +
         "; its output is cut off here\n";
}

// Headless, nobody can press the key: the program is stopped at the limit,
// a line names it and the limit, the next program still runs and the night
// ends as after a start failure. The prompt it wrote before the limit is in
// the report, marked as cut off. The runner had time to clean up: DOSBox
// ended when asked to. The limit leaves DOSBox time to start the program on
// a loaded machine.
TEST_F(WaitingDosProgramTest, IsStoppedAtTheTimeLimitAndTheRunGoesOn) {
  const Detached run =
      RunDetached(sandbox_, {"--batch"}, BatchEnvironment({"VELTRASK_TIME_LIMIT=5s"}));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n" + CutOffPrompt("TERM") + kSuccessLine +
                         "\n" + kUtilityAnnouncement + "\n" + kUtilityOutput);
  EXPECT_EQ(run.err,
            "veltrask: PROCFG.EXE was still running at the time limit of 5 seconds "
            "(VELTRASK_TIME_LIMIT) and was stopped\n");
  EXPECT_EQ(sandbox_.Bbs("ORDER.LOG"), "PBUTIL\r\n");
  EXPECT_EQ(ListDirectory(tmp_), "") << "the runner did not clean up";
  ExpectListsOfACompleteRun();
}

// Whether DOS has made the file for the program's output, as it does when
// it starts the program, which then writes its prompt at once.
bool WaitUntilDosStartedTheProgram(const std::string& tmp) {
  return WaitUntil([&] {
    const std::string work = ListDirectory(tmp);
    return work.rfind("veltrask-dosbox.", 0) == 0 &&
           PathExists(tmp + "/" + work + "/output/OUTPUT.TXT");
  });
}

// On the terminal, DOSBox headless: Ctrl-C, as the line under the
// announcement says, ends it. The runner ends DOSBox, and then itself by
// the SIGINT, so the run knows the program was interrupted, says so and
// waits for Enter; the next program runs, and the run ends as on the
// terminal always, with 0.
TEST_F(WaitingDosProgramTest, CtrlCOnTheTerminalIsShownAsAnInterruption) {
  ASSERT_TRUE(
      terminal_.StartProgram(VELTRASK_BINARY, {"veltrask"}, BatchEnvironment(), sandbox_.start()));
  ASSERT_TRUE(WaitUntilDosStartedTheProgram(tmp_)) << terminal_.transcript();
  const struct timespec settle = {1, 0};
  nanosleep(&settle, nullptr);
  terminal_.SendKeys("\x03");
  const std::string line = "  PROCFG.EXE wurde abgebrochen (Signal 2) !";
  ASSERT_TRUE(terminal_.WaitFor([&] { return terminal_.ScreenContains(line); }))
      << terminal_.transcript();
  terminal_.RunUntilQuiet();
  EXPECT_TRUE(terminal_.ScreenContains(line)) << "the line did not stay";
  EXPECT_TRUE(terminal_.ScreenContains(kConfigAnnouncement));
  terminal_.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();
  EXPECT_EQ(sandbox_.Bbs("ORDER.LOG"), "PBUTIL\r\n");
  EXPECT_EQ(ListDirectory(tmp_), "") << "the runner did not clean up";
}

// A signal to a night's run while the program waits: passed on to the
// runner's group, so DOSBox ends at once (the runner cleans up, which a
// SIGKILL after the grace would not have let it), what the program wrote
// is in the report, marked as cut off, and the run ends with 128 + n. A
// SIGHUP, which would end DOSBox before it has written out what it holds,
// keeps the prompt too.
struct EndingSignal {
  const char* name;  // the signal's, without SIG
  int signal;
  int status;
  friend void PrintTo(const EndingSignal& c, std::ostream* os) { PrintCaseName(c, os); }
};

class SignalledDosProgramTest : public WaitingDosProgramTest,
                                public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(SignalledDosProgramTest, EndsTheRunAndDosboxWithItKeepingWhatItWrote) {
  const EndingSignal& ending = GetParam();
  const StartedRun started =
      StartWithoutTerminal(VELTRASK_BINARY, {"veltrask", "--batch"},
                           BatchEnvironment({"TERM=xterm-256color"}), sandbox_.start());
  ASSERT_GT(started.pid, 0);
  ASSERT_TRUE(WaitUntilDosStartedTheProgram(tmp_));
  const struct timespec settle = {1, 0};
  nanosleep(&settle, nullptr);
  ASSERT_EQ(kill(started.pid, ending.signal), 0);
  const Detached run = FinishWithoutTerminal(started);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, ending.status) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n" + CutOffPrompt(ending.name));
  EXPECT_EQ(run.err, "veltrask: ended by SIG" + std::string(ending.name) + "\n");
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG"))) << "a program went on";
  EXPECT_EQ(ListDirectory(tmp_), "") << "the runner was killed, not asked to end";
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, SignalledDosProgramTest,
                         ::testing::Values(EndingSignal{"TERM", SIGTERM, 143},
                                           EndingSignal{"HUP", SIGHUP, 129}),
                         CaseName());

}  // namespace
}  // namespace e2e
