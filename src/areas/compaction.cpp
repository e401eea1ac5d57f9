// CompactAreaList: the list becomes its backup, and a new list of its
// non-empty areas, in their order, is written from the backup.
//
// The areas are the sysop's data, so whatever fails, and wherever the program
// is killed, one of two things holds on disk: the list file is complete, or it
// is missing and the backup holds the whole former list. Three rules keep it:
// a missing list ends the pass before anything is deleted (the backup may then
// be the only copy of the list); the new list is written under the work name
// and takes the list name only when it is complete; and a failure after the
// list became the backup puts the former list back under its own name.
#include "areas/compaction.h"

namespace {

// Gives the former list its name again after a failure. Nothing of it is
// checked: if putting back fails, the files stay as they are, and the former
// list is still whole under the backup name, which the next run keeps.
void PutBackFormerList(Platform& platform, const AreaKind& kind, RecordFile& work,
                       bool work_created, RecordFile& backup) {
  if (work.is_open())
    platform.CloseRecordFile(work);
  if (backup.is_open())
    platform.CloseRecordFile(backup);
  // Only a work file that this pass created is ours to delete.
  if (work_created)
    static_cast<void>(platform.DeleteFile(kind.WorkFile));
  static_cast<void>(platform.RenameFile(kind.BackupFile, kind.ListFile));
  platform.SyncDirectory();
}

}  // namespace

uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind) {
  if (!platform.FileExists(kind.ListFile)) {
    // The rename below could only fail, and the backup must not go first.
    SetFailure(state, FailureMessage(kind, AreaFailure::kListRename));
    return 0;
  }

  // The earlier backup makes room for the list.
  if (platform.FileExists(kind.BackupFile)) {
    if (!platform.DeleteFile(kind.BackupFile).ok()) {
      SetFailure(state, FailureMessage(kind, AreaFailure::kBackupDelete));
      return 0;
    }
  }
  if (!platform.RenameFile(kind.ListFile, kind.BackupFile).ok()) {
    SetFailure(state, FailureMessage(kind, AreaFailure::kListRename));
    return 0;
  }

  // From here on the former list is only under the backup name; every failure
  // puts it back before it is reported.
  RecordFile work;
  RecordFile backup;
  bool work_created = false;
  uint32_t count = 0;
  const auto fail = [&](AreaFailure failure) {
    PutBackFormerList(platform, kind, work, work_created, backup);
    SetFailure(state, FailureMessage(kind, failure));
    return count;
  };

  // A work file left by an earlier run is emptied here.
  if (!platform.CreateRecordFile(work, kind.WorkFile, kind.RecordSize).ok()) {
    return fail(AreaFailure::kListCreate);
  }
  work_created = true;
  if (!platform.OpenRecordFile(backup, kind.BackupFile, kind.RecordSize).ok()) {
    return fail(AreaFailure::kBackupOpen);
  }

  // The end is tested before each read, so an empty list gives an empty list;
  // a part record at the end is not at the end, and its read fails.
  AreaRecord record{};
  while (!platform.AtEndOfRecords(backup)) {
    if (!platform.ReadRecord(backup, record.bytes).ok()) {
      return fail(AreaFailure::kBackupRead);
    }
    // A record with an empty name is dropped: neither written nor counted.
    if (!IsEmptyAreaName(kind, record)) {
      SetAreaNumbers(kind, record, count + 1);
      if (!platform.WriteRecord(work, record.bytes).ok()) {
        return fail(AreaFailure::kListWrite);
      }
      ++count;
    }
  }

  // The BBS and its tools must be able to use the new list as they did the
  // old. Only now: a work file left read-only by a failure would stand in the
  // way of every later run.
  platform.KeepPermissions(kind.BackupFile, work);
  // The new list is on stable storage once closed, before it takes the name.
  platform.CloseRecordFile(work);
  platform.CloseRecordFile(backup);
  if (!platform.RenameFile(kind.WorkFile, kind.ListFile).ok()) {
    return fail(AreaFailure::kWorkRename);
  }
  // The two renames reach the disk before the next step.
  platform.SyncDirectory();
  return count;
}
