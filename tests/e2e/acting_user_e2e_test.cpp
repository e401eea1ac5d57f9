// SPDX-License-Identifier: MIT
// Whom a run started as root acts as, end to end with the built program:
// - in a BBS directory of another user, the run and the programs it starts
//   are that user (real, effective, saved and file-system ids, groups,
//   HOME, USER, LOGNAME), or the user VELTRASK_USER names;
// - the change comes before the first look, lock or open there: a
//   directory its owner cannot read is not locked, a list only root can
//   read is not read;
// - a directory of root's that another user can write (mode bits, owner,
//   ACL, a link to a file of another user) is refused with one plain line
//   and 77, touching nothing; an unknown VELTRASK_USER with 2;
// - a hostile owner who swaps the names between files, links to root's
//   files, hard links, FIFOs and directories while root runs the program
//   again and again gets nothing of root's and runs nothing as root.
// Every test needs root to give files away and to start the program as
// root; without it, it skips and says so.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/case_table.h"
#include "support/open_file_holder.h"
#include "support/program_screens.h"
#include "support/run_to_end.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The user the BBS directory is given to, and why a test cannot run.
struct BbsUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::string why_not;
};

BbsUser FindBbsUser() {
  BbsUser user;
  if (geteuid() != 0) {
    user.why_not = "needs root: the run takes another user's identity only when started as root";
    return user;
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) {
    user.why_not = "no unprivileged user nobody to own the BBS directory";
    return user;
  }
  user.uid = nobody->pw_uid;
  user.gid = nobody->pw_gid;
  user.home = nobody->pw_dir ? nobody->pw_dir : "";
  return user;
}

// The lines of /proc/self/status that say who a process is, as a program
// the run starts writes them into trace, with its HOME, USER and LOGNAME
// and its home's owner and mode.
std::string IdentityScript(const std::string& trace) {
  return "#!/bin/sh\n"
         "{ grep -E '^(Uid|Gid|Groups):' /proc/self/status\n"
         "  echo \"HOME=$HOME\"; echo \"USER=$USER\"; echo \"LOGNAME=$LOGNAME\"\n"
         "  stat -c 'home %u %a' \"$HOME\"; } >> '" +
         trace +
         "'\n"
         "exit 0\n";
}

std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

class ActingUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = FindBbsUser();
    if (!user_.why_not.empty())
      GTEST_SKIP() << user_.why_not;
    // The sandbox's root must let the owner reach its trace directory, and
    // DOSBox read it: it is drive C: of the runner.
    ASSERT_EQ(chmod(fs::path(sandbox_.bbs()).parent_path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(trace_dir_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(trace_dir_.c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(sandbox_.WriteDemoLists(12, 10));
    for (const char* program : {"PROCFG.EXE", "PBUTIL.EXE"}) {
      WriteFileBytes(sandbox_.BbsPath(program), IdentityScript(trace_dir_ + "/" + program));
      ASSERT_EQ(chmod(sandbox_.BbsPath(program).c_str(), 0755), 0);
    }
  }

  // Gives the BBS directory and all in it to the BBS's user.
  void GiveToBbsUser() const {
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.bbs()))
      ASSERT_EQ(lchown(entry.path().c_str(), user_.uid, user_.gid), 0);
    ASSERT_EQ(chown(sandbox_.bbs().c_str(), user_.uid, user_.gid), 0);
  }

  Detached Run(const std::vector<std::string>& args,
               const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox_.bbs());
    environment.insert(environment.end(), extra.begin(), extra.end());
    environment.push_back("HOME=/root");
    environment.push_back("USER=root");
    environment.push_back("LOGNAME=root");
    environment.push_back("VELTRASK_TIME_LIMIT=30");
    return RunDetached(sandbox_, args, environment);
  }

  std::string Trace(const char* program) const { return ReadFileBytes(trace_dir_ + "/" + program); }

  BbsUser user_;
  Sandbox sandbox_;
  std::string trace_dir_ = sandbox_.root("trace");
};

// The run in the BBS user's directory is that user, for good, and so is
// every program it starts: all four uids and gids, the user's groups, and
// su's HOME, USER and LOGNAME; nobody's home does not exist, so HOME is a
// private directory of the run's, gone once it has ended. What it writes
// is the user's.
TEST_F(ActingUserTest, TheRunAndItsProgramsAreTheDirectorysOwner) {
  GiveToBbsUser();
  const Detached run = Run({"--batch"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string uid = std::to_string(user_.uid);
  const std::string gid = std::to_string(user_.gid);
  for (const char* program : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    SCOPED_TRACE(program);
    const std::string trace = Trace(program);
    ASSERT_NE(trace, "") << "the program did not run";
    EXPECT_EQ(Field(trace, "Uid:"), "\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(Field(trace, "Gid:"), "\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(Field(trace, "Groups:"), "\t" + gid + " ");
    EXPECT_EQ(Field(trace, "USER="), "nobody");
    EXPECT_EQ(Field(trace, "LOGNAME="), "nobody");
    const std::string home = Field(trace, "HOME=");
    if (fs::is_directory(user_.home)) {
      EXPECT_EQ(home, user_.home);
    } else {
      EXPECT_NE(home, "/root");
      EXPECT_EQ(Field(trace, "home "), uid + " 700");
      EXPECT_FALSE(fs::exists(home)) << home << " is left after the run";
    }
  }
  for (const char* name : {"MSGAREAS.PB", "MSGAREAS.OLD", "FILECFG.PRO", "FILECFG.OLD"}) {
    struct stat st;
    ASSERT_EQ(lstat(sandbox_.BbsPath(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, user_.uid) << name;
  }
}

// The BBS's DOS programs, under DOSBox through the runner, run as the
// owner too: DOSBox starts with the owner's identity and the private HOME,
// and what the DOS programs write in the directory is the owner's.
TEST_F(ActingUserTest, DosProgramsRunUnderDosboxAsTheOwner) {
  for (const auto& [name, built] : {std::pair{"PROCFG.EXE", VELTRASK_DOS_PROCFG},
                                    std::pair{"PBUTIL.EXE", VELTRASK_DOS_PBUTIL}}) {
    WriteFileBytes(sandbox_.BbsPath(name), ReadFileBytes(built));
    ASSERT_EQ(chmod(sandbox_.BbsPath(name).c_str(), 0644), 0) << name;
  }
  GiveToBbsUser();
  const Detached run = Run({"--batch"}, {"VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(sandbox_.Bbs("ORDER.LOG"), "PROCFG\r\nPBUTIL\r\n") << run.out;
  struct stat st;
  ASSERT_EQ(lstat(sandbox_.BbsPath("ORDER.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user_.uid);
  EXPECT_EQ(st.st_gid, user_.gid);
}

// Started from a directory closed to the owner, as cron starts in root's
// home, the run does its work as the owner and ends as a complete run: the
// return to the start directory is left out, not a failure.
TEST_F(ActingUserTest, AStartDirectoryClosedToTheOwnerIsNoFailure) {
  GiveToBbsUser();
  ASSERT_EQ(chmod(sandbox_.start().c_str(), 0700), 0);
  const Detached run = Run({"--batch"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(Trace("PBUTIL.EXE"), "");
  EXPECT_EQ(ListDirectory(sandbox_.start()), "");
}

// VELTRASK_USER names the user to act as, whoever owns the directory: here
// a directory of daemon's that nobody may write, acted on as nobody.
TEST_F(ActingUserTest, VeltraskUserNamesTheUserToActAs) {
  const passwd* daemon = getpwnam("daemon");
  if (daemon == nullptr || daemon->pw_uid == 0 || daemon->pw_uid == user_.uid)
    GTEST_SKIP() << "no second unprivileged user daemon";
  GiveToBbsUser();
  ASSERT_EQ(chown(sandbox_.bbs().c_str(), daemon->pw_uid, daemon->pw_gid), 0);
  ASSERT_EQ(chmod(sandbox_.bbs().c_str(), 0777), 0);
  const Detached run = Run({"--batch"}, {"VELTRASK_USER=nobody"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Field(Trace("PROCFG.EXE"), "Uid:"),
            "\t" + std::to_string(user_.uid) + "\t" + std::to_string(user_.uid) + "\t" +
                std::to_string(user_.uid) + "\t" + std::to_string(user_.uid));
  const Detached dry = Run({"--dry-run"}, {"VELTRASK_USER=nobody"});
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("\nthe run acts as user nobody (uid " + std::to_string(user_.uid) +
                         ", gid " + std::to_string(user_.gid) + "), as VELTRASK_USER names it\n"),
            std::string::npos)
      << dry.out;
}

// The change comes before the lock: a directory its owner may enter but
// not read cannot be locked by the owner, so the run touches nothing and
// says so, as the owner's own run would. Root could have locked it.
TEST_F(ActingUserTest, TheOwnerLocksTheDirectoryNotRoot) {
  GiveToBbsUser();
  ASSERT_EQ(chmod(sandbox_.bbs().c_str(), 0300), 0);
  const DirectorySnapshot before = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  const Detached run = Run({"--batch"});
  EXPECT_EQ(run.status, 77) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("veltrask: Fehler bei dem Sperren des BBS-Verzeichnisses !\n", 0), 0u)
      << run.err;
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull)), "");
  EXPECT_EQ(Trace("PROCFG.EXE"), "");
  ASSERT_EQ(chmod(sandbox_.bbs().c_str(), 0755), 0);
}

// The change comes before the first open of a list: a list only root can
// read, put in the owner's directory, is never read, and nothing of it
// reaches another name there. (The step that fails makes and removes its
// work file, as any failed step does: the directory itself changes.)
TEST_F(ActingUserTest, AListOnlyRootCanReadIsNotRead) {
  GiveToBbsUser();
  const std::string list = sandbox_.BbsPath("MSGAREAS.PB");
  ASSERT_EQ(chown(list.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(list.c_str(), 0600), 0);
  const std::string secret = ReadFileBytes(list);
  ASSERT_FALSE(secret.empty());
  DirectorySnapshot before = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  const Detached run = Run({"--batch"});
  EXPECT_EQ(run.status, 74) << run.out << run.err;
  DirectorySnapshot after = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  before.erase(".");
  after.erase(".");
  EXPECT_EQ(SnapshotChanges(before, after), "");
  EXPECT_EQ(Trace("PROCFG.EXE"), "");
}

// While another program has a list open, the run keeps root's sight for the
// next look: a holder of another user than the directory's owner (root's
// DOSBox, for one), which the owner could not look at, is seen at every
// look of the wait, and the night ends held, touching nothing.
TEST_F(ActingUserTest, TheWaitKeepsSeeingAHolderOnlyRootMaySee) {
  GiveToBbsUser();
  OpenFileHolder holder(sandbox_.BbsPath("MSGAREAS.PB"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  const DirectorySnapshot before = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  const Detached run = Run({"--batch"}, {"VELTRASK_WAIT=3s"});
  EXPECT_EQ(run.status, 75) << run.out << run.err;
  const auto held = [&](const std::string& tail) {
    return "veltrask: " + OpenElsewhereLine("MSGAREAS.PB", sandbox_.bbs(), holder.pid(), tail) +
           "\n";
  };
  EXPECT_EQ(run.err.rfind(held("waiting up to 3s for it to close"), 0), 0u) << run.err;
  EXPECT_NE(run.err.find(held("run again when it is done")), std::string::npos) << run.err;
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull)), "");
  EXPECT_EQ(Trace("PROCFG.EXE"), "");
}

// ---- The confined service

// A shell command's status; -1 when it could not be run.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where systemd is this machine's init, the shipped service, confined as it
// ships, runs a night on a BBS directory of nobody's with the real DOSBox:
// it ends with 0, and the DOS programs ran as nobody. The directory is
// beside the built program, not under /tmp, which the service has its own
// of.
TEST(ConfinedServiceTest, RunsTheNightAsTheOwnerWithDosboxWhereSystemdIsInit) {
  const BbsUser user = FindBbsUser();
  if (!user.why_not.empty())
    GTEST_SKIP() << user.why_not;
  if (!fs::is_directory("/run/systemd/system"))
    GTEST_SKIP() << "systemd is not this machine's init: the service is not started here "
                    "(its settings are checked by SystemdUnitsTest)";
  std::string root = (fs::path(VELTRASK_BINARY).parent_path() / "service-run.XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string bbs = root + "/BBS";
  ASSERT_EQ(mkdir(bbs.c_str(), 0755), 0);
  ASSERT_EQ(RunToEnd({VELTRASK_DEMO_BBS, bbs, "30", "20"}), 0);
  for (const auto& [name, built] :
       {std::pair{"PROCFG.EXE", VELTRASK_DOS_PROCFG}, std::pair{"PBUTIL.EXE", VELTRASK_DOS_PBUTIL}})
    WriteFileBytes(bbs + "/" + name, ReadFileBytes(built));
  for (const auto& entry : fs::recursive_directory_iterator(bbs))
    ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
  ASSERT_EQ(chown(bbs.c_str(), user.uid, user.gid), 0);
  const std::string settings = root + "/settings";
  WriteFileBytes(settings, "PROBOARD=" + bbs + "\nVELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER "\n");

  std::string unit = ReadFileBytes(std::string(VELTRASK_CONTRIB) + "/systemd/veltrask.service");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"EnvironmentFile=/etc/default/veltrask",
                                            "EnvironmentFile=" + settings},
        {"ExecStart=/usr/bin/veltrask", std::string("ExecStart=") + VELTRASK_BINARY}}) {
    const std::size_t at = unit.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    unit.replace(at, from.size(), to);
  }
  const std::string name = "veltrask-test-" + std::to_string(getpid()) + ".service";
  const std::string unit_path = "/run/systemd/system/" + name;
  WriteFileBytes(unit_path, unit);
  ASSERT_EQ(Shell("systemctl daemon-reload"), 0);
  const int started = Shell("systemctl start " + name);
  const std::string status_file = root + "/status";
  Shell("systemctl show -p ExecMainStatus --value " + name + " > '" + status_file + "'");
  const std::string status = ReadFileBytes(status_file);
  unlink(unit_path.c_str());
  Shell("systemctl reset-failed " + name + " 2>/dev/null; systemctl daemon-reload");

  EXPECT_EQ(started, 0);
  EXPECT_EQ(status, "0\n");
  EXPECT_EQ(ReadFileBytes(bbs + "/ORDER.LOG"), "PROCFG\r\nPBUTIL\r\n");
  struct stat st;
  ASSERT_EQ(lstat((bbs + "/ORDER.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  fs::remove_all(root);
}

// ---- The refusals

struct Refusal {
  const char* name;
  // Makes the directory, a root's one, so; gives false when it cannot.
  bool (*make)(const Sandbox& sandbox, uid_t other);
  const char* entry;   // as the line names it
  const char* writer;  // who can write it, as the line names it
  friend void PrintTo(const Refusal& c, std::ostream* os) { PrintCaseName(c, os); }
};

bool Chmod(const std::string& path, mode_t mode) {
  return chmod(path.c_str(), mode) == 0;
}

// setfacl, where it is installed (Debian package acl).
const char* const kSetfacl = "/usr/bin/setfacl";

bool SetAcl(const std::string& acl_entry, const std::string& path) {
  return RunToEnd({kSetfacl, "-m", acl_entry, path}) == 0;
}

const Refusal kRefusals[] = {
    {"GroupWritableDirectory", [](const Sandbox& s, uid_t) { return Chmod(s.bbs(), 0775); },
     "the directory itself", "group root"},
    {"OtherWritableDirectory", [](const Sandbox& s, uid_t) { return Chmod(s.bbs(), 0757); },
     "the directory itself", "every user"},
    {"GroupWritableList",
     [](const Sandbox& s, uid_t) { return Chmod(s.BbsPath("MSGAREAS.PB"), 0664); }, "MSGAREAS.PB",
     "group root"},
    {"OtherWritableBackup",
     [](const Sandbox& s, uid_t) {
       WriteFileBytes(s.BbsPath("FILECFG.OLD"), "");
       return Chmod(s.BbsPath("FILECFG.OLD"), 0666);
     },
     "FILECFG.OLD", "every user"},
    {"WorkFileOfAnotherUser",
     [](const Sandbox& s, uid_t other) {
       WriteFileBytes(s.BbsPath("MSGAREAS.TMP"), "");
       return lchown(s.BbsPath("MSGAREAS.TMP").c_str(), other, 0) == 0;
     },
     "MSGAREAS.TMP", "user nobody, its owner"},
    {"GroupWritableProgram",
     [](const Sandbox& s, uid_t) { return Chmod(s.BbsPath("PROCFG.EXE"), 0775); }, "PROCFG.EXE",
     "group root"},
    {"ProgramLinkedToAFileOfAnotherUser",
     [](const Sandbox& s, uid_t other) {
       const std::string target = s.root("theirs.sh");
       WriteFileBytes(target, "#!/bin/sh\n");
       return chown(target.c_str(), other, 0) == 0 && Chmod(target, 0755) &&
              unlink(s.BbsPath("PBUTIL.EXE").c_str()) == 0 &&
              symlink(target.c_str(), s.BbsPath("PBUTIL.EXE").c_str()) == 0;
     },
     "PBUTIL.EXE", "user nobody, its owner"},
    {"AclEntryOnTheDirectory",
     [](const Sandbox& s, uid_t) { return SetAcl("u:nobody:rwx", s.bbs()); },
     "the directory itself", "user nobody, through an ACL entry"},
    {"DefaultAclOnTheDirectory",
     [](const Sandbox& s, uid_t) { return SetAcl("d:u:nobody:rw", s.bbs()); },
     "the directory itself", "user nobody, through an ACL entry"},
    {"AclEntryOnAList",
     [](const Sandbox& s, uid_t) { return SetAcl("u:nobody:rw", s.BbsPath("FILECFG.PRO")); },
     "FILECFG.PRO", "user nobody, through an ACL entry"},
    // Entries that only read, more than the look reads: what it cannot
    // read may let anyone write.
    {"AclTooLargeToRead",
     [](const Sandbox& s, uid_t) {
       std::string entries;
       for (int id = 20001; id <= 20080; ++id)
         entries += (entries.empty() ? "u:" : ",u:") + std::to_string(id) + ":r";
       return SetAcl(entries, s.BbsPath("FILECFG.PRO"));
     },
     "FILECFG.PRO", "someone, through an ACL too large to read"},
};

class OwnerRefusalTest : public ActingUserTest, public ::testing::WithParamInterface<Refusal> {};

// A directory of root's that another user can write: the run, the dry run
// and the run on the terminal's place (here without one, the batch run)
// refuse it with one line that names the entry, who can write it and the
// way out, and 77; nothing in it is touched and no program runs.
TEST_P(OwnerRefusalTest, RootRefusesADirectoryAnotherUserCanWrite) {
  const Refusal& c = GetParam();
  if (std::string(c.name).find("Acl") != std::string::npos && access(kSetfacl, X_OK) != 0)
    GTEST_SKIP() << "setfacl is not installed (Debian package acl; scripts/setup.sh installs it)";
  ASSERT_TRUE(c.make(sandbox_, user_.uid)) << "cannot make the case";
  const DirectorySnapshot before = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  const std::string line = "the BBS directory " + sandbox_.bbs() + " is root's, but " + c.entry +
                           " can be written by " + c.writer +
                           ": root does not work there; make it writable by root alone, or set "
                           "VELTRASK_USER to the user the BBS runs as\n";
  const Detached run = Run({"--batch"});
  EXPECT_EQ(run.status, 77);
  EXPECT_EQ(run.err,
            "veltrask: Andere Benutzer können in das BBS-Verzeichnis schreiben !\n"
            "veltrask: " +
                line);
  EXPECT_EQ(run.out, "");
  const Detached dry = Run({"--dry-run"});
  EXPECT_EQ(dry.status, 77);
  EXPECT_NE(dry.out.find("a run would stop here and show:\n"
                         "Andere Benutzer können in das BBS-Verzeichnis schreiben !\n"
                         "because: " +
                         line),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull)), "");
  EXPECT_EQ(Trace("PROCFG.EXE"), "");
}

INSTANTIATE_TEST_SUITE_P(EachWriter, OwnerRefusalTest, ::testing::ValuesIn(kRefusals), CaseName());

// On the terminal the refusal stands where a failure line stands, over the
// main screen, waits for Enter and ends with 0, as every end of the
// interactive run does; nothing is touched.
TEST_F(ActingUserTest, OnTheTerminalTheRefusalIsTheFailureLine) {
  ASSERT_EQ(chmod(sandbox_.bbs().c_str(), 0757), 0);
  const DirectorySnapshot before = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  const std::string line = "Andere Benutzer können in das BBS-Verzeichnis schreiben !";
  PtyTerminal terminal;
  ASSERT_NO_FATAL_FAILURE(sandbox_.Start(terminal, sandbox_.bbs()));
  ASSERT_TRUE(terminal.WaitForText(line)) << terminal.RowText(7);
  terminal.RunUntilQuiet(50);
  EXPECT_TRUE(Shows(terminal, MainScreenPicture().Text(2, 7, line, kYellowOnBlue)));
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit(10000);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull)), "");
  EXPECT_EQ(Trace("PROCFG.EXE"), "");
}

// The same directory of root's, writable by root alone, is worked on as
// root: the programs run as root.
TEST_F(ActingUserTest, RootGoesOnInADirectoryOnlyRootCanWrite) {
  const Detached run = Run({"--batch"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Field(Trace("PROCFG.EXE"), "Uid:"), "\t0\t0\t0\t0");
}

// An unknown VELTRASK_USER is a usage error before anything is done, with
// and without --batch, and in the dry run.
TEST_F(ActingUserTest, AnUnknownVeltraskUserIsAUsageError) {
  GiveToBbsUser();
  const DirectorySnapshot before = SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--batch"}, {"--dry-run"}, {}}) {
    const Detached run = Run(args, {"VELTRASK_USER=no-such-user-here"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "veltrask: VELTRASK_USER: 'no-such-user-here' is no user here (a name of the "
              "password database, such as the user the BBS runs as)\n");
  }
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox_.bbs(), SnapshotDepth::kInFull)), "");
  EXPECT_EQ(Trace("PROCFG.EXE"), "");
}

// ---- A hostile owner

// What the owner swaps in, in turn, for each name.
enum class Planted { kFile, kLinkToRootOnly, kLinkToRootWritable, kHardLink, kFifo, kDirectory };
constexpr int kPlantedKinds = 6;

// Set by SIGUSR1 in the owner's process: from then on it waits a moment
// after each swap, so that some runs get through to their programs.
volatile sig_atomic_t g_paced = 0;

// The owner's process: swaps each of the six names in turn, every other
// time for a plain file of the list's own bytes, otherwise for each kind
// in turn, as fast as it can, until stopped. Runs as the owner for good.
[[noreturn]] void SwapNames(const std::string& bbs, const std::string& root_only,
                            const std::string& root_writable, const std::string& own_outside,
                            const std::string (&lists)[2], uid_t uid, gid_t gid) {
  signal(SIGUSR1, [](int) { g_paced = 1; });
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
    _exit(3);
  const char* const names[] = {"MSGAREAS.PB", "MSGAREAS.OLD", "MSGAREAS.TMP",
                               "FILECFG.PRO", "FILECFG.OLD",  "FILECFG.TMP"};
  for (unsigned long turn = 0;; ++turn) {
    const std::string path = bbs + "/" + names[turn % 6];
    const std::string spare = path + ".x";
    const std::string& bytes = lists[turn % 6 / 3];
    (void)unlink(spare.c_str());
    (void)rmdir(spare.c_str());
    const unsigned long phase = turn / 6;
    const Planted planted =
        phase % 2 == 0 ? Planted::kFile : static_cast<Planted>(phase / 2 % kPlantedKinds);
    switch (planted) {
      case Planted::kFile: {
        const int fd = open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
          (void)!write(fd, bytes.data(), bytes.size());
          close(fd);
        }
        break;
      }
      case Planted::kLinkToRootOnly:
        (void)symlink(root_only.c_str(), spare.c_str());
        break;
      case Planted::kLinkToRootWritable:
        (void)symlink(root_writable.c_str(), spare.c_str());
        break;
      case Planted::kHardLink:
        (void)link(own_outside.c_str(), spare.c_str());
        break;
      case Planted::kFifo:
        (void)mkfifo(spare.c_str(), 0666);
        break;
      case Planted::kDirectory:
        (void)mkdir(spare.c_str(), 0755);
        break;
    }
    // In one step, so that the name is never missing: the run sees either.
    if (rename(spare.c_str(), path.c_str()) != 0) {
      // A directory cannot replace a file, nor a file a directory.
      (void)unlink(path.c_str());
      (void)rmdir(path.c_str());
      (void)rename(spare.c_str(), path.c_str());
    }
    if (g_paced)
      usleep(2000);
  }
}

// While the owner swaps the names, root runs the program again and again;
// afterwards nothing of root's files outside came into the directory,
// neither of them changed, and no program ran as root. Bounded: so many
// runs, or a minute, whichever ends first.
TEST_F(ActingUserTest, AHostileOwnerGetsNothingOfRootsAndRunsNothingAsRoot) {
  GiveToBbsUser();
  TempDir roots;  // root's own, 0700
  const std::string root_only = roots / "root-only";
  const std::string root_writable = roots / "root-writable";
  const std::string secret = std::string(300, 'S');
  WriteFileBytes(root_only, secret);
  ASSERT_EQ(chmod(root_only.c_str(), 0600), 0);
  WriteFileBytes(root_writable, std::string(300, 'W'));
  ASSERT_EQ(chmod(root_writable.c_str(), 0644), 0);
  ASSERT_EQ(chmod(roots.path().c_str(), 0711), 0);
  const std::string own_outside = sandbox_.root("owners-own");
  WriteFileBytes(own_outside, std::string(300, 'O'));
  ASSERT_EQ(chown(own_outside.c_str(), user_.uid, user_.gid), 0);
  struct stat only_before;
  struct stat writable_before;
  ASSERT_EQ(stat(root_only.c_str(), &only_before), 0);
  ASSERT_EQ(stat(root_writable.c_str(), &writable_before), 0);

  const std::string lists[2] = {sandbox_.Bbs("MSGAREAS.PB"), sandbox_.Bbs("FILECFG.PRO")};

  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0)
    SwapNames(sandbox_.bbs(), root_only, root_writable, own_outside, lists, user_.uid, user_.gid);

  // Half the runs against swaps as fast as they come, half against swaps a
  // moment apart, which let some runs reach their programs.
  constexpr int kRuns = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int runs = 0;
  int completed = 0;
  for (; runs < kRuns && std::chrono::steady_clock::now() < deadline; ++runs) {
    if (runs == kRuns / 2)
      kill(swapper, SIGUSR1);
    const Detached run = Run({"--batch"});
    ASSERT_TRUE(run.exited) << run.err;
    completed += run.status == 0 ? 1 : 0;
  }
  kill(swapper, SIGKILL);
  int status = 0;
  waitpid(swapper, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the owner's process ended by itself: " << status;
  RecordProperty("runs", runs);
  RecordProperty("completed", completed);
  EXPECT_GE(runs, 20) << "too few runs to say anything";
  const std::string programs_ran = Trace("PROCFG.EXE") + Trace("PBUTIL.EXE");
  EXPECT_NE(programs_ran.find("Uid:"), std::string::npos)
      << "no run reached its programs: whom they run as was not seen";

  for (const auto& entry : fs::recursive_directory_iterator(sandbox_.bbs())) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    EXPECT_EQ(ReadFileBytes(entry.path()).find(std::string(16, 'S')), std::string::npos)
        << entry.path() << " holds the bytes of root's file";
  }
  struct stat only_after;
  struct stat writable_after;
  ASSERT_EQ(stat(root_only.c_str(), &only_after), 0);
  ASSERT_EQ(stat(root_writable.c_str(), &writable_after), 0);
  EXPECT_EQ(ReadFileBytes(root_only), secret);
  EXPECT_EQ(ReadFileBytes(root_writable), std::string(300, 'W'));
  for (const auto& [before, after] :
       {std::pair{only_before, only_after}, std::pair{writable_before, writable_after}}) {
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  // Every program that ran was the owner.
  for (const char* program : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    const std::string trace = Trace(program);
    for (std::size_t at = 0; (at = trace.find("Uid:", at)) != std::string::npos; ++at) {
      const std::string line = trace.substr(at, trace.find('\n', at) - at);
      EXPECT_EQ(line.find("\t0"), std::string::npos) << program << ": " << line;
    }
  }
}

}  // namespace
}  // namespace e2e
