// SPDX-License-Identifier: MIT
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
#include <string_view>
#include <vector>

#include "bbs/bbs_test_support.h"
#include "support/case_table.h"
#include "support/environment.h"
#include "support/printers.h"
#include "support/program_screens.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// The colours the run leaves for the follow-up programs: 7 on 0.
constexpr CellColors kColors = kGreyOnBlack;
// A visible shape other than the console's own, as the run restored it.
constexpr CursorShape kShapeLeftByCaller{4, 7};

// What stands in the BBS directory under a program's name.
enum class Stub {
  kExitsZero,
  kExitsSeven,
  kMissing,
  kNotExecutable,
  kOnlyOnPath,  // an executable one in a directory of PATH, none here
};

struct Outcome {
  std::vector<WatchingPlatform::ProgramStart> starts;
  std::vector<std::unique_ptr<TextScreen>> before_clear;  // the steps' own clears
  std::unique_ptr<TextScreen> after_config;
  std::unique_ptr<TextScreen> after_utility;
  std::string directory;
  std::size_t keys_left = 0;  // of the Enter keys typed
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
  // enters: the Enter keys typed, one for each start error's wait.
  Outcome RunBoth(int enters = 0) {
    Environment environment({"PATH=" + path_dir_ + ":/usr/bin:/bin", "PROBOARD=" + bbs_});
    ScopedCurrentDirectory in_bbs(bbs_);
    ScreenConsole console;
    console.QueueInput(std::string(static_cast<std::size_t>(enters), '\r'));
    TestPlatform posix(console, environment.get());
    WatchingPlatform platform(posix, console);
    posix.SetCursorShape(kShapeLeftByCaller);
    posix.SetTextColor(kColors.text);
    posix.SetBackgroundColor(kColors.background);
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
    outcome.keys_left = console.pending_input();
    return outcome;
  }

  TempDir root_;
  const std::string bbs_ = root_ / "bbs";
  const std::string path_dir_ = root_ / "bin";
  const std::string log_dir_ = root_ / "logs";
};

// Screen and cursor while the child runs: rows 1 to 4 as announced, the
// cursor shown as the caller left it at column 1 of row 5, text colour 7.
void ExpectScreenDuringChild(const TextScreen& screen, std::string_view announcement) {
  EXPECT_TRUE(Shows(screen, AnnouncementPicture(announcement)));
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.cursor_shape(), kShapeLeftByCaller);
  EXPECT_EQ(screen.text_color(), kColors.text);
  EXPECT_EQ(screen.background(), kColors.background);
}

// Just before the step clears: the same, and the start-error line on row 6
// (its misspelling is the program's own) when the program did not start,
// which has stood until Enter ended the line below it.
void ExpectScreenBeforeClear(const TextScreen& screen, std::string_view announcement,
                             uint16_t start_error) {
  ScreenPicture expected = AnnouncementPicture(announcement);
  if (start_error != 0)
    expected.Text(1, 6, "  DOS FEHELR #" + std::to_string(start_error));
  EXPECT_TRUE(Shows(screen, expected));
  EXPECT_EQ(screen.cursor_row(), start_error != 0 ? 8 : 5);
}

struct FollowUpCase {
  const char* name;
  Stub config = Stub::kExitsZero;
  Stub utility = Stub::kExitsZero;
  uint16_t config_error = 0;   // RunProgram's answer for PROCFG.EXE
  uint16_t utility_error = 0;  // and for PBUTIL.EXE

  friend void PrintTo(const FollowUpCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class FollowUpCaseTest : public FollowUpTest, public ::testing::WithParamInterface<FollowUpCase> {};

TEST_P(FollowUpCaseTest, AnnouncesRunsReportsAndClears) {
  const FollowUpCase& c = GetParam();
  Place("PROCFG.EXE", c.config);
  Place("PBUTIL.EXE", c.utility);
  const int start_errors = (c.config_error != 0 ? 1 : 0) + (c.utility_error != 0 ? 1 : 0);
  const Outcome outcome = RunBoth(start_errors);
  // Each start error waited for its Enter, and only a start error waits.
  EXPECT_EQ(outcome.keys_left, 0u);

  // Both are tried whatever became of the first.
  ASSERT_EQ(outcome.starts.size(), 2u);
  EXPECT_EQ(outcome.starts[0].path, "PROCFG.EXE");
  EXPECT_EQ(outcome.starts[0].arguments, "");
  EXPECT_EQ(outcome.starts[0].code, DosError(c.config_error));
  EXPECT_EQ(outcome.starts[1].path, "PBUTIL.EXE");
  EXPECT_EQ(outcome.starts[1].arguments, "FI");
  EXPECT_EQ(outcome.starts[1].code, DosError(c.utility_error));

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

  // One clear in each step, after its program and, for a start error, the
  // Enter that ends its wait.
  ASSERT_EQ(outcome.before_clear.size(), 2u);
  ExpectScreenBeforeClear(*outcome.before_clear[0], kConfigAnnouncement, c.config_error);
  ExpectScreenBeforeClear(*outcome.before_clear[1], kUtilityAnnouncement, c.utility_error);

  // The success screen after PROCFG.EXE, started or not.
  EXPECT_TRUE(Shows(*outcome.after_config,
                    ScreenPicture(kColors).Text(1, 2, kBanner).Text(1, 4, kSuccessLine)));
  EXPECT_EQ(outcome.after_config->cursor_column(), 1);
  EXPECT_EQ(outcome.after_config->cursor_row(), 5);

  // The run ends on an empty screen in 7 on 0, cursor home, still in the BBS
  // directory.
  EXPECT_TRUE(Shows(*outcome.after_utility, ScreenPicture(kColors)));
  EXPECT_EQ(outcome.after_utility->cursor_column(), 1);
  EXPECT_EQ(outcome.after_utility->cursor_row(), 1);
  EXPECT_EQ(outcome.after_utility->text_color(), kColors.text);
  EXPECT_EQ(outcome.after_utility->background(), kColors.background);
  EXPECT_EQ(outcome.after_utility->cursor_shape(), kShapeLeftByCaller);
  EXPECT_EQ(outcome.directory, RealPath(bbs_));
}

// clang-format off
const FollowUpCase kFollowUpCases[] = {
    {.name = "BothRun"},
    // A child's own exit status is not a start error.
    {.name = "ConfigExitsSeven",     .config = Stub::kExitsSeven},
    {.name = "UtilityExitsSeven",    .utility = Stub::kExitsSeven},
    {.name = "ConfigMissing",        .config = Stub::kMissing,        .config_error = 2},
    {.name = "UtilityMissing",       .utility = Stub::kMissing,       .utility_error = 2},
    {.name = "BothMissing",          .config = Stub::kMissing,        .utility = Stub::kMissing,
                                     .config_error = 2,               .utility_error = 2},
    {.name = "ConfigNotExecutable",  .config = Stub::kNotExecutable,  .config_error = 5},
    {.name = "UtilityNotExecutable", .utility = Stub::kNotExecutable, .utility_error = 5},
    {.name = "ConfigOnlyOnPath",     .config = Stub::kOnlyOnPath,     .config_error = 2},
    {.name = "UtilityOnlyOnPath",    .utility = Stub::kOnlyOnPath,    .utility_error = 2},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Programs, FollowUpCaseTest, ::testing::ValuesIn(kFollowUpCases),
                         CaseName());

}  // namespace

namespace {

// A program that started and did not end by itself counts as one that did
// not start: a German line in the start-error line's place says how it
// ended, and stays until Enter (a wait for a line under it); no start-error
// line, and false. At the time limit: the program and the limit; by a
// signal nobody asked the run to pass on (a Ctrl-C of the terminal's): its
// number.
struct EndCase {
  const char* name;
  const char* script;
  uint32_t limit;
  const char* line;
  friend void PrintTo(const EndCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class FollowUpEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(FollowUpEndTest, IsSaidInTheStartErrorLinesPlaceUntilEnter) {
  const EndCase& c = GetParam();
  TempDir root;
  WriteFileBytes(root / "PROCFG.EXE", std::string("#!/bin/sh\n") + c.script);
  ASSERT_EQ(chmod((root / "PROCFG.EXE").c_str(), 0755), 0);
  Environment environment({"PATH=/usr/bin:/bin", "PROBOARD=" + root.path()});
  ScopedCurrentDirectory in_bbs(root.path());
  ScreenConsole console;
  console.QueueInput("\r");
  TestPlatform posix(console, environment.get());
  posix.SetProgramTimeLimit(c.limit);
  WatchingPlatform platform(posix, console);
  posix.SetTextColor(kColors.text);
  posix.SetBackgroundColor(kColors.background);
  posix.ClearScreen();

  EXPECT_FALSE(RunConfigProgram(platform));
  ASSERT_EQ(platform.starts.size(), 1u);
  EXPECT_EQ(platform.starts[0].code, kDosOk);
  ASSERT_FALSE(platform.before_clear.empty());
  const TextScreen& shown = *platform.before_clear[0];
  EXPECT_EQ(TrimmedRow(shown, 5), "");
  EXPECT_EQ(TrimmedRow(shown, 6), c.line);
  EXPECT_LE(std::string_view(c.line).size(), 80u);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(TrimmedRow(shown, row).find("FEHELR"), std::string::npos) << row;
  ASSERT_EQ(platform.waits.size(), 1u);
  EXPECT_TRUE(platform.waits[0].whole_line);
  EXPECT_EQ(platform.waits[0].row, 7);
  EXPECT_EQ(console.pending_input(), 0u) << "Enter was not waited for";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FollowUpEndTest,
    ::testing::Values(EndCase{"AtTheTimeLimit", "sleep 30\n", 1,
                              "  PROCFG.EXE wurde nach 1 Sekunde Laufzeit beendet (Zeitgrenze) !"},
                      EndCase{"ByCtrlC", "kill -INT $$\nsleep 1\n", 0,
                              "  PROCFG.EXE wurde abgebrochen (Signal 2) !"}),
    CaseName());

}  // namespace
