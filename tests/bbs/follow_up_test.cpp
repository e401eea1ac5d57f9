// RunConfigProgram and RunUtilityProgram, called as the run calls them, with
// stand-in programs that record what they received: exactly their arguments,
// the BBS directory as working directory and the program's environment. The
// screen is checked while each child runs and just before each clear, cell by
// cell in its colours; a program that cannot be started leaves its error
// number on row 6 until that clear, a child's own exit status changes
// nothing, and the success screen and the second program follow in any case.
#include "bbs/follow_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "bbs/bbs_test_support.h"
#include "screens/main_screen.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

constexpr uint8_t kText = 7;
constexpr uint8_t kBackground = 0;
constexpr uint8_t kRed = 4;
// A visible shape other than the console's own, as the run restored it.
constexpr CursorShape kShapeLeftByCaller{4, 7};

const std::string kConfigAnnouncement = " Rufe das Programm PROCFG.EXE auf...";
const std::string kUtilityAnnouncement = "Rufe das Programm PBUTIL.EXE FI auf...";
const std::string kSuccessLine = "Message Base und File Base erfolgreich sortiert.";

// What stands in the BBS directory under a program's name.
enum class Stub {
  kExitsZero,
  kExitsSeven,
  kMissing,
  kNotExecutable,
  kOnlyOnPath,  // an executable one in a directory of PATH, none here
};

// The banner as WriteBanner puts it on a cleared screen in 7 on 0: one row.
std::string BannerRow() {
  ScreenConsole console;
  TestPlatform platform(console);
  platform.SetTextColor(kText);
  platform.SetBackgroundColor(kBackground);
  platform.ClearScreen();
  WriteBanner(platform);
  EXPECT_EQ(console.screen().cursor_column(), 1);
  EXPECT_EQ(console.screen().cursor_row(), 2) << "the banner is one row and a line end";
  std::string row = console.screen().RowText(1);
  EXPECT_NE(row.find_first_not_of(' '), std::string::npos) << "the banner is not blank";
  return row;
}

// Rows 1 to 4 of a program's screen: the banner under an empty row, the
// announcement in red under another.
ExpectedScreen AnnouncementScreen(const std::string& announcement) {
  ExpectedScreen screen(kText, kBackground);
  screen.Text(1, 2, BannerRow(), kText, kBackground).Text(1, 4, announcement, kRed, kBackground);
  return screen;
}

struct Outcome {
  std::vector<WatchingPlatform::ProgramStart> starts;
  std::vector<std::unique_ptr<TextScreen>> before_clear;  // the steps' own clears
  std::unique_ptr<TextScreen> after_config;
  std::unique_ptr<TextScreen> after_utility;
  std::string directory;
};

class FollowUpTest : public ::testing::Test {
 protected:
  FollowUpTest() {
    for (const std::string& dir : {bbs_, path_dir_, log_dir_}) {
      EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    }
  }

  std::string LogOf(const std::string& program) const {
    return ReadFileBytes(log_dir_ + "/" + program + ".log");
  }
  bool RanProgram(const std::string& program) const {
    return PathExists(log_dir_ + "/" + program + ".log");
  }

  // What a stand-in records when it runs from the BBS directory with these
  // arguments.
  std::string ExpectedLog(const std::vector<std::string>& arguments) const {
    std::string log = "argc=" + std::to_string(arguments.size()) + "\n";
    for (const std::string& argument : arguments)
      log += "arg=[" + argument + "]\n";
    return log + "cwd=" + RealPath(bbs_) + "\nproboard=[" + bbs_ + "]\n";
  }

  void Place(const std::string& program, Stub stub) {
    if (stub == Stub::kMissing)
      return;
    const std::string dir = stub == Stub::kOnlyOnPath ? path_dir_ : bbs_;
    const std::string path = dir + "/" + program;
    WriteFileBytes(path,
                   "#!/bin/sh\n{\n"
                   "  echo \"argc=$#\"\n"
                   "  for a in \"$@\"; do echo \"arg=[$a]\"; done\n"
                   "  echo \"cwd=$(pwd -P)\"\n"
                   "  echo \"proboard=[$PROBOARD]\"\n"
                   "} > '" +
                       log_dir_ + "/" + program +
                       ".log'\n"
                       "exit " +
                       (stub == Stub::kExitsSeven ? "7" : "0") + "\n");
    ASSERT_EQ(chmod(path.c_str(), stub == Stub::kNotExecutable ? 0644 : 0755), 0);
  }

  // Both operations from the BBS directory as the run calls them: after a
  // clear in 7 on 0 with the cursor shown, and with a clear of the run's own
  // between them, which is not counted among the steps' clears.
  Outcome RunBoth() {
    Environment environment({"PATH=" + path_dir_ + ":/usr/bin:/bin", "PROBOARD=" + bbs_});
    ScopedCurrentDirectory in_bbs(bbs_);
    ScreenConsole console;
    TestPlatform posix(console, environment.get());
    WatchingPlatform platform(posix, console);
    posix.SetCursorShape(kShapeLeftByCaller);
    posix.SetTextColor(kText);
    posix.SetBackgroundColor(kBackground);
    posix.ClearScreen();

    Outcome outcome;
    RunConfigProgram(platform);
    outcome.after_config = std::make_unique<TextScreen>(console.screen());
    posix.ClearScreen();
    RunUtilityProgram(platform);
    outcome.after_utility = std::make_unique<TextScreen>(console.screen());
    outcome.starts = std::move(platform.starts);
    outcome.before_clear = std::move(platform.before_clear);
    outcome.directory = CurrentDirectory();
    return outcome;
  }

  TempDir root_;
  const std::string bbs_ = root_ / "bbs";
  const std::string path_dir_ = root_ / "bin";
  const std::string log_dir_ = root_ / "logs";
};

// Screen and cursor while the child runs: rows 1 to 4 as announced, the
// cursor shown as the caller left it at column 1 of row 5, text colour 7.
void ExpectScreenDuringChild(const TextScreen& screen, const std::string& announcement) {
  EXPECT_TRUE(AnnouncementScreen(announcement).Matches(screen));
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.cursor_shape(), kShapeLeftByCaller);
  EXPECT_EQ(screen.text_color(), kText);
  EXPECT_EQ(screen.background(), kBackground);
}

// Just before the step clears: the same, and the start-error line on row 6
// when the program did not start.
void ExpectScreenBeforeClear(const TextScreen& screen, const std::string& announcement,
                             uint16_t start_error) {
  ExpectedScreen expected = AnnouncementScreen(announcement);
  if (start_error != 0) {
    expected.Text(1, 6, "  DOS FEHELR #" + std::to_string(start_error), kText, kBackground);
  }
  EXPECT_TRUE(expected.Matches(screen));
  EXPECT_EQ(screen.cursor_row(), start_error != 0 ? 7 : 5);
}

struct FollowUpCase {
  const char* name;
  Stub config;
  Stub utility;
  uint16_t config_error;   // RunProgram's answer for PROCFG.EXE
  uint16_t utility_error;  // and for PBUTIL.EXE

  friend void PrintTo(const FollowUpCase& c, std::ostream* os) { *os << c.name; }
};

class FollowUpCaseTest : public FollowUpTest, public ::testing::WithParamInterface<FollowUpCase> {};

TEST_P(FollowUpCaseTest, AnnouncesRunsReportsAndClears) {
  const FollowUpCase& c = GetParam();
  Place("PROCFG.EXE", c.config);
  Place("PBUTIL.EXE", c.utility);
  const Outcome outcome = RunBoth();

  // Both are tried whatever became of the first.
  ASSERT_EQ(outcome.starts.size(), 2u);
  EXPECT_EQ(outcome.starts[0].path, "PROCFG.EXE");
  EXPECT_EQ(outcome.starts[0].arguments, "");
  EXPECT_EQ(outcome.starts[0].code, c.config_error);
  EXPECT_EQ(outcome.starts[1].path, "PBUTIL.EXE");
  EXPECT_EQ(outcome.starts[1].arguments, "FI");
  EXPECT_EQ(outcome.starts[1].code, c.utility_error);

  // What the children received: PROCFG.EXE no argument, PBUTIL.EXE only FI;
  // the BBS directory; PROBOARD from the program's environment. A program
  // elsewhere on PATH is never run.
  auto expect_log = [&](const std::string& program, Stub stub,
                        const std::vector<std::string>& arguments) {
    if (stub == Stub::kExitsZero || stub == Stub::kExitsSeven) {
      EXPECT_EQ(LogOf(program), ExpectedLog(arguments)) << program;
    } else {
      EXPECT_FALSE(RanProgram(program)) << program;
    }
  };
  expect_log("PROCFG.EXE", c.config, {});
  expect_log("PBUTIL.EXE", c.utility, {"FI"});

  ExpectScreenDuringChild(*outcome.starts[0].screen, kConfigAnnouncement);
  ExpectScreenDuringChild(*outcome.starts[1].screen, kUtilityAnnouncement);

  // One clear in each step, right after its program; the start-error line
  // stands only until then.
  ASSERT_EQ(outcome.before_clear.size(), 2u);
  ExpectScreenBeforeClear(*outcome.before_clear[0], kConfigAnnouncement, c.config_error);
  ExpectScreenBeforeClear(*outcome.before_clear[1], kUtilityAnnouncement, c.utility_error);

  // The success screen after PROCFG.EXE, started or not.
  ExpectedScreen success(kText, kBackground);
  success.Text(1, 2, BannerRow(), kText, kBackground).Text(1, 4, kSuccessLine, kText, kBackground);
  EXPECT_TRUE(success.Matches(*outcome.after_config));
  EXPECT_EQ(outcome.after_config->cursor_column(), 1);
  EXPECT_EQ(outcome.after_config->cursor_row(), 5);

  // The run ends on an empty screen in 7 on 0, cursor home, still in the BBS
  // directory.
  EXPECT_TRUE(ExpectedScreen(kText, kBackground).Matches(*outcome.after_utility));
  EXPECT_EQ(outcome.after_utility->cursor_column(), 1);
  EXPECT_EQ(outcome.after_utility->cursor_row(), 1);
  EXPECT_EQ(outcome.after_utility->text_color(), kText);
  EXPECT_EQ(outcome.after_utility->background(), kBackground);
  EXPECT_EQ(outcome.after_utility->cursor_shape(), kShapeLeftByCaller);
  EXPECT_EQ(outcome.directory, RealPath(bbs_));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FollowUpCaseTest,
    ::testing::Values(
        FollowUpCase{"BothRun", Stub::kExitsZero, Stub::kExitsZero, 0, 0},
        // A child's own exit status is not a start error.
        FollowUpCase{"ConfigExitsSeven", Stub::kExitsSeven, Stub::kExitsZero, 0, 0},
        FollowUpCase{"UtilityExitsSeven", Stub::kExitsZero, Stub::kExitsSeven, 0, 0},
        FollowUpCase{"ConfigMissing", Stub::kMissing, Stub::kExitsZero, 2, 0},
        FollowUpCase{"UtilityMissing", Stub::kExitsZero, Stub::kMissing, 0, 2},
        FollowUpCase{"BothMissing", Stub::kMissing, Stub::kMissing, 2, 2},
        FollowUpCase{"ConfigNotExecutable", Stub::kNotExecutable, Stub::kExitsZero, 5, 0},
        FollowUpCase{"UtilityNotExecutable", Stub::kExitsZero, Stub::kNotExecutable, 0, 5},
        FollowUpCase{"ConfigOnlyOnPath", Stub::kOnlyOnPath, Stub::kExitsZero, 2, 0},
        FollowUpCase{"UtilityOnlyOnPath", Stub::kExitsZero, Stub::kOnlyOnPath, 0, 2}),
    CaseName());

}  // namespace
