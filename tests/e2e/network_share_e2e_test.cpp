// SPDX-License-Identifier: MIT
// The built program on a BBS directory on a network share: one directory
// served over SFTP by a private sshd on 127.0.0.1 and mounted twice with
// sshfs (SftpShare), as two machines see one share of a file server. The
// directory lock of each mount is granted through both, so the run lock
// file is what keeps a second run out:
// - two runs started together, one on each mount: one runs, the other
//   finds the directory in use (75, a line naming the run that holds it),
//   and every list and backup is exact;
// - a poll of the list names, from the other mount and on the server
//   itself, during runs: no list name is ever missing;
// - a run killed leaves its lock file, and the next run, on the other
//   mount, takes it over with one line;
// - a fresh lock file of another host holds the share, a stale one of this
//   host is taken over.
// Where sshd or FUSE cannot run, each test skips and says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "e2e/detached_run.h"
#include "support/area_fixtures.h"
#include "support/run_lock_text.h"
#include "support/run_to_end.h"
#include "support/sftp_share.h"

namespace e2e {
namespace {

constexpr const char* kLock = "VELTRASK.BSY";
constexpr int kExitInUse = 75;

SftpShare& Share() {
  static SftpShare share;
  return share;
}

std::string Sorted(const AreaKind& kind, const std::string& original) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, ParseRecords(kind, original))));
}

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class NetworkShareTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Share().ready())
      GTEST_SKIP() << "no SFTP share: " << Share().why_not();
    static int count = 0;
    name_ = "bbs" + std::to_string(getpid()) + "-" + std::to_string(++count);
    ASSERT_EQ(mkdir(Server().c_str(), 0755), 0);
  }

  void TearDown() override {
    if (!name_.empty())
      static_cast<void>(std::system(("rm -rf '" + Server() + "'").c_str()));
  }

  // The BBS directory as the server has it, and through each mount.
  std::string Server(const std::string& file = "") const {
    return Share().served() + "/" + name_ + (file.empty() ? "" : "/" + file);
  }
  std::string Mounted(int which) const { return Share().mount(which) + "/" + name_; }

  // The demo's lists, and follow-up programs that run the given line.
  void WriteBbs(int areas, const std::string& config_line) {
    ASSERT_EQ(RunToEnd({VELTRASK_DEMO_BBS, Server(), std::to_string(areas), std::to_string(areas)}),
              0);
    for (const char* program : {"PROCFG.EXE", "PBUTIL.EXE"}) {
      const std::string line = std::string(program) == "PROCFG.EXE" ? config_line : "";
      WriteFileBytes(Server(program), "#!/bin/sh\n" + line + "\n");
      ASSERT_EQ(chmod(Server(program).c_str(), 0755), 0);
    }
    messages_ = ReadFileBytes(Server("MSGAREAS.PB"));
    files_ = ReadFileBytes(Server("FILECFG.PRO"));
  }

  StartedRun Start(int mount) const {
    return StartWithoutTerminal(VELTRASK_BINARY, {"veltrask", "--batch"},
                                Sandbox::EnvironmentEntries(Mounted(mount)), "/");
  }

  // Each list sorted without its empty areas, each backup the list before;
  // where the run found earlier backups, they are kept in VELTRASK.BAK.
  void ExpectListsDone(const std::string& messages_before, const std::string& files_before,
                       bool earlier_backups_kept = false) {
    // The bytes are compared without printing them: a list is kilobytes.
    EXPECT_TRUE(ReadFileBytes(Server("MSGAREAS.PB")) == Sorted(kMessageAreas, messages_before))
        << "MSGAREAS.PB is not the message areas sorted";
    EXPECT_TRUE(ReadFileBytes(Server("FILECFG.PRO")) == Sorted(kFileAreas, files_before))
        << "FILECFG.PRO is not the file areas sorted";
    EXPECT_TRUE(ReadFileBytes(Server("MSGAREAS.OLD")) == messages_before)
        << "MSGAREAS.OLD is not the list before";
    EXPECT_TRUE(ReadFileBytes(Server("FILECFG.OLD")) == files_before)
        << "FILECFG.OLD is not the list before";
    EXPECT_EQ(
        ListDirectory(Server()),
        std::string("FILECFG.OLD FILECFG.PRO MSGAREAS.OLD MSGAREAS.PB PBUTIL.EXE PROCFG.EXE") +
            (earlier_backups_kept ? " VELTRASK.BAK" : ""));
  }

  std::string name_;
  std::string messages_;
  std::string files_;
};

TEST_F(NetworkShareTest, OfTwoRunsStartedTogetherOnTwoMountsOneRunsAndTheOtherFindsItInUse) {
  constexpr int kTrials = 6;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The run that holds the share stays in it, in its configuration
    // program, until the other has ended (at most half a minute), so that
    // however slow a start, the two meet.
    const std::string other_ended = Server() + ".other-ended";
    ASSERT_NO_FATAL_FAILURE(WriteBbs(60 + 40 * trial, "i=0; while [ ! -e '" + other_ended +
                                                          "' ] && [ $i -lt 600 ]; do sleep 0.05; "
                                                          "i=$((i+1)); done"));
    StartedRun runs[2] = {Start(0), Start(1)};
    int first = -1;
    for (int tick = 0; tick < 600 && first < 0; ++tick) {
      for (int side = 0; side < 2 && first < 0; ++side) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(runs[side].pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == runs[side].pid)
          first = side;
      }
      Pause(50);
    }
    ASSERT_GE(first, 0) << "both runs are working in the share at once";
    WriteFileBytes(other_ended, "");
    const DetachedRun ends[2] = {FinishWithoutTerminal(runs[0]), FinishWithoutTerminal(runs[1])};
    static_cast<void>(unlink(other_ended.c_str()));
    ASSERT_TRUE(ends[0].exited && ends[1].exited);
    EXPECT_EQ(ends[first].status, kExitInUse) << "the run that ended first did not find it in use";
    const int winner = ends[0].status == 0 ? 0 : 1;
    EXPECT_EQ(ends[winner].status, 0) << ends[winner].err;
    EXPECT_EQ(ends[1 - winner].status, kExitInUse) << ends[1 - winner].err;
    EXPECT_NE(ends[1 - winner].err.find(
                  "veltrask: Das BBS-Verzeichnis wird gerade von einem anderen Programm benutzt !"),
              std::string::npos)
        << ends[1 - winner].err;
    EXPECT_NE(ends[1 - winner].err.find("is in use by the run of process " +
                                        std::to_string(runs[winner].pid) + " on this host, " +
                                        ThisHost() + ", whose lock file VELTRASK.BSY is there"),
              std::string::npos)
        << ends[1 - winner].err;
    ExpectListsDone(messages_, files_);
    TearDown();
    ASSERT_EQ(mkdir(Server().c_str(), 0755), 0);
  }
}

TEST_F(NetworkShareTest, NoListNameIsEverMissingWhileRunsWorkOnTheShare) {
  constexpr int kRuns = 8;
  long polls = 0;
  std::vector<std::string> missing;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(WriteBbs(300, ""));
    std::atomic<bool> done = false;
    // Through the other mount, as a second machine sees the share, and on
    // the server itself; at most a minute.
    std::thread poller([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      const std::string names[] = {Mounted(1) + "/MSGAREAS.PB", Mounted(1) + "/FILECFG.PRO",
                                   Server("MSGAREAS.PB"), Server("FILECFG.PRO")};
      while (!done && std::chrono::steady_clock::now() < end) {
        for (const std::string& name : names) {
          struct stat st;
          ++polls;
          if (lstat(name.c_str(), &st) != 0 && missing.size() < 10)
            missing.push_back(name);
        }
      }
    });
    const DetachedRun end = FinishWithoutTerminal(Start(0));
    done = true;
    poller.join();
    EXPECT_TRUE(end.exited && end.status == 0) << end.err;
    ExpectListsDone(messages_, files_);
    TearDown();
    ASSERT_EQ(mkdir(Server().c_str(), 0755), 0);
  }
  for (const std::string& name : missing)
    ADD_FAILURE() << name << " was missing during a run";
  EXPECT_GT(polls, 400) << "the names were hardly looked at";
  RecordProperty("polls", std::to_string(polls));
}

TEST_F(NetworkShareTest, AKilledRunLeavesItsLockFileAndTheNextRunTakesItOver) {
  // The configuration program says where it is, then waits long.
  const std::string started = Server("started");
  ASSERT_NO_FATAL_FAILURE(WriteBbs(80, "echo $$ > '" + started + "'; sleep 60"));
  StartedRun killed = Start(0);
  for (int tick = 0; tick < 600 && !PathExists(started); ++tick)
    Pause(50);
  ASSERT_TRUE(PathExists(started)) << "the configuration program never started";
  const std::string text = ReadFileBytes(Server(kLock));
  EXPECT_NE(text.find("\r\npid=" + std::to_string(killed.pid) + "\r\n"), std::string::npos) << text;
  // The run and its child, each by its own pid (the child runs in a group
  // of its own).
  const pid_t child = std::stoi(ReadFileBytes(started));
  ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
  static_cast<void>(kill(child, SIGKILL));
  const DetachedRun gone = FinishWithoutTerminal(killed);
  EXPECT_FALSE(gone.exited);
  EXPECT_EQ(ReadFileBytes(Server(kLock)), text) << "a kill took the lock file away";
  ASSERT_EQ(unlink(started.c_str()), 0);
  const std::string messages = ReadFileBytes(Server("MSGAREAS.PB"));
  const std::string files = ReadFileBytes(Server("FILECFG.PRO"));

  WriteFileBytes(Server("PROCFG.EXE"), "#!/bin/sh\n");
  const DetachedRun next = FinishWithoutTerminal(Start(1));
  EXPECT_TRUE(next.exited && next.status == 0) << next.err;
  // A warning, on standard error: what the sysop should know of, not a step.
  EXPECT_NE(next.err.find("the lock file VELTRASK.BSY of the run of process " +
                          std::to_string(killed.pid) + " on this host, " + ThisHost() +
                          ", which is gone, taken over\n"),
            std::string::npos)
      << next.err;
  ExpectListsDone(messages, files, true);
  // The killed run's backups, the lists before it, are the generations the
  // next run kept, byte for byte.
  const std::string kept = ListDirectory(Server("VELTRASK.BAK"));
  const std::size_t blank = kept.find(' ');
  ASSERT_NE(blank, std::string::npos) << kept;
  const std::string file_generation = kept.substr(0, blank);
  const std::string message_generation = kept.substr(blank + 1);
  EXPECT_EQ(file_generation.rfind("FILECFG.PRO.", 0), 0u) << kept;
  EXPECT_EQ(message_generation.rfind("MSGAREAS.PB.", 0), 0u) << kept;
  EXPECT_TRUE(ReadFileBytes(Server("VELTRASK.BAK/" + message_generation)) == messages_)
      << "the message areas' generation is not the list before the killed run";
  EXPECT_TRUE(ReadFileBytes(Server("VELTRASK.BAK/" + file_generation)) == files_)
      << "the file areas' generation is not the list before the killed run";
}

TEST_F(NetworkShareTest, AFreshLockFileOfAnotherHostHoldsTheShareAndAStaleOneOfThisHostGoes) {
  ASSERT_NO_FATAL_FAILURE(WriteBbs(50, ""));
  const std::string fresh = LockText("nodeb", 4711, "boot-of-nodeb", std::time(nullptr) - 60, 1234);
  WriteFileBytes(Server(kLock), fresh);
  struct stat before;
  ASSERT_EQ(stat(Server("MSGAREAS.PB").c_str(), &before), 0);
  const DetachedRun held = FinishWithoutTerminal(Start(0));
  EXPECT_TRUE(held.exited && held.status == kExitInUse) << held.err;
  EXPECT_NE(held.err.find("is in use by the run of process 4711 on host nodeb, whose lock file "
                          "VELTRASK.BSY is there: try again later"),
            std::string::npos)
      << held.err;
  struct stat after;
  ASSERT_EQ(stat(Server("MSGAREAS.PB").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(ReadFileBytes(Server("MSGAREAS.PB")) == messages_) << "MSGAREAS.PB changed";
  EXPECT_TRUE(ReadFileBytes(Server("FILECFG.PRO")) == files_) << "FILECFG.PRO changed";
  EXPECT_EQ(ReadFileBytes(Server(kLock)), fresh);

  // This host, this boot, a process that has ended.
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  waitpid(ended, nullptr, 0);
  WriteFileBytes(Server(kLock), LockText(ThisHost(), static_cast<uint64_t>(ended), ThisBoot(),
                                         std::time(nullptr) - 60, 1234));
  const DetachedRun taken = FinishWithoutTerminal(Start(1));
  EXPECT_TRUE(taken.exited && taken.status == 0) << taken.err;
  EXPECT_NE(
      taken.err.find("the lock file VELTRASK.BSY of the run of process " + std::to_string(ended) +
                     " on this host, " + ThisHost() + ", which is gone, taken over\n"),
      std::string::npos)
      << taken.err;
  ExpectListsDone(messages_, files_);
}

}  // namespace
}  // namespace e2e
