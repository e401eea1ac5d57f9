// SPDX-License-Identifier: MIT
// The built program with VELTRASK_WAIT over a list that another program has
// open (a process of its own, no child of the run):
// - with --batch, one line says what it waits for; once the holder closes
//   the list the run goes on, says so and completes;
// - a holder that outlasts the wait: 75, the in-use lines, the directory
//   unchanged in full;
// - SIGTERM during the wait ends the run at once with 143, nothing touched;
// - a value that is no duration: 2 before anything is done;
// - on the terminal the wait shows in the failure line's place, and a key
//   ends it as in use;
// - the dry run says the wait a run would make.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/open_file_holder.h"
#include "support/program_screens.h"
#include "support/pty_terminal.h"

namespace e2e {
namespace {

std::vector<std::string> WaitEnvironment(const Sandbox& sandbox, const std::string& wait) {
  std::vector<std::string> env = Sandbox::EnvironmentEntries(sandbox.bbs());
  env.push_back("VELTRASK_WAIT=" + wait);
  return env;
}

std::string HeldLine(const Sandbox& sandbox, pid_t pid, const std::string& tail) {
  return "veltrask: " + OpenElsewhereLine("MSGAREAS.PB", sandbox.bbs(), pid, tail) + "\n";
}

class InUseWaitE2eTest : public ::testing::Test {
 protected:
  InUseWaitE2eTest() {
    sandbox_.WriteDemoLists(40, 30);
    sandbox_.WriteRecordingStubs();
  }
  DirectorySnapshot Snapshot() const {
    return SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  }
  // A batch run started in the background, once it has said that it waits.
  StartedRun StartWaiting(const std::string& wait, pid_t holder, bool& said) {
    StartedRun started = StartWithoutTerminal(VELTRASK_BINARY, {"veltrask", "--batch"},
                                              WaitEnvironment(sandbox_, wait), sandbox_.start());
    const std::string line =
        HeldLine(sandbox_, holder, "waiting up to " + wait + " for it to close");
    said = WaitUntil([&] { return ReadFileBytes(*started.streams / "stderr") == line; });
    return started;
  }

  Sandbox sandbox_;
};

TEST_F(InUseWaitE2eTest, AHolderThatClosesDuringTheWaitLetsTheBatchRunComplete) {
  OpenFileHolder holder(sandbox_.BbsPath("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const pid_t pid = holder.pid();
  const std::string list_before = sandbox_.Bbs("MSGAREAS.PB");
  bool said = false;
  const StartedRun started = StartWaiting("1m", pid, said);
  EXPECT_TRUE(said);
  EXPECT_EQ(sandbox_.Bbs("MSGAREAS.PB"), list_before) << "nothing done while it waits";
  holder.Kill();
  const Detached run = FinishWithoutTerminal(started);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, HeldLine(sandbox_, pid, "waiting up to 1m for it to close"));
  const std::regex going_on("the BBS directory " + sandbox_.bbs() +
                            " and its lists are free after [0-9]+s of waiting: going on\n");
  EXPECT_TRUE(std::regex_search(run.out, going_on)) << run.out;
  EXPECT_NE(run.out.find(kListsDone), std::string::npos) << run.out;
  EXPECT_NE(sandbox_.Bbs("MSGAREAS.PB"), list_before);
  EXPECT_NE(ReadFileBytes(sandbox_.log()), "");
}

TEST_F(InUseWaitE2eTest, AHolderThatOutlastsTheWaitEndsTheBatchRunWith75TouchingNothing) {
  OpenFileHolder holder(sandbox_.BbsPath("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = Snapshot();
  const Detached run = RunDetached(sandbox_, {"--batch"}, WaitEnvironment(sandbox_, "2s"));
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 75) << run.err;
  EXPECT_EQ(run.err, HeldLine(sandbox_, holder.pid(), "waiting up to 2s for it to close") +
                         "veltrask: " + std::string(kMessageListInUseLine) + "\n" +
                         HeldLine(sandbox_, holder.pid(), "run again when it is done"));
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(ReadFileBytes(sandbox_.log()), "");
}

TEST_F(InUseWaitE2eTest, SigtermDuringTheWaitEndsTheRunAtOnceWith143TouchingNothing) {
  OpenFileHolder holder(sandbox_.BbsPath("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = Snapshot();
  bool said = false;
  const StartedRun started = StartWaiting("10m", holder.pid(), said);
  ASSERT_TRUE(said);
  ASSERT_EQ(kill(started.pid, SIGTERM), 0);
  // Ended within FinishWithoutTerminal's minute, far from the wait's ten.
  const Detached run = FinishWithoutTerminal(started);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.err, HeldLine(sandbox_, holder.pid(), "waiting up to 10m for it to close") +
                         "veltrask: ended by SIGTERM\n");
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(ReadFileBytes(sandbox_.log()), "");
}

TEST_F(InUseWaitE2eTest, AValueThatIsNoDurationIsAUsageErrorTouchingNothing) {
  const DirectorySnapshot before = Snapshot();
  for (const char* value : {"soon", "10x", "-5", "25h"}) {
    SCOPED_TRACE(value);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--batch"}, std::vector<std::string>{"--dry-run"}}) {
      const Detached run = RunDetached(sandbox_, args, WaitEnvironment(sandbox_, value));
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string("veltrask: VELTRASK_WAIT: '") + value +
                             "' is no time limit (seconds, or with s, m or h, such as 600, 30m "
                             "or 2h, at most 24h; 0 for none)\n");
    }
  }
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(ReadFileBytes(sandbox_.log()), "");
}

TEST_F(InUseWaitE2eTest, TheDryRunSaysTheWaitARunWouldMake) {
  OpenFileHolder holder(sandbox_.BbsPath("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = Snapshot();
  const Detached run = RunDetached(sandbox_, {"--dry-run"}, WaitEnvironment(sandbox_, "10m"));
  EXPECT_EQ(run.status, 75);
  const std::string because = HeldLine(sandbox_, holder.pid(), "run again when it is done");
  const std::string expected =
      "because: " + because.substr(std::string("veltrask: ").size()) +
      "a run would first wait up to 10m for it to close, looking again every second "
      "(VELTRASK_WAIT)\n"
      "a run would end with status 75\n";
  ASSERT_GE(run.out.size(), expected.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected) << run.out;
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");

  // Without the setting, no such line.
  const Detached plain =
      RunDetached(sandbox_, {"--dry-run"}, Sandbox::EnvironmentEntries(sandbox_.bbs()));
  EXPECT_EQ(plain.status, 75);
  EXPECT_EQ(plain.out.find("would first wait"), std::string::npos) << plain.out;
}

// On the terminal: the main screen, the wait in the failure line's place
// (from column 2, blanks to column 79) in the failure line's colours, with
// the time that is left; a key ends it with the in-use line, Enter the run.
TEST_F(InUseWaitE2eTest, OnTheTerminalTheWaitShowsOnTheMainScreenAndAKeyEndsIt) {
  OpenFileHolder holder(sandbox_.BbsPath("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = Snapshot();
  PtyTerminal terminal;
  ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask"}, WaitEnvironment(sandbox_, "10m"),
                                    sandbox_.start()));
  ASSERT_TRUE(terminal.WaitForText("belegt: warte noch"));
  const std::string row = terminal.RowText(7);
  const std::regex wait_line(
      " MSGAREAS\\.PB belegt: warte noch (10:00|9:[0-5][0-9]) auf die Freigabe \\(Taste: "
      "Abbruch\\) +");
  EXPECT_TRUE(std::regex_match(row, wait_line)) << "[" << row << "]";
  EXPECT_EQ(row.size(), 80u);
  const int foreground = terminal.CellForeground(2, 7);
  const int background = terminal.CellBackground(2, 7);
  EXPECT_EQ(terminal.CellBackground(79, 7), background);
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "") << "nothing done while it waits";

  terminal.SendKeys("x");
  ASSERT_TRUE(terminal.WaitForText(kMessageListInUseLine));
  EXPECT_EQ(terminal.RowText(7).substr(0, kMessageListInUseLine.size() + 1),
            " " + std::string(kMessageListInUseLine));
  EXPECT_EQ(terminal.CellForeground(2, 7), foreground);
  EXPECT_EQ(terminal.CellBackground(2, 7), background);
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  EXPECT_EQ(ReadFileBytes(sandbox_.log()), "");
}

}  // namespace
}  // namespace e2e
