// SortAreaList: puts an area list into name order on disk, one bubble pass
// at a time through the kind's work file.
//
// Each pass reads the list from its first record to its last and writes every
// record once to the work file, carrying forward the record with the greatest
// name seen so far and writing the other of each pair; a record is written
// ahead of the carried one only when its name sorts strictly before it, so
// areas with equal names keep their order. The work file then replaces the
// list. Every pass writes exactly count records, and after pass j the j
// greatest names stand in their final places, so count passes always leave
// the list in order; a pass that wrote nothing ahead of the carried record
// has found the list in order already and ends the sort.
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

PassResult Fail(RunState& state, const AreaKind& kind, AreaFailure failure) {
  // Both files stay as they are, open or not: whatever is on disk now is what
  // the operator finds, and the list is still whole under its name.
  SetFailure(state, FailureMessage(kind, failure));
  return PassResult::kFailed;
}

// One pass: the list through the two buffers into the work file, which then
// takes the list's name.
PassResult SortPass(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
                    AreaRecord& first_buffer, AreaRecord& second_buffer) {
  RecordFile list;
  RecordFile work;
  if (!platform.OpenRecordFile(list, kind.ListFile, kind.RecordSize).ok())
    return Fail(state, kind, AreaFailure::kListOpen);
  // A work file left behind by an earlier failed run is emptied here.
  if (!platform.CreateRecordFile(work, kind.WorkFile, kind.RecordSize).ok())
    return Fail(state, kind, AreaFailure::kWorkCreate);
  // The BBS and its tools must be able to use the sorted list as they did the
  // list it replaces.
  platform.KeepPermissions(kind.ListFile, work);

  // carried: the greatest name so far, the last of them among equals.
  AreaRecord* carried = &first_buffer;
  AreaRecord* next = &second_buffer;
  if (!platform.ReadRecord(list, carried->bytes).ok())
    return Fail(state, kind, AreaFailure::kFirstRead);

  uint32_t written = 0;
  bool reordered = false;
  for (uint32_t read = 1; read < count; ++read) {
    if (!platform.ReadRecord(list, next->bytes).ok())
      return Fail(state, kind, AreaFailure::kSecondRead);
    if (AreaNameLess(kind, *next, *carried)) {
      // The new record goes ahead; the carried one moves on a place.
      SetAreaNumbers(kind, *next, written + 1);
      if (!platform.WriteRecord(work, next->bytes).ok())
        return Fail(state, kind, AreaFailure::kSwapWriteSecond);
      reordered = true;
    } else {
      // An equal or greater name takes over as the carried record.
      SetAreaNumbers(kind, *carried, written + 1);
      if (!platform.WriteRecord(work, carried->bytes).ok())
        return Fail(state, kind, AreaFailure::kPlainWrite);
      std::swap(carried, next);
    }
    ++written;
  }
  SetAreaNumbers(kind, *carried, written + 1);
  if (!platform.WriteRecord(work, carried->bytes).ok())
    return Fail(state, kind, AreaFailure::kClosingWrite);

  // The work file is on stable storage once closed, before it replaces the
  // list.
  platform.CloseRecordFile(list);
  platform.CloseRecordFile(work);
  if (!platform.ReplaceFile(kind.WorkFile, kind.ListFile).ok())
    return Fail(state, kind, AreaFailure::kWorkRename);
  return reordered ? PassResult::kReordered : PassResult::kInOrder;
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
    const PassResult result = SortPass(platform, state, kind, count, first_buffer, second_buffer);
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
  // The last replacement of the list reaches the disk before the run goes on,
  // and before the report says the sort has ended: the follow-up programs,
  // and the BBS after them, work with the sorted list.
  platform.SyncDirectory();
  ReportPassProgress(platform, kind.progress_box, count, count);
}
