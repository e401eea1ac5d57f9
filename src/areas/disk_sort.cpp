// SPDX-License-Identifier: MIT
// SortAreaList: puts an area list into name order on disk, one bubble pass
// at a time through the kind's work file, the passes going forwards and
// backwards in turn.
//
// A forward pass reads the list from its first record to its last and
// writes the work file in the same order, carrying forward the record with
// the greatest name seen so far and writing the other of each pair. A
// backward pass reads the list from its last record to its first and writes
// the work file from its last place to its first, carrying the record with
// the smallest name seen so far towards the front. Either way a record
// passes another only when its name sorts strictly before, so areas with
// equal names keep their order; every record is written once, at its place
// in the new list, numbered by that place; the work file then replaces the
// list. After pass j the greatest names (forward passes) and the smallest
// (backward passes) stand in their final places, j of them in all, so count
// passes always leave the list in order; a pass that wrote nothing past the
// carried record has found the list in order already and ends the sort.
//
// Going both ways matters for the everyday list: sorted, with a few areas
// appended by the BBS's configuration program. One forward pass only moves a
// small name one place towards the front, so each appended area could cost
// nearly as many passes as the list has areas; a backward pass takes it all
// the way, and k appended areas need at most 2k + 2 passes.
//
// A backward pass writes its records out of file order, so it runs only
// where the work file's space is set aside for the whole pass first. Where
// the file system sets nothing aside (the FUSE FAT driver among them, which
// has been seen to put records written out of order at wrong places), each
// pass goes forwards: slower for the everyday list, but each record is
// written after the one before, and count passes still sort.
//
// Two record buffers are the only part of the list in memory. The list file
// is changed only by replacing it with a complete pass in one atomic step, so
// the list is always complete under its name: as the previous pass left it up
// to the replacement, the new one from it on. Whatever fails or is killed,
// nothing is to be put back; a power cut may only take back passes made since
// the directory was last synced, which the sort does once it is done.
#include "areas/disk_sort.h"

#include <utility>

#include "screens/progress.h"

namespace {

enum class PassResult : uint8_t {
  kFailed,     // the failure is set; nothing more is to be done
  kReordered,  // some record was written ahead of the carried one
  kInOrder,    // the pass found the list in name order
};

PassResult Fail(RunState& state, const AreaKind& kind, AreaFailure failure, DosError error) {
  // Both files stay as they are, open or not: whatever is on disk now is what
  // the operator finds, and the list is still whole under its name.
  SetAreaFailure(state, kind, failure, error);
  return PassResult::kFailed;
}

enum class Direction : uint8_t { kForward, kBackward };

// The records of one pass between the two files. Each Step is given the
// record read next and the carried one (the greatest name so far going
// forwards, the smallest going backwards) and writes one of them at its
// place in the work file; Close writes the carried record last.
class PassWriter {
 public:
  PassWriter(Platform& platform, const AreaKind& kind, RecordFile& work, uint32_t count,
             Direction direction)
      : platform_(platform), kind_(kind), work_(work), count_(count), direction_(direction) {}

  // False with failure (and its error) set when the write fails.
  bool Step(AreaRecord*& carried, AreaRecord*& next, AreaFailure& failure) {
    // Going forwards a smaller next record goes ahead of the carried one;
    // going backwards the carried one goes ahead of a greater next record.
    const bool passes = direction_ == Direction::kForward ? AreaNameLess(kind_, *next, *carried)
                                                          : AreaNameLess(kind_, *carried, *next);
    if (passes) {
      reordered_ = true;
      return Write(*next, AreaFailure::kSwapWriteSecond, failure);
    }
    // Else the next record takes over as the carried one: going forwards the
    // last of equal names, going backwards the first.
    const bool written = Write(*carried, AreaFailure::kPlainWrite, failure);
    std::swap(carried, next);
    return written;
  }
  bool Close(AreaRecord& carried, AreaFailure& failure) {
    return Write(carried, AreaFailure::kClosingWrite, failure);
  }
  bool reordered() const { return reordered_; }
  DosError error() const { return error_; }  // of the write that failed

 private:
  bool Write(AreaRecord& record, AreaFailure point, AreaFailure& failure) {
    // The place the record takes in the new list, 0-based.
    const uint32_t place = direction_ == Direction::kForward ? written_ : count_ - 1 - written_;
    if (direction_ == Direction::kBackward)
      platform_.SeekRecord(work_, place);
    SetAreaNumbers(kind_, record, place + 1);
    ++written_;
    error_ = platform_.WriteRecord(work_, record.bytes);
    if (error_.ok())
      return true;
    failure = point;
    return false;
  }

  Platform& platform_;
  const AreaKind& kind_;
  RecordFile& work_;
  const uint32_t count_;
  const Direction direction_;
  uint32_t written_ = 0;
  bool reordered_ = false;
  DosError error_;
};

// One pass: the list through the two buffers into the work file, which then
// takes the list's name.
PassResult SortPass(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
                    Direction wanted, AreaRecord& first_buffer, AreaRecord& second_buffer) {
  RecordFile list;
  RecordFile work;
  if (const DosError e = platform.OpenRecordFile(list, kind.ListFile, kind.RecordSize); !e.ok())
    return Fail(state, kind, AreaFailure::kListOpen, e);
  // A work file left behind by an earlier failed run goes as an entry and
  // the pass writes a new file of its own.
  if (const DosError e = platform.CreateRecordFile(work, kind.WorkFile, kind.RecordSize); !e.ok())
    return Fail(state, kind, AreaFailure::kWorkCreate, e);
  // The BBS and its tools must be able to use the sorted list as they did the
  // list it replaces.
  platform.KeepPermissionsFrom(list, work);
  // The pass writes count records, whatever their order; out of file order
  // only into space set aside for them.
  const bool any_order = platform.ReserveRecords(work, count);
  const Direction direction = any_order ? wanted : Direction::kForward;

  const bool backward = direction == Direction::kBackward;
  // Going backwards the list is read from its last record to its first.
  uint32_t read = backward ? count - 1 : 0;
  AreaRecord* carried = &first_buffer;
  AreaRecord* next = &second_buffer;
  if (backward)
    platform.SeekRecord(list, read);
  if (const DosError e = platform.ReadRecord(list, carried->bytes); !e.ok())
    return Fail(state, kind, AreaFailure::kFirstRead, e);

  PassWriter writer(platform, kind, work, count, direction);
  AreaFailure failure = AreaFailure::kPlainWrite;
  for (uint32_t step = 1; step < count; ++step) {
    if (backward)
      platform.SeekRecord(list, --read);
    if (const DosError e = platform.ReadRecord(list, next->bytes); !e.ok())
      return Fail(state, kind, AreaFailure::kSecondRead, e);
    if (!writer.Step(carried, next, failure))
      return Fail(state, kind, failure, writer.error());
  }
  if (!writer.Close(*carried, failure))
    return Fail(state, kind, failure, writer.error());

  // The work file is on stable storage once closed, before it replaces the
  // list.
  platform.CloseRecordFile(list);
  platform.CloseRecordFile(work);
  if (const DosError e = platform.ReplaceFile(kind.WorkFile, kind.ListFile); !e.ok())
    return Fail(state, kind, AreaFailure::kWorkRename, e);
  return writer.reordered() ? PassResult::kReordered : PassResult::kInOrder;
}

}  // namespace

void SortAreaList(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count) {
  // No area, no pass: nothing is shown or reported and no file is touched.
  if (count == 0)
    return;

  AreaRecord first_buffer{};
  AreaRecord second_buffer{};
  for (uint32_t pass = 1; pass <= count; ++pass) {
    // The progress shows before the pass opens anything, so the operator sees
    // which pass a failure belongs to.
    ShowPassProgress(platform, kind.progress_box, pass, count);
    // Odd passes go forwards, even ones backwards where they can.
    const Direction direction = pass % 2 == 1 ? Direction::kForward : Direction::kBackward;
    const PassResult result =
        SortPass(platform, state, kind, count, direction, first_buffer, second_buffer);
    if (result == PassResult::kFailed) {
      // The report shows where the sort stopped, as the display does.
      ReportPassProgress(platform, kind.progress_box, pass, count);
      return;
    }
    if (result == PassResult::kInOrder) {
      // The remaining passes would change nothing: the display goes straight
      // to its end, as it would have after them.
      if (pass < count)
        ShowPassProgress(platform, kind.progress_box, count, count);
      break;
    }
  }
  // The last replacement of the list reaches the disk before the run goes on
  // (the follow-up programs, and the BBS after them, work with the sorted
  // list) and before the report says the sort has ended.
  platform.SyncDirectory();
  ReportPassProgress(platform, kind.progress_box, count, count);
}
