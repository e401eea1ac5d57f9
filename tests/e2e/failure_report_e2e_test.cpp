// SPDX-License-Identifier: MIT
// The report of a failed night, as veltrask-failure@.service runs it: the
// night's status and last lines at priority err, then the command the
// settings file names. systemctl and journalctl are stand-ins that answer
// for the failed unit, as a running systemd would; the report itself is the
// shipped script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/detached_run.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

class FailureReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    // systemctl show --property=NAME --value -- UNIT
    WriteScript("systemctl",
                "case $2 in\n"
                "  --property=ExecMainStatus) echo 69 ;;\n"
                "  --property=Result) echo exit-code ;;\n"
                "  --property=InvocationID) echo 0123abcd ;;\n"
                "esac\n"
                "echo \"$*\" >> '" +
                    root_ / "systemctl.log" + "'\n");
    WriteScript("journalctl",
                "echo \"$*\" >> '" + root_ / "journalctl.log" +
                    "'\n"
                    "echo 'veltrask: PBUTIL.EXE in /srv/dos/PB could not be started'\n"
                    "echo 'veltrask: the night was not begun'\n");
  }

  void WriteScript(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    WriteFileBytes(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }

  Detached Report(const std::string& unit, const std::string& settings) {
    return RunWithoutTerminal(VELTRASK_FAILURE_REPORT, {"veltrask-failure", unit, settings},
                              {"PATH=" + bin_ + ":/usr/bin:/bin"}, root_.path());
  }

  TempDir root_;
  std::string bin_ = root_ / "bin";
};

const std::string kReport =
    "<3>veltrask.service failed with status 69 (exit-code); its last lines:\n"
    "<3>veltrask: PBUTIL.EXE in /srv/dos/PB could not be started\n"
    "<3>veltrask: the night was not begun\n";

TEST_F(FailureReportTest, PutsTheStatusAndTheLastLinesInTheJournalAtPriorityErr) {
  const std::string settings = root_ / "settings";
  WriteFileBytes(settings, "PROBOARD=/srv/dos/PB\n");
  const Detached run = Report("veltrask.service", settings);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kReport);
  EXPECT_EQ(run.err, "");
  // The lines of that night's run alone.
  EXPECT_EQ(ReadFileBytes(root_ / "journalctl.log"),
            "--no-pager --quiet --output=cat --lines=20 _SYSTEMD_INVOCATION_ID=0123abcd\n");
}

TEST_F(FailureReportTest, RunsTheCommandOfTheSettingsWithTheReportOnItsInput) {
  const std::string settings = root_ / "settings";
  const std::string mail = root_ / "mail";
  WriteFileBytes(settings, "PROBOARD=/srv/dos/PB\nVELTRASK_ON_FAILURE='cat > " + mail +
                               "; echo \"$VELTRASK_UNIT $VELTRASK_STATUS\" >> " + mail + "'\n");
  const Detached run = Report("veltrask.service", settings);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kReport);
  std::string unprefixed = kReport;
  for (std::size_t at; (at = unprefixed.find("<3>")) != std::string::npos;)
    unprefixed.erase(at, 3);
  EXPECT_EQ(ReadFileBytes(mail), unprefixed + "veltrask.service 69\n");
}

TEST_F(FailureReportTest, ACommandThatFailsIsNamedAndGivesItsStatus) {
  const std::string settings = root_ / "settings";
  WriteFileBytes(settings, "VELTRASK_ON_FAILURE='exit 3'\n");
  const Detached run = Report("veltrask.service", settings);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out,
            kReport + "<3>veltrask-failure: VELTRASK_ON_FAILURE (exit 3) ended with status 3\n");
}

// A night of veltrask@NAME.service reads /etc/veltrask/NAME.conf; one that
// is not there is a report to the journal alone.
TEST_F(FailureReportTest, AnInstanceWithoutASettingsFileReportsToTheJournalAlone) {
  const Detached run = RunWithoutTerminal(VELTRASK_FAILURE_REPORT,
                                          {"veltrask-failure", "veltrask@no-such-bbs-here.service"},
                                          {"PATH=" + bin_ + ":/usr/bin:/bin"}, root_.path());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("<3>veltrask@no-such-bbs-here.service failed with status 69", 0), 0u)
      << run.out;
}

}  // namespace
}  // namespace e2e
