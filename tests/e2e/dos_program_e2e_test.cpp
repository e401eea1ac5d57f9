// Complete runs of the built program on a terminal whose follow-up programs
// are DOS programs, as the BBS has them: a .COM image and an MZ executable
// under the names PROCFG.EXE and PBUTIL.EXE, without execute bits. With
// VELTRASK_DOS naming the shipped runner they run under the real DOSBox,
// headless, in the BBS directory after the sort; they record their command
// tails, the first area name of the sorted list, PROBOARD and their order.
// Without the variable each is started itself and gives the start error it
// always gave, with a runner that is missing that one's; either on row 6,
// and the run goes on; a wrong runner setting is shown
// on the terminal until Enter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"

namespace e2e {
namespace {

// DOSBox starts twice in a run; generous, for a loaded machine.
constexpr int kRunTimeoutMs = 60000;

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
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();
  ExpectStartErrorShown(kConfigAnnouncement, 5);
  ExpectStartErrorShown(kUtilityAnnouncement, 11);
  EXPECT_NE(terminal_.transcript().find(kSuccessLine), std::string::npos);
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

TEST_F(DosFollowUpTest, AMissingRunnerGivesStartError2) {
  ASSERT_NO_FATAL_FAILURE(Start({"VELTRASK_DOS=" + sandbox_.root("missing/veltrask-dosbox")}));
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
    // Under the announcement, where the cursor waited for the child, in the
    // terminal's own colours that the child is handed.
    EXPECT_TRUE(Shows(terminal_, AnnouncementPicture(announcement)
                                     .Text(1, 5, line, kTerminalColors)
                                     .Text(1, 6, prompt, kTerminalColors)));
    terminal_.SendKeys("\r");
  }
  const PtyTerminal::Exit exit = terminal_.WaitForExit(kRunTimeoutMs);
  ASSERT_NO_FATAL_FAILURE(ExpectCompleteRun(exit)) << terminal_.transcript();
  // The runner was started, so there is no start error.
  EXPECT_EQ(terminal_.transcript().find("FEHELR"), std::string::npos);
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

// ---- with nobody at the screen ----------------------------------------------

// With no terminal and no display, the runner runs DOSBox headless: the same
// run, reported in lines, and the DOS programs write nothing to them.
TEST_F(DosFollowUpTest, ABatchRunRunsBothUnderDosboxHeadless) {
  const Detached run =
      RunDetached(sandbox_, {"--batch"}, Environment({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER}));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n" + kSuccessLine + "\n" +
                         kUtilityAnnouncement + "\n");
  EXPECT_EQ(run.err, "");
  ExpectListsOfACompleteRun();
  ExpectBothRanUnderDosAfterTheSort();
}

TEST_F(DosFollowUpTest, ABatchRunWithoutACommandReportsEachStartError) {
  const Detached run = RunDetached(sandbox_, {"--batch"}, Environment({}));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n  DOS FEHELR #5\n" + kSuccessLine +
                         "\n" + kUtilityAnnouncement + "\n  DOS FEHELR #5\n");
  ExpectListsOfACompleteRun();
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

// Off a terminal the runner's line goes to the run's standard error, and it
// waits for nothing.
TEST_F(DosFollowUpTest, ABatchRunShowsAWrongRunnerSettingOnStandardError) {
  const Detached run = RunDetached(
      sandbox_, {"--batch"},
      Environment({"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER, "VELTRASK_DOSBOX_C=nowhere"}));
  ASSERT_TRUE(run.exited);
  // The runner was started: no start error, the run complete.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kListsDone + kConfigAnnouncement + "\n" + kSuccessLine + "\n" +
                         kUtilityAnnouncement + "\n");
  const std::string line = "veltrask-dosbox: VELTRASK_DOSBOX_C: nowhere is not a directory\n";
  EXPECT_EQ(run.err, line + line);
  ExpectListsOfACompleteRun();
  EXPECT_FALSE(PathExists(sandbox_.BbsPath("ORDER.LOG")));
}

}  // namespace
}  // namespace e2e
