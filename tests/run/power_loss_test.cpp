// SPDX-License-Identifier: MIT
// A power cut at every operation of a whole run, in the manner of a crash
// test: the run goes on in a child process over a PowerCutDirectory, and
// before its n-th operation on files (and once more after its end) the
// power goes. What the directory holds then is any one of the states the
// cut may leave: the entries as the last directory sync left them and any
// number of the changes made since, in their order; every file's bytes as
// last synced. For every n, for every such state:
// - both lists are there, under their names, each with every area;
// - what the run has reported done is done: once it has reported a
//   compaction's "OK !", that list is compacted and its backup is the former
//   list, a file of its own; once a sort's 100 %, that list is sorted; once
//   the run has ended, no work file is left;
// - the earlier backup goes only for a new list that is safe: it is there as
//   it was, or the new list is on disk whole, under the list's name or the
//   work name;
// - the next run completes, both lists sorted, no list and backup one file.
// The same holds where no link may be made: without hard links, and for
// lists of another owner that the system refuses to link. And the cuts find
// each of three planted faults: a written file that is not synced at its
// close, a directory that is not synced after the replacement, and a backup
// name given before the work file is synced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "run/run_fixture.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/other_users.h"
#include "support/power_cut.h"
#include "support/program_screens.h"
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

// The backup an earlier run left.
std::string EarlierBackupOf(const AreaKind& kind) {
  return ListBytes(kind, {MakeAreaRecord(kind, "Alt", 21), MakeAreaRecord(kind, "", 22)});
}

struct PowerCase {
  const char* name;
  bool links = true;
  unsigned foreign_mode = 0;  // both lists another user's, run by a sysop
  PowerCutDirectory::Planted planted = PowerCutDirectory::Planted::kNothing;

  friend void PrintTo(const PowerCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

// Where the child stopped, and what it had reported by then.
struct Cut {
  bool during_run = false;  // before an operation; else after the run's end
  int states = 0;           // how many states the cut could leave
  std::vector<std::string> reported;
};

constexpr int kCutMade = 10;
constexpr int kNoSuchState = 11;

// The child's account of its cut, for the parent: where, how many states,
// the report lines.
void WriteCut(const std::string& path, bool during_run, int states,
              const std::vector<std::string>& reported) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << (during_run ? "during" : "after") << '\n' << states << '\n';
  for (const std::string& line : reported)
    out << line << '\n';
}

std::optional<Cut> ReadCut(const std::string& path) {
  const std::vector<std::string> lines = ReadFileLines(path);
  if (lines.size() < 2)
    return std::nullopt;
  Cut cut;
  cut.during_run = lines[0] == "during";
  cut.states = std::stoi(lines[1]);
  cut.reported.assign(lines.begin() + 2, lines.end());
  return cut;
}

class PowerCutTest {
 public:
  explicit PowerCutTest(const PowerCase& c) : case_(c) {}

  // "" when the case can run here, else why not.
  std::string WhyNot() { return case_.foreign_mode != 0 ? users_.Find() : ""; }

  // Cuts the power at every operation of a run in turn, into every state
  // the cut may leave, and makes a clean run after each; gives what was
  // broken, cut by cut.
  std::vector<std::string> CutAtEveryOperation(int& cuts) {
    std::vector<std::string> broken;
    cuts = 0;
    for (long n = 1;; ++n) {
      bool after_run = false;
      for (int k = 0;; ++k) {
        BbsFixture fixture(TempDir::Where::kInMemory);
        // A cut may leave the run lock file empty, as a run killed between
        // its create and its write leaves it; the next run's wait for such
        // a run is not what these cuts are about.
        fixture.SetLockMakingGrace(0);
        Prepare(fixture);
        const std::optional<Cut> cut = CutPowerBefore(fixture, n, k);
        if (!cut || k >= cut->states) {
          ADD_FAILURE() << "the run with a cut before operation " << n << " into state " << k
                        << " did not end as planned";
          return broken;
        }
        ++cuts;
        const std::string where = "cut before operation " + std::to_string(n) + " into state " +
                                  std::to_string(k) + " of " + std::to_string(cut->states);
        const std::string promise = BrokenPromise(fixture, *cut);
        if (!promise.empty())
          broken.push_back(where + ": " + promise);
        const std::string next = NextRunBroken(fixture);
        if (!next.empty())
          broken.push_back("the run after a " + where + ": " + next);
        after_run = !cut->during_run;
        if (k + 1 >= cut->states)
          break;
      }
      if (after_run)
        break;
    }
    return broken;
  }

 private:
  std::string ResultPath(const BbsFixture& fixture) const { return fixture.start_dir() + "/CUT"; }

  void Prepare(BbsFixture& fixture) {
    fixture.WriteFollowUpStubs();
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      const std::string list = fixture.BbsFile(std::string(kind->ListFile));
      const std::string backup = fixture.BbsFile(std::string(kind->BackupFile));
      WriteFileBytes(list, ListBytes(*kind, OriginalOf(*kind)));
      WriteFileBytes(backup, EarlierBackupOf(*kind));
      if (case_.foreign_mode != 0) {
        fixture.OpenToOthers();
        if (!users_.GiveToSysop(fixture.bbs_dir()) || !users_.GiveToSysop(fixture.start_dir()) ||
            !users_.GiveToSysop(backup) || !users_.GiveToOwner(list) ||
            chmod(list.c_str(), case_.foreign_mode) != 0) {
          ADD_FAILURE() << "cannot give the lists to their owners";
        }
      }
    }
  }

  // Runs the program in a child over fixture's BBS directory and cuts the
  // power before its n-th operation on files, or after its end when it has
  // fewer, into state k of those the cut may leave. nullopt when the child
  // did not end as planned.
  std::optional<Cut> CutPowerBefore(BbsFixture& fixture, long n, int k) {
    const std::string result = ResultPath(fixture);
    const pid_t child = fork();
    if (child < 0)
      return std::nullopt;
    if (child == 0) {
      std::optional<ScopedNoHardLinks> no_links;
      if (!case_.links)
        no_links.emplace();
      if (case_.foreign_mode != 0 && !BecomeSysop(users_))
        _exit(1);
      PowerCutDirectory disk(fixture.bbs_dir(), case_.planted);
      const auto cut = [&](bool during_run, const std::vector<std::string>& reported) {
        WriteCut(result, during_run, disk.States(), reported);
        if (k >= disk.States())
          _exit(kNoSuchState);
        disk.Cut(k);
        _exit(kCutMade);
      };
      const RunOutcome out = fixture.Run(
          "\r", [&](FaultPlatform& p) { p.ArmHook(n, [&cut, &p] { cut(true, p.reported()); }); });
      if (out.status != 0)
        _exit(1);
      // After the end everything has been reported.
      cut(false, {});
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
      return std::nullopt;
    const int code = WEXITSTATUS(status);
    if (code != kCutMade && code != kNoSuchState)
      return std::nullopt;
    return ReadCut(result);
  }

  // The first broken promise of what a cut left, or "".
  std::string BrokenPromise(const BbsFixture& fixture, const Cut& cut) const {
    const auto reported = [&](std::string_view start, std::string_view end) {
      if (!cut.during_run)
        return true;
      for (const std::string& line : cut.reported) {
        if (line.size() >= start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
          return true;
        }
      }
      return false;
    };
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      const std::string list_name(kind->ListFile);
      const std::string list = fixture.BbsFile(list_name);
      const std::string backup = fixture.BbsFile(std::string(kind->BackupFile));
      const std::string work = fixture.BbsFile(std::string(kind->WorkFile));
      if (!PathExists(list))
        return list_name + " is missing";
      const std::string original = ListBytes(*kind, OriginalOf(*kind));
      const std::string bytes = ReadFileBytes(list);
      if (NamedAreas(*kind, bytes) != NamedAreas(*kind, original))
        return list_name + " lost areas";
      const std::vector<AreaRecord> compacted = Compacted(*kind, OriginalOf(*kind));
      // The new list, whole: as compacted, or sorted since.
      const bool new_list = ParseRecords(*kind, bytes).size() == compacted.size();
      const bool is_messages = kind == &kMessageAreas;
      const std::string_view step_line = is_messages ? kMessageStepLine : kFileStepLine;
      if (reported(step_line, kStepOk)) {
        if (ReadFileBytes(backup) != original)
          return "the backup of " + list_name + " is not the former list after its \"OK !\"";
        if (OneFile(list, backup))
          return list_name + " and its backup are one file after its \"OK !\"";
        if (!new_list)
          return list_name + " is not compacted after its \"OK !\"";
      }
      const std::string_view label = is_messages ? "SORTIERE MESSAGE" : "SORTIERE FILE";
      if (reported(label, " 100%") && bytes != ListBytes(*kind, SortedByName(*kind, compacted)))
        return list_name + " is not sorted after its 100%";
      if (ReadFileBytes(backup) != EarlierBackupOf(*kind) && !new_list &&
          ReadFileBytes(work) != ListBytes(*kind, compacted)) {
        return "the earlier backup of " + list_name + " went before the new list was safe";
      }
      if (!cut.during_run && PathExists(work))
        return std::string(kind->WorkFile) + " is left after the run";
      // The earlier backup is never lost: under its name, or kept as a
      // generation (one, fewer than the seven kept).
      if (ReadFileBytes(backup) != EarlierBackupOf(*kind) &&
          !HoldsGeneration(fixture, *kind, EarlierBackupOf(*kind)))
        return "the earlier backup of " + list_name + " is neither there nor a generation";
    }
    return "";
  }

  // Whatever the cut left, the next run loses nothing and finishes sorted,
  // and no list is one file with its backup; "" when it does so.
  std::string NextRunBroken(BbsFixture& fixture) {
    const RunOutcome again =
        fixture.RunBy(case_.foreign_mode != 0 ? &users_ : nullptr, case_.links);
    if (again.status != 0)
      return "it ended with " + std::to_string(again.status);
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      const std::string list = fixture.BbsFile(std::string(kind->ListFile));
      if (ReadFileBytes(list) !=
          ListBytes(*kind, SortedByName(*kind, Compacted(*kind, OriginalOf(*kind)))))
        return std::string(kind->ListFile) + " is not sorted";
      if (OneFile(list, fixture.BbsFile(std::string(kind->BackupFile))))
        return std::string(kind->ListFile) + " and its backup are one file";
    }
    return "";
  }

  // Whether a generation of kind's list in VELTRASK.BAK holds bytes.
  static bool HoldsGeneration(const BbsFixture& fixture, const AreaKind& kind,
                              const std::string& bytes) {
    const std::string kept = fixture.BbsFile("VELTRASK.BAK");
    struct stat st;
    if (lstat(kept.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return false;
    const std::string listing = ListDirectory(kept);
    std::size_t at = 0;
    while (at < listing.size()) {
      const std::size_t end = std::min(listing.find(' ', at), listing.size());
      const std::string name = listing.substr(at, end - at);
      if (name.rfind(std::string(kind.ListFile) + ".", 0) == 0 &&
          ReadFileBytes(kept + "/" + name) == bytes)
        return true;
      at = end + 1;
    }
    return false;
  }

  static bool OneFile(const std::string& a, const std::string& b) {
    struct stat a_st;
    struct stat b_st;
    return lstat(a.c_str(), &a_st) == 0 && lstat(b.c_str(), &b_st) == 0 &&
           a_st.st_dev == b_st.st_dev && a_st.st_ino == b_st.st_ino;
  }

  PowerCase case_;
  OtherUsers users_;
};

class PowerLossTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerLossTest, ACutAtAnyOperationKeepsWhatTheRunReportedDone) {
  PowerCutTest test(GetParam());
  const std::string why_not = test.WhyNot();
  if (!why_not.empty())
    GTEST_SKIP() << why_not;
  int cuts = 0;
  const std::vector<std::string> broken = test.CutAtEveryOperation(cuts);
  for (const std::string& b : broken)
    ADD_FAILURE() << b;
  // Both compactions, both sorts of a few passes, the programs; and more
  // than one state for many of the cuts.
  EXPECT_GT(cuts, 100);
  RecordProperty("cuts", cuts);
}

INSTANTIATE_TEST_SUITE_P(Run, PowerLossTest,
                         ::testing::Values(PowerCase{.name = "WithHardLinks"},
                                           PowerCase{.name = "WithoutHardLinks", .links = false},
                                           // With fs.protected_hardlinks, the kernel refuses a
                                           // link to another user's file with a set-id bit.
                                           PowerCase{.name = "ForeignListsRefusedALink",
                                                     .foreign_mode = 04666}),
                         CaseName());

// The same cuts over the planted faults: each must break a promise.
class PlantedFaultTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PlantedFaultTest, IsFoundByTheCuts) {
  PowerCutTest test(GetParam());
  int cuts = 0;
  const std::vector<std::string> broken = test.CutAtEveryOperation(cuts);
  EXPECT_FALSE(broken.empty()) << "no cut found the planted fault in " << cuts << " cuts";
  if (!broken.empty())
    RecordProperty("first_found", broken.front());
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedFaultTest,
    ::testing::Values(PowerCase{.name = "NoSyncOfAWrittenFile",
                                .planted = PowerCutDirectory::Planted::kNoSyncOfAWrittenFile},
                      PowerCase{.name = "NoDirectorySyncAfterTheReplacement",
                                .planted = PowerCutDirectory::Planted::kNoDirectorySync},
                      PowerCase{.name = "BackupNameBeforeTheWorkFileIsSynced",
                                .planted = PowerCutDirectory::Planted::kFileSyncAtNextRename},
                      PowerCase{.name = "BackupCopyBeforeTheWorkFileIsSynced",
                                .links = false,
                                .planted = PowerCutDirectory::Planted::kFileSyncAtNextRename}),
    CaseName());

}  // namespace
