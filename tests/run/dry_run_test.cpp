// SPDX-License-Identifier: MIT
// The dry run in-process over real files, with the batch console's report
// on files: its lines on a healthy directory; for each way a run can end
// (the BBS directory, held locks, every name of the six files, a torn or
// unreadable list, a follow-up program that cannot start), the dry run
// first, which must leave the BBS directory and the directory above it
// exactly as they were, then the real --batch run on the same directory,
// which must end as the dry run said: its status, its message, the areas it
// kept. A look that fails changes nothing either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "bbs/follow_up_check.h"
#include "consoles/batch_console.h"
#include "run/dry_run.h"
#include "run/exit_status.h"
#include "run/run_fixture.h"
#include "run/run_sequence.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/environment.h"
#include "support/fault_platform.h"
#include "support/file_lock_holder.h"
#include "support/lock_holder.h"
#include "support/open_file_holder.h"
#include "support/run_lock_text.h"
#include "support/scoped_locale.h"
#include "support/small_disk.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// The dry run's line of whom the run acts as, for a directory of the test
// process's own: root goes on as root there (no other user can write it),
// any other user is the user that started it.
std::string ActingLine() {
  if (geteuid() == 0)
    return "the run acts as root: the BBS directory is root's and no other user can write in it";
  const passwd* self = getpwuid(geteuid());
  return "the run acts as user " + std::string(self ? self->pw_name : std::to_string(geteuid())) +
         " (uid " + std::to_string(geteuid()) + ", gid " + std::to_string(getegid()) +
         "), the user that started it";
}

// How one in-process run ended, and what it wrote.
struct Ended {
  int status = -1;
  std::string report;  // an immediate end's
  std::string out;
  std::string err;
  int faults_fired = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The line after "a run would stop here and show:", or "" when there is
// none.
std::string PredictedMessage(const std::string& out) {
  const std::vector<std::string> lines = Lines(out);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == "a run would stop here and show:")
      return lines[i + 1];
  }
  return "";
}

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WriteFollowUpStubs();
    WriteFileBytes(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
    WriteFileBytes(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
    environment_ = {"PATH=/usr/bin:/bin", "PROBOARD=" + fixture_.bbs_dir()};
  }

  std::string Bbs(const std::string& name) const { return fixture_.BbsFile(name); }
  // The directory above the BBS directory: the fixture's root.
  std::string Above() const { return fixture_.bbs_dir().substr(0, fixture_.bbs_dir().rfind('/')); }

  // body with the batch console over two files, from the start directory,
  // through arm's faults.
  Ended Run(const std::function<void(Platform&)>& body,
            const std::function<void(FaultPlatform&)>& arm = {}) {
    ScopedLocale locale("C.UTF-8");
    const int out = open((streams_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((streams_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const Environment environment(environment_);
    Ended ended;
    {
      ScopedCurrentDirectory in_start(fixture_.start_dir());
      BatchConsole console(out, err);
      EXPECT_TRUE(console.Open());
      TestPlatform platform(console, environment.get());
      FaultPlatform faults(platform);
      if (arm)
        arm(faults);
      try {
        body(faults);
      } catch (const ProgramEnded& end) {
        ended.status = end.status;
        ended.report = end.report;
      }
      console.Shutdown();
      ended.faults_fired = faults.faults_fired();
      EXPECT_EQ(CurrentDirectory(), RealPath(fixture_.start_dir()));
    }
    close(out);
    close(err);
    ended.out = ReadFileBytes(streams_ / "out");
    ended.err = ReadFileBytes(streams_ / "err");
    return ended;
  }

  // The dry run, which must change nothing in the BBS directory and the
  // directory above it, nor start a follow-up program.
  Ended DryRunChangingNothing(const std::function<void(FaultPlatform&)>& arm = {}) {
    const DirectorySnapshot bbs = SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull);
    const DirectorySnapshot above = SnapshotDirectory(Above(), SnapshotDepth::kInFull);
    const Ended dry = Run([](Platform& p) { DryRun(p, {0, 0}); }, arm);
    EXPECT_EQ(SnapshotChanges(bbs, SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull)),
              "")
        << dry.out;
    EXPECT_EQ(SnapshotChanges(above, SnapshotDirectory(Above(), SnapshotDepth::kInFull)), "")
        << dry.out;
    EXPECT_EQ(fixture_.FollowUpLog(), "") << "a follow-up program ran";
    EXPECT_EQ(dry.report, "");
    return dry;
  }

  Ended BatchRun() {
    return Run([](Platform& p) { RunSequence(p, RunMode::kBatch); });
  }

  BbsFixture fixture_;
  TempDir streams_;
  std::vector<std::string> environment_;
};

TEST_F(DryRunTest, SaysEachCheckAndStepOfAHealthyDirectoryAndEndsWithZero) {
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(dry.status, kExitComplete);
  EXPECT_EQ(dry.err, "");
  const std::vector<AreaRecord> messages = Compacted(kMessageAreas, UnsortedMessages());
  const std::vector<AreaRecord> files = Compacted(kFileAreas, UnsortedFiles());
  const uint32_t message_runs = NameRuns(kMessageAreas, messages);
  const uint32_t file_runs = NameRuns(kFileAreas, files);
  ASSERT_GT(message_runs, 1u);
  ASSERT_GT(file_runs, 1u);
  const auto passes = [](const AreaKind& kind, const std::vector<AreaRecord>& kept) {
    const uint32_t n = SortPassesFor(kind, kept);
    return std::to_string(n) + (n == 1 ? " sort pass" : " sort passes");
  };
  std::vector<std::string> lines = Lines(dry.out);
  ASSERT_EQ(lines.size(), 23u) << dry.out;
  // The processes the look could not look at are the machine's (a
  // sandbox's first process, other users' as a sysop): said after the rest.
  const std::regex uncounted("; [0-9]+ process(es)? could not be looked at$");
  for (std::string& line : lines)
    line = std::regex_replace(line, uncounted, "");
  EXPECT_EQ(lines[15].rfind("room on its file system: ", 0), 0u) << lines[15];
  lines[15] = "room";
  const std::vector<std::string> expected = {
      "dry run: what a run would do now; nothing is changed and no program is started",
      "PROBOARD names " + fixture_.bbs_dir() + ": the BBS directory, entered",
      "MSGAREAS.PB, MSGAREAS.OLD, MSGAREAS.TMP: open in no other program",
      "FILECFG.PRO, FILECFG.OLD, FILECFG.TMP: open in no other program",
      ActingLine(),
      "the BBS directory: held by no other run or program",
      "MSGAREAS.PB: locked by no other program",
      "FILECFG.PRO: locked by no other program",
      "VELTRASK.BSY: none, made for the run where the file system allows",
      "MSGAREAS.PB: a file of 1800 bytes",
      "MSGAREAS.OLD: missing",
      "MSGAREAS.TMP: missing",
      "FILECFG.PRO: a file of 1064 bytes",
      "FILECFG.OLD: missing",
      "FILECFG.TMP: missing",
      "room",
      "MSGAREAS.PB: 6 areas, 2 of them empty and to be dropped; 4 kept, not in name order: " +
          std::to_string(message_runs) + " runs, " + passes(kMessageAreas, messages),
      "MSGAREAS.OLD: would be the former list, given the name as a second name of it (a hard "
      "link)",
      "FILECFG.PRO: 4 areas, 1 of them empty and to be dropped; 3 kept, not in name order: " +
          std::to_string(file_runs) + " runs, " + passes(kFileAreas, files),
      "FILECFG.OLD: would be the former list, given the name as a second name of it (a hard "
      "link)",
      "PROCFG.EXE would be started itself",
      "PBUTIL.EXE FI would be started itself",
      "a run would complete, with status 0",
  };
  EXPECT_EQ(lines, expected);

  const Ended run = BatchRun();
  EXPECT_EQ(run.status, dry.status) << run.err;
}

TEST_F(DryRunTest, ListsInOrderNeedNoSortPassAndTheTimeLimitIsSaid) {
  WriteFileBytes(
      Bbs("MSGAREAS.PB"),
      ListBytes(kMessageAreas,
                SortedByName(kMessageAreas, Compacted(kMessageAreas, UnsortedMessages()))));
  WriteFileBytes(Bbs("FILECFG.PRO"), "");
  const DirectorySnapshot bbs = SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull);
  const Ended dry = Run([](Platform& p) { DryRun(p, {90 * 60, 90 * 60}); });
  EXPECT_EQ(SnapshotChanges(bbs, SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull)),
            "");
  EXPECT_NE(
      dry.out.find("\nMSGAREAS.PB: 4 areas, none empty; 4 kept, in name order: no sort pass\n"),
      std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\nFILECFG.PRO: no areas (an empty list)\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(
      dry.out.find(
          "\nPROCFG.EXE would be started itself, and stopped if still running after 90 minutes\n"),
      std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.status, kExitComplete);
}

// A command for DOS programs that may be asked is asked once for each
// program, before the steps, as a run with nobody at the screen asks it:
// also where a step would fail later.
TEST_F(DryRunTest, AsksACommandThatMayBeAskedOnceBeforeTheSteps) {
  const std::string command = streams_ / "runner";
  const std::string asked = streams_ / "asked";
  WriteFileBytes(command,
                 std::string("#!/bin/sh\n# veltrask --dry-run may ask this runner: --check") +
                     "\necho \"$@\" >> '" + asked + "'\nexit 0\n");
  ASSERT_EQ(chmod(command.c_str(), 0755), 0);
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"})
    WriteFileBytes(Bbs(name), "MZ" + std::string(62, '\0'));
  environment_.push_back("VELTRASK_DOS=" + command);
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(dry.status, kExitComplete) << dry.out;
  EXPECT_EQ(ReadFileBytes(asked), "--check PROCFG.EXE\n--check PBUTIL.EXE FI\n");

  ASSERT_EQ(unlink(asked.c_str()), 0);
  ASSERT_EQ(mkdir(Bbs("MSGAREAS.OLD").c_str(), 0755), 0);
  const Ended stopped = DryRunChangingNothing();
  EXPECT_EQ(stopped.status, kExitAreaStepFailed);
  EXPECT_EQ(ReadFileBytes(asked), "--check PROCFG.EXE\n--check PBUTIL.EXE FI\n");
}

// ---- every end the dry run foresees, against the run ------------------------

// The message of a case whose line holds the directory: what the run
// shows, whatever it is.
const std::string kTheScreensLine = "(the screen's line)";

struct EndCase {
  const char* name;
  // Changes the fixture; "" when done, else why not (the case skips).
  std::function<std::string(DryRunTest&, BbsFixture&, std::vector<std::string>& environment)> make;
  int status;
  // The message a run stops with; "" for none.
  std::string message;
  friend void PrintTo(const EndCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::string Done(bool ok) {
  return ok ? "" : std::strerror(errno);
}

std::string Message(int number) {
  return std::string(AreaMessage(number));
}

// The locale's own: the messages as the report writes them, in UTF-8.
std::string InUtf8(std::string_view cp437) {
  std::string text;
  for (const char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x94)
      text += "ö";
    else if (byte == 0x99)
      text += "Ö";
    else
      text += c;
  }
  return text;
}

// Holders that live as long as a case: a directory or list held by another
// process.
std::optional<LockHolder> g_directory_holder;
std::optional<FileLockHolder> g_list_holder;
std::optional<OpenFileHolder> g_open_holder;

const EndCase kEndCases[] = {
    {"ProboardMissing",
     [](DryRunTest&, BbsFixture&, std::vector<std::string>& env) {
       env = {"PATH=/usr/bin:/bin"};
       return std::string();
     },
     kExitBbsDirectoryMissing,
     "Tragen Sie in die AUTOEXEC.BAT das Environment : SET PROBOARD=[PFAD]"},
    {"ProboardNamesNoDirectory",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>& env) {
       env = {"PATH=/usr/bin:/bin", "PROBOARD=" + f.bbs_dir() + "/NETZ"};
       return std::string();
     },
     kExitBbsDirectoryNotEntered, kTheScreensLine},
    {"DirectoryHeldByAnotherRun",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       g_directory_holder.emplace(f.bbs_dir());
       return Done(g_directory_holder->holding());
     },
     kExitBbsHeldByAnother, "Das BBS-Verzeichnis wird gerade von einem anderen Programm benutzt !"},
    {"FileListHeldWithASharedFlock",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       g_list_holder.emplace(f.BbsFile("FILECFG.PRO"),
                             std::vector<HeldLock>{HeldLock::kFlockShared});
       return Done(g_list_holder->holding());
     },
     kExitBbsHeldByAnother,
     "Die FILECFG.PRO Datei wird gerade von einem anderen Programm benutzt !"},
    {"MessageListHeldWithARecordLock",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       g_list_holder.emplace(f.BbsFile("MSGAREAS.PB"),
                             std::vector<HeldLock>{HeldLock::kOfdFarByte});
       return Done(g_list_holder->holding());
     },
     kExitBbsHeldByAnother,
     "Die MSGAREAS.PB Datei wird gerade von einem anderen Programm benutzt !"},
    {"MessageListOpenInAnotherProgram",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       g_open_holder.emplace(f.BbsFile("MSGAREAS.PB"), OpenHold::kDescriptor);
       return Done(g_open_holder->holding());
     },
     kExitBbsHeldByAnother,
     "Die MSGAREAS.PB Datei wird gerade von einem anderen Programm benutzt !"},
    {"DirectoryHeldAndMessageListOpenByAnotherRun",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       g_directory_holder.emplace(f.bbs_dir());
       g_open_holder.emplace(f.BbsFile("MSGAREAS.PB"), OpenHold::kDescriptor);
       return Done(g_directory_holder->holding() && g_open_holder->holding());
     },
     kExitBbsHeldByAnother, "Das BBS-Verzeichnis wird gerade von einem anderen Programm benutzt !"},
    {"FileBackupMappedByAnotherProgram",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("FILECFG.OLD"), std::string(266, 'F'));
       g_open_holder.emplace(f.BbsFile("FILECFG.OLD"), OpenHold::kMapping);
       return Done(g_open_holder->holding());
     },
     kExitBbsHeldByAnother,
     "Die FILECFG.PRO Datei wird gerade von einem anderen Programm benutzt !"},
    {"MessageListMissing",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(unlink(f.BbsFile("MSGAREAS.PB").c_str()) == 0);
     },
     kExitAreaStepFailed, Message(2)},
    {"MessageListIsASymbolicLink",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(rename(f.BbsFile("MSGAREAS.PB").c_str(), f.BbsFile("REAL.PB").c_str()) == 0 &&
                   symlink("REAL.PB", f.BbsFile("MSGAREAS.PB").c_str()) == 0);
     },
     kExitAreaStepFailed, Message(2)},
    {"MessageListInTwoSpellings",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("msgareas.pb"), ReadFileBytes(f.BbsFile("MSGAREAS.PB")));
       return std::string();
     },
     kExitAreaStepFailed, Message(2)},
    {"MessageBackupIsADirectory",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(mkdir(f.BbsFile("MSGAREAS.OLD").c_str(), 0755) == 0);
     },
     kExitAreaStepFailed, Message(2)},
    {"FileBackupInTwoSpellings",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("FILECFG.OLD"), "old");
       WriteFileBytes(f.BbsFile("filecfg.old"), "old");
       return std::string();
     },
     kExitAreaStepFailed, Message(16)},
    {"FileWorkFileIsADirectory",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(mkdir(f.BbsFile("FILECFG.TMP").c_str(), 0755) == 0);
     },
     kExitAreaStepFailed, Message(18)},
    {"MessageWorkFileReadOnly",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("MSGAREAS.TMP"), "stale");
       return Done(chmod(f.BbsFile("MSGAREAS.TMP").c_str(), 0444) == 0);
     },
     kExitAreaStepFailed, Message(3)},
    {"FileListReadOnly",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(chmod(f.BbsFile("FILECFG.PRO").c_str(), 0444) == 0);
     },
     kExitAreaStepFailed, Message(22)},
    {"MessageBackupReadOnly",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("MSGAREAS.OLD"), "old");
       return Done(chmod(f.BbsFile("MSGAREAS.OLD").c_str(), 0444) == 0);
     },
     kExitAreaStepFailed, Message(1)},
    {"MessageBackupASecondNameOfTheList",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(link(f.BbsFile("MSGAREAS.PB").c_str(), f.BbsFile("MSGAREAS.OLD").c_str()) == 0);
     },
     kExitComplete, ""},
    {"MessageListTorn",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("MSGAREAS.PB"),
                      ReadFileBytes(f.BbsFile("MSGAREAS.PB")) + std::string(100, 'x'));
       return std::string();
     },
     kExitAreaStepFailed, Message(9)},
    {"FileListShorterThanARecord",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("FILECFG.PRO"), std::string(100, 'x'));
       return std::string();
     },
     kExitAreaStepFailed, Message(24)},
    {"ConfigProgramMissing",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(unlink(f.BbsFile("PROCFG.EXE").c_str()) == 0);
     },
     kExitFollowUpNotStarted, ""},
    {"UtilityProgramNotExecutable",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       return Done(chmod(f.BbsFile("PBUTIL.EXE").c_str(), 0644) == 0);
     },
     kExitFollowUpNotStarted, std::string(kNightNotBegunLine)},
    // The run looks at the follow-up programs before it takes the lock file:
    // a night that could not finish ends as such, even beside another
    // host's live run.
    {"UtilityProgramNotExecutableBesideAnotherHostsLockFile",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("VELTRASK.BSY"),
                      LockText("nodeb", 4711, "boot-of-nodeb", std::time(nullptr), 1));
       return Done(chmod(f.BbsFile("PBUTIL.EXE").c_str(), 0644) == 0);
     },
     kExitFollowUpNotStarted, std::string(kNightNotBegunLine)},
    {"DosProgramWithoutACommand",
     [](DryRunTest&, BbsFixture& f, std::vector<std::string>&) {
       WriteFileBytes(f.BbsFile("PROCFG.EXE"), "MZ" + std::string(62, '\0'));
       return std::string();
     },
     kExitFollowUpNotStarted, std::string(kNightNotBegunLine)},
};

class DryRunEndTest : public DryRunTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override {
    g_directory_holder.reset();
    g_list_holder.reset();
    g_open_holder.reset();
  }
};

TEST_P(DryRunEndTest, ForeseesTheEndOfTheRunAndChangesNothing) {
  const EndCase& c = GetParam();
  const std::string why_not = c.make(*this, fixture_, environment_);
  if (!why_not.empty())
    GTEST_SKIP() << why_not;
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(dry.status, c.status) << dry.out;
  EXPECT_EQ(dry.err, "");
  const std::string predicted = PredictedMessage(dry.out);
  if (c.message != kTheScreensLine) {
    EXPECT_EQ(predicted, InUtf8(c.message)) << dry.out;
  }
  const std::vector<std::string> lines = Lines(dry.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (c.status == 0 ? "a run would complete, with status "
                                         : "a run would end with status ") +
                              std::to_string(c.status));

  // The run itself, on the same directory.
  const Ended run = BatchRun();
  EXPECT_EQ(run.status, c.status) << run.err;
  if (!c.message.empty()) {
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "veltrask: " + predicted) << run.err;
    // The line in plain words after it, as the dry run gives it.
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_GE(errors.size(), 2u) << run.err;
    EXPECT_NE(dry.out.find("\nbecause: " + errors[1].substr(10) + "\n"), std::string::npos)
        << dry.out << run.err;
  }
  // Each start error a run shows, the dry run foresaw, with its line.
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("  DOS FEHELR #", 0) == 0) {
      EXPECT_NE(dry.out.find("\n" + line + "\nbecause: "), std::string::npos) << dry.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, DryRunEndTest, ::testing::ValuesIn(kEndCases), CaseName());

// ---- a look that fails ------------------------------------------------------

struct LookCase {
  const char* name;
  PlatformOp op;
  friend void PrintTo(const LookCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

const LookCase kLookCases[] = {
    {"OpenRecordFileToRead", PlatformOp::kOpenRecordFileToRead},
    {"LookAtName", PlatformOp::kLookAtName},
    {"LookAtDisk", PlatformOp::kLookAtDisk},
    {"LookAtFileLocks", PlatformOp::kLookAtFileLocks},
    {"LookAtDirectoryLock", PlatformOp::kLookAtDirectoryLock},
    {"LookAtProgram", PlatformOp::kLookAtProgram},
    {"FindEntry", PlatformOp::kFindEntry},
    {"ReadRecord", PlatformOp::kReadRecord},
};

class DryRunLookFailsTest : public DryRunTest, public ::testing::WithParamInterface<LookCase> {};

// Every call of each look, failing in turn, once and for good: the dry run
// still says what it found and ends with a status of the batch table, and
// changes nothing; a look that fails is never a change made.
TEST_P(DryRunLookFailsTest, StillChangesNothingAndEndsWithAStatusOfTheRun) {
  const LookCase& c = GetParam();
  int cases = 0;
  for (const bool persistent : {false, true}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(c.name) + "#" + std::to_string(nth) +
                   (persistent ? " for good" : " once"));
      const Ended dry = DryRunChangingNothing(
          [&](FaultPlatform& f) { f.Arm(c.op, nth, TypicalFaultCode(c.op), persistent); });
      if (dry.faults_fired == 0)
        break;
      ++cases;
      const bool of_the_run = dry.status == kExitComplete || dry.status == kExitAreaStepFailed ||
                              dry.status == kExitFollowUpNotStarted ||
                              dry.status == kExitBbsHeldByAnother ||
                              dry.status == kExitBbsDirectoryNotLocked;
      EXPECT_TRUE(of_the_run) << dry.status << "\n" << dry.out << dry.report;
      const std::vector<std::string> lines = Lines(dry.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().rfind("a run would ", 0), 0u) << dry.out;
    }
  }
  EXPECT_GT(cases, 0) << "the dry run never called " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Looks, DryRunLookFailsTest, ::testing::ValuesIn(kLookCases), CaseName());

// Before the backup name goes to the former list, the earlier backup would
// be kept as a generation, the oldest beyond VELTRASK_KEEP would go, and a
// list that came back empty is said as the run says it; the run then does
// what the dry run said.
TEST_F(DryRunTest, SaysWhichGenerationWouldBeKeptAndWhichWouldGo) {
  std::vector<AreaRecord> good;
  for (uint32_t i = 0; i < 8; ++i)
    good.push_back(MakeAreaRecord(kMessageAreas, "Gut " + std::to_string(i), i + 1));
  WriteFileBytes(Bbs("MSGAREAS.OLD"), ListBytes(kMessageAreas, good));
  WriteFileBytes(Bbs("MSGAREAS.PB"), "");
  const std::string kept = Bbs("VELTRASK.BAK");
  ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
  const std::string older = "MSGAREAS.PB.20260101T010000.000000000Z";
  const std::string newer = "MSGAREAS.PB.20260102T010000.000000000Z";
  WriteFileBytes(kept + "/" + older, "a");
  WriteFileBytes(kept + "/" + newer, "b");
  WriteFileBytes(kept + "/README.TXT", "the sysop's");
  environment_.push_back("VELTRASK_KEEP=2");
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(dry.status, kExitComplete);
  const std::string expected =
      "\nMSGAREAS.PB holds 0 areas, its backup MSGAREAS.OLD 8; the earlier lists are kept in " +
      fixture_.bbs_dir() +
      "/VELTRASK.BAK\n"
      "MSGAREAS.OLD: would be kept in VELTRASK.BAK as the newest generation of MSGAREAS.PB "
      "(VELTRASK_KEEP is 2)\n"
      "VELTRASK.BAK/" +
      older +
      ": would go, older than the 2 newest generations\n"
      "MSGAREAS.OLD: would be the former list";
  EXPECT_NE(dry.out.find(expected), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find(newer + ": would go"), std::string::npos) << dry.out;

  const Ended run = BatchRun();
  EXPECT_EQ(run.status, dry.status) << run.err;
  EXPECT_FALSE(PathExists(kept + "/" + older));
  EXPECT_EQ(ReadFileBytes(kept + "/" + newer), "b");
  EXPECT_EQ(ReadFileBytes(kept + "/README.TXT"), "the sysop's");
}

// An earlier backup that has other names is no file of its own: the run
// takes its name away and keeps no generation of it, as the dry run says;
// its bytes stay under the other name.
TEST_F(DryRunTest, AnEarlierBackupOfSeveralNamesWouldBeDeletedAsAName) {
  const std::string old_bytes = ListBytes(kMessageAreas, UnsortedMessages());
  WriteFileBytes(Bbs("MSGAREAS.OLD"), old_bytes);
  ASSERT_EQ(link(Bbs("MSGAREAS.OLD").c_str(), Bbs("SYSOP.OLD").c_str()), 0);
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(dry.status, kExitComplete) << dry.out;
  EXPECT_NE(dry.out.find("\nMSGAREAS.OLD: would be deleted as a name: its file has other names, "
                         "which keep it\nMSGAREAS.OLD: would be the former list"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find("newest generation"), std::string::npos) << dry.out;

  const Ended run = BatchRun();
  EXPECT_EQ(run.status, dry.status) << run.err;
  EXPECT_EQ(ReadFileBytes(Bbs("SYSOP.OLD")), old_bytes);
  EXPECT_EQ(ListDirectory(Bbs("VELTRASK.BAK")), "");
}

// A read-only generation the run cannot remove stays, and the next older
// one goes in its place: the dry run names the one that goes.
TEST_F(DryRunTest, AReadOnlyGenerationStaysAndTheDryRunNamesTheOneThatGoes) {
  WriteFileBytes(Bbs("MSGAREAS.OLD"), ListBytes(kMessageAreas, UnsortedMessages()));
  const std::string kept = Bbs("VELTRASK.BAK");
  ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
  const std::string stuck = "MSGAREAS.PB.20260101T010000.000000000Z";
  const std::string older = "MSGAREAS.PB.20260102T010000.000000000Z";
  WriteFileBytes(kept + "/" + stuck, "a");
  ASSERT_EQ(chmod((kept + "/" + stuck).c_str(), 0444), 0);
  WriteFileBytes(kept + "/" + older, "b");
  environment_.push_back("VELTRASK_KEEP=1");
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(dry.status, kExitComplete) << dry.out;
  EXPECT_NE(
      dry.out.find("\nVELTRASK.BAK/" + older + ": would go, older than the 1 newest generation\n"),
      std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find(stuck), std::string::npos) << dry.out;

  const Ended run = BatchRun();
  EXPECT_EQ(run.status, dry.status) << run.err;
  EXPECT_EQ(ReadFileBytes(kept + "/" + stuck), "a");
  EXPECT_FALSE(PathExists(kept + "/" + older));
}

TEST_F(DryRunTest, ASymbolicLinkUnderTheSubdirectorysNameStopsItAsTheRunWould) {
  WriteFileBytes(Bbs("MSGAREAS.OLD"), ListBytes(kMessageAreas, UnsortedMessages()));
  TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.path().c_str(), Bbs("VELTRASK.BAK").c_str()), 0);
  const Ended dry = DryRunChangingNothing();
  EXPECT_EQ(PredictedMessage(dry.out), InUtf8(Message(1))) << dry.out;
  const Ended run = BatchRun();
  EXPECT_EQ(run.status, dry.status) << run.err;
  EXPECT_NE(run.err.find(InUtf8(Message(1))), std::string::npos) << run.err;
  EXPECT_EQ(ListDirectory(elsewhere.path()), "");
  EXPECT_EQ(ReadFileBytes(Bbs("MSGAREAS.OLD")), ListBytes(kMessageAreas, UnsortedMessages()));
}

// ---- a full disk, room by room ---------------------------------------------

// One list longer than the sort's buffer, the other empty; met: the
// messages that the sweep must meet, "0" the end without one.
struct FullDiskCase {
  const char* name;
  const AreaKind* kind;
  std::vector<AreaRecord> (*records)(const AreaKind& kind);
  std::vector<std::string> met;
  friend void PrintTo(const FullDiskCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::vector<AreaRecord> Named(const AreaKind& kind, const std::vector<std::string>& names) {
  std::vector<AreaRecord> records;
  for (const std::string& name : names)
    records.push_back(MakeAreaRecord(kind, name, static_cast<uint32_t>(records.size())));
  return records;
}

// Three runs over three buffers, with empty areas in the first: forming
// runs would take more passes than merging these, so the first pass merges
// the first two (the second's names first) and copies the third, which has
// no partner. The second is a quarter of a buffer long, so that rooms some
// pages apart meet its writes.
std::vector<AreaRecord> ThreeRunsTheLastAlone(const AreaKind& kind) {
  const int buffer = static_cast<int>(BufferRecords(kind));
  std::vector<std::string> names;
  for (int i = 0; i < buffer + 27; ++i)
    names.push_back(i % 97 == 3 ? "" : "Area " + std::to_string(10000 + i));
  for (int i = 0; i < buffer / 4; ++i)
    names.push_back("Aa " + std::to_string(1000 + i));
  for (int i = 0; i < buffer; ++i)
    names.push_back("A " + std::to_string(10000 + i));
  return Named(kind, names);
}

// In reverse order over three buffers: the first pass forms the runs in a
// pair of buffers and one without a partner, half a buffer long.
std::vector<AreaRecord> LongReversed(const AreaKind& kind) {
  std::vector<std::string> names;
  for (int i = static_cast<int>(BufferRecords(kind) * 5 / 2); i > 0; --i)
    names.push_back("Area " + std::to_string(10000 + i));
  return Named(kind, names);
}

const FullDiskCase kFullDiskCases[] = {
    {"MessageAreasMerged",
     &kMessageAreas,
     ThreeRunsTheLastAlone,
     {"#32", "#2 ", "#12", "#10", "#13", "0"}},
    {"FileAreasFormed", &kFileAreas, LongReversed, {"#21", "#17", "#28", "#26", "#29", "0"}},
};

class DryRunFullDiskTest : public DryRunTest, public ::testing::WithParamInterface<FullDiskCase> {
 protected:
  // The BBS directory with the stand-ins and the lists alone in it, and
  // room for exactly pages more.
  void Fresh(SmallDisk& disk, long pages) {
    for (const auto& entry : std::filesystem::directory_iterator(fixture_.bbs_dir()))
      std::filesystem::remove_all(entry.path());
    fixture_.WriteFollowUpStubs();
    const AreaKind& kind = *GetParam().kind;
    const AreaKind& other = &kind == &kMessageAreas ? kFileAreas : kMessageAreas;
    WriteFileBytes(Bbs(std::string(kind.ListFile)), ListBytes(kind, GetParam().records(kind)));
    WriteFileBytes(Bbs(std::string(other.ListFile)), "");
    ASSERT_TRUE(disk.LeaveRoomFor(pages)) << pages;
  }
};

// For rooms from none to enough, with hard links and without, the dry
// run says where the run stops, with its message and the line in plain
// words after it, and the status it ends with, and the run then does so: a
// full disk in the new list's writes, in the copy that is the backup where
// no link may be made, in the first sort pass at a record of the first run
// of a pair, of the second and of a run without a partner, where it merges
// and where it forms runs, or none.
TEST_P(DryRunFullDiskTest, SaysWhereEachRoomStopsTheRun) {
  SmallDisk disk(fixture_.bbs_dir());
  if (const std::string why_not = disk.Mount(); !why_not.empty())
    GTEST_SKIP() << "no small disk to fill: " << why_not;
  const AreaKind& kind = *GetParam().kind;
  const std::vector<AreaRecord> records = GetParam().records(kind);
  const long list_pages = DiskPages(records.size() * kind.RecordSize);
  const long kept_pages = DiskPages(Compacted(kind, records).size() * kind.RecordSize);
  std::set<std::string> seen;
  for (const bool links : {true, false}) {
    // The run lock file's page, the new list's, the sort's work file's and
    // a copy's where no link may be made.
    const long enough = 1 + 2 * kept_pages + (links ? 0 : list_pages) + 1;
    // Lists that fill several sort buffers need thousands of rooms: every
    // k-th of them, k the least that keeps to kMostRooms, and enough itself;
    // each failure point's writes still span many of the rooms.
    constexpr long kMostRooms = 100;
    const long stride = enough / kMostRooms + 1;
    for (long pages = 0; pages <= enough;
         pages = pages < enough && pages + stride > enough ? enough : pages + stride) {
      SCOPED_TRACE(std::to_string(pages) + " pages" + (links ? "" : ", no links"));
      ASSERT_NO_FATAL_FAILURE(Fresh(disk, pages));
      std::optional<ScopedFatStandIn> fat;
      if (!links)
        fat.emplace();
      const Ended dry = DryRunChangingNothing();
      const Ended run = BatchRun();
      EXPECT_EQ(dry.status, run.status) << dry.out << run.err;
      const std::string predicted = PredictedMessage(dry.out);
      const std::vector<std::string> errors = Lines(run.err);
      if (run.status == kExitAreaStepFailed) {
        ASSERT_GE(errors.size(), 2u) << run.err;
        EXPECT_EQ(errors[0], "veltrask: " + predicted) << dry.out;
        EXPECT_NE(dry.out.find("\nbecause: " + errors[1].substr(10) + "\n"), std::string::npos)
            << dry.out << run.err;
        seen.insert(predicted.substr(0, 3));
      } else {
        EXPECT_EQ(predicted, "") << dry.out;
        seen.insert(std::to_string(run.status));
      }
    }
  }
  for (const std::string& message : GetParam().met)
    EXPECT_EQ(seen.count(message), 1u) << message << " " << ::testing::PrintToString(seen);
}

// A file system without entries to spare: for every count of files from
// none to enough (the run lock file, each list's new list and copy, the
// sort's work file), the dry run says what the run then meets. Without
// hard links: a tmpfs counts each name of a file as an entry, which no
// look tells, where other file systems count a file once.
TEST_P(DryRunFullDiskTest, SaysWhereEachCountOfFreeEntriesStopsTheRun) {
  SmallDisk disk(fixture_.bbs_dir());
  if (const std::string why_not = disk.Mount(); !why_not.empty())
    GTEST_SKIP() << "no small disk to fill: " << why_not;
  // Room for the lock file, the new list, the work file and a copy.
  const AreaKind& kind = *GetParam().kind;
  const long room = 2 + 3 * DiskPages(GetParam().records(kind).size() * kind.RecordSize);
  std::set<std::string> seen;
  for (long entries = 0; entries <= 7; ++entries) {
    SCOPED_TRACE(std::to_string(entries) + " entries");
    ASSERT_NO_FATAL_FAILURE(Fresh(disk, room));
    ASSERT_TRUE(disk.LeaveEntriesFor(entries));
    const ScopedFatStandIn fat;
    const Ended dry = DryRunChangingNothing();
    const Ended run = BatchRun();
    EXPECT_EQ(dry.status, run.status) << dry.out << run.err;
    const std::vector<std::string> errors = Lines(run.err);
    if (run.status == kExitAreaStepFailed) {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0], "veltrask: " + PredictedMessage(dry.out)) << dry.out;
    }
    seen.insert(errors.empty() ? "0" : errors[0].substr(10, 3));
  }
  EXPECT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.count("0"), 1u) << ::testing::PrintToString(seen);
}

INSTANTIATE_TEST_SUITE_P(Lists, DryRunFullDiskTest, ::testing::ValuesIn(kFullDiskCases),
                         CaseName());

}  // namespace
