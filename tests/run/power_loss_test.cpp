// A power cut at every operation of a whole run, in the manner of a crash
// test: the run goes on in a child process over a PowerCutDirectory, and
// before its n-th operation on files (and once more after its end) the BBS
// directory is put back to what had reached stable storage, and the child
// ends. For n = 1, 2, ... until the run gets through:
// - both lists are there, under their names, each with every area;
// - what a step has made durable stays: once the compaction of a kind has
//   synced the directory, its backup is the former list and its list holds
//   the non-empty areas only; once the sort of a kind has, its list is
//   sorted; after the end nothing is left of the work files;
// - the next run completes, both lists sorted.
// The same holds on a file system without hard links. And the test finds
// the two faults that would break it: a written file that is not synced at
// its close, and a directory sync made just before the rename it should
// follow.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/power_cut.h"
#include "support/system_calls.h"

namespace {

std::vector<AreaRecord> MessageList() {
  return {MakeAreaRecord(kMessageAreas, "Technik", 1), MakeAreaRecord(kMessageAreas, "", 2),
          MakeAreaRecord(kMessageAreas, "Allgemein", 3), MakeAreaRecord(kMessageAreas, "Spiele", 4),
          MakeAreaRecord(kMessageAreas, "", 5)};
}

std::vector<AreaRecord> FileList() {
  return {MakeAreaRecord(kFileAreas, "Utilities", 11), MakeAreaRecord(kFileAreas, "Grafik", 12),
          MakeAreaRecord(kFileAreas, "", 13), MakeAreaRecord(kFileAreas, "Archive", 14)};
}

const std::vector<AreaRecord>& OriginalOf(const AreaKind& kind) {
  static const std::vector<AreaRecord> messages = MessageList();
  static const std::vector<AreaRecord> files = FileList();
  return &kind == &kMessageAreas ? messages : files;
}

// Where the child stopped.
struct Cut {
  bool during_run = false;  // before an operation; else after the run's end
  int syncs = 0;            // directory syncs the run had asked for by then
};

constexpr int kCutDuringRun = 10;  // + syncs
constexpr int kCutAfterRun = 30;

// Runs the program in a child over fixture's BBS directory and cuts the
// power before its n-th operation on files, or after its end when it has
// fewer. nullopt when the child did not end as planned.
std::optional<Cut> CutPowerBefore(BbsFixture& fixture, long n, bool links,
                                  PowerCutDirectory::Planted planted) {
  const pid_t child = fork();
  if (child < 0)
    return std::nullopt;
  if (child == 0) {
    std::optional<ScopedNoHardLinks> no_links;
    if (!links)
      no_links.emplace();
    PowerCutDirectory disk(fixture.bbs_dir(), planted);
    const RunOutcome out = fixture.Run("\r", [&](FaultPlatform& p) {
      p.ArmHook(n, [&disk, &p] {
        disk.Cut();
        _exit(kCutDuringRun + p.calls(PlatformOp::kSyncDirectory));
      });
    });
    if (out.status != 0)
      _exit(1);
    disk.Cut();
    _exit(kCutAfterRun);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return std::nullopt;
  const int code = WEXITSTATUS(status);
  if (code == kCutAfterRun)
    return Cut{.during_run = false, .syncs = 4};
  if (code >= kCutDuringRun && code <= kCutDuringRun + 4)
    return Cut{.during_run = true, .syncs = code - kCutDuringRun};
  return std::nullopt;
}

// The first broken promise of what a cut left, or "".
std::string BrokenPromise(const BbsFixture& fixture, const Cut& cut) {
  // The steps in run order; each syncs the directory once at its end.
  struct Step {
    const AreaKind* kind;
    bool sort;
  };
  const Step steps[] = {
      {&kMessageAreas, false}, {&kFileAreas, false}, {&kMessageAreas, true}, {&kFileAreas, true}};
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    const std::string list_name(kind->ListFile);
    const std::string list = fixture.BbsFile(list_name);
    if (!PathExists(list))
      return list_name + " is missing";
    const std::string original = ListBytes(*kind, OriginalOf(*kind));
    if (NamedAreas(*kind, ReadFileBytes(list)) != NamedAreas(*kind, original))
      return list_name + " lost areas";
  }
  for (int i = 0; i < cut.syncs; ++i) {
    const AreaKind& kind = *steps[i].kind;
    const std::string list_name(kind.ListFile);
    const std::string list = ReadFileBytes(fixture.BbsFile(list_name));
    const std::vector<AreaRecord> compacted = Compacted(kind, OriginalOf(kind));
    if (!steps[i].sort) {
      if (ReadFileBytes(fixture.BbsFile(std::string(kind.BackupFile))) !=
          ListBytes(kind, OriginalOf(kind))) {
        return "the backup of " + list_name + " is not the former list after its compaction";
      }
      if (ParseRecords(kind, list).size() != compacted.size())
        return list_name + " is not compacted after its compaction";
    } else if (list != ListBytes(kind, SortedByName(kind, compacted))) {
      return list_name + " is not sorted after its sort";
    }
  }
  if (!cut.during_run) {
    for (const char* work : {"MSGAREAS.TMP", "FILECFG.TMP"}) {
      if (PathExists(fixture.BbsFile(work)))
        return std::string(work) + " is left after the run";
    }
  }
  return "";
}

struct PowerCase {
  const char* name;
  bool links = true;
  PowerCutDirectory::Planted planted = PowerCutDirectory::Planted::kNothing;

  friend void PrintTo(const PowerCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

// Cuts the power at every operation of a run in turn, and makes a clean run
// after each cut; gives what was broken, cut by cut.
std::vector<std::string> CutAtEveryOperation(const PowerCase& c, int& cuts) {
  std::vector<std::string> broken;
  cuts = 0;
  for (long n = 1;; ++n) {
    BbsFixture fixture(TempDir::Where::kInMemory);
    fixture.WriteFollowUpStubs();
    WriteFileBytes(fixture.BbsFile("MSGAREAS.PB"), ListBytes(kMessageAreas, MessageList()));
    WriteFileBytes(fixture.BbsFile("FILECFG.PRO"), ListBytes(kFileAreas, FileList()));
    const std::optional<Cut> cut = CutPowerBefore(fixture, n, c.links, c.planted);
    if (!cut) {
      ADD_FAILURE() << "the run with a cut before operation " << n << " did not end as planned";
      break;
    }
    ++cuts;
    const std::string promise = BrokenPromise(fixture, *cut);
    if (!promise.empty())
      broken.push_back("cut before operation " + std::to_string(n) + ": " + promise);

    // Whatever the cut left, the next run loses nothing and finishes sorted.
    const RunOutcome again = fixture.Run("\r");
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      if (again.status != 0 ||
          ReadFileBytes(fixture.BbsFile(std::string(kind->ListFile))) !=
              ListBytes(*kind, SortedByName(*kind, Compacted(*kind, OriginalOf(*kind))))) {
        broken.push_back("the run after a cut before operation " + std::to_string(n) +
                         " did not end with " + std::string(kind->ListFile) + " sorted");
      }
    }
    if (!cut->during_run)
      break;
  }
  return broken;
}

class PowerLossTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerLossTest, ACutAtAnyOperationKeepsWhatTheRunMadeDurable) {
  int cuts = 0;
  const std::vector<std::string> broken = CutAtEveryOperation(GetParam(), cuts);
  for (const std::string& b : broken)
    ADD_FAILURE() << b;
  // Both compactions, both sorts of a few passes, the programs.
  EXPECT_GT(cuts, 40);
  RecordProperty("cuts", cuts);
}

INSTANTIATE_TEST_SUITE_P(Run, PowerLossTest,
                         ::testing::Values(PowerCase{.name = "WithHardLinks"},
                                           PowerCase{.name = "WithoutHardLinks", .links = false}),
                         CaseName());

// The same cuts over the planted faults: each must break a promise.
class PlantedFaultTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PlantedFaultTest, IsFoundByTheCuts) {
  int cuts = 0;
  const std::vector<std::string> broken = CutAtEveryOperation(GetParam(), cuts);
  EXPECT_FALSE(broken.empty()) << "no cut found the planted fault in " << cuts << " cuts";
  if (!broken.empty())
    RecordProperty("first_found", broken.front());
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedFaultTest,
    ::testing::Values(PowerCase{.name = "NoSyncOfAWrittenFile",
                                .planted = PowerCutDirectory::Planted::kNoSyncOfAWrittenFile},
                      PowerCase{.name = "DirectorySyncBeforeRename",
                                .planted = PowerCutDirectory::Planted::kDirectorySyncBeforeRename}),
    CaseName());

}  // namespace
