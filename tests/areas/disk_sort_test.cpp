// SPDX-License-Identifier: MIT
// SortAreaList on real files: the list comes out in name order, stable,
// message areas numbered 1..n, file areas byte for byte as they went in.
//
// What these tests prove, for both kinds where the kind matters:
// - the order: every list of up to 5 records over three names, every list of
//   6 and 7 over two, and every ordering of 5 distinct names match a stable
//   reference sort, bytes and numbers included; so do 300 random names with
//   duplicates, both cases, zero bytes and bytes above 7Fh, and a list of more
//   than 65535 areas;
// - the passes: count 0 touches nothing and shows nothing; a list in order,
//   its message areas numbered by place as the compaction leaves them, is
//   only read: nothing is created or replaced, and the display shows 100 %
//   at once; one whose numbers are not its places gets the one pass that
//   numbers it; a list of r runs (records in name order, a run ending where
//   a name sorts before the one before it) takes ceil(log2 r) passes, the
//   display rising over them to 100 % and a full bar; sorted lists with
//   areas appended, reversed and random lists and lists of many equal names
//   all give the reference's bytes;
// - the failures: failing each operation of the count and of a pass, at the
//   first and at a later pass, gives its message, leaves the files as they
//   are at that point (the list whole under its name, as the last complete
//   pass left it: a pass replaces it in one step; the work file on disk, as
//   the sort returns, with what the pass wrote), runs no further pass, and a
//   clean sort afterwards loses no area. Every call of every operation, once
//   and from then on, is in disk_sort_fault_test.cpp.
#include "areas/disk_sort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/area_fixtures.h"
#include "support/area_pass.h"
#include "support/fault_platform.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

const AreaKind* const kKinds[] = {&kMessageAreas, &kFileAreas};

constexpr uint8_t kBarByte = 0xB1;

// Where each kind's percentage and bar stand on the screen.
int PercentRow(const AreaKind& kind) {
  return kind.HasAreaNumbers ? 14 : 18;
}
int BarRow(const AreaKind& kind) {
  return kind.HasAreaNumbers ? 16 : 20;
}

// A FaultPlatform that also keeps every percentage the display writes: one
// per ShowPassProgress, in order.
class SortPlatform : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;

  void WriteText(int32_t number) override {
    percentages.push_back(number);
    FaultPlatform::WriteText(number);
  }
  using FaultPlatform::WriteText;

  std::vector<int32_t> percentages;
};

// What one sort left behind.
struct SortOutcome : AreaPassEnd {
  std::vector<int32_t> percentages;
  int replacements = 0;  // of the list by the work file
  int creates = 0;       // of the work file
  int renames = 0;
  int deletions = 0;
  long file_calls = 0;
  std::string percent_text;  // the four cells from the percentage's column
  int bar_cells = 0;         // bar characters in the box's middle row
};

// Sorts the list in dir once, on a fresh platform, with faults set by arm,
// its first pass forming runs of run_length where it forms them (0: as
// long as its buffer holds; 1: never, so every pass merges).
SortOutcome Sort(const std::string& dir, const AreaKind& kind, uint32_t count,
                 const std::function<void(FaultPlatform&)>& arm = {}, uint32_t run_length = 0) {
  SortOutcome outcome;
  ScopedCurrentDirectory in_dir(dir);
  static_cast<AreaPassEnd&>(outcome) = RunAreaPass<SortPlatform>(
      &kind,
      [&](SortPlatform& platform, RunState& state) {
        SortAreaList(platform, state, kind, count, run_length);
      },
      arm,
      [&](SortPlatform& platform, const ScreenConsole& console) {
        outcome.percentages = platform.percentages;
        outcome.replacements = platform.calls(PlatformOp::kReplaceFile);
        outcome.creates = platform.calls(PlatformOp::kCreateRecordFile);
        outcome.renames = platform.calls(PlatformOp::kRenameFile);
        outcome.deletions = platform.calls(PlatformOp::kDeleteFile);
        outcome.file_calls = platform.file_calls();
        const TextScreen& screen = console.screen();
        for (int column = 56; column < 60; ++column)
          outcome.percent_text +=
              static_cast<char>(screen.cell(column, PercentRow(kind)).character);
        for (int column = 1; column <= 80; ++column) {
          if (screen.cell(column, BarRow(kind)).character == kBarByte)
            ++outcome.bar_cells;
        }
      });
  return outcome;
}

// Records named by names, each with its own seed (its position), so that
// records of equal names still differ in every other byte.
std::vector<AreaRecord> Records(const AreaKind& kind, const std::vector<std::string>& names) {
  std::vector<AreaRecord> records;
  for (std::size_t i = 0; i < names.size(); ++i)
    records.push_back(MakeAreaRecord(kind, names[i], static_cast<uint32_t>(1000 + i)));
  return records;
}

// The names of a list, for readable failures.
std::string Names(const AreaKind& kind, const std::vector<AreaRecord>& records) {
  std::string text;
  for (const AreaRecord& r : records) {
    if (!text.empty())
      text += ' ';
    for (const char c : AreaName(kind, r)) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) {
        text += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
      }
    }
  }
  return text;
}

// Every record numbered by its place, 1..n, for message areas (all records
// here have names, so the compaction's reference only renumbers them).
std::vector<AreaRecord> Numbered(const AreaKind& kind, const std::vector<AreaRecord>& records) {
  return Compacted(kind, records);
}

class DiskSortTest : public ::testing::Test {
 protected:
  std::string ListPath(const AreaKind& kind) const { return dir_ / std::string(kind.ListFile); }
  std::string WorkPath(const AreaKind& kind) const { return dir_ / std::string(kind.WorkFile); }

  void WriteList(const AreaKind& kind, const std::vector<AreaRecord>& records) {
    WriteFileBytes(ListPath(kind), ListBytes(kind, records));
  }

  // The list is the stable sort of input, numbered, and no work file is left.
  void ExpectSortedList(const AreaKind& kind, const std::vector<AreaRecord>& input) {
    const std::vector<AreaRecord> expected = SortedByName(kind, input);
    const std::string bytes = ReadFileBytes(ListPath(kind));
    EXPECT_EQ(Names(kind, ParseRecords(kind, bytes)), Names(kind, expected));
    EXPECT_TRUE(bytes == ListBytes(kind, expected)) << "the records' bytes differ";
    EXPECT_FALSE(PathExists(WorkPath(kind)));
  }

  // Each list, written to the one list file in turn, sorts as the reference,
  // whether every pass merges (runs of 1), the first forms runs of 2 or 3
  // that the merges then take up, or it forms one run of the whole list.
  // Reports at most five lists that do not. The lists are many, so they are
  // sorted in memory-backed files.
  void ExpectEachListSorts(const AreaKind& kind,
                           const std::vector<std::vector<std::string>>& lists) {
    const TempDir dir(TempDir::Where::kInMemory);
    const std::string list_path = dir / std::string(kind.ListFile);
    int failures = 0;
    for (const uint32_t run_length : {1u, 2u, 3u, 0u}) {
      for (const std::vector<std::string>& names : lists) {
        const std::vector<AreaRecord> input = Records(kind, names);
        WriteFileBytes(list_path, ListBytes(kind, input));

        const SortOutcome outcome =
            Sort(dir.path(), kind, static_cast<uint32_t>(names.size()), {}, run_length);

        const std::vector<AreaRecord> expected = SortedByName(kind, input);
        const std::string bytes = ReadFileBytes(list_path);
        const bool sorted = bytes == ListBytes(kind, expected);
        if (outcome.state.failed || !sorted || PathExists(dir / std::string(kind.WorkFile))) {
          ADD_FAILURE() << "runs of " << run_length << ": list " << Names(kind, input) << " gave "
                        << Names(kind, ParseRecords(kind, bytes)) << ", expected "
                        << Names(kind, expected) << (outcome.state.failed ? " (failed)" : "")
                        << (sorted ? "" : " (bytes differ)");
          if (++failures == 5)
            return;
        }
      }
    }
  }

  TempDir dir_;
};

// ---- Order

TEST_F(DiskSortTest, ThreeRecordsInReverseComeOutInOrderNumbered) {
  const std::vector<AreaRecord> input = Records(kMessageAreas, {"c", "b", "a"});
  WriteList(kMessageAreas, input);

  const SortOutcome outcome = Sort(dir_.path(), kMessageAreas, 3);

  EXPECT_FALSE(outcome.state.failed);
  const std::vector<AreaRecord> list =
      ParseRecords(kMessageAreas, ReadFileBytes(ListPath(kMessageAreas)));
  ASSERT_EQ(Names(kMessageAreas, list), "a b c");
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(AreaNumber(list[i]), i + 1);
    EXPECT_EQ(SecondAreaNumber(list[i]), i + 1);
  }
  ExpectSortedList(kMessageAreas, input);
}

TEST_F(DiskSortTest, SixRecordsWhoseNeighboursAreFarApartComeOutInOrder) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    const std::vector<AreaRecord> input = Records(*kind, {"e", "b", "c", "f", "d", "a"});
    WriteList(*kind, input);

    const SortOutcome outcome = Sort(dir_.path(), *kind, 6);

    EXPECT_FALSE(outcome.state.failed);
    EXPECT_EQ(Names(*kind, ParseRecords(*kind, ReadFileBytes(ListPath(*kind)))), "a b c d e f");
    ExpectSortedList(*kind, input);
  }
}

// Every sequence of length up to max_length over the first letters of
// alphabet names, each as a list of one-letter names.
std::vector<std::vector<std::string>> EverySequence(std::string_view alphabet,
                                                    std::size_t max_length) {
  std::vector<std::vector<std::string>> lists = {{}};
  std::vector<std::vector<std::string>> last = {{}};
  for (std::size_t length = 1; length <= max_length; ++length) {
    std::vector<std::vector<std::string>> longer;
    for (const std::vector<std::string>& names : last) {
      for (const char letter : alphabet) {
        longer.push_back(names);
        longer.back().push_back(std::string(1, letter));
      }
    }
    lists.insert(lists.end(), longer.begin(), longer.end());
    last = std::move(longer);
  }
  return lists;
}

TEST_F(DiskSortTest, EveryShortListWithRepeatedNamesSortsStably) {
  // Every pattern of repeats: all lists of up to 7 records over a, b, c.
  // Equal names differ in their other bytes, so a pair of them exchanged, or
  // a record lost or doubled, shows.
  const std::vector<std::vector<std::string>> lists = EverySequence("abc", 7);
  ASSERT_EQ(lists.size(), 3280u);
  ExpectEachListSorts(kMessageAreas, lists);
}

TEST_F(DiskSortTest, EveryOrderOfDistinctNamesSorts) {
  // Capitals before small letters, code page 437 letters after both.
  std::vector<std::string> names = {"B", "a", "b", "\x8E", "\xE1"};
  std::sort(names.begin(), names.end());
  std::vector<std::vector<std::string>> lists;
  do {
    lists.push_back(names);
  } while (std::next_permutation(names.begin(), names.end()));
  ASSERT_EQ(lists.size(), 120u);
  ExpectEachListSorts(kFileAreas, lists);
}

TEST_F(DiskSortTest, ManyRandomNamesWithDuplicatesSortStably) {
  // Upper and lower case, bytes above 7Fh and zero bytes inside a name (the
  // bytes after a zero still count); a small pool gives many duplicates.
  std::mt19937 random(20240611);
  const std::string alphabet =
      std::string("AaBbZz09 ") + "\x8E\x84\x99\xE1\xFF" + std::string(1, '\0');
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    std::vector<std::string> pool;
    for (int i = 0; i < 120; ++i) {
      std::string name(1 + random() % 4, ' ');
      for (char& c : name)
        c = alphabet[random() % alphabet.size()];
      if (name[0] == '\0')
        name[0] = 'x';  // not empty: the list holds only named areas
      pool.push_back(name);
    }
    // Names that differ only far into the field, past a zero byte.
    pool.push_back(std::string(kind->NameLength - 1, 'q') + "a");
    pool.push_back(std::string(kind->NameLength - 1, 'q') + "b");
    pool.push_back(std::string("ab\0c", 4));
    pool.push_back(std::string("ab\0b", 4));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
      names.push_back(pool[random() % pool.size()]);
    const std::vector<AreaRecord> input = Records(*kind, names);
    WriteList(*kind, input);

    const SortOutcome outcome = Sort(dir_.path(), *kind, 300);

    EXPECT_FALSE(outcome.state.failed) << outcome.state.status_message();
    ExpectSortedList(*kind, input);
  }
}

TEST_F(DiskSortTest, FileAreasComeOutByteForByteAsTheyWentIn) {
  // The bytes where a message-area record holds its numbers (0, 1, 241, 242)
  // belong to the name and the rest of a file-area record and must stay.
  const std::vector<AreaRecord> input = Records(kFileAreas, {"d", "b", "c", "a"});
  WriteList(kFileAreas, input);

  const SortOutcome outcome = Sort(dir_.path(), kFileAreas, 4);

  EXPECT_FALSE(outcome.state.failed);
  const std::string bytes = ReadFileBytes(ListPath(kFileAreas));
  const std::vector<std::size_t> from = {3, 1, 2, 0};
  ASSERT_EQ(bytes.size(), 4u * 266u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(bytes.substr(i * 266, 266) == RecordBytes(kFileAreas, input[from[i]]))
        << "record " << i;
  }
}

TEST_F(DiskSortTest, MoreThan65535AreasAreAllKeptAndNumberedInSixteenBits) {
  // The greatest name first, the rest in order: two runs, which one pass
  // merges. Its number is the low 16 bits of 65537.
  constexpr uint32_t kCount = 65537;
  std::vector<AreaRecord> input;
  input.push_back(MakeAreaRecord(kMessageAreas, "zzz", 7));
  for (uint32_t i = 1; i < kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "area %06u", i);
    input.push_back(MakeAreaRecord(kMessageAreas, name, i));
  }
  WriteList(kMessageAreas, input);

  const SortOutcome outcome = Sort(dir_.path(), kMessageAreas, kCount);

  EXPECT_FALSE(outcome.state.failed);
  EXPECT_EQ(outcome.replacements, 1);
  const std::vector<AreaRecord> list =
      ParseRecords(kMessageAreas, ReadFileBytes(ListPath(kMessageAreas)));
  ASSERT_EQ(list.size(), kCount);
  EXPECT_EQ(AreaName(kMessageAreas, list.back()), "zzz");
  EXPECT_EQ(AreaNumber(list.back()), 1);
  EXPECT_EQ(SecondAreaNumber(list.back()), 1);
  EXPECT_EQ(AreaNumber(list[65534]), 65535);
  EXPECT_EQ(AreaNumber(list[65535]), 0);
  ExpectSortedList(kMessageAreas, input);
}

// ---- Passes

TEST_F(DiskSortTest, CountZeroTouchesNothingAndShowsNothing) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    // Whatever the directory holds stays: a list and a stray work file.
    WriteList(*kind, Records(*kind, {"b", "a"}));
    WriteFileBytes(WorkPath(*kind), "stray");
    const std::string listing = ListDirectory(dir_.path());
    const std::string list = ReadFileBytes(ListPath(*kind));

    const SortOutcome outcome = Sort(dir_.path(), *kind, 0);

    EXPECT_FALSE(outcome.state.failed);
    EXPECT_EQ(outcome.file_calls, 0);
    EXPECT_TRUE(outcome.percentages.empty());
    EXPECT_EQ(outcome.percent_text, "    ");
    EXPECT_EQ(outcome.bar_cells, 0);
    EXPECT_EQ(ListDirectory(dir_.path()), listing);
    EXPECT_TRUE(ReadFileBytes(ListPath(*kind)) == list);
    EXPECT_EQ(ReadFileBytes(WorkPath(*kind)), "stray");
  }
}

TEST_F(DiskSortTest, OneRecordShowsTheWholeDisplayAndIsNumberedOne) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    // Message areas not numbered 1 get the pass that numbers them; a file
    // area has no number, so its list is in order as it is.
    const std::vector<AreaRecord> input = Records(*kind, {"only"});
    WriteList(*kind, input);

    const SortOutcome outcome = Sort(dir_.path(), *kind, 1);

    EXPECT_FALSE(outcome.state.failed) << outcome.state.status_message();
    EXPECT_EQ(outcome.percentages, std::vector<int32_t>{100});
    EXPECT_EQ(outcome.percent_text, "100%");
    EXPECT_EQ(outcome.bar_cells, 42);
    EXPECT_EQ(outcome.replacements, kind->HasAreaNumbers ? 1 : 0);
    ExpectSortedList(*kind, input);
    if (kind->HasAreaNumbers) {
      const AreaRecord record = ParseRecords(*kind, ReadFileBytes(ListPath(*kind))).at(0);
      EXPECT_EQ(AreaNumber(record), 1);
      EXPECT_EQ(SecondAreaNumber(record), 1);
    }
  }
}

struct EverydayCase {
  const char* label;
  std::vector<std::string> names;
};

// Names of the form "area 00420", in the order of their numbers.
std::string NumberedName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "area %05u", number);
  return name;
}

// A sorted list of count areas (numbered 10, 20, ...) with appended areas
// whose names go between them, at the places picked by random.
std::vector<std::string> SortedWithAppended(uint32_t count, uint32_t appended,
                                            std::mt19937& random) {
  std::vector<std::string> names;
  for (uint32_t i = 1; i <= count; ++i)
    names.push_back(NumberedName(10 * i));
  for (uint32_t i = 0; i < appended; ++i)
    names.push_back(NumberedName(10 * static_cast<uint32_t>(random() % (count + 1)) + 5));
  return names;
}

std::vector<EverydayCase> EverydayCases() {
  std::mt19937 random(16);
  std::vector<EverydayCase> cases;
  for (const uint32_t k : {1u, 2u, 5u, 20u})
    cases.push_back({"sorted with appended areas", SortedWithAppended(200, k, random)});
  // The smallest name appended: the pass merges it in at the front.
  std::vector<std::string> smallest = SortedWithAppended(200, 0, random);
  smallest.push_back(NumberedName(1));
  cases.push_back({"the smallest appended", smallest});
  // Appended areas equal in name to listed ones go behind them.
  std::vector<std::string> equal = SortedWithAppended(200, 0, random);
  equal.push_back(NumberedName(20));
  equal.push_back(NumberedName(2000));
  equal.push_back(NumberedName(20));
  cases.push_back({"names already listed appended", equal});
  std::vector<std::string> reversed = SortedWithAppended(200, 0, random);
  std::reverse(reversed.begin(), reversed.end());
  cases.push_back({"reversed", reversed});
  std::vector<std::string> shuffled = SortedWithAppended(200, 0, random);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  cases.push_back({"random", shuffled});
  std::vector<std::string> repeated;
  for (int i = 0; i < 200; ++i)
    repeated.push_back(NumberedName(static_cast<uint32_t>(random() % 4)));
  cases.push_back({"four names, many times each", repeated});
  return cases;
}

TEST_F(DiskSortTest, EverydayListsComeOutAsTheReferenceInTheLogarithmOfTheirRuns) {
  for (const AreaKind* kind : kKinds) {
    for (const EverydayCase& c : EverydayCases()) {
      SCOPED_TRACE(testing::Message()
                   << kind->ListFile << ", " << c.label << ", " << c.names.size() << " areas");
      const std::vector<AreaRecord> input = Records(*kind, c.names);
      WriteList(*kind, input);
      const auto count = static_cast<uint32_t>(c.names.size());

      for (const uint32_t run_length : {1u, 16u, 0u}) {
        SCOPED_TRACE(testing::Message() << "runs formed of " << run_length);
        WriteList(*kind, input);
        const SortOutcome outcome = Sort(dir_.path(), *kind, count, {}, run_length);

        EXPECT_FALSE(outcome.state.failed) << outcome.state.status_message();
        ExpectSortedList(*kind, input);
        const uint32_t runs = NameRuns(*kind, input);
        ASSERT_GT(runs, 1u);
        // Never more passes than a merge of the list's own runs.
        const uint32_t passes = SortPassesFor(*kind, input, run_length);
        EXPECT_LE(static_cast<uint32_t>(outcome.replacements), MergePassesFor(runs));
        EXPECT_EQ(static_cast<uint32_t>(outcome.replacements), passes) << runs << " runs";
        EXPECT_EQ(outcome.percent_text, "100%");
        EXPECT_EQ(outcome.bar_cells, 42);

        // The sorted list, numbered, is only read: nothing is written, and
        // the display shows the end at once.
        const std::string sorted = ReadFileBytes(ListPath(*kind));
        const SortOutcome again = Sort(dir_.path(), *kind, count);
        EXPECT_EQ(again.replacements, 0);
        EXPECT_EQ(again.creates, 0);
        EXPECT_EQ(again.percentages, std::vector<int32_t>{100});
        EXPECT_TRUE(ReadFileBytes(ListPath(*kind)) == sorted);
      }
    }
  }
}

struct PassesCase {
  std::vector<std::string> names;    // the list, numbered by place
  std::vector<int32_t> percentages;  // one per pass shown
  int passes;                        // replacements of the list
};

// Every pass merging (runs of 1 formed would gain nothing).
TEST_F(DiskSortTest, PassesAreTheLogarithmOfTheRunsAndTheDisplayRisesToItsEnd) {
  const PassesCase cases[] = {
      // In order: only read, the display at its end at once.
      {.names = {"a", "b", "c", "d", "e"}, .percentages = {100}, .passes = 0},
      // Equal names are in order.
      {.names = {"a", "a", "a"}, .percentages = {100}, .passes = 0},
      // Two runs, whichever way they meet: one pass.
      {.names = {"b", "a", "c", "d", "e"}, .percentages = {100}, .passes = 1},
      {.names = {"e", "a", "b", "c", "d"}, .percentages = {100}, .passes = 1},
      {.names = {"b", "c", "d", "e", "a"}, .percentages = {100}, .passes = 1},
      {.names = {"b", "a", "a", "b"}, .percentages = {100}, .passes = 1},
      // e | b c d | a: three runs, two passes.
      {.names = {"e", "b", "c", "d", "a"}, .percentages = {50, 100}, .passes = 2},
      // Every area a run of its own: 5 runs, 3 passes; 9, 4.
      {.names = {"e", "d", "c", "b", "a"}, .percentages = {33, 67, 100}, .passes = 3},
      {.names = {"i", "h", "g", "f", "e", "d", "c", "b", "a"},
       .percentages = {25, 50, 75, 100},
       .passes = 4},
      // b | a d | c f | e h | g: 5 runs.
      {.names = {"b", "a", "d", "c", "f", "e", "h", "g"},
       .percentages = {33, 67, 100},
       .passes = 3},
  };
  for (const AreaKind* kind : kKinds) {
    for (const PassesCase& c : cases) {
      const std::vector<AreaRecord> input = Numbered(*kind, Records(*kind, c.names));
      SCOPED_TRACE(testing::Message() << kind->ListFile << ": " << Names(*kind, input));
      WriteList(*kind, input);
      struct stat before;
      ASSERT_EQ(stat(ListPath(*kind).c_str(), &before), 0);
      const auto count = static_cast<uint32_t>(c.names.size());

      const SortOutcome outcome = Sort(dir_.path(), *kind, count, {}, 1);

      EXPECT_FALSE(outcome.state.failed);
      EXPECT_EQ(outcome.percentages, c.percentages);
      EXPECT_EQ(outcome.percent_text, "100%");
      EXPECT_EQ(outcome.bar_cells, 42);
      EXPECT_EQ(outcome.replacements, c.passes);
      EXPECT_EQ(static_cast<uint32_t>(c.passes), MergePassesFor(NameRuns(*kind, input)));
      // The list is replaced, never deleted or renamed away first.
      EXPECT_EQ(outcome.deletions, 0);
      EXPECT_EQ(outcome.renames, 0);
      ExpectSortedList(*kind, input);
      if (c.passes == 0) {
        // Not even a work file, and the list is the same file as before.
        EXPECT_EQ(outcome.creates, 0);
        struct stat after;
        ASSERT_EQ(stat(ListPath(*kind).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      }
    }
  }
}

TEST_F(DiskSortTest, AListInOrderWhoseNumbersAreNotItsPlacesGetsOnePassThatNumbersIt) {
  // No compaction leaves such a list; the sort's promise holds all the same.
  const std::vector<AreaRecord> input = Records(kMessageAreas, {"a", "b", "b", "c"});
  WriteList(kMessageAreas, input);

  const SortOutcome outcome = Sort(dir_.path(), kMessageAreas, 4);

  EXPECT_FALSE(outcome.state.failed);
  EXPECT_EQ(outcome.replacements, 1);
  EXPECT_EQ(outcome.percentages, std::vector<int32_t>{100});
  ExpectSortedList(kMessageAreas, input);
}

TEST_F(DiskSortTest, AWorkFileLeftByAnEarlierRunIsReplacedByTheNewOne) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    WriteFileBytes(WorkPath(*kind), ListBytes(*kind, Records(*kind, {"old", "old", "old"})));
    const std::vector<AreaRecord> input = Records(*kind, {"b", "a"});
    WriteList(*kind, input);

    const SortOutcome outcome = Sort(dir_.path(), *kind, 2);

    EXPECT_FALSE(outcome.state.failed);
    ExpectSortedList(*kind, input);
  }
}

TEST_F(DiskSortTest, TheSortedListKeepsItsPermissions) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    const std::vector<AreaRecord> input = Records(*kind, {"b", "a"});
    WriteList(*kind, input);
    ASSERT_EQ(chmod(ListPath(*kind).c_str(), 0640), 0);

    const SortOutcome outcome = Sort(dir_.path(), *kind, 2);

    EXPECT_FALSE(outcome.state.failed);
    struct stat st;
    ASSERT_EQ(stat(ListPath(*kind).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ExpectSortedList(*kind, input);
  }
}

TEST_F(DiskSortTest, AListShorterThanItsCountFailsAtTheMissingRecordAndStays) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    // Two whole records and a part of a third, sorted as three.
    const std::string bytes =
        ListBytes(*kind, Records(*kind, {"b", "a"})) + std::string(kind->RecordSize / 2, 'x');
    WriteFileBytes(ListPath(*kind), bytes);

    const SortOutcome outcome = Sort(dir_.path(), *kind, 3);

    ASSERT_TRUE(outcome.state.failed);
    EXPECT_EQ(outcome.state.status_message(), AreaMessage(*kind, 9, 25));
    EXPECT_TRUE(ReadFileBytes(ListPath(*kind)) == bytes);
    // The count of the runs meets it, before any pass: no work file, and
    // nothing shown.
    EXPECT_FALSE(PathExists(WorkPath(*kind)));
    EXPECT_TRUE(outcome.percentages.empty());
  }
}

// ---- Runs formed in the buffer

TEST_F(DiskSortTest, TheRunBufferHoldsTwoMebibytesOfRecords) {
  // 2 MiB: 6990 message areas of 300 bytes, 7884 file areas of 266.
  EXPECT_EQ(FormedRunLength(kMessageAreas), 6990u);
  EXPECT_EQ(FormedRunLength(kFileAreas), 7884u);
  EXPECT_EQ(BufferRecords(kMessageAreas), 6990u);
  EXPECT_EQ(BufferRecords(kFileAreas), 7884u);
  // A shorter length is taken as it is; none, or a longer one, is the
  // buffer's.
  EXPECT_EQ(FormedRunLength(kMessageAreas, 3), 3u);
  EXPECT_EQ(FormedRunLength(kMessageAreas, 0), 6990u);
  EXPECT_EQ(FormedRunLength(kMessageAreas, 8000), 6990u);
}

// A list by the names of its keys: key k is "Area " and k in 16 hex digits,
// so the keys' order is the names'.
std::vector<std::string> KeyedNames(const std::vector<uint64_t>& keys) {
  std::vector<std::string> names;
  for (const uint64_t key : keys) {
    char name[32];
    std::snprintf(name, sizeof name, "Area %016llx", static_cast<unsigned long long>(key));
    names.push_back(name);
  }
  return names;
}

struct LongListCase {
  const char* label;
  const AreaKind* kind;
  std::vector<uint64_t> (*keys)();
};

std::vector<uint64_t> Reversed65535() {
  std::vector<uint64_t> keys;
  for (uint64_t i = 65535; i > 0; --i)
    keys.push_back(i);
  return keys;
}
std::vector<uint64_t> Random5000() {
  std::mt19937_64 random(33);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 5000; ++i)
    keys.push_back(random());
  return keys;
}
// Four keys, each many times, across three buffers: equal names from
// different buffers keep their order through the merges.
std::vector<uint64_t> Repeated2500() {
  std::mt19937 random(34);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 2500; ++i)
    keys.push_back(random() % 4);
  return keys;
}
// A sorted list with five areas appended that belong anywhere: its own six
// runs take three merges, fewer than forming runs would.
std::vector<uint64_t> SortedWithFiveAppended() {
  std::mt19937 random(35);
  std::vector<uint64_t> keys;
  for (uint64_t i = 1; i <= 3000; ++i)
    keys.push_back(10 * i);
  for (int i = 0; i < 5; ++i)
    keys.push_back(10 * (random() % 3000) + 5);
  return keys;
}
// Sorted but for its first area, which belongs at the end: two runs, one
// merge.
std::vector<uint64_t> GreatestFirst() {
  std::vector<uint64_t> keys = {999999};
  for (uint64_t i = 1; i <= 2000; ++i)
    keys.push_back(i);
  return keys;
}

TEST_F(DiskSortTest, LongListsTakeAtMostOnePassMoreThanTheLogarithmOfTheirBuffers) {
  const LongListCase cases[] = {
      {"65535 reversed", &kMessageAreas, Reversed65535},
      {"5000 random", &kFileAreas, Random5000},
      {"2500 of four names", &kMessageAreas, Repeated2500},
      {"3000 sorted, 5 appended", &kFileAreas, SortedWithFiveAppended},
      {"2001 sorted, the greatest first", &kMessageAreas, GreatestFirst},
  };
  for (const LongListCase& c : cases) {
    const AreaKind& kind = *c.kind;
    SCOPED_TRACE(testing::Message() << kind.ListFile << ", " << c.label);
    const std::vector<AreaRecord> input = Records(kind, KeyedNames(c.keys()));
    WriteList(kind, input);
    const auto count = static_cast<uint32_t>(input.size());

    const SortOutcome outcome = Sort(dir_.path(), kind, count);

    EXPECT_FALSE(outcome.state.failed) << outcome.state.status_message();
    ExpectSortedList(kind, input);
    const auto passes = static_cast<uint32_t>(outcome.replacements);
    EXPECT_EQ(passes, SortPassesFor(kind, input));
    // Never more than merging the list's own runs, nor than forming runs
    // of a buffer and merging those: ceil(log2(ceil(n / B))) + 1.
    EXPECT_LE(passes, MergePassesFor(NameRuns(kind, input)));
    const uint32_t buffers = (count + BufferRecords(kind) - 1) / BufferRecords(kind);
    EXPECT_LE(passes, MergePassesFor(buffers) + 1);
    // One percentage a pass, rising to 100.
    ASSERT_EQ(outcome.percentages.size(), passes);
    for (std::size_t i = 1; i < outcome.percentages.size(); ++i)
      EXPECT_LT(outcome.percentages[i - 1], outcome.percentages[i]);
    EXPECT_EQ(outcome.percentages.back(), 100);
    EXPECT_EQ(outcome.percent_text, "100%");
  }
}

TEST_F(DiskSortTest, SixtyFiveThousandFiveHundredAndThirtyFiveReversedAreasTakeFivePasses) {
  // 10 buffers of 6990 (the last one of 2625): one pass forms 10 runs, four
  // merge them.
  const std::vector<AreaRecord> input = Records(kMessageAreas, KeyedNames(Reversed65535()));
  WriteList(kMessageAreas, input);

  const SortOutcome outcome = Sort(dir_.path(), kMessageAreas, 65535);

  EXPECT_FALSE(outcome.state.failed);
  EXPECT_EQ(outcome.replacements, 5);
  EXPECT_EQ(outcome.percentages, (std::vector<int32_t>{20, 40, 60, 80, 100}));
  ExpectSortedList(kMessageAreas, input);
}

// ---- Failures

// The list every failure case starts from, every pass merging: runs
// c | a d | b. The count reads it (reads 1 to 4) and keeps the runs'
// lengths. Pass 1 sets the second cursor to the second run and merges c
// with a d: reads 5 (c, of the first run), 6 and 7 (a and d, of the
// second), writes 1 to 3 (a of the second run, c of the first, d); then
// copies b, a run without a partner (read 8, write 4). Pass 2 merges
// a c d | b: a, b, c, d (reads 9 to 12, b the only one of the second run;
// writes 5 to 8).
const std::vector<std::string> kFaultNames = {"c", "a", "d", "b"};
// The records of kFaultNames, by index, in the order each pass leaves them.
const std::vector<std::size_t> kPassOutput[] = {{1, 0, 2, 3}, {1, 3, 0, 2}};

enum class Left : uint8_t {
  kInput,   // the list as the failing pass found it
  kSorted,  // the list as the last pass left it
};

constexpr int kNoWork = -1;    // no work file
constexpr int kUnlooked = -2;  // the work file is not looked at

struct FaultCase {
  const char* label;
  PlatformOp op;
  int nth;  // the call that fails, counted from the start of the sort
  uint16_t code;
  int pass;         // the pass the call belongs to; 0: the count of the runs
  int messages[2];  // "#n" for message areas and for file areas; 0: the program ends
  Left list;        // what the list file holds afterwards
  int work;         // how many records of the pass's output the work file holds
};

constexpr PlatformOp kOpen = PlatformOp::kOpenRecordFile;
constexpr PlatformOp kCreate = PlatformOp::kCreateRecordFile;
constexpr PlatformOp kRead = PlatformOp::kReadRecord;
constexpr PlatformOp kWrite = PlatformOp::kWriteRecord;
constexpr PlatformOp kSeek = PlatformOp::kSeekRecord;
constexpr PlatformOp kClose = PlatformOp::kCloseRecordFile;
constexpr PlatformOp kReplace = PlatformOp::kReplaceFile;
constexpr PlatformOp kSync = PlatformOp::kSyncDirectory;

// clang-format off
const FaultCase kFaultCases[] = {
    {.label = "list open, count", .op = kOpen, .nth = 1, .code = 5, .pass = 0,
     .messages = {6, 22}, .list = Left::kInput, .work = kNoWork},
    {.label = "first cursor's open, pass 1", .op = kOpen, .nth = 2, .code = 5, .pass = 1,
     .messages = {6, 22}, .list = Left::kInput, .work = kNoWork},
    {.label = "second cursor's open, pass 1", .op = kOpen, .nth = 3, .code = 5, .pass = 1,
     .messages = {6, 22}, .list = Left::kInput, .work = kNoWork},
    {.label = "list open, pass 2", .op = kOpen, .nth = 4, .code = 5, .pass = 2,
     .messages = {6, 22}, .list = Left::kInput, .work = kNoWork},
    {.label = "work create, pass 1", .op = kCreate, .nth = 1, .code = 5, .pass = 1,
     .messages = {7, 23}, .list = Left::kInput, .work = kNoWork},
    {.label = "work create, pass 2", .op = kCreate, .nth = 2, .code = 5, .pass = 2,
     .messages = {7, 23}, .list = Left::kInput, .work = kNoWork},
    {.label = "first read, count", .op = kRead, .nth = 1, .code = 100, .pass = 0,
     .messages = {8, 24}, .list = Left::kInput, .work = kNoWork},
    {.label = "further read, count", .op = kRead, .nth = 3, .code = 100, .pass = 0,
     .messages = {9, 25}, .list = Left::kInput, .work = kNoWork},
    {.label = "the first run's head, pass 1", .op = kRead, .nth = 5, .code = 100, .pass = 1,
     .messages = {8, 24}, .list = Left::kInput, .work = 0},
    {.label = "the second run's head, pass 1", .op = kRead, .nth = 6, .code = 100, .pass = 1,
     .messages = {9, 25}, .list = Left::kInput, .work = 0},
    {.label = "merging the second run, pass 1", .op = kRead, .nth = 7, .code = 100, .pass = 1,
     .messages = {9, 25}, .list = Left::kInput, .work = 1},
    {.label = "a run without a partner, pass 1", .op = kRead, .nth = 8, .code = 100, .pass = 1,
     .messages = {8, 24}, .list = Left::kInput, .work = 3},
    {.label = "the second run's head, pass 2", .op = kRead, .nth = 10, .code = 100, .pass = 2,
     .messages = {9, 25}, .list = Left::kInput, .work = 0},
    {.label = "merging the first run, pass 2", .op = kRead, .nth = 12, .code = 100, .pass = 2,
     .messages = {8, 24}, .list = Left::kInput, .work = 3},
    {.label = "write of the second run, pass 1", .op = kWrite, .nth = 1, .code = 101, .pass = 1,
     .messages = {10, 26}, .list = Left::kInput, .work = 0},
    {.label = "write of the second run, pass 2", .op = kWrite, .nth = 6, .code = 101, .pass = 2,
     .messages = {10, 26}, .list = Left::kInput, .work = 1},
    {.label = "write of the first run, pass 1", .op = kWrite, .nth = 2, .code = 101, .pass = 1,
     .messages = {12, 28}, .list = Left::kInput, .work = 1},
    {.label = "write of the first run, pass 2", .op = kWrite, .nth = 8, .code = 101, .pass = 2,
     .messages = {12, 28}, .list = Left::kInput, .work = 3},
    {.label = "write of a run without a partner, pass 1", .op = kWrite, .nth = 4, .code = 101,
     .pass = 1, .messages = {13, 29}, .list = Left::kInput, .work = 3},
    // The list is never deleted: a failed replacement leaves it as it was.
    {.label = "list replace, pass 1", .op = kReplace, .nth = 1, .code = 5, .pass = 1,
     .messages = {15, 31}, .list = Left::kInput, .work = 4},
    {.label = "list replace, pass 2", .op = kReplace, .nth = 2, .code = 5, .pass = 2,
     .messages = {15, 31}, .list = Left::kInput, .work = 4},
    {.label = "list replace on a full disk, pass 2", .op = kReplace, .nth = 2, .code = 101,
     .pass = 2, .messages = {15, 31}, .list = Left::kInput, .work = 4},
    // Fatal operations end the program; the list has not been replaced.
    {.label = "list close, count", .op = kClose, .nth = 1, .code = 6, .pass = 0,
     .messages = {0, 0}, .list = Left::kInput, .work = kNoWork},
    {.label = "work close, pass 2", .op = kClose, .nth = 5, .code = 6, .pass = 2,
     .messages = {0, 0}, .list = Left::kInput, .work = kUnlooked},
    {.label = "second cursor set to its run, pass 1", .op = kSeek, .nth = 2, .code = 6, .pass = 1,
     .messages = {0, 0}, .list = Left::kInput, .work = kUnlooked},
    {.label = "directory sync at the end", .op = kSync, .nth = 1, .code = 5, .pass = 2,
     .messages = {0, 0}, .list = Left::kSorted, .work = kNoWork},
};
// clang-format on

// The records of kFaultNames in the order a pass left them, numbered.
std::vector<AreaRecord> PassOutput(const AreaKind& kind, const std::vector<AreaRecord>& input,
                                   int pass) {
  std::vector<AreaRecord> records;
  for (const std::size_t i : kPassOutput[pass - 1])
    records.push_back(input[i]);
  return Numbered(kind, records);
}

TEST_F(DiskSortTest, AFailedOperationLeavesThePassAsItStoodAndLosesNoArea) {
  for (const AreaKind* kind : kKinds) {
    for (const FaultCase& c : kFaultCases) {
      SCOPED_TRACE(testing::Message() << kind->ListFile << ", " << c.label);
      TempDir dir;
      const std::string list_path = dir / std::string(kind->ListFile);
      const std::string work_path = dir / std::string(kind->WorkFile);
      const std::vector<AreaRecord> input = Records(*kind, kFaultNames);
      const std::string input_bytes = ListBytes(*kind, input);
      WriteFileBytes(list_path, input_bytes);

      const SortOutcome outcome = Sort(
          dir.path(), *kind, 4,
          [&](FaultPlatform& platform) { platform.Arm(c.op, c.nth, DosError(c.code)); }, 1);

      EXPECT_EQ(outcome.faults_fired, 1);
      const int message = c.messages[kind->HasAreaNumbers ? 0 : 1];
      if (message != 0) {
        EXPECT_FALSE(outcome.ended) << outcome.end.report;
        ASSERT_TRUE(outcome.state.failed);
        EXPECT_EQ(outcome.state.status_message(), AreaMessage(message));
      } else {
        ASSERT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.end.status, c.code);
        EXPECT_NE(outcome.end.report.find(PlatformOpName(c.op)), std::string::npos)
            << outcome.end.report;
        EXPECT_FALSE(outcome.state.failed);
      }
      // No pass runs after the failing one; a failure of the count shows
      // nothing, as no pass has begun.
      std::vector<int32_t> shown;
      for (int pass = 1; pass <= c.pass; ++pass)
        shown.push_back(50 * pass);
      EXPECT_EQ(outcome.percentages, shown);

      const std::string list = ReadFileBytes(list_path);
      switch (c.list) {
        case Left::kInput: {
          const std::string pass_input =
              c.pass <= 1 ? input_bytes : ListBytes(*kind, PassOutput(*kind, input, c.pass - 1));
          EXPECT_EQ(Names(*kind, ParseRecords(*kind, list)),
                    Names(*kind, ParseRecords(*kind, pass_input)));
          EXPECT_TRUE(list == pass_input) << "the list's bytes changed";
          break;
        }
        case Left::kSorted:
          EXPECT_TRUE(list == ListBytes(*kind, SortedByName(*kind, input)));
          break;
      }
      if (c.work == kNoWork) {
        EXPECT_FALSE(PathExists(work_path));
      } else if (c.work >= 0) {
        // The first records of the pass's output, each after the one before;
        // on disk already as the sort returned, before the failure display
        // would wait for the operator.
        const std::vector<AreaRecord> output = PassOutput(*kind, input, c.pass);
        const std::string part = ListBytes(*kind, {output.begin(), output.begin() + c.work});
        ASSERT_TRUE(outcome.work_at_return.has_value());
        EXPECT_EQ(Names(*kind, ParseRecords(*kind, *outcome.work_at_return)),
                  Names(*kind, ParseRecords(*kind, part)));
        EXPECT_TRUE(*outcome.work_at_return == part) << "the work file's bytes differ";
        EXPECT_TRUE(ReadFileBytes(work_path) == part) << "the work file changed afterwards";
      }

      // A clean sort then has every area.
      const SortOutcome clean = Sort(dir.path(), *kind, 4);
      EXPECT_FALSE(clean.state.failed) << clean.state.status_message();
      EXPECT_TRUE(ReadFileBytes(list_path) == ListBytes(*kind, SortedByName(*kind, input)))
          << Names(*kind, ParseRecords(*kind, ReadFileBytes(list_path)));
      EXPECT_FALSE(PathExists(work_path));
    }
  }
}

}  // namespace
