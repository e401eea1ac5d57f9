// SPDX-License-Identifier: MIT
// The shipped DOSBox runner, run as veltrask runs it (from the BBS directory,
// the program and its arguments as its own) with the real DOSBox, headless:
// the two test DOS programs record their command tail, the first area name
// of MSGAREAS.PB and PROBOARD as DOS hands them over, and what they write
// through DOS comes out on the runner's standard output. A program the
// runner does not start (a setting missing or wrong, no such program, no DOS
// program, a DOSBox that cannot start) is one line on standard error and one
// of the statuses that say so: 127 not found, 126 not allowed, 125 not a
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct RunnerEnd {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the runner with arguments from directory with exactly environment,
// standard input from /dev/null.
RunnerEnd RunRunner(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const TempDir& scratch) {
  const std::string out_path = scratch / "runner.out";
  const std::string err_path = scratch / "runner.err";
  std::vector<std::string> argv_text = {VELTRASK_DOSBOX_RUNNER};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& a : argv_text)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  RunnerEnd end;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    end.status = WEXITSTATUS(status);
  end.out = ReadFileBytes(out_path);
  end.err = ReadFileBytes(err_path);
  return end;
}

// A message-area list of 300-byte records with these names at offset 2.
std::string MessageList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string record(300, '\0');
    record[0] = static_cast<char>(i + 1);
    record.replace(2, names[i].size(), names[i]);
    record[40] = 'x';  // beyond the name: must not show
    list += record;
  }
  return list;
}

// A drive C: directory "dos" with the BBS in dos/PB, the two DOS programs
// under the BBS's names, a message list, and a home directory for DOSBox.
class DosboxRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& dir : {drive_c_, home_})
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    ASSERT_NO_FATAL_FAILURE(MakeBbs(bbs_));
  }

  void MakeBbs(const std::string& dir) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    // As copied from a DOS disk: no execute bits.
    WriteFileBytes(dir + "/PROCFG.EXE", ReadFileBytes(VELTRASK_DOS_PROCFG));
    WriteFileBytes(dir + "/PBUTIL.EXE", ReadFileBytes(VELTRASK_DOS_PBUTIL));
    WriteFileBytes(dir + "/MSGAREAS.PB", MessageList({"First area", "Second area"}));
    const std::string com_head = ReadFileBytes(dir + "/PROCFG.EXE").substr(0, 2);
    ASSERT_TRUE(com_head != "MZ" && com_head != "ZM") << "PROCFG.EXE is meant to be a .COM image";
    ASSERT_EQ(ReadFileBytes(dir + "/PBUTIL.EXE").substr(0, 2), "MZ");
  }

  // The runner's environment: PATH, HOME and TMPDIR of the test's own, with
  // settings added or put in their place.
  std::vector<std::string> Environment(const std::vector<std::string>& settings = {}) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_,
                                    "TMPDIR=" + scratch_.path()};
    for (const std::string& setting : settings) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(setting);
    }
    return env;
  }

  RunnerEnd Run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& settings = {}) {
    return RunRunner(bbs_, arguments, Environment(settings), scratch_);
  }

  TempDir root_;
  TempDir scratch_;
  std::string drive_c_ = root_ / "dos";
  std::string bbs_ = drive_c_ + "/PB";
  std::string home_ = root_ / "home";
};

TEST_F(DosboxRunnerTest, RunsTheUtilityInTheBbsDirectoryUnderDos) {
  const RunnerEnd end = Run({"PBUTIL.EXE", "FI"});
  EXPECT_EQ(end.status, 0) << end.err;
  // What it wrote through DOS, in the C locale with the umlaut written out.
  EXPECT_EQ(end.out, "PBUTIL FI: Dateien gezaehlt\n");
  EXPECT_EQ(end.err, "");
  // DOS's shell puts one blank before a command tail, as COMMAND.COM does.
  EXPECT_EQ(ReadFileBytes(bbs_ + "/UTLTAIL.TXT"), " FI");
  EXPECT_EQ(ReadFileBytes(bbs_ + "/AREA.TXT"), MessageList({"First area"}).substr(2, 31));
  EXPECT_EQ(ReadFileBytes(bbs_ + "/PROBOARD.TXT"), "C:\\PB");
  EXPECT_EQ(ReadFileBytes(bbs_ + "/ORDER.LOG"), "PBUTIL\r\n");
  EXPECT_EQ(ListDirectory(bbs_),
            "AREA.TXT MSGAREAS.PB ORDER.LOG PBUTIL.EXE PROBOARD.TXT PROCFG.EXE UTLTAIL.TXT");
  // Nothing left behind: no default configuration at home, no work files.
  EXPECT_EQ(ListDirectory(home_), "");
  EXPECT_EQ(ListDirectory(scratch_.path()), "runner.err runner.out");
}

TEST_F(DosboxRunnerTest, RunsAComImageUnderAnExeNameWithAnEmptyTail) {
  const RunnerEnd end = Run({"PROCFG.EXE"});
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.out, "PROCFG: Konfiguration geprueft\n");
  ASSERT_TRUE(PathExists(bbs_ + "/CFGTAIL.TXT"));
  EXPECT_EQ(ReadFileBytes(bbs_ + "/CFGTAIL.TXT"), "");
  EXPECT_EQ(ReadFileBytes(bbs_ + "/ORDER.LOG"), "PROCFG\r\n");
}

TEST_F(DosboxRunnerTest, DriveCAndTheDosDirectoryAsSetOrFollowingFromTheOther) {
  // A BBS two levels below drive C:, in small letters on Linux.
  ASSERT_EQ(mkdir((drive_c_ + "/bbs").c_str(), 0755), 0);
  const std::string deep = drive_c_ + "/bbs/pb";
  ASSERT_NO_FATAL_FAILURE(MakeBbs(deep));
  struct {
    std::string directory;
    std::vector<std::string> settings;
    std::string proboard;
  } const cases[] = {
      {deep, {"VELTRASK_DOSBOX_C=" + drive_c_}, "C:\\BBS\\PB"},
      {deep, {"VELTRASK_DOSBOX_C=" + drive_c_ + "/bbs"}, "C:\\PB"},
      {deep, {"VELTRASK_DOSBOX_C=" + deep}, "C:\\"},
      {bbs_, {"VELTRASK_DOSBOX_C=" + drive_c_ + "/./"}, "C:\\PB"},
      // Drive C: follows from the DOS directory, in any case.
      {deep, {"VELTRASK_DOSBOX_DIR=C:\\BBS\\PB"}, "C:\\BBS\\PB"},
      {deep, {"VELTRASK_DOSBOX_DIR=c:\\pb\\"}, "C:\\PB"},
      {deep, {"VELTRASK_DOSBOX_DIR=\\Pb"}, "C:\\PB"},
      {deep, {"VELTRASK_DOSBOX_DIR=C:\\"}, "C:\\"},
      {deep, {"VELTRASK_DOSBOX_C=" + drive_c_, "VELTRASK_DOSBOX_DIR=C:\\BBS\\PB"}, "C:\\BBS\\PB"},
  };
  for (const auto& c : cases) {
    const std::string setting = c.settings.back();
    const RunnerEnd end =
        RunRunner(c.directory, {"PBUTIL.EXE", "FI"}, Environment(c.settings), scratch_);
    EXPECT_EQ(end.status, 0) << setting << ": " << end.err;
    EXPECT_EQ(ReadFileBytes(c.directory + "/PROBOARD.TXT"), c.proboard) << setting;
    EXPECT_EQ(ReadFileBytes(c.directory + "/UTLTAIL.TXT"), " FI") << setting;
    ASSERT_EQ(unlink((c.directory + "/PROBOARD.TXT").c_str()), 0);
  }
}

TEST_F(DosboxRunnerTest, ReadsTheSysopsConfigurationAndItsAutoexec) {
  // Its [autoexec] section runs before the program, on a drive of its own.
  const std::string drive_d = root_ / "d";
  ASSERT_EQ(mkdir(drive_d.c_str(), 0755), 0);
  const std::string conf = root_ / "sysop.conf";
  WriteFileBytes(conf, "[autoexec]\nmount d \"" + drive_d + "\"\necho sysop>D:\\CONF.TXT\n");
  const RunnerEnd end = Run({"PROCFG.EXE"}, {"VELTRASK_DOSBOX_CONF=" + conf});
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(ReadFileBytes(drive_d + "/CONF.TXT"), "sysop\r\n");
  EXPECT_EQ(ReadFileBytes(bbs_ + "/ORDER.LOG"), "PROCFG\r\n");
}

// In a UTF-8 locale the program's code page 437 comes out as UTF-8, its line
// ends as the caller's.
TEST_F(DosboxRunnerTest, TheProgramsOutputIsInTheCallersCharacterSet) {
  const RunnerEnd end = Run({"PBUTIL.EXE", "FI"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.out, "PBUTIL FI: Dateien gez\xC3\xA4hlt\n");
  EXPECT_EQ(ReadFileBytes(bbs_ + "/ORDER.LOG"), "PBUTIL\r\n");
}

// What a program the runner does not start ends with.
constexpr int kNotFound = 127;
constexpr int kNotAllowed = 126;
constexpr int kNotAProgram = 125;

// A setting or a call the runner refuses, and the one line it says.
struct WrongSetting {
  std::vector<std::string> settings;
  std::vector<std::string> arguments;
  std::string line;
  int status = kNotAllowed;
};

// The places the wrong settings name: a missing directory and
// configuration, a plain file, a directory not above the BBS, a PATH
// without tools, the BBS directory as given and as the runner sees it, and
// the temporary root's parent and its name, which is longer than DOS
// allows.
struct WrongPlaces {
  std::string missing;
  std::string missing_conf;
  std::string file;
  std::string elsewhere;
  std::string no_tools;
  std::string bbs_as_given;
  std::string bbs;
  std::string root_parent;
  std::string root_name;
};

// Makes the places below root, and beside the programs in the BBS
// directory bbs one without its ending and a Linux script under a DOS name.
void MakeWrongPlaces(const TempDir& root, const std::string& bbs, WrongPlaces* places) {
  places->missing = root / "missing";
  places->missing_conf = root / "missing.conf";
  places->file = root / "plain-file";
  WriteFileBytes(places->file, "x");
  places->elsewhere = root / "elsewhere";
  ASSERT_EQ(mkdir(places->elsewhere.c_str(), 0755), 0);
  places->no_tools = root / "empty-bin";
  ASSERT_EQ(mkdir(places->no_tools.c_str(), 0755), 0);
  WriteFileBytes(bbs + "/PBUTIL", ReadFileBytes(bbs + "/PBUTIL.EXE"));
  WriteFileBytes(bbs + "/SCRIPT.EXE", "#!/bin/sh\necho not for DOS\n");
  places->bbs_as_given = bbs;
  places->bbs = RealPath(bbs);
  const std::string real_root = RealPath(root.path());
  places->root_parent = real_root.substr(0, real_root.rfind('/'));
  places->root_name = real_root.substr(real_root.rfind('/') + 1);
  ASSERT_GT(places->root_name.size(), 8u);
}

std::vector<WrongSetting> WrongSettings(const WrongPlaces& places) {
  return {
      {{"VELTRASK_DOSBOX_C=" + places.missing},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_C: " + places.missing + " is not a directory"},
      {{"VELTRASK_DOSBOX_C=" + places.file},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_C: " + places.file + " is not a directory"},
      {{"VELTRASK_DOSBOX_C=" + places.elsewhere},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_C: the BBS directory " + places.bbs + " is not below drive C: (" +
           RealPath(places.elsewhere) + ")"},
      {{"VELTRASK_DOSBOX_C=" + places.root_parent},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_C: the BBS directory " + places.bbs + " has no DOS path below drive C: (" +
           places.root_parent + "/" + places.root_name + ": " + places.root_name +
           " is no 8.3 name)"},
      {{"VELTRASK_DOSBOX_DIR=C:\\X"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: C:\\X is not the BBS directory " + places.bbs},
      {{"VELTRASK_DOSBOX_DIR=C:\\PB\\PB"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: C:\\PB\\PB is not the BBS directory " + places.bbs},
      {{"VELTRASK_DOSBOX_C=" + places.bbs_as_given, "VELTRASK_DOSBOX_DIR=C:\\PB"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: C:\\PB is not the BBS directory, which is C:\\ with drive C: at " +
           places.bbs},
      {{"VELTRASK_DOSBOX_DIR=D:\\PB"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: D:\\PB is not on drive C:"},
      {{"VELTRASK_DOSBOX_DIR=PB"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: PB is no full DOS path (such as C:\\PB)"},
      {{"VELTRASK_DOSBOX_DIR=C:\\PROBOARD1"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: C:\\PROBOARD1 is no DOS path (\"PROBOARD1\" is no 8.3 name)"},
      {{"VELTRASK_DOSBOX_DIR=C:\\\\PB"},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_DIR: C:\\\\PB is no DOS path (\"\" is no 8.3 name)"},
      {{"VELTRASK_DOSBOX_CONF=" + places.missing_conf},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_CONF: " + places.missing_conf + " is not a readable file"},
      {{"VELTRASK_DOSBOX_CONF=" + places.elsewhere},
       {"PBUTIL.EXE", "FI"},
       "VELTRASK_DOSBOX_CONF: " + places.elsewhere + " is not a readable file"},
      {{"PATH=" + places.no_tools},
       {"PBUTIL.EXE", "FI"},
       "dosbox: not found in PATH (Debian package dosbox)",
       kNotFound},
      {{}, {"MISSING.EXE"}, "MISSING.EXE: no such program in " + places.bbs, kNotFound},
      {{}, {"PBUTIL"}, "PBUTIL: DOS starts only .EXE and .COM files", kNotAProgram},
      {{}, {"SCRIPT.EXE"}, "SCRIPT.EXE: a Linux program, not a DOS program", kNotAProgram},
      {{},
       {"PBUTIL.EXE", "A>B"},
       "arguments \"A>B\": DOS would take <, >, |, % or a control character as its own"},
      {{}, {}, "usage: veltrask-dosbox PROGRAM [ARGUMENTS...] (--help for the settings)"},
  };
}

TEST_F(DosboxRunnerTest, AWrongSettingIsOneLineAndNoDosbox) {
  WrongPlaces places;
  ASSERT_NO_FATAL_FAILURE(MakeWrongPlaces(root_, bbs_, &places));
  const std::string me = "veltrask-dosbox: ";
  for (const WrongSetting& c : WrongSettings(places)) {
    const RunnerEnd end = Run(c.arguments, c.settings);
    EXPECT_EQ(end.status, c.status) << c.line;
    EXPECT_EQ(end.err, me + c.line + "\n");
    EXPECT_EQ(end.out, "") << c.line;
    EXPECT_EQ(ListDirectory(bbs_), "MSGAREAS.PB PBUTIL PBUTIL.EXE PROCFG.EXE SCRIPT.EXE") << c.line;
  }
}

// Asked with --check, as a dry run asks it, the runner makes the same checks
// and ends as a run would, with the same line; DOSBox does not start, no
// file is made and the program is not read (its access time stays).
TEST_F(DosboxRunnerTest, ACheckEndsAsARunWouldAndStartsNothing) {
  const std::string no_tools = root_ / "empty-bin";
  ASSERT_EQ(mkdir(no_tools.c_str(), 0755), 0);
  struct timespec aged[2];
  clock_gettime(CLOCK_REALTIME, &aged[0]);
  aged[0].tv_sec -= 2 * 24 * 60 * 60;
  aged[1] = aged[0];
  for (const char* name : {"PBUTIL.EXE", "PROCFG.EXE", "MSGAREAS.PB", "."})
    ASSERT_EQ(utimensat(AT_FDCWD, (bbs_ + "/" + name).c_str(), aged, 0), 0) << name;
  const DirectorySnapshot before = SnapshotDirectory(bbs_, SnapshotDepth::kInFull);
  struct {
    std::vector<std::string> settings;
    std::vector<std::string> arguments;
    int status;
  } const cases[] = {
      {{}, {"PBUTIL.EXE", "FI"}, 0},
      {{}, {"PROCFG.EXE"}, 0},
      {{"VELTRASK_DOSBOX_C=" + root_ / "missing"}, {"PBUTIL.EXE", "FI"}, 126},
      {{"VELTRASK_DOSBOX_DIR=C:\\X"}, {"PBUTIL.EXE", "FI"}, 126},
      {{"VELTRASK_DOSBOX_CONF=" + root_ / "missing.conf"}, {"PBUTIL.EXE", "FI"}, 126},
      {{"PATH=" + no_tools}, {"PBUTIL.EXE", "FI"}, 127},
      {{}, {"MISSING.EXE"}, 127},
      {{}, {"PBUTIL.EXE", "A>B"}, 126},
  };
  std::vector<RunnerEnd> checks;
  for (const auto& c : cases) {
    std::vector<std::string> checked = {"--check"};
    checked.insert(checked.end(), c.arguments.begin(), c.arguments.end());
    checks.push_back(Run(checked, c.settings));
    EXPECT_EQ(ListDirectory(scratch_.path()), "runner.err runner.out") << "a work file was made";
  }
  EXPECT_EQ(ListDirectory(home_), "") << "DOSBox started";
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(bbs_, SnapshotDepth::kInFull)), "");
  // The runs themselves, which read the program, end as the checks said.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const RunnerEnd& check = checks[i];
    SCOPED_TRACE(c.arguments.front() + " " + (c.settings.empty() ? "" : c.settings.front()));
    EXPECT_EQ(check.status, c.status) << check.err;
    EXPECT_EQ(check.out, "");
    if (c.status == 0) {
      EXPECT_EQ(check.err, "");
      continue;
    }
    const RunnerEnd run = Run(c.arguments, c.settings);
    EXPECT_EQ(run.status, check.status);
    EXPECT_EQ(run.err, check.err);
  }
}

TEST_F(DosboxRunnerTest, ADirectoryWithoutADosNameIsNamed) {
  const std::string long_name = drive_c_ + "/longdirname";
  ASSERT_NO_FATAL_FAILURE(MakeBbs(long_name));
  const RunnerEnd end = RunRunner(long_name, {"PBUTIL.EXE", "FI"}, Environment(), scratch_);
  EXPECT_EQ(end.status, 126);
  // VELTRASK_DOSBOX_C is not set: the line names the directory, not the
  // setting.
  const std::string real = RealPath(long_name);
  EXPECT_EQ(end.err, "veltrask-dosbox: the BBS directory " + real +
                         " has no DOS path: the name of the directory " + real +
                         " is no 8.3 name (drive C: is " + RealPath(drive_c_) +
                         "); rename it, or set VELTRASK_DOSBOX_C\n");
  EXPECT_FALSE(PathExists(long_name + "/ORDER.LOG"));
}

// The runner is the package's as veltrask is: the same version, copyright
// and licence, under its own name; -V too, and nothing else looked at.
TEST_F(DosboxRunnerTest, VersionAnswersAsTheProgramsVersion) {
  std::string program_version;
  {
    FILE* program = popen("'" VELTRASK_BINARY "' --version", "r");
    ASSERT_NE(program, nullptr);
    char buffer[512];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, program)) > 0;)
      program_version.append(buffer, n);
    ASSERT_EQ(pclose(program), 0);
  }
  ASSERT_EQ(program_version.rfind("veltrask ", 0), 0u) << program_version;
  const std::string expected = "veltrask-dosbox" + program_version.substr(8);
  for (const char* option : {"--version", "-V"}) {
    const RunnerEnd end = Run({option, "--bogus"}, {"VELTRASK_DOSBOX_C=/nowhere"});
    EXPECT_EQ(end.status, 0) << option << end.err;
    EXPECT_EQ(end.err, "") << option;
    EXPECT_EQ(end.out, expected) << option;
  }
}

TEST_F(DosboxRunnerTest, ADosboxThatCannotStartIsOneLine) {
  const RunnerEnd end = Run({"PBUTIL.EXE", "FI"}, {"SDL_VIDEODRIVER=no-such-driver"});
  EXPECT_EQ(end.status, 126);
  EXPECT_EQ(end.err, "veltrask-dosbox: DOSBox: Can't init SDL No available video device\n");
  EXPECT_FALSE(PathExists(bbs_ + "/ORDER.LOG"));
}

TEST_F(DosboxRunnerTest, HelpNamesTheSettings) {
  const RunnerEnd end = Run({"--help"});
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
  for (const char* text :
       {"Usage: veltrask-dosbox PROGRAM [ARGUMENTS...]", "VELTRASK_DOSBOX_C", "VELTRASK_DOSBOX_DIR",
        "VELTRASK_DOSBOX_CONF", "PROBOARD", "SDL_VIDEODRIVER=dummy", "/srv/dos/PB is C:\\PB"}) {
    EXPECT_NE(end.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
