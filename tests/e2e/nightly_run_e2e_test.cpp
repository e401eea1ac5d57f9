// SPDX-License-Identifier: MIT
// The built program's night as a scheduler runs it: --quiet under cron,
// the priorities of its lines where systemd hands its streams to the
// journal (JOURNAL_STREAM), and what a run that cannot finish does before
// it touches a list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bbs/follow_up_check.h"
#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"

namespace e2e {
namespace {

// PROCFG.EXE and PBUTIL.EXE that log their start and write one line to each
// stream.
void WriteTalkingStubs(const Sandbox& sandbox) {
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    const std::string script = std::string("#!/bin/sh\necho ") + name + " >> '" + sandbox.log() +
                               "'\necho " + name + " writes\necho " + name + " complains >&2\n";
    WriteFileBytes(sandbox.BbsPath(name), script);
    ASSERT_EQ(chmod(sandbox.BbsPath(name).c_str(), 0755), 0);
  }
}

void WriteNight(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(30, 20));
  ASSERT_NO_FATAL_FAILURE(WriteTalkingStubs(sandbox));
}

// The built program with args under /bin/sh, so that JOURNAL_STREAM can name
// the file behind the descriptor journal_fd (1 or 2) as systemd names the
// journal's stream; 0: no JOURNAL_STREAM at all.
Detached RunUnderShell(const Sandbox& sandbox, const std::string& args, int journal_fd) {
  std::string command;
  if (journal_fd != 0) {
    // Descriptor 3 is a copy of the one meant, so that the $(...) sees it.
    command = "exec 3>&" + std::to_string(journal_fd) +
              "; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/3) || exit 99; "
              "export JOURNAL_STREAM; exec 3>&-; ";
  }
  command += std::string("exec '") + VELTRASK_BINARY + "' " + args;
  return SpawnDetached(sandbox, "/bin/sh", {"sh", "-c", command},
                       Sandbox::EnvironmentEntries(sandbox.bbs()));
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// ---- --quiet ----------------------------------------------------------------

// A complete night says nothing on standard output, the BBS's programs'
// lines included; what they write to standard error stays.
TEST(QuietNightTest, ACompleteRunWritesNothingOnStandardOutput) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteNight(sandbox));
  const std::string messages = sandbox.Bbs("MSGAREAS.PB");
  const Detached run =
      RunDetached(sandbox, {"--batch", "--quiet"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "PROCFG.EXE complains\nPBUTIL.EXE complains\n");
  EXPECT_EQ(ReadFileBytes(sandbox.log()), "PROCFG.EXE\nPBUTIL.EXE\n") << "both programs ran";
  EXPECT_EQ(sandbox.Bbs("MSGAREAS.OLD"), messages);
  EXPECT_NE(sandbox.Bbs("MSGAREAS.PB"), messages) << "the list was not sorted";
}

// A night that goes wrong still says so on standard error.
TEST(QuietNightTest, AFailureStillGoesToStandardError) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteNight(sandbox));
  ASSERT_EQ(unlink(sandbox.BbsPath("PBUTIL.EXE").c_str()), 0);
  const Detached run =
      RunDetached(sandbox, {"--batch", "-q"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "PROCFG.EXE complains\nveltrask: PBUTIL.EXE in " + sandbox.bbs() +
                         " could not be started: file not found (DOS error 2)\n");
}

TEST(QuietNightTest, WithoutBatchIsAUsageErrorThatTouchesNothing) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteNight(sandbox));
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q"}, std::vector<std::string>{"--batch", "-n", "-q"}}) {
    const Detached run = RunDetached(sandbox, args, Sandbox::EnvironmentEntries(sandbox.bbs()));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        run.err,
        "veltrask: --quiet goes with --batch, and not with --dry-run; try 'veltrask --help'\n");
  }
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs())), "");
}

// ---- the journal --------------------------------------------------------------

// systemd gives a service's two streams to the journal as one: each line of
// the run on it carries its priority, the BBS's programs' lines as they are.
TEST(JournalTest, EveryLineOfTheRunCarriesItsPriority) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteNight(sandbox));
  ASSERT_EQ(unlink(sandbox.BbsPath("PBUTIL.EXE").c_str()), 0);
  const Detached on_error = RunUnderShell(sandbox, "--batch", 2);
  ASSERT_TRUE(on_error.exited);
  EXPECT_EQ(on_error.status, 69) << on_error.err;
  EXPECT_EQ(on_error.out.find('<'), std::string::npos) << "standard output is not the journal";
  EXPECT_EQ(on_error.err, "PROCFG.EXE complains\n<3>veltrask: PBUTIL.EXE in " + sandbox.bbs() +
                              " could not be started: file not found (DOS error 2)\n");

  Sandbox second;
  ASSERT_NO_FATAL_FAILURE(WriteNight(second));
  const Detached on_output = RunUnderShell(second, "--batch", 1);
  ASSERT_TRUE(on_output.exited);
  EXPECT_EQ(on_output.status, 0) << on_output.err;
  EXPECT_EQ(on_output.out,
            Lines({"<6>" + kMessageStepLine + " OK !", "<6>" + kFileStepLine + " OK !",
                   "<6>" + kMessageSortLabel + " 100%", "<6>" + kFileSortLabel + " 100%",
                   "<6>" + kConfigAnnouncement, "PROCFG.EXE writes", "<6>" + kSuccessLine,
                   "<6>" + kUtilityAnnouncement, "PBUTIL.EXE writes"}));
  EXPECT_EQ(on_output.err, "PROCFG.EXE complains\nPBUTIL.EXE complains\n");
}

TEST(JournalTest, ARunEndedByASignalSaysSoAtPriorityErr) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteNight(sandbox));
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\nkill -TERM $PPID\nsleep 1\n");
  // The shell execs the program, so the stand-in's parent is the run.
  const Detached run = RunUnderShell(sandbox, "--batch --quiet", 2);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "<3>veltrask: ended by SIGTERM\n");
  EXPECT_FALSE(PathExists(sandbox.log())) << "PBUTIL.EXE ran";
}

// The one-line report of an operation that could not go on is a failure
// too: standard output on a full disk ends the run at its first line.
TEST(JournalTest, TheReportOfAnImmediateEndIsAFailure) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteNight(sandbox));
  const Detached run = RunUnderShell(sandbox, "--batch >/dev/full", 2);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "<3>veltrask: ReportLine failed: DOS error 101 (disk full)\n");
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
}

// ---- causes named right ---------------------------------------------------------

// A directory with neither list is most likely not the BBS directory: the
// night asks, ends as for a PROBOARD to be put right, and touches nothing.
// One list alone is a BBS directory with a list missing: its step fails.
TEST(NeitherListTest, ADirectoryWithNeitherListAsksWhetherItIsTheBbsDirectory) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(WriteTalkingStubs(sandbox));
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull);
  const Detached run =
      RunDetached(sandbox, {"--batch", "-q"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 78);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltrask: " + sandbox.bbs() +
                         " holds neither MSGAREAS.PB nor FILECFG.PRO: does PROBOARD name the BBS "
                         "directory? Nothing was touched\n");
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull)), "");
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";

  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(10, 10));
  ASSERT_EQ(unlink(sandbox.BbsPath("FILECFG.PRO").c_str()), 0);
  const Detached one_list =
      RunDetached(sandbox, {"--batch", "-q"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
  ASSERT_TRUE(one_list.exited);
  EXPECT_EQ(one_list.status, 74) << one_list.err;
}

// ---- a night that cannot finish -----------------------------------------------

// PROCFG.EXE and PBUTIL.EXE as DOS programs (an MZ header), the runner
// VELTRASK_DOS names gone: the night ends with 69 before either list is
// touched, and the lines say which program and why.
TEST(NightNotBegunTest, AMissingRunnerEndsTheRunBeforeAnyListIsTouched) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(30, 20));
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"})
    WriteFileBytes(sandbox.BbsPath(name), "MZ" + std::string(62, '\0'));
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull);
  std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
  environment.push_back("VELTRASK_DOS=/nonexistent/veltrask-dosbox");
  const Detached run = RunDetached(sandbox, {"--batch", "--quiet"}, environment);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 69);
  EXPECT_EQ(run.out, "");
  const std::string why =
      " is a DOS program, and /nonexistent/veltrask-dosbox, which VELTRASK_DOS names to run it, "
      "could not be started: file not found (DOS error 2)\n";
  EXPECT_EQ(run.err, "veltrask: " + std::string(kNightNotBegunLine) + "\nveltrask: PROCFG.EXE" +
                         why + "veltrask: PBUTIL.EXE" + why);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull)), "");
}

}  // namespace
}  // namespace e2e
