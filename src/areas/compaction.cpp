// CompactAreaList: the list becomes its backup, and a new list of its
// non-empty areas, in their order, is written from the backup.
//
// The areas are the sysop's data. Where the file system has hard links, the
// list never leaves its name: the backup is made a second name of the list
// (list and backup are then one file, the former list), the new list is
// written under the work name and, complete and on stable storage, replaces
// the list in one atomic step. Whatever fails, wherever the program is killed
// or the power goes, the list is complete under its name: the former one up
// to the replacement, the new one from it on. A failure before it leaves the
// list as it was, with nothing to put back, and the backup equal to it.
//
// Without hard links (FAT), the list is renamed to the backup, and three
// rules keep the weaker promise that the list is complete, or missing with
// the backup holding the whole former list: a missing list ends the pass
// before anything is deleted (the backup may then be the only copy of the
// list); the new list takes the list name only when complete; and a failure
// after the list became the backup puts the former list back under its name.
//
// Either way, the directory is synced at the end, so that the new list and
// the backup survive a power cut once the pass has reported success; and
// before anything else the list, backup and work names are looked at: a name
// that two entries answer to in different cases, or a list that is a
// symbolic link, stops the pass before anything is deleted or renamed.
#include "areas/compaction.h"

namespace {

// After a failure once the backup holds the former list: the files are
// closed, the work file goes, and a list that was renamed away gets its name
// back. Nothing of it is checked: if putting back fails, the files stay as
// they are, and the former list is still whole under the backup name, which
// the next run keeps.
void CleanUp(Platform& platform, const AreaKind& kind, RecordFile& work, bool work_created,
             RecordFile& backup, bool list_kept) {
  if (work.is_open())
    platform.CloseRecordFile(work);
  if (backup.is_open())
    platform.CloseRecordFile(backup);
  // Only a work file that this pass created is ours to delete.
  if (work_created)
    static_cast<void>(platform.DeleteFile(kind.WorkFile));
  if (!list_kept) {
    static_cast<void>(platform.RenameFile(kind.BackupFile, kind.ListFile));
    platform.SyncDirectory();
  }
}

// The three names are looked at before anything is deleted or renamed: a
// name that two entries answer to (MSGAREAS.PB and msgareas.pb) is one name
// to the DOS programs, which of them the BBS uses cannot be told, and working
// on either could cost the other; a list that is not a plain file (missing,
// a symbolic link, a directory) cannot be kept as a backup without changing
// what it is. Each gives the message of the step that would meet it. What
// the backup name holds is given back for the deletion that follows.
bool NamesAreUsable(Platform& platform, RunState& state, const AreaKind& kind, EntryKind& backup) {
  EntryKind list = EntryKind::kMissing;
  const DosError list_looked = platform.FindEntry(kind.ListFile, list);
  if (!list_looked.ok() || list != EntryKind::kFile) {
    // The backup may be the only copy of the list: it must not go first.
    SetNameFailure(state, kind, AreaFailure::kListRename, list_looked, list);
    return false;
  }
  const DosError backup_looked = platform.FindEntry(kind.BackupFile, backup);
  if (!backup_looked.ok() || backup == EntryKind::kAmbiguous) {
    SetNameFailure(state, kind, AreaFailure::kBackupDelete, backup_looked, backup);
    return false;
  }
  // A stale work file or link is removed by the create; a directory or a
  // second spelling would stop the pass only after the backup was made.
  EntryKind work = EntryKind::kMissing;
  const DosError work_looked = platform.FindEntry(kind.WorkFile, work);
  if (!work_looked.ok() || work == EntryKind::kAmbiguous || work == EntryKind::kOther) {
    SetNameFailure(state, kind, AreaFailure::kListCreate, work_looked, work);
    return false;
  }
  return true;
}

}  // namespace

uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind) {
  EntryKind backup_entry = EntryKind::kMissing;
  if (!NamesAreUsable(platform, state, kind, backup_entry))
    return 0;

  // The earlier backup makes room for the list. A link left there goes as an
  // entry; what it points to stays. A directory is left alone, and the
  // backup step below fails on it.
  if (backup_entry == EntryKind::kFile || backup_entry == EntryKind::kLink) {
    if (const DosError deleted = platform.DeleteFile(kind.BackupFile); !deleted.ok()) {
      SetAreaFailure(state, kind, AreaFailure::kBackupDelete, deleted);
      return 0;
    }
  }
  // The former list becomes the backup: as a second name of it where the
  // file system allows, so that the list keeps its name; else by renaming.
  DosError kept = platform.LinkFile(kind.ListFile, kind.BackupFile);
  const bool list_kept = kept != kDosInvalidFunction;
  if (!list_kept)
    kept = platform.RenameFile(kind.ListFile, kind.BackupFile);
  if (!kept.ok()) {
    SetAreaFailure(state, kind, AreaFailure::kListRename, kept);
    return 0;
  }

  // From here on the backup holds the former list; every failure cleans up
  // (and, where the list was renamed away, puts it back) before it is
  // reported.
  RecordFile work;
  RecordFile backup;
  bool work_created = false;
  uint32_t count = 0;
  const auto fail = [&](AreaFailure failure, DosError error) {
    CleanUp(platform, kind, work, work_created, backup, list_kept);
    SetAreaFailure(state, kind, failure, error);
    return count;
  };

  // A work file left by an earlier run goes as an entry and the new list is
  // a file of its own, so no other name of the stale one is written.
  if (const DosError e = platform.CreateRecordFile(work, kind.WorkFile, kind.RecordSize); !e.ok()) {
    return fail(AreaFailure::kListCreate, e);
  }
  work_created = true;
  if (const DosError e = platform.OpenRecordFile(backup, kind.BackupFile, kind.RecordSize);
      !e.ok()) {
    return fail(AreaFailure::kBackupOpen, e);
  }

  // The end is tested before each read, so an empty list gives an empty list;
  // a part record at the end is not at the end, and its read fails.
  AreaRecord record{};
  while (!platform.AtEndOfRecords(backup)) {
    if (const DosError e = platform.ReadRecord(backup, record.bytes); !e.ok()) {
      return fail(AreaFailure::kBackupRead, e);
    }
    // A record with an empty name is dropped: neither written nor counted.
    if (!IsEmptyAreaName(kind, record)) {
      SetAreaNumbers(kind, record, count + 1);
      if (const DosError e = platform.WriteRecord(work, record.bytes); !e.ok()) {
        return fail(AreaFailure::kListWrite, e);
      }
      ++count;
    }
  }

  // The BBS and its tools must be able to use the new list as they did the
  // old. Only now: a work file left read-only by a failure would stand in the
  // way of every later run.
  platform.KeepPermissionsFrom(backup, work);
  // The new list is on stable storage once closed, before it takes the name.
  platform.CloseRecordFile(work);
  platform.CloseRecordFile(backup);
  const DosError named = list_kept ? platform.ReplaceFile(kind.WorkFile, kind.ListFile)
                                   : platform.RenameFile(kind.WorkFile, kind.ListFile);
  if (!named.ok())
    return fail(AreaFailure::kWorkRename, named);
  // The backup and the new list's name reach the disk before the pass
  // reports success.
  platform.SyncDirectory();
  return count;
}
