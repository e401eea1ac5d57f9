// SPDX-License-Identifier: MIT
// SortAreaList under every fault: each operation the sort uses fails at each
// of its calls in turn, once and from then on, until a sort makes no call
// that fails (the way the compaction's table visits its failure points).
//
// For every case this proves, on real files:
// - a tested operation gives the message of exactly its failure point. Which
//   one the N-th call stands for is told by a traced clean sort, read against
//   the runs of the list each pass found: the count's first read or a later
//   one; in a pass, a read of the first run of a pair (or of a run without a
//   partner) or of the second, the pass reading a run until it has seen the
//   run end; a write of a record of the first run, of the second, or of a run
//   without a partner;
// - an untested operation ends the program with its code;
// - no further pass runs;
// - the list is complete under its name, byte for byte as the last complete
//   pass left it (a pass replaces it in one step, so nothing is ever to be
//   put back);
// - the work file holds the records the failing pass wrote before the
//   failure, in order; after a failure the run goes on from, it holds them
//   on disk as the sort returns, when the failure display would show;
// - a clean sort afterwards gives the sorted list;
// - all of it alike where the file system sets no space aside and each
//   record goes to the work file in a write of its own;
// - all of it alike where every pass merges, where the first pass forms
//   runs three records long (three buffers: a pair, one without a partner)
//   that two merges take up, and where one pass sorts the list in one
//   buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "areas/disk_sort.h"
#include "support/area_fixtures.h"
#include "support/area_pass.h"
#include "support/case_table.h"
#include "support/fault_platform.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// One call of the sort, as a clean sort makes it.
struct TracedCall {
  PlatformOp op;
  std::string record;     // the record read or written, as it was
  int handle = -1;        // the file it was made on
  uint32_t position = 0;  // the record read or written, or where a seek went
};

// A FaultPlatform that also keeps the calls that went through, each record
// file's position followed through opens, seeks, reads and writes.
class TracingPlatform : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t size) override {
    const DosError result = FaultPlatform::OpenRecordFile(file, name, size);
    return Keep(PlatformOp::kOpenRecordFile, result, file, 0);
  }
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t size) override {
    const DosError result = FaultPlatform::CreateRecordFile(file, name, size);
    return Keep(PlatformOp::kCreateRecordFile, result, file, 0);
  }
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override {
    const DosError result = FaultPlatform::ReadRecord(file, buffer);
    return Keep(PlatformOp::kReadRecord, result, file, positions_[file.handle]++, buffer);
  }
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override {
    const DosError result = FaultPlatform::WriteRecord(file, buffer);
    return Keep(PlatformOp::kWriteRecord, result, file, positions_[file.handle]++, buffer);
  }
  void SeekRecord(RecordFile& file, uint32_t index) override {
    FaultPlatform::SeekRecord(file, index);
    static_cast<void>(Keep(PlatformOp::kSeekRecord, kDosOk, file, index));
  }
  void CloseRecordFile(RecordFile& file) override {
    const int handle = file.handle;
    FaultPlatform::CloseRecordFile(file);
    traced.push_back({PlatformOp::kCloseRecordFile, {}, handle});
  }
  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override {
    return Keep(PlatformOp::kReplaceFile, FaultPlatform::ReplaceFile(old_name, new_name), {}, 0);
  }

  std::vector<TracedCall> traced;

 private:
  DosError Keep(PlatformOp op, DosError result, const RecordFile& file, uint32_t position,
                const uint8_t* record = nullptr) {
    if (!result.ok())
      return result;
    if (op == PlatformOp::kOpenRecordFile || op == PlatformOp::kCreateRecordFile ||
        op == PlatformOp::kSeekRecord)
      positions_[file.handle] = position;
    traced.push_back(
        {op, record ? std::string(reinterpret_cast<const char*>(record), file.record_size) : "",
         file.handle, position});
    return result;
  }

  std::map<int, uint32_t> positions_;
};

struct SortRun : AreaPassEnd {
  int opens = 0;  // of the list
  std::vector<TracedCall> calls;
};

SortRun Sort(const std::string& dir, const AreaKind& kind, uint32_t count, uint32_t run_length,
             const std::function<void(FaultPlatform&)>& arm = {}) {
  SortRun run;
  ScopedCurrentDirectory in_dir(dir);
  static_cast<AreaPassEnd&>(run) = RunAreaPass<TracingPlatform>(
      &kind,
      [&](TracingPlatform& platform, RunState& state) {
        SortAreaList(platform, state, kind, count, run_length);
      },
      arm,
      [&](TracingPlatform& platform, const ScreenConsole&) {
        run.opens = platform.calls(PlatformOp::kOpenRecordFile);
        run.calls = platform.traced;
      });
  return run;
}

// What failing one call of a clean sort must give.
struct Expected {
  bool tested = true;
  int messages[2] = {6, 22};  // "#n" of the failure point, message and file areas
  int opens = 0;              // opens of the list up to this call, this one included
  std::string list;           // the list afterwards
  bool work = false;          // a work file is there ...
  std::string work_bytes;     // ... holding this (when looked at)
  bool look_at_work = true;
};

// The record without its number fields, to tell which record a write wrote.
std::string WithoutNumbers(const AreaKind& kind, const std::string& bytes) {
  std::vector<AreaRecord> records = ParseRecords(kind, bytes);
  if (records.empty())
    return bytes;
  SetAreaNumbers(kind, records[0], 0);
  return RecordBytes(kind, records[0]);
}

// Where a record stands in the runs of a pass's list.
enum class RunPart : uint8_t { kFirst, kSecond, kAlone };

// Two runs of a pass's list that a pass merges, or one without a partner
// (second 0).
struct Pair {
  uint32_t start = 0;
  uint32_t first = 0;
  uint32_t second = 0;
};

// The name field of a record, every byte of it.
std::string NameField(const AreaKind& kind, const AreaRecord& record) {
  return RecordBytes(kind, record).substr(kind.NameOffset, kind.NameLength);
}

// The runs of list, pair by pair: records in name order, a run ending where
// a name sorts strictly before the one before it.
std::vector<Pair> PairsOf(const AreaKind& kind, const std::string& list) {
  const std::vector<AreaRecord> records = ParseRecords(kind, list);
  std::vector<uint32_t> runs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Bytes compared as unsigned, as the order of names is.
    const auto before = [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
    };
    if (i == 0 || before(NameField(kind, records[i]), NameField(kind, records[i - 1])))
      runs.push_back(0);
    ++runs.back();
  }
  std::vector<Pair> pairs;
  uint32_t start = 0;
  for (std::size_t r = 0; r < runs.size(); r += 2) {
    const uint32_t second = r + 1 < runs.size() ? runs[r + 1] : 0;
    pairs.push_back({start, runs[r], second});
    start += runs[r] + second;
  }
  return pairs;
}

RunPart PartOf(const std::vector<Pair>& pairs, uint32_t position) {
  for (const Pair& p : pairs) {
    if (position < p.start + p.first)
      return p.second == 0 ? RunPart::kAlone : RunPart::kFirst;
    if (position < p.start + p.first + p.second)
      return RunPart::kSecond;
  }
  return RunPart::kAlone;
}

// Walks a clean sort's calls and tells, for the n-th call of each operation,
// what failing it must give. The first open of the list is the count of its
// runs. A first pass that forms runs of formed records (0: none does) opens
// it once and reads it a buffer of formed records at a time, buffers paired
// as runs are: the first of a pair's reads and writes are of a first run,
// the second's of a second, a last one without a partner's of a run without
// one. Each merge pass opens it twice: the first cursor reads first runs
// and runs without a partner; the second, where the runs' lengths are
// known, is set to each pair's second run and reads it, and where they are
// not, finds each pair's runs from the pair's start (the first run's until
// it sees that run end) and, set back, reads the second run.
std::map<PlatformOp, std::vector<Expected>> ExpectationsOf(const AreaKind& kind,
                                                           const std::vector<TracedCall>& calls,
                                                           const std::string& input,
                                                           uint32_t formed) {
  std::map<PlatformOp, std::vector<Expected>> by_op;
  std::string list = input;  // the list as the last complete pass left it
  std::string written;       // the work file as the current pass has written it so far
  bool work_there = false;
  int opens = 0;
  int count_handle = -1;  // the list as the runs are counted
  bool count_read = false;
  int second_cursor = -1;
  std::vector<Pair> pairs;
  std::size_t scanned = 0;  // the pair the second cursor finds or reads
  bool scanning = true;     // finding the pair's runs; false: reading the second
  int forming_handle = -1;  // the list as the first pass forms runs
  const uint32_t buffers =
      formed == 0 ? 0
                  : (static_cast<uint32_t>(input.size() / kind.RecordSize) + formed - 1) / formed;
  for (const TracedCall& call : calls) {
    Expected e;
    e.list = list;
    e.work = work_there;
    e.work_bytes = written;
    switch (call.op) {
      case PlatformOp::kOpenRecordFile:
        ++opens;
        if (opens == 1) {
          count_handle = call.handle;
        } else if (formed != 0 && opens == 2) {
          count_handle = -1;
          forming_handle = call.handle;
        } else if ((opens - (formed != 0 ? 1 : 0)) % 2 == 0) {
          forming_handle = -1;
          count_handle = -1;
          written.clear();
          pairs = PairsOf(kind, list);
          scanned = 0;
          scanning = true;
        } else {
          second_cursor = call.handle;
        }
        break;
      case PlatformOp::kCreateRecordFile:
        e.messages[0] = 7;
        e.messages[1] = 23;
        work_there = true;
        break;
      case PlatformOp::kSeekRecord:
        e.tested = false;
        if (call.handle == second_cursor) {
          // Set to a pair's second run: reading it.
          scanning = false;
          for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i].second > 0 && pairs[i].start + pairs[i].first == call.position)
              scanned = i;
          }
        }
        break;
      case PlatformOp::kReadRecord: {
        bool first = true;
        if (call.handle == forming_handle) {
          first = call.position / formed % 2 == 0;
        } else if (call.handle == count_handle) {
          first = !count_read;
          count_read = true;
        } else if (call.handle == second_cursor) {
          const Pair& pair = pairs.at(scanned);
          const uint32_t second_start = pair.start + pair.first;
          if (!scanning && call.position == second_start + pair.second) {
            // Past the second run: the next pair's runs are being found.
            ++scanned;
            scanning = true;
            first = true;
          } else {
            // The read that shows the first run's end is still of that run.
            first = scanning && call.position <= second_start;
          }
        }
        e.messages[0] = first ? 8 : 9;
        e.messages[1] = e.messages[0] + 16;
        break;
      }
      case PlatformOp::kWriteRecord: {
        const std::vector<AreaRecord> records = ParseRecords(kind, list);
        uint32_t from = 0;
        while (from < records.size() && WithoutNumbers(kind, RecordBytes(kind, records[from])) !=
                                            WithoutNumbers(kind, call.record))
          ++from;
        RunPart part = PartOf(pairs, from);
        if (forming_handle >= 0) {
          const uint32_t buffer = from / formed;
          part = buffer % 2 == 1         ? RunPart::kSecond
                 : buffer + 1 == buffers ? RunPart::kAlone
                                         : RunPart::kFirst;
        }
        switch (part) {
          case RunPart::kFirst:
            e.messages[0] = 12;
            break;
          case RunPart::kSecond:
            e.messages[0] = 10;
            break;
          case RunPart::kAlone:
            e.messages[0] = 13;
            break;
        }
        e.messages[1] = e.messages[0] + 16;
        written += call.record;
        break;
      }
      case PlatformOp::kCloseRecordFile:
        e.tested = false;
        e.look_at_work = false;
        break;
      case PlatformOp::kReplaceFile:
        e.messages[0] = 15;
        e.messages[1] = 31;
        list = written;
        work_there = false;
        break;
      default:
        break;
    }
    e.opens = opens;
    by_op[call.op].push_back(e);
  }
  // The directory sync at the end of the sort.
  Expected sync;
  sync.tested = false;
  sync.opens = opens;
  sync.list = list;
  by_op[PlatformOp::kSyncDirectory].push_back(sync);
  return by_op;
}

struct SortFaultCase {
  std::string name;  // kind, operation, whether the fault stays, the file system
  const AreaKind* kind = nullptr;
  PlatformOp op = PlatformOp::kCount;
  bool persistent = false;
  bool reservation = true;  // the file system sets space aside
  uint32_t run_length = 1;  // of the runs the first pass may form; 1: every pass merges
  bool many_runs = false;   // more runs than the sort keeps the lengths of

  friend void PrintTo(const SortFaultCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

// Five runs, g | e f | c d | b | a h: every pass merging, pass 1 merges
// two pairs and copies a run without a partner, pass 2 merges one pair and
// copies one, pass 3 merges the last two runs. Every kind of read and write
// is there. Formed in one buffer, one pass sorts it.
std::vector<AreaRecord> FiveRuns(const AreaKind& kind) {
  std::vector<AreaRecord> input;
  for (const char* name : {"g", "e", "f", "c", "d", "b", "a", "h"})
    input.push_back(MakeAreaRecord(kind, name, static_cast<uint32_t>(input.size() + 40)));
  return input;
}

// Nine runs, i | h | ... | a, formed three records at a time: pass 1 sorts
// three buffers, a pair and one without a partner, into g h i | d e f |
// a b c; pass 2 merges the first two and copies the third, pass 3 merges
// them: three passes where merging alone takes four.
std::vector<AreaRecord> ReversedNine(const AreaKind& kind) {
  std::vector<AreaRecord> input;
  for (const char* name : {"i", "h", "g", "f", "e", "d", "c", "b", "a"})
    input.push_back(MakeAreaRecord(kind, name, static_cast<uint32_t>(input.size() + 40)));
  return input;
}

// 130 runs, more than the 128 the sort keeps the lengths of: the first
// merge pass finds each pair's runs by reading them, the later ones know
// them. Eight passes.
std::vector<AreaRecord> Reversed130(const AreaKind& kind) {
  std::vector<AreaRecord> input;
  for (int i = 130; i > 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "area %03d", i);
    input.push_back(MakeAreaRecord(kind, name, static_cast<uint32_t>(input.size() + 40)));
  }
  return input;
}

// The list a case sorts, and the passes a clean sort of it makes.
std::vector<AreaRecord> InputOf(const SortFaultCase& c) {
  if (c.many_runs)
    return Reversed130(*c.kind);
  return c.run_length == 3 ? ReversedNine(*c.kind) : FiveRuns(*c.kind);
}
int PassesOf(const SortFaultCase& c) {
  if (c.many_runs)
    return 8;
  return c.run_length == 0 ? 1 : 3;
}
// The records a first pass forms runs of, for the expectations; 0: none.
uint32_t FormedOf(const SortFaultCase& c) {
  if (c.run_length == 1)
    return 0;
  return c.run_length == 0 ? BufferRecords(*c.kind) : c.run_length;
}

// What each call of a sort without faults, of input_bytes into sorted,
// leaves when it fails, by operation.
void ExpectationsOfACleanSort(const SortFaultCase& c, const std::string& input_bytes,
                              const std::string& sorted, uint32_t count,
                              std::map<PlatformOp, std::vector<Expected>>* expectations) {
  const AreaKind& kind = *c.kind;
  TempDir dir(TempDir::Where::kInMemory);
  WriteFileBytes(dir / std::string(kind.ListFile), input_bytes);
  const SortRun clean = Sort(dir.path(), kind, count, c.run_length);
  ASSERT_FALSE(clean.state.failed);
  ASSERT_TRUE(ReadFileBytes(dir / std::string(kind.ListFile)) == sorted);
  // The count, a pass that forms runs opening the list once, and each merge
  // pass opening it twice.
  const int forming = FormedOf(c) != 0 ? 1 : 0;
  ASSERT_EQ(clean.opens, 1 + forming + 2 * (PassesOf(c) - forming))
      << "the count and " << PassesOf(c) << " passes";
  *expectations = ExpectationsOf(kind, clean.calls, input_bytes, FormedOf(c));
}

// The sort that failed in op ended or stopped as e says, with the list and
// the work file as the last complete pass left them.
void ExpectAsTheLastCompletePassLeftIt(const SortRun& run, const Expected& e, const AreaKind& kind,
                                       PlatformOp op, const std::string& list_path,
                                       const std::string& work_path) {
  // The sort stops at its first failure, persistent or not.
  EXPECT_EQ(run.faults_fired, 1);
  if (e.tested) {
    EXPECT_FALSE(run.ended) << run.end.report;
    ASSERT_TRUE(run.state.failed);
    EXPECT_EQ(run.state.status_message(), AreaMessage(kind, e.messages[0], e.messages[1]));
  } else {
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end.status, TypicalFaultCode(op).code());
    EXPECT_NE(run.end.report.find(PlatformOpName(op)), std::string::npos) << run.end.report;
  }
  EXPECT_EQ(run.opens, e.opens) << "a pass ran after the failing one";
  ASSERT_TRUE(PathExists(list_path)) << "the list left its name";
  EXPECT_TRUE(ReadFileBytes(list_path) == e.list) << "the list is not the last pass's";
  if (!e.look_at_work)
    return;
  EXPECT_EQ(PathExists(work_path), e.work);
  if (e.work) {
    EXPECT_TRUE(ReadFileBytes(work_path) == e.work_bytes) << "the work file differs";
  }
  // A failure the run goes on from: on disk already as the sort returns,
  // while the failure display would wait. (An immediate end closes the
  // files as the process ends.)
  if (e.tested) {
    EXPECT_EQ(run.work_at_return.has_value(), e.work);
    if (e.work && run.work_at_return) {
      EXPECT_TRUE(*run.work_at_return == e.work_bytes)
          << "the work file was not on disk as the sort returned";
    }
  }
}

class SortFaults : public testing::TestWithParam<SortFaultCase> {};

TEST_P(SortFaults, EveryCallThatFailsLeavesTheListAsTheLastCompletePassLeftIt) {
  const SortFaultCase& param = GetParam();
  const AreaKind& kind = *param.kind;
  std::optional<ScopedNoReservation> no_reservation;
  if (!param.reservation)
    no_reservation.emplace();
  const std::vector<AreaRecord> input = InputOf(param);
  const std::string input_bytes = ListBytes(kind, input);
  const std::string sorted = ListBytes(kind, SortedByName(kind, input));
  const auto count = static_cast<uint32_t>(input.size());
  std::map<PlatformOp, std::vector<Expected>> expectations;
  ASSERT_NO_FATAL_FAILURE(
      ExpectationsOfACleanSort(param, input_bytes, sorted, count, &expectations));
  const std::vector<Expected>& cases = expectations[param.op];
  ASSERT_FALSE(cases.empty()) << "the sort never called " << PlatformOpName(param.op);

  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(std::string(PlatformOpName(param.op)) + "#" + std::to_string(nth));
    TempDir dir(TempDir::Where::kInMemory);
    const std::string list_path = dir / std::string(kind.ListFile);
    const std::string work_path = dir / std::string(kind.WorkFile);
    WriteFileBytes(list_path, input_bytes);

    const SortRun run = Sort(dir.path(), kind, count, param.run_length, [&](FaultPlatform& p) {
      p.Arm(param.op, nth, TypicalFaultCode(param.op), param.persistent);
    });

    if (run.faults_fired == 0) {
      EXPECT_EQ(static_cast<std::size_t>(nth), cases.size() + 1) << "calls differ from the trace";
      EXPECT_FALSE(run.state.failed);
      EXPECT_TRUE(ReadFileBytes(list_path) == sorted);
      break;
    }
    ASSERT_LE(static_cast<std::size_t>(nth), cases.size()) << "more calls than the trace";
    ASSERT_NO_FATAL_FAILURE(ExpectAsTheLastCompletePassLeftIt(
        run, cases[static_cast<std::size_t>(nth) - 1], kind, param.op, list_path, work_path));

    const SortRun again = Sort(dir.path(), kind, count, param.run_length);
    EXPECT_FALSE(again.state.failed) << again.state.status_message();
    EXPECT_TRUE(ReadFileBytes(list_path) == sorted);
    EXPECT_FALSE(PathExists(work_path));
  }
}

std::vector<SortFaultCase> AllSortFaults() {
  const PlatformOp ops[] = {PlatformOp::kOpenRecordFile, PlatformOp::kCreateRecordFile,
                            PlatformOp::kReadRecord,     PlatformOp::kWriteRecord,
                            PlatformOp::kSeekRecord,     PlatformOp::kCloseRecordFile,
                            PlatformOp::kReplaceFile,    PlatformOp::kSyncDirectory};
  // Every pass merging; the first forming runs of three; the first forming
  // one run of the whole list in its buffer.
  struct Forming {
    uint32_t run_length;
    const char* name;
  };
  const Forming formings[] = {{1, ""}, {3, "FormedOfThree"}, {0, "FormedInOne"}};
  std::vector<SortFaultCase> cases;
  for (const Forming& forming : formings) {
    for (const bool reservation : {true, false}) {
      for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
        for (const bool persistent : {false, true}) {
          for (const PlatformOp op : ops) {
            // One pass that forms runs sets no cursor back.
            if (forming.run_length == 0 && op == PlatformOp::kSeekRecord)
              continue;
            cases.push_back({.name = std::string(kind == &kMessageAreas ? "Message" : "File") +
                                     PlatformOpName(op) + (persistent ? "Persistent" : "Once") +
                                     (reservation ? "" : "WithoutReservation") + forming.name,
                             .kind = kind,
                             .op = op,
                             .persistent = persistent,
                             .reservation = reservation,
                             .run_length = forming.run_length});
          }
        }
      }
    }
  }
  // Runs found by reading: the reads and the seeks of a merge pass that does
  // not know its runs' lengths, for one kind (the others go through the
  // same steps in every case above).
  for (const PlatformOp op : {PlatformOp::kReadRecord, PlatformOp::kSeekRecord}) {
    cases.push_back({.name = std::string("Message") + PlatformOpName(op) + "OnceRunsFoundByReading",
                     .kind = &kMessageAreas,
                     .op = op,
                     .many_runs = true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOperation, SortFaults, testing::ValuesIn(AllSortFaults()), CaseName());

}  // namespace
