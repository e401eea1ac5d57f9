// SPDX-License-Identifier: MIT
// LocateBbsDirectory over real directories: which PROBOARD entry counts, what
// is handed to ChangeDirectory, the instruction and wrong-path screens cell by
// cell in the colours in force, where the cursor waits and how much input
// each wait takes, and that a success writes nothing and leaves the state
// alone. A value longer than 79 characters is never entered, even when its
// first 79 characters name a directory that exists.
#include "bbs/bbs_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/run_state.h"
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

using Entries = std::vector<std::string>;

// Colours set before the step, standing for whatever is in force at start:
// the step sets none, so its screens must come out in these.
constexpr CellColors kColorsInForce{.text = 3, .background = 5};

// A message left in the state beforehand, which the step must not touch.
constexpr std::string_view kEarlierMessage = "vorher";

struct Outcome {
  std::unique_ptr<TextScreen> before;  // the screen as the step found it
  std::unique_ptr<TextScreen> screen;  // as it left it
  std::string directory;               // current directory afterwards
  RunState state;
  std::size_t keys_left = 0;
  std::vector<WatchingPlatform::DirectoryChange> changes;
  std::vector<WatchingPlatform::Wait> waits;
};

class LocateBbsDirectoryTest : public ::testing::Test {
 protected:
  LocateBbsDirectoryTest() {
    MakeDirectory(start_);
    MakeDirectory(bbs_);
  }

  static void MakeDirectory(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  }

  // Runs the step from the start directory with these environment entries
  // and keys queued; a picture is left on the screen first, so that a step
  // that writes nothing can be told from one that clears.
  Outcome Locate(std::vector<std::string> entries, const std::string& keys) {
    Environment environment(std::move(entries));
    ScopedCurrentDirectory in_start(start_);
    ScreenConsole console;
    console.QueueInput(keys);
    TestPlatform posix(console, environment.get());
    WatchingPlatform platform(posix, console);
    platform.SetTextColor(kColorsInForce.text);
    platform.SetBackgroundColor(kColorsInForce.background);
    platform.MoveCursor(20, 12);
    platform.WriteText("Bild vom Start");

    Outcome outcome;
    std::memcpy(outcome.state.message, kEarlierMessage.data(), kEarlierMessage.size());
    outcome.state.message_length = kEarlierMessage.size();
    outcome.before = std::make_unique<TextScreen>(console.screen());
    LocateBbsDirectory(platform, outcome.state);
    outcome.screen = std::make_unique<TextScreen>(console.screen());
    outcome.directory = CurrentDirectory();
    outcome.keys_left = console.pending_input();
    outcome.changes = platform.changes;
    outcome.waits = platform.waits;
    return outcome;
  }

  TempDir root_;
  const std::string start_ = root_ / "start";
  const std::string bbs_ = root_ / "bbs";
};

// ---- Instruction screen: no usable PROBOARD entry.

struct MissingCase {
  const char* name;
  // The environment, given the path of a BBS directory that exists.
  std::function<std::vector<std::string>(const std::string& bbs)> entries;

  friend void PrintTo(const MissingCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class InstructionScreenTest : public LocateBbsDirectoryTest,
                              public ::testing::WithParamInterface<MissingCase> {};

TEST_P(InstructionScreenTest, ExplainsTheVariableAndWaitsForOneKey) {
  // A function key is one key press however many bytes it sends.
  const Outcome outcome = Locate(GetParam().entries(bbs_), "\x1bOPq");

  EXPECT_TRUE(Shows(*outcome.screen, InstructionScreenPicture(kColorsInForce)));

  ASSERT_EQ(outcome.waits.size(), 1u);
  EXPECT_FALSE(outcome.waits[0].whole_line);
  EXPECT_EQ(outcome.waits[0].column, 36);
  EXPECT_EQ(outcome.waits[0].row, 10);
  EXPECT_EQ(outcome.screen->cursor_column(), 36);
  EXPECT_EQ(outcome.screen->cursor_row(), 10);
  EXPECT_EQ(outcome.keys_left, 1u) << "the wait takes the function key and nothing after it";

  EXPECT_TRUE(outcome.changes.empty());
  EXPECT_EQ(outcome.directory, RealPath(start_));
  EXPECT_TRUE(outcome.state.failed);
  EXPECT_EQ(outcome.state.status_message(), kEarlierMessage);
}

const MissingCase kMissingCases[] = {
    {.name = "Missing", .entries = [](const std::string&) { return Entries({"A=1"}); }},
    {.name = "Empty", .entries = [](const std::string&) { return Entries({"PROBOARD="}); }},
    // Names are compared byte for byte: these name a real directory but are
    // not the PROBOARD entry.
    {.name = "LowerCaseName",
     .entries = [](const std::string& bbs) { return Entries({"proboard=" + bbs}); }},
    {.name = "LongerName",
     .entries = [](const std::string& bbs) { return Entries({"PROBOARDX=" + bbs}); }},
    // The first entry counts, even when a later one would do.
    {.name = "FirstOfTwoEmpty",
     .entries =
         [](const std::string& bbs) {
           return Entries({"PROBOARD=", "PROBOARD=" + bbs});
         }},
};

INSTANTIATE_TEST_SUITE_P(NoValue, InstructionScreenTest, ::testing::ValuesIn(kMissingCases),
                         CaseName());

// ---- Wrong-path screen: a value that cannot be entered.

struct WrongPathCase {
  const char* name;
  std::string value;                 // what follows "PROBOARD="
  std::string shown;                 // between "[" and "]", as glyphs
  std::vector<DosError> codes;       // ChangeDirectory's answers, one per call
  int wait_row = 6;                  // where the typed answer is echoed
  std::vector<std::string> extra{};  // entries after the PROBOARD one

  friend void PrintTo(const WrongPathCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class WrongPathScreenTest : public LocateBbsDirectoryTest,
                            public ::testing::WithParamInterface<WrongPathCase> {
 protected:
  void SetUp() override {
    // A directory whose name is 79 characters, holding another, so that the
    // over-long value below names an existing directory in full and in its
    // first 79 characters.
    MakeDirectory(start_ + "/" + std::string(79, 'd'));
    MakeDirectory(start_ + "/" + std::string(79, 'd') + "/sub");
    // What the value with its blanks trimmed would enter.
    MakeDirectory(start_ + "/BBS");
    WriteFileBytes(start_ + "/AFILE", "not a directory");
  }
};

TEST_P(WrongPathScreenTest, ShowsTheValueAndWaitsForALine) {
  const WrongPathCase& c = GetParam();
  std::vector<std::string> entries{"PROBOARD=" + c.value};
  entries.insert(entries.end(), c.extra.begin(), c.extra.end());
  const Outcome outcome = Locate(entries, "abc\rz");

  // The operator's answer is echoed where the cursor waited, then the line
  // ends.
  EXPECT_TRUE(Shows(*outcome.screen,
                    WrongPathScreenPicture(c.shown, kColorsInForce).Text(1, c.wait_row, "abc")));

  ASSERT_EQ(outcome.waits.size(), 1u);
  EXPECT_TRUE(outcome.waits[0].whole_line);
  EXPECT_EQ(outcome.waits[0].column, 1);
  EXPECT_EQ(outcome.waits[0].row, c.wait_row);
  EXPECT_EQ(outcome.keys_left, 1u) << "the wait takes the line up to Enter";

  std::vector<DosError> codes;
  for (const auto& change : outcome.changes) {
    EXPECT_EQ(change.path, c.value) << "the value goes to ChangeDirectory unchanged";
    codes.push_back(change.code);
  }
  EXPECT_EQ(codes, c.codes);
  EXPECT_EQ(outcome.directory, RealPath(start_));
  EXPECT_TRUE(outcome.state.failed);
  EXPECT_EQ(outcome.state.status_message(), kEarlierMessage);
}

std::vector<WrongPathCase> WrongPathCases() {
  const std::string d79 = std::string(79, 'd');
  // "missing/" and padding: a missing directory of exactly n characters.
  auto missing = [](std::size_t n) { return "missing/" + std::string(n - 8, 'm'); };
  const std::vector<DosError> kNotFound = {kDosPathNotFound};
  return {
      {.name = "MissingDirectory", .value = "missing", .shown = "missing", .codes = kNotFound},
      {.name = "RegularFile", .value = "AFILE", .shown = "AFILE", .codes = kNotFound},
      // There are no drives here; the current directory stays.
      {.name = "DriveLetter", .value = "C:\\PB", .shown = "C:\\PB", .codes = {kDosInvalidDrive}},
      // The found line is 37 characters and the value: 79 fit in row 5,
      // 80 fill it and push the cursor on to row 6, which the line end
      // leaves empty; longer ones continue on row 6.
      {.name = "FortyTwoCharacters",
       .value = missing(42),
       .shown = missing(42),
       .codes = kNotFound},
      {.name = "FortyThreeCharacters",
       .value = missing(43),
       .shown = missing(43),
       .codes = kNotFound,
       .wait_row = 7},
      {.name = "SeventyNineCharacters",
       .value = missing(79),
       .shown = missing(79),
       .codes = kNotFound,
       .wait_row = 7},
      // Not even tried: its first 79 characters would enter d79.
      {.name = "LongerThanSeventyNine",
       .value = d79 + "/sub",
       .shown = d79,
       .codes = {},
       .wait_row = 7},
      // Blanks and backslashes are the operator's and are shown as they are.
      {.name = "TrailingBlanks", .value = "BBS  ", .shown = "BBS  ", .codes = kNotFound},
      {.name = "TrailingBackslash", .value = "missing\\", .shown = "missing\\", .codes = kNotFound},
      // Bytes reach the cells as they are: no control sequence is acted on,
      // the escape byte shows as its glyph.
      {.name = "EscapeSequence", .value = "\x1b[2J\x1b[H", .shown = "←[2J←[H", .codes = kNotFound},
      // The first entry counts, even when a later one would do.
      {.name = "FirstOfTwoMissing",
       .value = "missing",
       .shown = "missing",
       .codes = kNotFound,
       .extra = {"PROBOARD=BBS"}},
  };
}

INSTANTIATE_TEST_SUITE_P(CannotEnter, WrongPathScreenTest, ::testing::ValuesIn(WrongPathCases()),
                         CaseName());

// ---- Success: the directory is entered, nothing else happens.

struct EnterCase {
  const char* name;
  std::string value;      // what follows "PROBOARD=", below the start directory
  std::string directory;  // what becomes current, below the start directory
  std::vector<std::string> extra{};

  friend void PrintTo(const EnterCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class EnterDirectoryTest : public LocateBbsDirectoryTest,
                           public ::testing::WithParamInterface<EnterCase> {
 protected:
  void SetUp() override {
    MakeDirectory(start_ + "/BBS");
    MakeDirectory(start_ + "/BBS  ");
    MakeDirectory(start_ + "/" + std::string(79, 'd'));
  }
};

TEST_P(EnterDirectoryTest, EntersItAndWritesNothing) {
  const EnterCase& c = GetParam();
  std::vector<std::string> entries{"PROBOARD=" + c.value};
  entries.insert(entries.end(), c.extra.begin(), c.extra.end());
  const Outcome outcome = Locate(entries, "x");

  EXPECT_EQ(outcome.directory, RealPath(start_ + "/" + c.directory));
  ASSERT_EQ(outcome.changes.size(), 1u);
  EXPECT_EQ(outcome.changes[0].path, c.value);
  EXPECT_EQ(outcome.changes[0].code, kDosOk);

  // The picture on a screen never cleared: the rest is in the terminal's
  // own colours.
  EXPECT_TRUE(Shows(*outcome.screen,
                    ScreenPicture(kTerminalColors).Text(20, 12, "Bild vom Start", kColorsInForce)));
  EXPECT_EQ(outcome.screen->cursor_column(), outcome.before->cursor_column());
  EXPECT_EQ(outcome.screen->cursor_row(), outcome.before->cursor_row());
  EXPECT_TRUE(outcome.waits.empty());
  EXPECT_EQ(outcome.keys_left, 1u);

  EXPECT_FALSE(outcome.state.failed);
  EXPECT_EQ(outcome.state.status_message(), kEarlierMessage);
}

const EnterCase kEnterCases[] = {
    {.name = "Relative", .value = "BBS", .directory = "BBS"},
    {.name = "ParentAndBack", .value = "../start/BBS", .directory = "BBS"},
    // A directory whose name really ends in blanks.
    {.name = "TrailingBlanksKept", .value = "BBS  ", .directory = "BBS  "},
    // A backslash is a separator, so a trailing one ends the path.
    {.name = "TrailingBackslash", .value = "BBS\\", .directory = "BBS"},
    // The longest value that is used at all.
    {.name = "SeventyNineCharacters",
     .value = std::string(79, 'd'),
     .directory = std::string(79, 'd')},
    {.name = "FirstOfTwo", .value = "BBS", .directory = "BBS", .extra = {"PROBOARD=nothere"}},
};

INSTANTIATE_TEST_SUITE_P(Enter, EnterDirectoryTest, ::testing::ValuesIn(kEnterCases), CaseName());

TEST_F(LocateBbsDirectoryTest, EntersAnAbsolutePath) {
  const Outcome outcome = Locate({"PATH=/usr/bin:/bin", "PROBOARD=" + bbs_}, "");
  EXPECT_EQ(outcome.directory, RealPath(bbs_));
  EXPECT_FALSE(outcome.state.failed);
}

}  // namespace
