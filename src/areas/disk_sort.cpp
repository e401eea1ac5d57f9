// SPDX-License-Identifier: MIT
// SortAreaList: puts an area list into name order on disk, in merge passes
// through the kind's work file.
//
// The list is read as runs: records in name order, a run ending where the
// next name sorts strictly before the one before it. Before the first pass
// the list is read once to count its runs. One run is a list in order: the
// sort then writes nothing (a message area not numbered by its place, which
// no compaction leaves, costs one pass that numbers it).
//
// A long list in little order (more runs than its buffers hold records)
// starts with a pass that forms its runs: it reads the list a buffer at a
// time, FormedRunLength records, sorts what the buffer holds by name (an
// order of places sorted in place; equal names keep their order) and
// writes it to the work file as one run. The count before the first pass
// counts these runs too (FormedRunCount), and the sort forms them only where
// that saves passes. In that pass the buffers of a list are paired as the
// merge pairs its runs: the first buffer of each pair is read and written as
// a first run, the second as a second run, a last buffer without a partner
// as a run without one. The merge passes then start from the formed runs.
//
// Otherwise, and after the forming pass, each pass
// merges the first run with the second, the third with the fourth and so on
// into the work file, from its start, each record after the one before; a
// run left without a partner at the end of the list is copied as it is. The
// work file then replaces the list.
//
// Two merged runs never join the next pair's into one run: the second run
// of a pair ends on a name that sorts after the first name of the next
// pair. So a pass leaves exactly half the runs, rounded up, and r runs take
// ceil(log2 r) passes, the last of which leaves one run: the list in order.
//
// A pass reads the list through two cursors, two opens of it: the first
// reads the first run of each pair, the second the second run. Where the
// lengths of the runs are known (the count before the first pass, a forming
// pass and every merge pass leave them, for up to RunLengths::kKept runs),
// the second cursor is set straight to the second run, and the pass reads
// each record once. Where they are not, the second finds the two runs of a
// pair (their lengths, reading on while the names keep their order) and is
// then set back to read the second run. Of the two records at the heads of
// the runs, the one of the second run is written first only when its name
// sorts strictly before, so areas with equal names keep their order; each
// record is written numbered by its place in the new list. Only the two
// record buffers hold any part of the list in memory in a merge pass, and
// the fixed run buffer in a forming pass, whatever its length.
//
// The list file is changed only by replacing it with a complete pass in one
// atomic step, so the list is always complete under its name: as the
// previous pass left it up to the replacement, the new one from it on.
// Whatever fails or is killed, nothing is to be put back; a power cut may
// only take back passes made since the directory was last synced, which the
// sort does once it is done.
#include "areas/disk_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "areas/lists_in_use.h"
#include "screens/progress.h"

namespace {

// The failure points of a pass's writes, by the run the record comes from.
constexpr AreaFailure kFirstRunWrite = AreaFailure::kPlainWrite;
constexpr AreaFailure kSecondRunWrite = AreaFailure::kSwapWriteSecond;
constexpr AreaFailure kAloneRunWrite = AreaFailure::kClosingWrite;

// The most records the run buffer is sorted for: a record of 256 bytes or
// more each.
constexpr uint32_t kMaxFormedRunLength = kRunBufferBytes / 256;

// A place of the run buffer with the first bytes of its name, for the sort:
// most names differ within them, so most comparisons read no record.
struct HeldPlace {
  uint64_t prefix;  // the name's first 8 bytes, the first the most significant
  uint16_t place;
};

// The forming pass's buffer and the order of its places. Static: they are
// the sort's fixed memory, whatever the list's length.
uint8_t g_run_buffer[kRunBufferBytes];
HeldPlace g_run_order[kMaxFormedRunLength];

// The first 8 bytes of a name as a number that orders as memcmp orders them
// (a name field of either kind is longer).
uint64_t NamePrefix(const uint8_t* name) {
  uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i)
    prefix = prefix << 8 | name[i];
  return prefix;
}

// The failure point of a buffer's writes in the forming pass, by its place
// in the list: buffers are paired as the merge pairs runs.
AreaFailure FormedWriteAt(uint32_t buffer, uint32_t buffers) {
  if (buffer % 2 == 1)
    return kSecondRunWrite;
  return buffer + 1 == buffers ? kAloneRunWrite : kFirstRunWrite;
}

// Whether the merge writes the head of the second run before the head of
// the first: only when its name sorts strictly before, so equal names keep
// their order.
bool SecondGoesFirst(const AreaKind& kind, const AreaRecord& first, const AreaRecord& second) {
  return AreaNameLess(kind, second, first);
}

// What the sort has open: the list through one or two cursors, the work
// file.
struct SortFiles {
  RecordFile first;   // counts the runs; in a pass, reads each first run
  RecordFile second;  // in a pass, finds each pair's runs and reads the second
  RecordFile work;
};

// Records the failure point's message, the work file kept as it is; false.
// (The compaction's failure, FailWithoutWorkFile, removes its work file.)
bool FailKeepingWorkFile(Platform& platform, SortFiles& files, RunState& state,
                         const AreaKind& kind, AreaFailure failure, DosError error) {
  // The files are closed first, so what the pass wrote before the failure
  // is in the work file on disk, synced, before the failure display waits
  // for the operator: that is what the operator, or a kill during the wait,
  // finds. The list is untouched and whole under its name.
  for (RecordFile* file : {&files.work, &files.first, &files.second}) {
    if (file->is_open())
      platform.CloseRecordFile(*file);
  }
  SetAreaFailure(state, kind, failure, error);
  return false;
}

// Opens what a pass works with: the list through its first cursor and,
// when the pass merges, its second; then the work file, new. False with the
// failure set.
bool OpenPassFiles(Platform& platform, SortFiles& files, RunState& state, const AreaKind& kind,
                   bool second_cursor) {
  if (const DosError e = platform.OpenRecordFile(files.first, kind.ListFile, kind.RecordSize);
      !e.ok())
    return FailKeepingWorkFile(platform, files, state, kind, AreaFailure::kListOpen, e);
  if (second_cursor) {
    if (const DosError e = platform.OpenRecordFile(files.second, kind.ListFile, kind.RecordSize);
        !e.ok())
      return FailKeepingWorkFile(platform, files, state, kind, AreaFailure::kListOpen, e);
  }
  // A work file left behind by an earlier failed run goes as an entry and
  // the pass writes a new file of its own.
  if (const DosError e = platform.CreateRecordFile(files.work, kind.WorkFile, kind.RecordSize);
      !e.ok())
    return FailKeepingWorkFile(platform, files, state, kind, AreaFailure::kWorkCreate, e);
  // The BBS and its tools must be able to use the sorted list as they did
  // the list it replaces.
  platform.KeepPermissionsFrom(files.first, files.work);
  return true;
}

// The end of a pass: the work file, complete, replaces the list in one
// step. False with the failure set.
bool ReplaceListByWork(Platform& platform, SortFiles& files, RunState& state,
                       const AreaKind& kind) {
  // The work file is on stable storage once closed, before it replaces the
  // list.
  platform.CloseRecordFile(files.work);
  platform.CloseRecordFile(files.first);
  if (files.second.is_open())
    platform.CloseRecordFile(files.second);
  // A program that opened the list since the run looked stops the pass
  // before its replacement: the list stays as the pass before left it.
  if (FileHolder holder; ListHeldAtReplacement(platform, kind, holder)) {
    FailKeepingWorkFile(platform, files, state, kind, AreaFailure::kWorkRename,
                        kDosSharingViolation);
    CauseListHeld(state, kind, holder);
    return false;
  }
  if (const DosError e = platform.ReplaceFile(kind.WorkFile, kind.ListFile); !e.ok())
    return FailKeepingWorkFile(platform, files, state, kind, AreaFailure::kWorkRename, e);
  return true;
}

// The lengths of the list's runs in their order, as the pass before (or the
// count) found them, where they are few enough to be kept: then a merge
// pass knows where each run begins and reads each record once. Each merge
// pass leaves the lengths of its merged pairs, which are the next pass's
// runs: two merged runs never join the next pair's.
struct RunLengths {
  static constexpr uint32_t kKept = 128;
  uint32_t lengths[kKept];
  uint32_t count = 0;
  bool known = false;

  void Clear() {
    count = 0;
    known = true;
  }
  // The next run, of length records.
  void Add(uint32_t length) {
    if (count < kKept)
      lengths[count] = length;
    else
      known = false;
    ++count;
  }
  // The current run grows by one record.
  void Grow() {
    if (count - 1 < kKept)
      ++lengths[count - 1];
  }
};

// What one reading of the whole list found.
struct RunCount {
  uint32_t runs = 0;
  uint32_t formed_runs = 0;  // once the first pass has formed runs
  bool numbered = true;      // every message area carries the number of its place
  bool held = false;         // the whole list is in the run buffer, as it was read
};

// Reads the list once, writing nothing. A list that the run buffer holds is
// kept there as it is read, so that a pass that forms its one run need not
// read it again. False with the failure set.
bool CountRuns(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
               uint32_t run_length, AreaRecord& first_buffer, AreaRecord& second_buffer,
               RunCount& found, RunLengths& runs) {
  SortFiles files;
  if (const DosError e = platform.OpenRecordFile(files.first, kind.ListFile, kind.RecordSize);
      !e.ok())
    return FailKeepingWorkFile(platform, files, state, kind, AreaFailure::kListOpen, e);
  AreaRecord* previous = &first_buffer;
  AreaRecord* next = &second_buffer;
  found = RunCount{.runs = 1};
  runs.Clear();
  runs.Add(0);
  FormedRunCount formed(kind, run_length);
  const bool held = count <= FormedRunLength(kind, run_length);
  for (uint32_t at = 0; at < count; ++at) {
    if (const DosError e = platform.ReadRecord(files.first, next->bytes); !e.ok())
      return FailKeepingWorkFile(platform, files, state, kind, ListReadFailure(at), e);
    if (held)
      std::memcpy(g_run_buffer + std::size_t{at} * kind.RecordSize, next->bytes, kind.RecordSize);
    if (at > 0 && StartsRun(kind, *previous, *next)) {
      ++found.runs;
      runs.Add(0);
    }
    runs.Grow();
    found.numbered = found.numbered && AreaNumbersAre(kind, *next, at + 1);
    formed.Add(*next);
    std::swap(previous, next);
  }
  found.formed_runs = formed.runs();
  found.held = held;
  platform.CloseRecordFile(files.first);
  return true;
}

// The first pass of a long list: each buffer's worth of the list sorted by
// name into the work file as one run, which then takes the list's name.
class FormingPass {
 public:
  // held: the count of runs left the whole list in the run buffer.
  FormingPass(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
              uint32_t run_length, bool held, RunLengths& runs)
      : platform_(platform),
        state_(state),
        kind_(kind),
        count_(count),
        length_(FormedRunLength(kind, run_length)),
        held_(held),
        runs_(runs) {}

  // False with the failure set.
  bool Run() {
    if (!OpenPassFiles(platform_, files_, state_, kind_, false))
      return false;

    runs_.Clear();
    const uint32_t buffers = (count_ + length_ - 1) / length_;
    for (uint32_t buffer = 0; buffer < buffers; ++buffer) {
      const uint32_t start = buffer * length_;
      const uint32_t records = count_ - start < length_ ? count_ - start : length_;
      // A list the count left in the buffer is one buffer: it is there.
      if (!held_ && !Fill(records, ListReadFailure(buffer % 2)))
        return false;
      SortHeld(records);
      if (!WriteHeld(records, FormedWriteAt(buffer, buffers)))
        return false;
    }
    return ReplaceListByWork(platform_, files_, state_, kind_);
  }

 private:
  bool FailKeepingWorkFile(AreaFailure failure, DosError error) {
    return ::FailKeepingWorkFile(platform_, files_, state_, kind_, failure, error);
  }

  uint8_t* Place(uint32_t place) { return g_run_buffer + std::size_t{place} * kind_.RecordSize; }

  // The list's next held records into the buffer.
  bool Fill(uint32_t held, AreaFailure point) {
    for (uint32_t place = 0; place < held; ++place) {
      if (const DosError e = platform_.ReadRecord(files_.first, Place(place)); !e.ok())
        return FailKeepingWorkFile(point, e);
    }
    return true;
  }

  // The places of the buffer in name order; of equal names the earlier
  // place first, so the order is stable whatever the sort's own.
  void SortHeld(uint32_t held) {
    for (uint32_t place = 0; place < held; ++place)
      g_run_order[place] = {NamePrefix(Place(place) + kind_.NameOffset),
                            static_cast<uint16_t>(place)};
    std::sort(g_run_order, g_run_order + held, [this](const HeldPlace& a, const HeldPlace& b) {
      if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
      const int order = std::memcmp(Place(a.place) + kind_.NameOffset,
                                    Place(b.place) + kind_.NameOffset, kind_.NameLength);
      return order < 0 || (order == 0 && a.place < b.place);
    });
  }

  // The held records in their sorted order, each at the next place of the
  // new list, numbered by it.
  bool WriteHeld(uint32_t held, AreaFailure point) {
    // The formed runs: a buffer begins a new one where its least name sorts
    // strictly before the last one written, the greatest of the buffer
    // before.
    if (written_ == 0 || std::memcmp(Place(g_run_order[0].place) + kind_.NameOffset,
                                     record_.bytes + kind_.NameOffset, kind_.NameLength) < 0)
      runs_.Add(0);
    for (uint32_t i = 0; i < held; ++i) {
      runs_.Grow();
      std::memcpy(record_.bytes, Place(g_run_order[i].place), kind_.RecordSize);
      SetAreaNumbers(kind_, record_, ++written_);
      if (const DosError e = platform_.WriteRecord(files_.work, record_.bytes); !e.ok())
        return FailKeepingWorkFile(point, e);
    }
    return true;
  }

  Platform& platform_;
  RunState& state_;
  const AreaKind& kind_;
  const uint32_t count_;
  const uint32_t length_;
  const bool held_;
  RunLengths& runs_;
  SortFiles files_;
  AreaRecord record_{};  // the last record written
  uint32_t written_ = 0;
};

// One merge pass: the list's runs, pair by pair, into the work file, which
// then takes the list's name.
class MergePass {
 public:
  MergePass(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
            AreaRecord& first_buffer, AreaRecord& second_buffer, RunLengths& runs)
      : platform_(platform),
        state_(state),
        kind_(kind),
        count_(count),
        first_buffer_(first_buffer),
        second_buffer_(second_buffer),
        runs_(runs) {}

  // False with the failure set.
  bool Run() {
    if (!OpenPassFiles(platform_, files_, state_, kind_, true))
      return false;

    // The second cursor stands at the start of each pair: it has just read
    // the pair before to its end. Where the runs' lengths are known, it is
    // set straight to the second run; else it finds the runs, reading them.
    // The merged pairs are the next pass's runs, written over the lengths
    // read: pair i's after runs 2i and 2i + 1.
    const bool known = runs_.known;
    const uint32_t runs = runs_.count;
    runs_.Clear();
    for (uint32_t start = 0, pair = 0; start < count_; ++pair) {
      uint32_t first_length = 0;
      uint32_t second_length = 0;
      if (known) {
        first_length = runs_.lengths[2 * pair];
        second_length = 2 * pair + 1 < runs ? runs_.lengths[2 * pair + 1] : 0;
      } else if (!FindRuns(start, first_length, second_length)) {
        return false;
      }
      runs_.Add(first_length + second_length);
      platform_.SeekRecord(files_.first, start);
      if (second_length == 0) {
        RunHead alone{files_.first, first_buffer_, first_length, ListReadFailure(0),
                      kAloneRunWrite};
        if (!Copy(alone))
          return false;
      } else if (!Merge(start, first_length, second_length)) {
        return false;
      }
      start += first_length + second_length;
    }
    return ReplaceListByWork(platform_, files_, state_, kind_);
  }

 private:
  // One run being read: its cursor, the buffer that holds its head, the
  // records still to be read, the failure points of its reads and writes.
  struct RunHead {
    RecordFile& cursor;
    AreaRecord& head;
    uint32_t left;
    AreaFailure read;
    AreaFailure write;
  };

  bool FailKeepingWorkFile(AreaFailure failure, DosError error) {
    return ::FailKeepingWorkFile(platform_, files_, state_, kind_, failure, error);
  }

  // The run's next record into its head.
  bool Next(RunHead& run) {
    --run.left;
    return Read(run.cursor, run.head, run.read);
  }

  bool Read(RecordFile& cursor, AreaRecord& record, AreaFailure point) {
    if (const DosError e = platform_.ReadRecord(cursor, record.bytes); !e.ok())
      return FailKeepingWorkFile(point, e);
    return true;
  }

  // Writes the record at the next place of the new list, numbered by it.
  bool Write(AreaRecord& record, AreaFailure point) {
    SetAreaNumbers(kind_, record, ++written_);
    if (const DosError e = platform_.WriteRecord(files_.work, record.bytes); !e.ok())
      return FailKeepingWorkFile(point, e);
    return true;
  }

  // The lengths of the two runs from start, read through the second cursor;
  // second_length 0 when the first run ends with the list. A read is of the
  // first run until that run is seen to end.
  bool FindRuns(uint32_t start, uint32_t& first_length, uint32_t& second_length) {
    AreaRecord* previous = &first_buffer_;
    AreaRecord* next = &second_buffer_;
    uint32_t run = 0;
    if (!Read(files_.second, *previous, ListReadFailure(run)))
      return false;
    uint32_t lengths[2] = {1, 0};
    for (uint32_t at = start + 1; at < count_; ++at) {
      if (!Read(files_.second, *next, ListReadFailure(run)))
        return false;
      if (StartsRun(kind_, *previous, *next)) {
        // Past the second run: the next pair begins here.
        if (run == 1)
          break;
        run = 1;
      }
      ++lengths[run];
      std::swap(previous, next);
    }
    first_length = lengths[0];
    second_length = lengths[1];
    return true;
  }

  // Merges the two runs of the pair at start; the first cursor stands at
  // start, the second is set to its run.
  bool Merge(uint32_t start, uint32_t first_length, uint32_t second_length) {
    platform_.SeekRecord(files_.second, start + first_length);
    RunHead first{files_.first, first_buffer_, first_length, ListReadFailure(0), kFirstRunWrite};
    RunHead second{files_.second, second_buffer_, second_length, ListReadFailure(1),
                   kSecondRunWrite};
    if (!Next(first) || !Next(second))
      return false;
    for (;;) {
      RunHead& taken = SecondGoesFirst(kind_, first.head, second.head) ? second : first;
      RunHead& other = &taken == &first ? second : first;
      if (!Write(taken.head, taken.write))
        return false;
      if (taken.left == 0)
        return Write(other.head, other.write) && Copy(other);
      if (!Next(taken))
        return false;
    }
  }

  // The rest of a run, in its order, through its head.
  bool Copy(RunHead& run) {
    while (run.left > 0) {
      if (!Next(run) || !Write(run.head, run.write))
        return false;
    }
    return true;
  }

  Platform& platform_;
  RunState& state_;
  const AreaKind& kind_;
  const uint32_t count_;
  AreaRecord& first_buffer_;
  AreaRecord& second_buffer_;
  RunLengths& runs_;
  SortFiles files_;
  uint32_t written_ = 0;
};

}  // namespace

void SortAreaList(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
                  uint32_t run_length) {
  // No area, no pass: nothing is shown or reported and no file is touched.
  if (count == 0)
    return;

  AreaRecord first_buffer{};
  AreaRecord second_buffer{};
  // A failure here comes before any pass: the display has nothing to show.
  RunCount found;
  RunLengths runs;
  if (!CountRuns(platform, state, kind, count, run_length, first_buffer, second_buffer, found,
                 runs))
    return;
  const SortPlan plan = PlanSort(found.runs, found.formed_runs, found.numbered);
  const uint32_t passes = plan.passes;
  if (passes == 0) {
    // In order already: the display shows the end of the sort at once.
    ShowPassProgress(platform, kind.progress_box, 1, 1);
    ReportPassProgress(platform, kind.progress_box, 1, 1);
    return;
  }

  for (uint32_t pass = 1; pass <= passes; ++pass) {
    // The progress shows before the pass opens anything, so the operator sees
    // which pass a failure belongs to.
    ShowPassProgress(platform, kind.progress_box, pass, passes);
    bool done;
    if (pass == 1 && plan.forms_runs) {
      FormingPass forming(platform, state, kind, count, run_length, found.held, runs);
      done = forming.Run();
    } else {
      MergePass merge(platform, state, kind, count, first_buffer, second_buffer, runs);
      done = merge.Run();
    }
    if (!done) {
      // The report shows where the sort stopped, as the display does.
      ReportPassProgress(platform, kind.progress_box, pass, passes);
      return;
    }
  }
  // The last replacement of the list reaches the disk before the run goes on
  // (the follow-up programs, and the BBS after them, work with the sorted
  // list) and before the report says the sort has ended.
  platform.SyncDirectory();
  ReportPassProgress(platform, kind.progress_box, passes, passes);
}

uint32_t SortPasses(uint32_t runs) {
  uint32_t passes = 0;
  for (; runs > 1; runs -= runs / 2)
    ++passes;
  return passes;
}

uint32_t FormedRunLength(const AreaKind& kind) {
  const uint32_t length = kRunBufferBytes / kind.RecordSize;
  return length < kMaxFormedRunLength ? length : kMaxFormedRunLength;
}

uint32_t FormedRunLength(const AreaKind& kind, uint32_t run_length) {
  const uint32_t longest = FormedRunLength(kind);
  return run_length == 0 || run_length > longest ? longest : run_length;
}

FormedRunCount::FormedRunCount(const AreaKind& kind, uint32_t run_length)
    : kind_(kind), length_(FormedRunLength(kind, run_length)) {}

void FormedRunCount::Add(const AreaRecord& record) {
  if (added_ % length_ == 0) {
    // A new buffer: the one before is complete.
    if (added_ > 0) {
      if (added_ > length_ && AreaNameLess(kind_, least_, greatest_before_))
        ++breaks_;
      greatest_before_ = greatest_;
    }
    least_ = record;
    greatest_ = record;
  } else if (AreaNameLess(kind_, record, least_)) {
    least_ = record;
  } else if (AreaNameLess(kind_, greatest_, record)) {
    greatest_ = record;
  }
  ++added_;
}

uint32_t FormedRunCount::runs() const {
  if (added_ == 0)
    return 0;
  // The current buffer, complete or not, is the last.
  const bool last_breaks = added_ > length_ && AreaNameLess(kind_, least_, greatest_before_);
  return breaks_ + (last_breaks ? 1 : 0) + 1;
}

SortPlan PlanSort(uint32_t runs, uint32_t formed_runs, bool numbered) {
  const uint32_t merged = SortPasses(runs);
  if (merged == 0)
    return {.passes = numbered ? 0u : 1u, .forms_runs = false};
  const uint32_t formed = 1 + SortPasses(formed_runs);
  if (formed < merged)
    return {.passes = formed, .forms_runs = true};
  return {.passes = merged, .forms_runs = false};
}
