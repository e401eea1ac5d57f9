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

#include "base/cp437.h"
#include "base/run_state.h"
#include "bbs/bbs_test_support.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// Colours set before the step, standing for whatever is in force at start:
// the step sets none, so its screens must come out in these.
constexpr uint8_t kTextInForce = 3;
constexpr uint8_t kBackgroundInForce = 5;

// A message left in the state beforehand, which the step must not touch.
constexpr std::string_view kEarlierMessage = "vorher";

constexpr Cp437Text kCheckEntryLine{u8"  Bitte überprüfen Sie Ihren Eintrag in der AUTOEXEC.BAT"};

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
    platform.SetTextColor(kTextInForce);
    platform.SetBackgroundColor(kBackgroundInForce);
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
  std::function<std::vector<std::string>(const std::string& bbs)> entries;

  friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
};

class InstructionScreenTest : public LocateBbsDirectoryTest,
                              public ::testing::WithParamInterface<MissingCase> {};

TEST_P(InstructionScreenTest, ExplainsTheVariableAndWaitsForOneKey) {
  // A function key is one key press however many bytes it sends.
  const Outcome outcome = Locate(GetParam().entries(bbs_), "\x1bOPq");

  ExpectedScreen expected(kTextInForce, kBackgroundInForce);
  auto row = [&](int r, std::string_view text) {
    expected.Text(1, r, text, kTextInForce, kBackgroundInForce);
  };
  row(2, "  Tragen Sie in die AUTOEXEC.BAT das Environment :");
  row(4, "             SET PROBOARD=[PFAD]");
  row(6, "             Beispiel :");
  row(8, "             SET PROBOARD=C:\\PB");
  row(10, "  Weiter mir einer beliebigen Taste");
  EXPECT_TRUE(expected.Matches(*outcome.screen));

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

INSTANTIATE_TEST_SUITE_P(
    NoValue, InstructionScreenTest,
    ::testing::Values(
        MissingCase{"Missing", [](const std::string&) { return std::vector<std::string>{"A=1"}; }},
        MissingCase{"Empty",
                    [](const std::string&) { return std::vector<std::string>{"PROBOARD="}; }},
        // Names are compared byte for byte: these name a real directory but
        // are not the PROBOARD entry.
        MissingCase{
            "LowerCaseName",
            [](const std::string& bbs) { return std::vector<std::string>{"proboard=" + bbs}; }},
        MissingCase{
            "LongerName",
            [](const std::string& bbs) { return std::vector<std::string>{"PROBOARDX=" + bbs}; }},
        // The first entry counts, even when a later one would do.
        MissingCase{"FirstOfTwoEmpty",
                    [](const std::string& bbs) {
                      return std::vector<std::string>{"PROBOARD=", "PROBOARD=" + bbs};
                    }}),
    CaseName());

// ---- Wrong-path screen: a value that cannot be entered.

struct WrongPathCase {
  const char* name;
  std::string value;               // what follows "PROBOARD="
  std::string shown;               // between "[" and "]"
  std::vector<uint16_t> codes;     // ChangeDirectory's answers, one per call
  int wait_row;                    // where the typed answer is echoed
  std::vector<std::string> extra;  // entries after the PROBOARD one

  friend void PrintTo(const WrongPathCase& c, std::ostream* os) { *os << c.name; }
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
  ExpectedScreen expected(kTextInForce, kBackgroundInForce);
  expected.Text(1, 2, "  Pfadangabe ist fehlerhaft !", kTextInForce, kBackgroundInForce)
      .Text(1, 3, kCheckEntryLine, kTextInForce, kBackgroundInForce)
      .Text(1, 5, "  Pfad [" + c.shown + "] wurde als Eintrag gefunden.", kTextInForce,
            kBackgroundInForce)
      .Text(1, c.wait_row, "abc", kTextInForce, kBackgroundInForce);
  EXPECT_TRUE(expected.Matches(*outcome.screen));

  ASSERT_EQ(outcome.waits.size(), 1u);
  EXPECT_TRUE(outcome.waits[0].whole_line);
  EXPECT_EQ(outcome.waits[0].column, 1);
  EXPECT_EQ(outcome.waits[0].row, c.wait_row);
  EXPECT_EQ(outcome.keys_left, 1u) << "the wait takes the line up to Enter";

  std::vector<uint16_t> codes;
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
  return {
      {"MissingDirectory", "missing", "missing", {3}, 6, {}},
      {"RegularFile", "AFILE", "AFILE", {3}, 6, {}},
      // There are no drives here; the current directory stays.
      {"DriveLetter", "C:\\PB", "C:\\PB", {15}, 6, {}},
      // The found line is 37 characters and the value: 79 fit in row 5,
      // 80 fill it and push the cursor on to row 6, which the line end
      // leaves empty; longer ones continue on row 6.
      {"FortyTwoCharacters", missing(42), missing(42), {3}, 6, {}},
      {"FortyThreeCharacters", missing(43), missing(43), {3}, 7, {}},
      {"SeventyNineCharacters", missing(79), missing(79), {3}, 7, {}},
      // Not even tried: its first 79 characters would enter d79.
      {"LongerThanSeventyNine", d79 + "/sub", d79, {}, 7, {}},
      // Blanks and backslashes are the operator's and are shown as they are.
      {"TrailingBlanks", "BBS  ", "BBS  ", {3}, 6, {}},
      {"TrailingBackslash", "missing\\", "missing\\", {3}, 6, {}},
      // Bytes reach the cells as they are: no control sequence is acted on.
      {"EscapeSequence", "\x1b[2J\x1b[H", "\x1b[2J\x1b[H", {3}, 6, {}},
      // The first entry counts, even when a later one would do.
      {"FirstOfTwoMissing", "missing", "missing", {3}, 6, {"PROBOARD=BBS"}},
  };
}

INSTANTIATE_TEST_SUITE_P(CannotEnter, WrongPathScreenTest, ::testing::ValuesIn(WrongPathCases()),
                         CaseName());

// ---- Success: the directory is entered, nothing else happens.

struct EnterCase {
  const char* name;
  std::string value;      // what follows "PROBOARD=", below the start directory
  std::string directory;  // what becomes current, below the start directory
  std::vector<std::string> extra;

  friend void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }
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
  EXPECT_EQ(outcome.changes[0].code, 0);

  // The picture on a screen never cleared: the rest is in the terminal's
  // own colours.
  ExpectedScreen unchanged(kDefaultColor, kDefaultColor);
  unchanged.Text(20, 12, "Bild vom Start", kTextInForce, kBackgroundInForce);
  EXPECT_TRUE(unchanged.Matches(*outcome.screen));
  EXPECT_EQ(outcome.screen->cursor_column(), outcome.before->cursor_column());
  EXPECT_EQ(outcome.screen->cursor_row(), outcome.before->cursor_row());
  EXPECT_TRUE(outcome.waits.empty());
  EXPECT_EQ(outcome.keys_left, 1u);

  EXPECT_FALSE(outcome.state.failed);
  EXPECT_EQ(outcome.state.status_message(), kEarlierMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Enter, EnterDirectoryTest,
    ::testing::Values(EnterCase{"Relative", "BBS", "BBS", {}},
                      EnterCase{"ParentAndBack", "../start/BBS", "BBS", {}},
                      // A directory whose name really ends in blanks.
                      EnterCase{"TrailingBlanksKept", "BBS  ", "BBS  ", {}},
                      // A backslash is a separator, so a trailing one ends the path.
                      EnterCase{"TrailingBackslash", "BBS\\", "BBS", {}},
                      // The longest value that is used at all.
                      EnterCase{
                          "SeventyNineCharacters", std::string(79, 'd'), std::string(79, 'd'), {}},
                      EnterCase{"FirstOfTwo", "BBS", "BBS", {"PROBOARD=nothere"}}),
    CaseName());

TEST_F(LocateBbsDirectoryTest, EntersAnAbsolutePath) {
  const Outcome outcome = Locate({"PATH=/usr/bin:/bin", "PROBOARD=" + bbs_}, "");
  EXPECT_EQ(outcome.directory, RealPath(bbs_));
  EXPECT_FALSE(outcome.state.failed);
}

}  // namespace
