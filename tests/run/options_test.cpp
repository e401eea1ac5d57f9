// SPDX-License-Identifier: MIT
// The command line as the program reads it, the texts of --help, --version
// and a usage error, and the exit status of each end of a run in each mode.
#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/exit_status.h"
#include "screens/main_screen.h"
#include "support/case_table.h"
#include "support/screen_console.h"
#include "support/test_platform.h"

namespace {

using Action = CommandLine::Action;

// One row of the table: what is typed, and what the parser must make of it. The two flags stand
// last with defaults, so a row that sets neither leaves them out, while a row that sets only quiet
// must still write the false for dry_run before it, as in `"", false, true`.
struct ParseCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  Action action;
  RunMode mode;
  // It is "" for a row without a usage error, but also for the row whose refused argument is
  // itself empty, so only action tells these two apart. For a refused -q it is the long name
  // --quiet, not the spelling that was typed.
  const char* named;     // the argument a usage error names
  bool dry_run = false;  // --dry-run or -n was given
  bool quiet = false;    // --quiet or -q was given
  // GoogleTest finds this friend by the argument's type and prints a failing row through it,
  // instead of dumping the bytes of the struct.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ReadsTheArgumentsInOrder) {
  const ParseCase& c = GetParam();
  std::vector<const char*> argv = {"veltrask"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  // argv ends with a null pointer, as main receives it, and the count passed below leaves it out:
  // for {"-n", "--batch"} the vector holds four pointers and the count is 3.
  argv.push_back(nullptr);
  const CommandLine command = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(command.action, c.action);
  // The mode and both flags are compared for every action, not just for a run, so a row also pins
  // down what was read before the reading stopped: {"--batch", "-x", "-y"} is a usage error that
  // names -x and still has the batch mode.
  EXPECT_EQ(command.mode, c.mode);
  EXPECT_EQ(command.argument, c.named);
  EXPECT_EQ(command.dry_run, c.dry_run);
  EXPECT_EQ(command.quiet, c.quiet);
}

// The rows for --quiet fix when it may be judged: {"-q"} alone is refused but {"-q", "--batch"} is
// accepted, so the parser cannot refuse -q on meeting it and has to know the arguments that
// follow.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLineTest,
    ::testing::Values(
        ParseCase{"NoArgument", {}, Action::kRun, RunMode::kInteractive, ""},
        ParseCase{"Batch", {"--batch"}, Action::kRun, RunMode::kBatch, ""},
        ParseCase{"BatchTwice", {"--batch", "--batch"}, Action::kRun, RunMode::kBatch, ""},
        ParseCase{"DryRun", {"--dry-run"}, Action::kRun, RunMode::kInteractive, "", true},
        ParseCase{"ShortDryRun", {"-n"}, Action::kRun, RunMode::kInteractive, "", true},
        ParseCase{"DryRunOfABatchRun", {"-n", "--batch"}, Action::kRun, RunMode::kBatch, "", true},
        ParseCase{"BatchDryRun", {"--batch", "--dry-run"}, Action::kRun, RunMode::kBatch, "", true},
        ParseCase{
            "HelpAfterDryRun", {"-n", "--help"}, Action::kHelp, RunMode::kInteractive, "", true},
        ParseCase{"Quiet", {"--batch", "--quiet"}, Action::kRun, RunMode::kBatch, "", false, true},
        ParseCase{
            "ShortQuietFirst", {"-q", "--batch"}, Action::kRun, RunMode::kBatch, "", false, true},
        // On the terminal the screen is the account, and a dry run is its
        // lines: neither has anything to leave out.
        ParseCase{"QuietWithoutBatch",
                  {"-q"},
                  Action::kUsageError,
                  RunMode::kInteractive,
                  "--quiet",
                  false,
                  true},
        ParseCase{"QuietDryRun",
                  {"--batch", "-n", "--quiet"},
                  Action::kUsageError,
                  RunMode::kBatch,
                  "--quiet",
                  true,
                  true},
        ParseCase{"DryRunWithValue",
                  {"--dry-run=yes"},
                  Action::kUsageError,
                  RunMode::kInteractive,
                  "--dry-run=yes"},
        ParseCase{"Help", {"--help"}, Action::kHelp, RunMode::kInteractive, ""},
        ParseCase{"ShortHelp", {"-h"}, Action::kHelp, RunMode::kInteractive, ""},
        ParseCase{"Version", {"--version"}, Action::kVersion, RunMode::kInteractive, ""},
        ParseCase{"ShortVersion", {"-V"}, Action::kVersion, RunMode::kInteractive, ""},
        // --help and --version end the reading: what follows is not looked at.
        ParseCase{"HelpEndsTheReading",
                  {"--batch", "--help", "--bogus"},
                  Action::kHelp,
                  RunMode::kBatch,
                  ""},
        ParseCase{
            "VersionEndsTheReading", {"-V", "-h"}, Action::kVersion, RunMode::kInteractive, ""},
        // Anything else is the usage error, the first one named.
        ParseCase{"UnknownBeforeHelp",
                  {"--bogus", "--help"},
                  Action::kUsageError,
                  RunMode::kInteractive,
                  "--bogus"},
        ParseCase{"FirstUnknownAfterBatch",
                  {"--batch", "-x", "-y"},
                  Action::kUsageError,
                  RunMode::kBatch,
                  "-x"},
        ParseCase{"APath", {"C:\\PB"}, Action::kUsageError, RunMode::kInteractive, "C:\\PB"},
        ParseCase{"EmptyArgument", {""}, Action::kUsageError, RunMode::kInteractive, ""},
        // Whole names only: no abbreviation, no value, no bundling, no case.
        ParseCase{"Abbreviation", {"--bat"}, Action::kUsageError, RunMode::kInteractive, "--bat"},
        ParseCase{"OptionWithValue",
                  {"--batch=yes"},
                  Action::kUsageError,
                  RunMode::kInteractive,
                  "--batch=yes"},
        ParseCase{"Bundled", {"-hV"}, Action::kUsageError, RunMode::kInteractive, "-hV"},
        ParseCase{"SmallV", {"-v"}, Action::kUsageError, RunMode::kInteractive, "-v"},
        ParseCase{
            "CapitalLetters", {"--HELP"}, Action::kUsageError, RunMode::kInteractive, "--HELP"},
        ParseCase{"DoubleDash", {"--"}, Action::kUsageError, RunMode::kInteractive, "--"},
        ParseCase{"SingleDash", {"-"}, Action::kUsageError, RunMode::kInteractive, "-"}),
    CaseName());

// Builds the string from the returned count and not from the terminator, so a wrong count shows as
// missing or extra characters in the comparison. The buffer must stay larger than the longest line
// expected through this helper, or the text would be cut; the line about --quiet is the longest,
// with 82 characters.
std::string UsageError(std::string_view argument) {
  char line[128];
  const std::size_t n = FormatUsageError(argument, line, sizeof line);
  return std::string(line, n);
}

// The wording depends on the argument: a leading -- gives an unknown option, while a path or an
// empty text gives an unexpected argument. --quiet is a known option, so its usage error explains
// the combination that was refused.
TEST(UsageErrorTest, NamesTheArgumentAndPointsToTheHelp) {
  EXPECT_EQ(UsageError("--bogus"), "veltrask: unknown option '--bogus'; try 'veltrask --help'");
  EXPECT_EQ(UsageError("C:\\PB"), "veltrask: unexpected argument 'C:\\PB'; try 'veltrask --help'");
  EXPECT_EQ(UsageError(""), "veltrask: unexpected argument ''; try 'veltrask --help'");
  EXPECT_EQ(UsageError("--quiet"),
            "veltrask: --quiet goes with --batch, and not with --dry-run; try 'veltrask --help'");
}

TEST(UsageErrorTest, SendsTheTerminalNoCommand) {
  // Escape, bell and delete each become one question mark, while the printable [2J between them
  // stays. The expected text is split between its last two question marks because two of them
  // followed by an apostrophe form a trigraph, which a compiler that honours trigraphs would turn
  // into a caret.
  EXPECT_EQ(UsageError("--\x1b[2J\x07\x7f"),
            "veltrask: unknown option '--?[2J?"
            "?'; try 'veltrask --help'");
}

TEST(UsageErrorTest, CutsToTheBuffer) {
  char line[16];
  const std::size_t n = FormatUsageError("--bogus", line, sizeof line);
  // Sixteen bytes hold 15 characters and the terminator. The count is what was written, not the
  // length the whole line would have had, which is what snprintf would return.
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(std::string(line), "veltrask: unkno");
  // With a size of 0 there is no room even for the terminator, and the count must be 0 rather than
  // a size less one, which would wrap round to a huge number.
  EXPECT_EQ(FormatUsageError("--bogus", line, 0), 0u);
}

// What --version says first is what the banner on every screen says; the
// copyright and the licence follow.
TEST(VersionTest, IsTheProgramAndTheBannersVersion) {
  ScreenConsole console;
  TestPlatform platform(console);
  WriteBanner(platform);
  std::string banner = console.screen().RowText(1);
  // Drops the blanks that fill the row to its width. On a row of blanks alone the search gives
  // npos, and npos + 1 is 0, so the whole row is erased and the comparison below fails without an
  // exception.
  banner.erase(banner.find_last_not_of(' ') + 1);
  const std::string_view text = VersionText();
  const std::string_view version = text.substr(0, text.find('\n'));
  // This has to be an assertion that ends the test: substr(9) below throws when the first line is
  // shorter than nine characters. From "veltrask 2.1" it takes "2.1", which makes the banner "
  // VELTRASK V2.1".
  ASSERT_EQ(version.substr(0, 9), "veltrask ");
  EXPECT_EQ(banner, " VELTRASK V" + std::string(version.substr(9)));
  EXPECT_EQ(text,
            "veltrask 2.1\n"
            "Copyright (c) 2026 The VELTRASK developers\n"
            "License MIT: <https://spdx.org/licenses/MIT.html>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

TEST(HelpTest, NamesEveryOptionAndEveryStatusOfABatchRun) {
  const std::string help(UsageText());
  // The width loop at the end measures a line only when it finds its newline, so a last line
  // without one would go unmeasured.
  ASSERT_EQ(help.back(), '\n');
  for (const char* option :
       {"--batch", "-q, --quiet", "-n, --dry-run", "-h, --help", "-V, --version", "PROBOARD"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  for (const int status : std::initializer_list<int>{
           kExitComplete, kExitUsage, kExitBbsDirectoryNotEntered, kExitFollowUpNotStarted,
           kExitAreaStepFailed, kExitBbsHeldByAnother, kExitBbsDirectoryNotLocked,
           kExitBbsDirectoryMissing, 255}) {
    // The newline and the two blanks tie the number to the start of a table row, and the blank
    // after it keeps 2 from being found in the row of 255.
    const std::string row = "\n  " + std::to_string(status) + " ";
    EXPECT_NE(help.find(row), std::string::npos) << status;
  }
  // No line is wider than a terminal.
  std::size_t start = 0;
  // end is the place of the newline, so end - start is the line's length without it. The limit of
  // 79 leaves the last column of an 80-column terminal free.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
}

// The status table as README and the manual give it.
TEST(ExitStatusTest, ABatchRunTellsItsEndTheInteractiveRunNever) {
  // The batch statuses differ from one another, so a calling script can tell the ends apart; the
  // interactive run gives 0 for each of the same ends.
  const struct {
    RunEnd end;
    int batch;
  } table[] = {
      {RunEnd::kComplete, 0},
      {RunEnd::kBbsDirectoryNotEntered, 66},
      {RunEnd::kFollowUpNotStarted, 69},
      {RunEnd::kAreaStepFailed, 74},
      {RunEnd::kBbsDirectoryMissing, 78},
      {RunEnd::kBbsHeldByAnother, 75},
      {RunEnd::kBbsDirectoryNotLocked, 77},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ExitStatus(RunMode::kBatch, row.end), row.batch);
    EXPECT_EQ(ExitStatus(RunMode::kInteractive, row.end), 0);
  }
  // A usage error is no row of the table, and no end listed there has the status 2, so a mistyped
  // command line cannot be taken for a run that failed.
  EXPECT_EQ(kExitUsage, 2);
}

}  // namespace

// VELTRASK_TIME_LIMIT: seconds, or a number with its unit; nothing else.
TEST(TimeLimitTest, TakesSecondsOrAUnitAndNothingElse) {
  // The limit of a day is inclusive and applies after the unit is worked out: 24h is 24 * 3600 =
  // 86400 and is accepted, 25h is 90000 and is refused. The last row does not fit in 32 bits and
  // must be refused as well.
  const struct {
    const char* text;
    bool valid;
    uint32_t seconds;
  } cases[] = {
      {"600", true, 600},
      {"90s", true, 90},
      {"30m", true, 1800},
      {"2h", true, 7200},
      {"0", true, 0},
      {"24h", true, 86400},
      {"86400", true, 86400},
      {"25h", false, 0},
      {"86401", false, 0},
      {"", false, 0},
      {"m", false, 0},
      {"-5", false, 0},
      {"1.5h", false, 0},
      {"30 m", false, 0},
      {"30M", false, 0},
      {"10d", false, 0},
      {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    // No row yields 12345, so finding it afterwards proves that a refused text leaves the caller's
    // value alone. The result alone tells a refusal from a valid "0".
    uint32_t seconds = 12345;
    EXPECT_EQ(ParseTimeLimit(c.text, seconds), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(seconds, c.valid ? c.seconds : 12345u) << '"' << c.text << '"';
  }
}

TEST(TimeLimitTest, ALimitThatIsNoneIsNamedInOneLine) {
  char line[256];
  // The escape character in the value is shown as a question mark here too, so a value from the
  // environment cannot send the terminal a command.
  const std::size_t n = FormatTimeLimitError("soon\x1b", line, sizeof line);
  EXPECT_EQ(std::string(line, n),
            "veltrask: VELTRASK_TIME_LIMIT: 'soon?' is no time limit (seconds, or with s, m or h, "
            "such as 600, 30m or 2h, at most 24h; 0 for none)");
}
