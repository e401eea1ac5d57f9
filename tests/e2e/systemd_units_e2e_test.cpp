// The systemd service and timer that the README shows for a nightly run,
// checked by systemd's own verifier as the units they are: in a root of their
// own, with the system's units beside them, the built program where ExecStart
// names it and the manual page where Documentation names it. No running
// systemd is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program of that name on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  for (std::size_t at = 0, end; at <= dirs.size(); at = end + 1) {
    end = dirs.find(':', at);
    if (end == std::string::npos)
      end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// The line of a unit file that sets key, without the key; "" when none does.
std::string Setting(const std::string& unit, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const std::size_t at = ("\n" + unit).find(prefix);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + prefix.size() - 1;
  return unit.substr(start, unit.find('\n', start) - start);
}

struct Verified {
  int status = -1;
  std::string output;  // standard output and error together
};

class SystemdUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = ReadFileBytes(std::string(VELTRASK_SYSTEMD_UNITS) + "/veltrask.service");
    timer_ = ReadFileBytes(std::string(VELTRASK_SYSTEMD_UNITS) + "/veltrask.timer");
    ASSERT_FALSE(service_.empty());
    ASSERT_FALSE(timer_.empty());
    analyze_ = FindOnPath("systemd-analyze");
    for (const char* dir : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
      if (fs::exists(fs::path(dir) / "timers.target")) {
        system_units_ = dir;
        break;
      }
    }
  }

  // Why the verifier cannot run here, or "".
  std::string WhyNoVerifier() const {
    if (analyze_.empty())
      return "systemd-analyze is not installed (Debian package systemd; scripts/setup.sh "
             "installs it): the unit files are not verified";
    if (system_units_.empty())
      return "no systemd unit directory with timers.target to verify against";
    return "";
  }

  // A root with the system's units, the given unit files, the built program
  // at the place ExecStart names and the manual page; then the verifier on
  // both units.
  Verified Verify(const std::string& service, const std::string& timer) {
    TempDir root;
    const fs::path r = root.path();
    fs::create_directories(r / "usr/lib/systemd");
    fs::copy(system_units_, r / "usr/lib/systemd/system",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directory_symlink("usr/lib", r / "lib");
    fs::create_directories(r / "etc/systemd/system");
    WriteFileBytes(r / "etc/systemd/system/veltrask.service", service);
    WriteFileBytes(r / "etc/systemd/system/veltrask.timer", timer);
    const std::string exec_start = Setting(service, "ExecStart");
    const std::string program = exec_start.substr(0, exec_start.find(' '));
    if (!program.empty() && program[0] == '/') {
      fs::create_directories((r / program.substr(1)).parent_path());
      fs::copy_file(VELTRASK_BINARY, r / program.substr(1));
    }
    fs::create_directories(r / "usr/share/man/man1");
    fs::copy_file(VELTRASK_MAN_PAGE, r / "usr/share/man/man1/veltrask.1");

    std::vector<std::string> args = {analyze_, "verify", "--root=" + r.string()};
    // Documentation=man:veltrask(1) is looked up with man(1) on this system.
    const bool have_man = !FindOnPath("man").empty();
    if (!have_man)
      args.push_back("--man=no");
    args.push_back("/etc/systemd/system/veltrask.service");
    args.push_back("/etc/systemd/system/veltrask.timer");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("MANPATH=", 0) != 0)
        env.emplace_back(*e);
    }
    env.push_back("MANPATH=" + (r / "usr/share/man").string());

    const std::string output = root / "verify.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    Verified result;
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, analyze_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << analyze_;
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = ReadFileBytes(output);
    if (!have_man)
      result.output += "(man(1) is not installed: Documentation= was not checked)\n";
    return result;
  }

  std::string analyze_;
  std::string system_units_;
  std::string service_;
  std::string timer_;
};

TEST_F(SystemdUnitsTest, ServiceAndTimerAreValidUnits) {
  if (const std::string why_not = WhyNoVerifier(); !why_not.empty())
    GTEST_SKIP() << why_not;
  const Verified verified = Verify(service_, timer_);
  EXPECT_EQ(verified.status, 0) << verified.output;
  // A warning is a setting systemd would ignore.
  EXPECT_EQ(verified.output, "");
}

TEST_F(SystemdUnitsTest, AreTheNightlyBatchRunTheReadmeShows) {
  EXPECT_EQ(Setting(service_, "Type"), "oneshot");
  EXPECT_EQ(Setting(service_, "Environment").rfind("PROBOARD=/", 0), 0u) << service_;
  const std::string exec_start = Setting(service_, "ExecStart");
  EXPECT_EQ(exec_start.rfind("/", 0), 0u) << exec_start;
  EXPECT_EQ(exec_start.substr(exec_start.find(' ')), " --batch") << exec_start;
  EXPECT_NE(Setting(timer_, "OnCalendar"), "");
  EXPECT_EQ(Setting(timer_, "WantedBy"), "timers.target");
}

// A unit file without its comment lines and the blank lines around them.
std::string WithoutComments(const std::string& unit) {
  std::string kept;
  for (std::size_t at = 0, end; at < unit.size(); at = end + 1) {
    end = unit.find('\n', at);
    if (end == std::string::npos)
      end = unit.size();
    const std::string line = unit.substr(at, end - at);
    if (line.empty() ? !kept.empty() : line[0] != '#')
      kept += line + "\n";
  }
  while (kept.size() >= 2 && kept.compare(kept.size() - 2, 2, "\n\n") == 0)
    kept.pop_back();
  return kept;
}

// The unit a document shows under its "# /etc/systemd/system/<name>" line, up
// to the end of its block; roff's escaped minus signs as plain ones.
std::string ShownUnit(std::string document, const std::string& name) {
  for (std::size_t at; (at = document.find("\\-")) != std::string::npos;)
    document.replace(at, 2, "-");
  const std::string heading = "# /etc/systemd/system/" + name + "\n";
  const std::size_t at = document.find(heading);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + heading.size();
  std::size_t end = document.size();
  for (const char* block_end : {"\n```", "\n.fi", "\n\n# /etc/"}) {
    const std::size_t found = document.find(block_end, start);
    if (found != std::string::npos && found < end)
      end = found;
  }
  return document.substr(start, end + 1 - start);
}

// What the README and the manual show is what ships, setting for setting.
TEST_F(SystemdUnitsTest, AreShownInTheReadmeAndTheManualAsShipped) {
  const std::string readme = ReadFileBytes(VELTRASK_README);
  const std::string manual = ReadFileBytes(VELTRASK_MAN_PAGE);
  for (const auto& [name, unit] :
       {std::pair<std::string, std::string>{"veltrask.service", service_},
        {"veltrask.timer", timer_}}) {
    SCOPED_TRACE(name);
    const std::string shipped = WithoutComments(unit);
    ASSERT_NE(shipped.find("[Unit]"), std::string::npos) << shipped;
    EXPECT_EQ(ShownUnit(readme, name), shipped) << "README";
    EXPECT_EQ(ShownUnit(manual, name), shipped) << "veltrask.1";
  }
}

// The check can fail: a unit with a mistyped setting does not pass.
TEST_F(SystemdUnitsTest, RefusesAMistypedUnit) {
  if (const std::string why_not = WhyNoVerifier(); !why_not.empty())
    GTEST_SKIP() << why_not;
  std::string service = service_;
  const std::size_t at = service.find("Type=oneshot");
  ASSERT_NE(at, std::string::npos);
  service.replace(at, 12, "Type=oneshoot");
  EXPECT_NE(Verify(service, timer_).output, "");

  std::string timer = timer_;
  const std::size_t on = timer.find("OnCalendar=");
  ASSERT_NE(on, std::string::npos);
  timer.insert(on + 11, "nightly-ish ");
  const Verified broken_timer = Verify(service_, timer);
  EXPECT_NE(broken_timer.status, 0) << broken_timer.output;
}

}  // namespace
