// SPDX-License-Identifier: MIT
// The systemd services and timers that the README shows for a nightly run
// (one for the BBS of /etc/default/veltrask, a template pair for several),
// checked by systemd's own verifier as the units they are: in a root of their
// own, with the system's units beside them, the built program where ExecStart
// names it and the manual page where Documentation names it. No running
// systemd is needed. And the settings file they read, in a form that systemd
// and the shell read alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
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

// The shipped units by file name.
using Units = std::map<std::string, std::string>;

const char* const kUnitNames[] = {"veltrask.service", "veltrask.timer", "veltrask@.service",
                                  "veltrask@.timer", "veltrask-failure@.service"};

class SystemdUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kUnitNames) {
      units_[name] = ReadFileBytes(std::string(VELTRASK_CONTRIB) + "/systemd/" + name);
      ASSERT_FALSE(units_[name].empty()) << name;
    }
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
  // the plain units and on an instance of the templates.
  Verified Verify(const Units& units) {
    TempDir root;
    const fs::path r = root.path();
    fs::create_directories(r / "usr/lib/systemd");
    fs::copy(system_units_, r / "usr/lib/systemd/system",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directory_symlink("usr/lib", r / "lib");
    fs::create_directories(r / "etc/systemd/system");
    for (const auto& [name, text] : units) {
      WriteFileBytes(r / "etc/systemd/system" / name, text);
      const std::string exec_start = Setting(text, "ExecStart");
      const std::string program = exec_start.substr(0, exec_start.find(' '));
      if (!program.empty() && program[0] == '/' && !fs::exists(r / program.substr(1))) {
        fs::create_directories((r / program.substr(1)).parent_path());
        fs::copy_file(VELTRASK_BINARY, r / program.substr(1));
      }
    }
    fs::create_directories(r / "usr/share/man/man1");
    fs::copy_file(VELTRASK_MAN_PAGE, r / "usr/share/man/man1/veltrask.1");

    std::vector<std::string> args = {analyze_, "verify", "--root=" + r.string()};
    // Documentation=man:veltrask(1) is looked up with man(1) on this system.
    const bool have_man = !FindOnPath("man").empty();
    if (!have_man)
      args.push_back("--man=no");
    for (const char* unit : {"veltrask.service", "veltrask.timer", "veltrask@main.service",
                             "veltrask@main.timer", "veltrask-failure@veltrask.service.service"})
      args.push_back(unit);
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
  Units units_;
};

TEST_F(SystemdUnitsTest, ServicesAndTimersAreValidUnits) {
  if (const std::string why_not = WhyNoVerifier(); !why_not.empty())
    GTEST_SKIP() << why_not;
  const Verified verified = Verify(units_);
  EXPECT_EQ(verified.status, 0) << verified.output;
  // A warning is a setting systemd would ignore.
  EXPECT_EQ(verified.output, "");
}

// Each service is a night's batch run of the packaged program that reads its
// settings from its settings file and has a limit of its own; each timer
// starts its service every night.
TEST_F(SystemdUnitsTest, AreTheNightlyBatchRunsTheReadmeShows) {
  for (const auto& [name, settings] :
       {std::pair<std::string, std::string>{"veltrask.service", "/etc/default/veltrask"},
        {"veltrask@.service", "/etc/veltrask/%i.conf"}}) {
    SCOPED_TRACE(name);
    const std::string& service = units_[name];
    EXPECT_EQ(Setting(service, "Type"), "oneshot");
    EXPECT_EQ(Setting(service, "EnvironmentFile"), settings);
    EXPECT_EQ(Setting(service, "Environment"), "") << "settings belong in the settings file";
    EXPECT_EQ(Setting(service, "ExecStart"), "/usr/bin/veltrask --batch");
    EXPECT_EQ(Setting(service, "TimeoutStartSec"), "3h");
    // A failed night is reported by the failure unit, named after it.
    EXPECT_EQ(Setting(service, "OnFailure"), "veltrask-failure@%n.service");
  }
  EXPECT_EQ(Setting(units_["veltrask-failure@.service"], "ExecStart"),
            "/usr/libexec/veltrask/veltrask-failure %i");
  EXPECT_EQ(Setting(units_["veltrask-failure@.service"], "Type"), "oneshot");
  for (const char* name : {"veltrask.timer", "veltrask@.timer"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Setting(units_[name], "OnCalendar"), "");
    EXPECT_EQ(Setting(units_[name], "Persistent"), "true");
    EXPECT_EQ(Setting(units_[name], "WantedBy"), "timers.target");
  }
}

// The settings file as systemd (EnvironmentFile=) and /bin/sh read it alike:
// NAME=value lines whose values have no quoting, blank or expansion that the
// two would take differently, or a value wholly in single quotes; it sets
// PROBOARD (empty until the sysop sets it) and names the packaged runner.
TEST(SettingsFileTest, IsReadAlikeBySystemdAndTheShell) {
  const std::string settings = ReadFileBytes(std::string(VELTRASK_CONTRIB) + "/default/veltrask");
  ASSERT_FALSE(settings.empty());
  const std::regex plain("[A-Z_][A-Z0-9_]*=([^'\"\\\\ \t$`]*|'[^']*')");
  std::vector<std::string> names;
  std::size_t lines = 0;
  for (std::size_t at = 0, end; at < settings.size(); at = end + 1) {
    end = settings.find('\n', at);
    if (end == std::string::npos)
      end = settings.size();
    std::string line = settings.substr(at, end - at);
    if (line.empty() || line[0] == '#') {
      // A setting shown commented out keeps the form too.
      if (line.size() > 1 && line[1] >= 'A' && line[1] <= 'Z' &&
          line.find('=') != std::string::npos)
        line.erase(0, 1);
      else
        continue;
    }
    ++lines;
    EXPECT_TRUE(std::regex_match(line, plain)) << line;
    names.push_back(line.substr(0, line.find('=')));
  }
  EXPECT_GE(lines, 5u);
  EXPECT_NE(settings.find("\nPROBOARD=\n"), std::string::npos);
  EXPECT_NE(settings.find("\nVELTRASK_DOS=/usr/bin/veltrask-dosbox\n"), std::string::npos);
  for (const char* name :
       {"VELTRASK_TIME_LIMIT", "VELTRASK_DOSBOX_DIR", "VELTRASK_DOSBOX_C", "VELTRASK_DOSBOX_CONF"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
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
  const std::string heading = "# /lib/systemd/system/" + name + "\n";
  const std::size_t at = document.find(heading);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + heading.size();
  std::size_t end = document.size();
  for (const char* block_end : {"\n```", "\n.fi", "\n\n# /lib/"}) {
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
  for (const auto& [name, unit] : units_) {
    SCOPED_TRACE(name);
    const std::string shipped = WithoutComments(unit);
    ASSERT_NE(shipped.find("[Unit]"), std::string::npos) << shipped;
    EXPECT_EQ(ShownUnit(readme, name), shipped) << "README";
    EXPECT_EQ(ShownUnit(manual, name), shipped) << "veltrask.1";
  }
}

// systemd's own rating of a service's confinement: the overall exposure
// that `systemd-analyze security --offline=yes` gives the unit file text,
// in tenths (9.6 UNSAFE is 96); -1 when it gives none.
int ExposureTenths(const std::string& analyze, const std::string& name, const std::string& text) {
  TempDir dir;
  const std::string unit = dir / name;
  WriteFileBytes(unit, text);
  const std::string output = dir / "security.out";
  const std::string command =
      "'" + analyze + "' security --offline=yes '" + unit + "' >'" + output + "' 2>&1 </dev/null";
  if (std::system(command.c_str()) == -1)
    return -1;
  const std::string said = ReadFileBytes(output);
  std::smatch found;
  if (!std::regex_search(said, found, std::regex(R"(Overall exposure level for \S+: (\d+)\.(\d))")))
    return -1;
  return std::stoi(found[1]) * 10 + std::stoi(found[2]);
}

// Each service confines the run as far as a run over one directory with
// DOSBox allows: systemd rates it 2.5 or less. The rating can fail: the
// same service without its confinement is rated far above.
TEST_F(SystemdUnitsTest, ServicesAreConfinedToAnExposureOf2Point5OrLess) {
  if (analyze_.empty())
    GTEST_SKIP() << WhyNoVerifier();
  for (const char* name : {"veltrask.service", "veltrask@.service"}) {
    SCOPED_TRACE(name);
    const int exposure = ExposureTenths(analyze_, name, units_[name]);
    ASSERT_GE(exposure, 0) << "no rating";
    EXPECT_LE(exposure, 25);
    RecordProperty(std::string("exposure ") + name,
                   std::to_string(exposure / 10) + "." + std::to_string(exposure % 10));
    std::string open = units_[name];
    open = open.substr(0, open.find("\nCapabilityBoundingSet="));
    EXPECT_GT(ExposureTenths(analyze_, name, open + "\n"), 25) << open;
  }
}

// The check can fail: a unit with a mistyped setting does not pass, the
// template's too.
TEST_F(SystemdUnitsTest, RefusesAMistypedUnit) {
  if (const std::string why_not = WhyNoVerifier(); !why_not.empty())
    GTEST_SKIP() << why_not;
  for (const char* name : {"veltrask.service", "veltrask@.service"}) {
    Units units = units_;
    const std::size_t at = units[name].find("Type=oneshot");
    ASSERT_NE(at, std::string::npos);
    units[name].replace(at, 12, "Type=oneshoot");
    EXPECT_NE(Verify(units).output, "") << name;
  }
  for (const char* name : {"veltrask.timer", "veltrask@.timer"}) {
    Units units = units_;
    const std::size_t on = units[name].find("OnCalendar=");
    ASSERT_NE(on, std::string::npos);
    units[name].insert(on + 11, "nightly-ish ");
    const Verified broken_timer = Verify(units);
    EXPECT_NE(broken_timer.status, 0) << name << ": " << broken_timer.output;
  }
}

}  // namespace
