// SPDX-License-Identifier: MIT
// ActAsDirectoryOwner on the POSIX platform, in a forked child each (the
// change of identity is for good): whom the process is afterwards in all
// its ids and groups, whether root can be had back, the environment the
// platform gives its programs, and the private home made and removed; for
// an owner with a name, one without, a user named, an unknown name, a run
// not started as root, and a directory of root's alone or open to others.
// Needs root; without it every case skips and says so.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// What the child saw, as lines "key=value".
std::string Field(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  const std::size_t at = ("\n" + text).find("\n" + prefix);
  if (at == std::string::npos)
    return "<none>";
  const std::size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

struct OwnerCase {
  const char* name;
  uid_t dir_uid;  // the directory's owner
  gid_t dir_gid;  // and group
  mode_t dir_mode;
  const char* user;        // VELTRASK_USER, or ""
  bool start_as_nobody;    // the process is nobody before the call
  const char* outcome;     // DirectoryOwner::Outcome as a number
  const char* ids;         // "uid gid" afterwards, all three of each
  const char* groups;      // supplementary groups afterwards
  const char* user_entry;  // USER afterwards
  friend void PrintTo(const OwnerCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::string Number(DirectoryOwner::Outcome outcome) {
  return std::to_string(static_cast<int>(outcome));
}

// Runs the call in a child over a fresh directory made as c says, and
// gives what the child saw.
std::string SeenByChild(const OwnerCase& c, uid_t nobody, gid_t nogroup) {
  TempDir dir;
  EXPECT_EQ(chown(dir.path().c_str(), c.dir_uid, c.dir_gid), 0);
  EXPECT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
  TempDir out_dir;
  const std::string out = out_dir / "seen";
  const pid_t child = fork();
  if (child == 0) {
    // Opened while the child is still root: the owner may not write here.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || chdir(dir.path().c_str()) != 0)
      _exit(3);
    if (c.start_as_nobody &&
        (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
         setresuid(nobody, nobody, nobody) != 0))
      _exit(4);
    std::string text;
    {
      char home[] = "HOME=/root";
      char user[] = "USER=root";
      char logname[] = "LOGNAME=root";
      char path[] = "PATH=/usr/bin:/bin";
      char* environment[] = {home, user, logname, path, nullptr};
      ScreenConsole console;
      TestPlatform platform(console, environment);
      DirectoryOwner owner;
      platform.ActAsDirectoryOwner(c.user, nullptr, 0, owner);
      uid_t r = 0, e = 0, s = 0;
      gid_t rg = 0, eg = 0, sg = 0;
      getresuid(&r, &e, &s);
      getresgid(&rg, &eg, &sg);
      text += "outcome=" + Number(owner.outcome) + "\n";
      text +=
          "uids=" + std::to_string(r) + " " + std::to_string(e) + " " + std::to_string(s) + "\n";
      text +=
          "gids=" + std::to_string(rg) + " " + std::to_string(eg) + " " + std::to_string(sg) + "\n";
      gid_t groups[64];
      const int count = getgroups(64, groups);
      std::string listed;
      for (int i = 0; i < count; ++i)
        listed += (i > 0 ? " " : "") + std::to_string(groups[i]);
      text += "groups=" + listed + "\n";
      text += std::string("root_back=") + (geteuid() != 0 && setuid(0) == 0 ? "yes" : "no") + "\n";
      text += "entry=" + std::string(owner.entry_view()) + "\n";
      text += "writer=" + std::string(owner.writer_view()) + "\n";
      for (const char* name : {"HOME", "USER", "LOGNAME", "PATH"}) {
        EnvironmentValue value;
        platform.GetEnvironmentValue(name, value);
        text += std::string(name) + "=" + std::string(value.view()) + "\n";
      }
      EnvironmentValue home_value;
      platform.GetEnvironmentValue("HOME", home_value);
      const std::string home_path(home_value.view());
      struct stat st;
      if (stat(home_path.c_str(), &st) == 0)
        text += "home_owner=" + std::to_string(st.st_uid) + " " +
                std::to_string(st.st_mode & 07777) + "\n";
      // The platform ends here: a private home goes with it.
      text += "home_path=" + home_path + "\n";
    }
    const std::string home_path = Field(text, "home_path");
    text += std::string("home_after=") + (access(home_path.c_str(), F_OK) == 0 ? "there" : "gone") +
            "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      _exit(5);
    close(fd);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return ReadFileBytes(out);
}

class ActAsDirectoryOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ActAsDirectoryOwnerTest, IsTheOwnerForGoodWithTheOwnersEnvironment) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: only root changes its identity";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid != 65534 || nobody->pw_gid != 65534 ||
      getpwuid(54321) != nullptr)
    GTEST_SKIP() << "needs the user nobody as 65534:65534, and uid 54321 without a name";
  const OwnerCase& c = GetParam();
  const std::string ids_nobody =
      std::to_string(nobody->pw_uid) + " " + std::to_string(nobody->pw_gid);
  const std::string seen = SeenByChild(c, nobody->pw_uid, nobody->pw_gid);
  const auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find("NOBODY")) != std::string::npos;)
      text.replace(at, 6, ids_nobody);
    for (std::size_t at; (at = text.find("NOGROUP")) != std::string::npos;)
      text.replace(at, 7, std::to_string(nobody->pw_gid));
    return text;
  };
  const std::string ids = expand(c.ids);
  const std::string uid = ids.substr(0, ids.find(' '));
  const std::string gid = ids.substr(ids.find(' ') + 1);
  EXPECT_EQ(Field(seen, "outcome"), c.outcome) << seen;
  EXPECT_EQ(Field(seen, "uids"), uid + " " + uid + " " + uid) << seen;
  EXPECT_EQ(Field(seen, "gids"), gid + " " + gid + " " + gid) << seen;
  if (std::string(c.groups) != "*") {
    EXPECT_EQ(Field(seen, "groups"), expand(c.groups)) << seen;
  }
  EXPECT_EQ(Field(seen, "root_back"), "no") << seen;
  EXPECT_EQ(Field(seen, "USER"), c.user_entry) << seen;
  EXPECT_EQ(Field(seen, "LOGNAME"), c.user_entry) << seen;
  EXPECT_EQ(Field(seen, "PATH"), "/usr/bin:/bin") << seen;
  const bool switched = Field(seen, "outcome") == Number(DirectoryOwner::Outcome::kSwitched);
  const std::string home = Field(seen, "HOME");
  if (!switched) {
    EXPECT_EQ(home, "/root") << seen;
  } else if (uid == std::to_string(nobody->pw_uid) && access(nobody->pw_dir, F_OK) == 0) {
    EXPECT_EQ(home, nobody->pw_dir) << seen;
  } else {
    // No home of its own: a private one, the owner's alone, gone at the end.
    EXPECT_NE(home, "/root");
    EXPECT_EQ(Field(seen, "home_owner"), uid + " 448") << seen;  // 0700
    EXPECT_EQ(Field(seen, "home_after"), "gone") << seen;
  }
}

constexpr uid_t kNoName = 54321;

const OwnerCase kOwnerCases[] = {
    {"OwnerWithAName", 65534, 65534, 0755, "", false, "1", "NOBODY", "NOGROUP", "nobody"},
    {"OwnerWithoutAName", kNoName, kNoName + 1, 0755, "", false, "1", "54321 54322", "", "54321"},
    {"UserNamed", 0, 0, 0755, "nobody", false, "1", "NOBODY", "NOGROUP", "nobody"},
    {"UnknownUser", 65534, 65534, 0755, "no-such-user-here", false, "3", "0 0", "*", "root"},
    {"NotStartedAsRoot", kNoName, kNoName, 0777, "", true, "0", "NOBODY", "", "root"},
    {"RootsDirectoryAlone", 0, 0, 0755, "", false, "2", "0 0", "*", "root"},
    {"RootsDirectoryOpenToItsGroup", 0, 0, 0775, "", false, "4", "0 0", "*", "root"},
};

INSTANTIATE_TEST_SUITE_P(Owners, ActAsDirectoryOwnerTest, ::testing::ValuesIn(kOwnerCases),
                         CaseName());

}  // namespace
