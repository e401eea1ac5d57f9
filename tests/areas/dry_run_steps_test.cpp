// SPDX-License-Identifier: MIT
// The steps of a dry run against the steps of a run, on real files: the
// survey of a list counts what the compaction keeps and drops and the runs
// the sort then counts; and on a disk of exactly so many pages, for every
// room from none to enough, CompactAreaList and SortAreaList over the dry
// run's platform meet the failure that they then meet over the real one, by
// message and code, or complete as they do, with as many passes, and
// leave the directory as it was: a full
// disk in the new list's writes (#32 / #21), in the copy that is the backup
// where no link may be made (#2 / #17), and in the first sort pass, at the
// write of a record of the first run of a pair, of the second, or of a run
// without a partner (#12, #10, #13 / #28, #26, #29).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "areas/compaction.h"
#include "areas/disk_sort.h"
#include "areas/list_survey.h"
#include "platform/dry_run_platform.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/fault_platform.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/small_disk.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// ---- the survey --------------------------------------------------------------

class SurveyTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

TEST_F(SurveyTest, CountsTheAreasTheEmptyOnesAndTheRunsOfTheKeptOnes) {
  std::mt19937 random(25);
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<AreaRecord> records;
      const int count = static_cast<int>(random() % 30);
      for (int i = 0; i < count; ++i) {
        const std::string name =
            random() % 4 == 0 ? "" : std::string(1, static_cast<char>('a' + random() % 5));
        records.push_back(MakeAreaRecord(*kind, name, static_cast<uint32_t>(i)));
      }
      WriteFileBytes(dir_ / std::string(kind->ListFile), ListBytes(*kind, records));
      ListSurvey survey;
      SurveyAreaList(platform_, *kind, survey);
      const std::vector<AreaRecord> kept = Compacted(*kind, records);
      ASSERT_EQ(survey.opened, kDosOk);
      EXPECT_EQ(survey.records, records.size());
      EXPECT_EQ(survey.kept, kept.size());
      EXPECT_EQ(survey.empty, records.size() - kept.size());
      EXPECT_EQ(survey.read_failed, kDosOk);
      EXPECT_EQ(survey.runs, kept.empty() ? 0u : NameRuns(*kind, kept));
      EXPECT_EQ(SortPasses(survey.runs), kept.empty() ? 0u : MergePassesFor(survey.runs));
    }
  }
}

TEST_F(SurveyTest, StopsWhereTheCompactionsReadingStops) {
  const std::string list = ListBytes(kMessageAreas, {MakeAreaRecord(kMessageAreas, "b", 1),
                                                     MakeAreaRecord(kMessageAreas, "a", 2)});
  WriteFileBytes(dir_ / "MSGAREAS.PB", list + std::string(100, 'x'));
  ListSurvey survey;
  SurveyAreaList(platform_, kMessageAreas, survey);
  EXPECT_EQ(survey.records, 2u);
  EXPECT_EQ(survey.read_failed, kDosReadPastEnd);
  EXPECT_EQ(survey.runs, 2u);

  // A read that fails otherwise is met as it is.
  FaultPlatform faults(platform_);
  faults.Arm(PlatformOp::kReadRecord, 2, kDosGeneralFailure);
  SurveyAreaList(faults, kMessageAreas, survey);
  EXPECT_EQ(survey.records, 1u);
  EXPECT_EQ(survey.read_failed, kDosGeneralFailure);

  SurveyAreaList(platform_, kFileAreas, survey);
  EXPECT_EQ(survey.opened, kDosFileNotFound);
}

// ---- the forecasts on a full disk -----------------------------------------------

// What a step gave: its message, the code in its cause, or nothing.
struct StepEnd {
  bool failed = false;
  std::string message;
  uint16_t code = 0;
  bool operator==(const StepEnd&) const = default;
};

StepEnd EndOf(const RunState& state) {
  if (!state.failed)
    return {};
  return {true, std::string(state.status_message()), state.cause.error.code()};
}

void PrintTo(const StepEnd& end, std::ostream* os) {
  *os << (end.failed ? end.message + " (" + std::to_string(end.code) + ")" : "complete");
}

// Whether the steps over the dry run's platform gave the former list the
// backup name as a second name.
bool LinkMade(const DryRunPlatform& overlay) {
  for (const DryRunEvent& event : overlay.events()) {
    if (event.op == PlatformOp::kLinkFile)
      return event.result.ok();
  }
  return false;
}

// The replacements of the kind's list since from: the sort's passes.
uint32_t Replacements(const DryRunPlatform& overlay, std::size_t from, const AreaKind& kind) {
  uint32_t passes = 0;
  for (std::size_t at = from; at < overlay.events().size(); ++at) {
    const DryRunEvent& event = overlay.events()[at];
    if (event.op == PlatformOp::kReplaceFile && event.other == kind.ListFile && event.result.ok())
      ++passes;
  }
  return passes;
}

struct ListCase {
  const char* name;
  const AreaKind* kind;
  // The names in order; "" an empty area.
  std::vector<std::string> (*names)();
  friend void PrintTo(const ListCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::vector<std::string> RandomWithEmpty() {
  std::mt19937 random(2025);
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i)
    names.push_back(random() % 7 == 0 ? "" : "Area " + std::to_string(random() % 1000));
  return names;
}

std::vector<std::string> Reversed() {
  std::vector<std::string> names;
  for (int i = 130; i > 0; --i)
    names.push_back("Area " + std::to_string(1000 + i));
  return names;
}

// Three runs, the last one long: the first pass merges the first two and
// copies the third, which has no partner.
std::vector<std::string> ThreeRunsTheLastAlone() {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i)
    names.push_back("Area " + std::to_string(1000 + i));
  for (int i = 0; i < 10; ++i)
    names.push_back("Aa " + std::to_string(i));
  for (int i = 0; i < 80; ++i)
    names.push_back("A " + std::to_string(100 + i));
  return names;
}

// Longer than two buffers hold, so runs are formed in three buffers: a pair
// and one without a partner, half a buffer long, so that rooms a page
// apart or a few meet each of the three.
std::vector<std::string> LongReversed() {
  std::vector<std::string> names;
  for (int i = static_cast<int>(2 * BufferRecords(kFileAreas) + BufferRecords(kFileAreas) / 2);
       i > 0; --i)
    names.push_back("Area " + std::to_string(10000 + i));
  return names;
}

// Three runs over three buffers: forming runs would take more passes than
// merging these, so the first pass merges the first two and copies the
// third.
std::vector<std::string> LongThreeRunsTheLastAlone() {
  const int buffer = static_cast<int>(BufferRecords(kMessageAreas));
  std::vector<std::string> names;
  for (int i = 0; i < buffer + 27; ++i)
    names.push_back("Area " + std::to_string(10000 + i));
  for (int i = 0; i < 100; ++i)
    names.push_back("Aa " + std::to_string(1000 + i));
  for (int i = 0; i < buffer + 127; ++i)
    names.push_back("A " + std::to_string(10000 + i));
  return names;
}

std::vector<std::string> RepeatedNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 140; ++i)
    names.push_back(i % 3 == 0 ? "" : std::string(1, static_cast<char>('e' - i % 5)));
  return names;
}

const ListCase kListCases[] = {
    {"RandomMessageAreas", &kMessageAreas, RandomWithEmpty},
    {"ReversedFileAreas", &kFileAreas, Reversed},
    {"ThreeMessageRunsTheLastAlone", &kMessageAreas, ThreeRunsTheLastAlone},
    {"ThreeFileRunsTheLastAlone", &kFileAreas, ThreeRunsTheLastAlone},
    {"RepeatedFileAreas", &kFileAreas, RepeatedNames},
    {"LongReversedFileAreas", &kFileAreas, LongReversed},
    {"LongThreeMessageRunsTheLastAlone", &kMessageAreas, LongThreeRunsTheLastAlone},
};

class DryRunStepsOnAFullDiskTest : public ::testing::TestWithParam<ListCase> {
 protected:
  void SetUp() override {
    const std::string why_not = disk_.Mount();
    if (!why_not.empty())
      GTEST_SKIP() << "no small disk to fill: " << why_not;
    const ListCase& c = GetParam();
    for (const std::string& name : c.names())
      records_.push_back(MakeAreaRecord(*c.kind, name, static_cast<uint32_t>(records_.size())));
  }

  // The list alone in the directory, and room for exactly pages more.
  void Fresh(long pages) {
    DIR* listing = opendir(dir_.c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        ASSERT_EQ(unlink((dir_ + "/" + name).c_str()), 0) << name;
      }
    }
    closedir(listing);
    const AreaKind& kind = *GetParam().kind;
    WriteFileBytes(dir_ + "/" + std::string(kind.ListFile), ListBytes(kind, records_));
    ASSERT_TRUE(disk_.LeaveRoomFor(pages)) << pages;
  }

  // The sweep over the room, with links or without; every end seen. Every
  // room up to what the steps need, by the page, where that is at most
  // kMostRooms rooms; for a list that needs more (one that fills several run
  // buffers), every k-th room, k the least that keeps to kMostRooms,
  // and the room that is just enough: still many rooms within the pages of
  // each run buffer's writes.
  static constexpr long kMostRooms = 200;
  void Sweep(bool links, std::set<std::string>& seen) {
    const AreaKind& kind = *GetParam().kind;
    const std::vector<AreaRecord> kept = Compacted(kind, records_);
    ASSERT_GT(NameRuns(kind, kept), 1u);
    const long list_pages = DiskPages(records_.size() * kind.RecordSize);
    const long kept_pages = DiskPages(kept.size() * kind.RecordSize);
    const long enough = 2 * kept_pages + (links ? 0 : list_pages) + 1;
    const long stride = enough / kMostRooms + 1;
    for (long pages = 0; pages <= enough;
         pages = pages < enough && pages + stride > enough ? enough : pages + stride) {
      SCOPED_TRACE(std::to_string(pages) + " pages" + (links ? "" : ", no links"));
      ASSERT_NO_FATAL_FAILURE(Fresh(pages));
      std::optional<ScopedFatStandIn> fat;
      if (!links)
        fat.emplace();
      ScopedCurrentDirectory cwd(dir_);
      ScreenConsole console;
      TestPlatform platform(console);

      const DirectorySnapshot before = SnapshotDirectory(dir_, SnapshotDepth::kInFull);
      RunState foreseen;
      DiskLook look;
      platform.LookAtDisk(look);
      DryRunPlatform overlay(platform, look);
      const uint32_t foreseen_count = CompactAreaList(overlay, foreseen, kind);
      const std::size_t sort_from = overlay.events().size();
      if (!foreseen.failed)
        SortAreaList(overlay, foreseen, kind, foreseen_count);
      ASSERT_EQ(SnapshotChanges(before, SnapshotDirectory(dir_, SnapshotDepth::kInFull)), "");

      RunState met;
      const uint32_t count = CompactAreaList(platform, met, kind);
      const bool compacted = !met.failed;
      if (compacted) {
        EXPECT_EQ(LinkMade(overlay), links);
        SortAreaList(platform, met, kind, count);
      }
      EXPECT_EQ(EndOf(foreseen), EndOf(met));
      if (!met.failed) {
        EXPECT_EQ(foreseen_count, count);
        EXPECT_EQ(Replacements(overlay, sort_from, kind), SortPassesFor(kind, kept));
      }
      seen.insert(met.failed ? std::string(met.status_message()).substr(0, 3) : "done");
    }
  }

  TempDir root_;
  std::string dir_ = [this] {
    const std::string dir = root_ / "bbs";
    mkdir(dir.c_str(), 0755);
    return dir;
  }();
  SmallDisk disk_{dir_};
  std::vector<AreaRecord> records_;
};

TEST_P(DryRunStepsOnAFullDiskTest, EveryRoomEndsTheStepsAsForeseen) {
  std::set<std::string> seen;
  Sweep(true, seen);
  Sweep(false, seen);
  // The sweep met the new list's full disk, the copy's, the first pass's
  // and the end.
  const bool messages = GetParam().kind == &kMessageAreas;
  EXPECT_EQ(seen.count(messages ? "#32" : "#21"), 1u);
  EXPECT_EQ(seen.count(messages ? "#2 " : "#17"), 1u);
  EXPECT_EQ(seen.count("done"), 1u);
  EXPECT_GE(seen.size(), 4u) << ::testing::PrintToString(seen);
  if (std::string(GetParam().name).find("LastAlone") != std::string::npos) {
    EXPECT_EQ(seen.count(messages ? "#13" : "#29"), 1u) << ::testing::PrintToString(seen);
  }
  // Runs formed in three buffers: a full disk meets the first pass in the
  // first buffer, the second or the third, which has no partner.
  if (std::string(GetParam().name) == "LongReversedFileAreas") {
    for (const char* message : {"#28", "#26", "#29"})
      EXPECT_EQ(seen.count(message), 1u) << message << " " << ::testing::PrintToString(seen);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, DryRunStepsOnAFullDiskTest, ::testing::ValuesIn(kListCases),
                         CaseName());

}  // namespace
