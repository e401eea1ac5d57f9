// SPDX-License-Identifier: MIT
// SortAreaList under every fault: each operation the sort uses fails at each
// of its calls in turn, once and from then on, until a sort makes no call
// that fails (the way the compaction's table visits its failure points).
//
// For every case this proves, on real files:
// - a tested operation gives the message of exactly its failure point; which
//   one the N-th call stands for (the first read of a pass or a later one, a
//   write of a record that goes ahead of the carried one, of the carried one,
//   or the closing write) is told by a traced clean sort, not by the test's
//   own idea of the passes;
// - an untested operation ends the program with its code (the seeks of the
//   backward passes among them);
// - no further pass runs;
// - the list is complete under its name, byte for byte as the last complete
//   pass left it (a pass replaces it in one step, so nothing is ever to be
//   put back), and the work file holds what the failing pass wrote before,
//   each record at its place (a backward pass writes from the last place to
//   the first, so the places before its records are still empty);
// - a clean sort afterwards gives the sorted list.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "areas/disk_sort.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/fault_platform.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// One call of the sort, as a clean sort makes it.
struct TracedCall {
  PlatformOp op;
  std::string record;  // the record read or written, as it was
  int handle = -1;     // the file it was made on
  uint32_t index = 0;  // where a seek went
};

// A FaultPlatform that also keeps the calls that went through.
class TracingPlatform : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t size) override {
    return Keep(PlatformOp::kOpenRecordFile, FaultPlatform::OpenRecordFile(file, name, size));
  }
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t size) override {
    const DosError result = FaultPlatform::CreateRecordFile(file, name, size);
    return Keep(PlatformOp::kCreateRecordFile, result, file);
  }
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override {
    const DosError result = FaultPlatform::ReadRecord(file, buffer);
    return Keep(PlatformOp::kReadRecord, result, file, buffer);
  }
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override {
    const DosError result = FaultPlatform::WriteRecord(file, buffer);
    return Keep(PlatformOp::kWriteRecord, result, file, buffer);
  }
  void SeekRecord(RecordFile& file, uint32_t index) override {
    FaultPlatform::SeekRecord(file, index);
    traced.push_back({PlatformOp::kSeekRecord, {}, file.handle, index});
  }
  void CloseRecordFile(RecordFile& file) override {
    FaultPlatform::CloseRecordFile(file);
    traced.push_back({PlatformOp::kCloseRecordFile, {}});
  }
  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override {
    return Keep(PlatformOp::kReplaceFile, FaultPlatform::ReplaceFile(old_name, new_name));
  }

  std::vector<TracedCall> traced;

 private:
  DosError Keep(PlatformOp op, DosError result, const RecordFile& file = {},
                const uint8_t* record = nullptr) {
    if (result.ok()) {
      traced.push_back(
          {op, record ? std::string(reinterpret_cast<const char*>(record), file.record_size) : "",
           file.handle});
    }
    return result;
  }
};

struct SortRun {
  RunState state;
  bool ended = false;
  ProgramEnded end;
  int faults_fired = 0;
  int passes_started = 0;  // opens of the list
  std::vector<TracedCall> calls;
};

SortRun Sort(const std::string& dir, const AreaKind& kind, uint32_t count,
             const std::function<void(FaultPlatform&)>& arm = {}) {
  SortRun run;
  ScopedCurrentDirectory in_dir(dir);
  ScreenConsole console;
  TestPlatform posix(console);
  TracingPlatform platform(posix);
  if (arm)
    arm(platform);
  try {
    SortAreaList(platform, run.state, kind, count);
  } catch (const ProgramEnded& end) {
    run.ended = true;
    run.end = end;
  }
  run.faults_fired = platform.faults_fired();
  run.passes_started = platform.calls(PlatformOp::kOpenRecordFile);
  run.calls = platform.traced;
  return run;
}

// What failing one call of a clean sort must give.
struct Expected {
  bool tested = true;
  int messages[2] = {6, 22};  // "#n" of the failure point, message and file areas
  int pass = 0;               // the pass the call belongs to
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

// Walks a clean sort's calls and tells, for the n-th call of each operation,
// what failing it must give.
std::map<PlatformOp, std::vector<Expected>> ExpectationsOf(const AreaKind& kind,
                                                           const std::vector<TracedCall>& calls,
                                                           const std::string& input) {
  std::map<PlatformOp, std::vector<Expected>> by_op;
  std::vector<std::string> pass_output = {input};  // [k]: the list after pass k
  std::string written;  // the work file as the current pass has written it so far
  int work = -1;        // the handle of the work file
  std::size_t work_position = 0;
  std::string last_read;
  bool read_in_pass = false;
  bool work_there = false;
  int pass = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const TracedCall& call = calls[i];
    Expected e;
    e.pass = pass;
    e.list = pass_output.back();
    e.work = work_there;
    e.work_bytes = written;
    switch (call.op) {
      case PlatformOp::kOpenRecordFile:
        ++pass;
        e.pass = pass;
        e.messages[0] = 6;
        e.messages[1] = 22;
        written.clear();
        read_in_pass = false;
        break;
      case PlatformOp::kCreateRecordFile:
        e.messages[0] = 7;
        e.messages[1] = 23;
        work_there = true;
        work = call.handle;
        work_position = 0;
        break;
      case PlatformOp::kSeekRecord:
        e.tested = false;
        if (call.handle == work)
          work_position = call.index * kind.RecordSize;
        break;
      case PlatformOp::kReadRecord:
        e.messages[0] = read_in_pass ? 9 : 8;
        e.messages[1] = read_in_pass ? 25 : 24;
        read_in_pass = true;
        last_read = call.record;
        break;
      case PlatformOp::kWriteRecord: {
        // The closing write is the last before the pass closes its files.
        bool closing = true;
        for (std::size_t j = i + 1; j < calls.size(); ++j) {
          if (calls[j].op == PlatformOp::kWriteRecord)
            closing = false;
          if (calls[j].op == PlatformOp::kWriteRecord ||
              calls[j].op == PlatformOp::kCloseRecordFile)
            break;
        }
        const bool ahead = WithoutNumbers(kind, call.record) == WithoutNumbers(kind, last_read);
        // The closing write, one ahead of the carried record, the carried one.
        e.messages[0] = closing ? 13 : ahead ? 10 : 12;
        e.messages[1] = e.messages[0] + 16;
        // At its place; a place not written yet reads as zero bytes.
        if (written.size() < work_position + call.record.size())
          written.resize(work_position + call.record.size(), '\0');
        written.replace(work_position, call.record.size(), call.record);
        work_position += call.record.size();
        break;
      }
      case PlatformOp::kCloseRecordFile:
        e.tested = false;
        e.look_at_work = false;
        break;
      case PlatformOp::kReplaceFile:
        e.messages[0] = 15;
        e.messages[1] = 31;
        pass_output.push_back(written);
        work_there = false;
        break;
      default:
        break;
    }
    by_op[call.op].push_back(e);
  }
  // The directory sync at the end of the sort.
  Expected sync;
  sync.tested = false;
  sync.pass = pass;
  sync.list = pass_output.back();
  by_op[PlatformOp::kSyncDirectory].push_back(sync);
  return by_op;
}

struct SortFaultCase {
  std::string name;  // kind, operation, and whether the fault stays
  const AreaKind* kind = nullptr;
  PlatformOp op = PlatformOp::kCount;
  bool persistent = false;

  friend void PrintTo(const SortFaultCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class SortFaults : public testing::TestWithParam<SortFaultCase> {};

TEST_P(SortFaults, EveryCallThatFailsLeavesTheListAsTheLastCompletePassLeftIt) {
  const SortFaultCase& param = GetParam();
  const AreaKind& kind = *param.kind;
  // Passes with records written ahead of the carried one, carried ones and a
  // pass that finds the order: d b a c e gives b a c d e, then a b c d e.
  std::vector<AreaRecord> input;
  for (const char* name : {"d", "b", "a", "c", "e"})
    input.push_back(MakeAreaRecord(kind, name, static_cast<uint32_t>(input.size() + 40)));
  const std::string input_bytes = ListBytes(kind, input);
  const std::string sorted = ListBytes(kind, SortedByName(kind, input));
  const auto count = static_cast<uint32_t>(input.size());

  std::map<PlatformOp, std::vector<Expected>> expectations;
  {
    TempDir dir(TempDir::Where::kInMemory);
    WriteFileBytes(dir / std::string(kind.ListFile), input_bytes);
    const SortRun clean = Sort(dir.path(), kind, count);
    ASSERT_FALSE(clean.state.failed);
    ASSERT_TRUE(ReadFileBytes(dir / std::string(kind.ListFile)) == sorted);
    expectations = ExpectationsOf(kind, clean.calls, input_bytes);
  }
  const std::vector<Expected>& cases = expectations[param.op];
  ASSERT_FALSE(cases.empty()) << "the sort never called " << PlatformOpName(param.op);

  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(std::string(PlatformOpName(param.op)) + "#" + std::to_string(nth));
    TempDir dir(TempDir::Where::kInMemory);
    const std::string list_path = dir / std::string(kind.ListFile);
    const std::string work_path = dir / std::string(kind.WorkFile);
    WriteFileBytes(list_path, input_bytes);

    const SortRun run = Sort(dir.path(), kind, count, [&](FaultPlatform& p) {
      p.Arm(param.op, nth, TypicalFaultCode(param.op), param.persistent);
    });

    if (run.faults_fired == 0) {
      EXPECT_EQ(static_cast<std::size_t>(nth), cases.size() + 1) << "calls differ from the trace";
      EXPECT_FALSE(run.state.failed);
      EXPECT_TRUE(ReadFileBytes(list_path) == sorted);
      break;
    }
    ASSERT_LE(static_cast<std::size_t>(nth), cases.size()) << "more calls than the trace";
    const Expected& e = cases[static_cast<std::size_t>(nth) - 1];
    // The sort stops at its first failure, persistent or not.
    EXPECT_EQ(run.faults_fired, 1);
    if (e.tested) {
      EXPECT_FALSE(run.ended) << run.end.report;
      ASSERT_TRUE(run.state.failed);
      EXPECT_EQ(run.state.status_message(), AreaMessage(kind, e.messages[0], e.messages[1]));
    } else {
      ASSERT_TRUE(run.ended);
      EXPECT_EQ(run.end.status, TypicalFaultCode(param.op).code());
      EXPECT_NE(run.end.report.find(PlatformOpName(param.op)), std::string::npos) << run.end.report;
    }
    EXPECT_EQ(run.passes_started, e.pass) << "a pass ran after the failing one";
    ASSERT_TRUE(PathExists(list_path)) << "the list left its name";
    EXPECT_TRUE(ReadFileBytes(list_path) == e.list) << "the list is not the last pass's";
    if (e.look_at_work) {
      EXPECT_EQ(PathExists(work_path), e.work);
      if (e.work) {
        EXPECT_TRUE(ReadFileBytes(work_path) == e.work_bytes) << "the work file differs";
      }
    }

    const SortRun again = Sort(dir.path(), kind, count);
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
  std::vector<SortFaultCase> cases;
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    for (bool persistent : {false, true}) {
      for (PlatformOp op : ops) {
        cases.push_back({.name = std::string(kind == &kMessageAreas ? "Message" : "File") +
                                 PlatformOpName(op) + (persistent ? "Persistent" : "Once"),
                         .kind = kind,
                         .op = op,
                         .persistent = persistent});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOperation, SortFaults, testing::ValuesIn(AllSortFaults()), CaseName());

}  // namespace
