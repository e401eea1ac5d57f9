// SPDX-License-Identifier: MIT
// CompactAreaList: a new list of the non-empty areas, in their order, and the
// former list kept as the backup, a file of its own.
//
// The areas are the sysop's data, and the list never leaves its name, on any
// file system. The pass first writes the new list under the work name,
// reading the list itself, and puts it on stable storage; nothing else has
// changed until then, so a failure up to there (a part record at the end, a
// full disk) removes the work file and leaves the list and the earlier
// backup exactly as they were. Only then does the earlier backup go, the
// former list get the backup name, and the work file replace the list in
// one atomic step; the directory is synced last, so that what the pass
// reports done survives a power cut.
//
// The backup name is a hard link where the file system and the owner allow
// one: the replacement follows at once, so the backup is then the only name
// of the former list, a file of its own. Where no link may be made (FAT; a
// list of another user under fs.protected_hardlinks; any other refusal) the
// backup is a copy of the former list's bytes, written and synced before the
// replacement. Either way the BBS's programs, which write the list in place,
// can never change the backup through the list.
//
// A kill between the link and the replacement leaves the list and the
// backup one file; the next pass mends that before anything else, by taking
// the backup name away again (the list keeps the bytes). Before all that,
// the list, backup and work names are looked at: a name that two entries
// answer to in different cases, or a list that is not a plain file, stops
// the pass before anything is written or deleted.
#include "areas/compaction.h"

#include "areas/generations.h"
#include "areas/lists_in_use.h"

namespace {

// What one pass holds open and has made, for the clean-up after a failure.
struct Pass {
  Platform& platform;
  RunState& state;
  const AreaKind& kind;
  RecordFile list;
  RecordFile work;
  RecordFile copy;            // the backup, where it is a copy
  bool work_made = false;     // the work file is this pass's own
  bool partial_copy = false;  // the backup name holds this pass's copy, not yet whole
  bool linked = false;        // the backup name is a second name of the list
  uint32_t count = 0;         // records written to the new list
};

// Records the failure after putting everything back as it was: the files are
// closed, and what this pass made goes (the work file, a copy that is not
// whole, the backup name given to the list itself), so that no two of the
// three names are one file and no file is left half made; a whole copy
// stays, the backup it is. Nothing of it is checked: a name that cannot be
// removed stays, and the list is whole under its name whatever happens here.
// (The sort's failure, FailKeepingWorkFile, keeps its work file.)
uint32_t FailWithoutWorkFile(Pass& pass, AreaFailure failure, DosError error,
                             std::string_view reason = {}) {
  Platform& platform = pass.platform;
  for (RecordFile* file : {&pass.copy, &pass.work, &pass.list}) {
    if (file->is_open())
      platform.CloseRecordFile(*file);
  }
  if (pass.work_made)
    static_cast<void>(platform.DeleteFile(pass.kind.WorkFile));
  if (pass.partial_copy || pass.linked)
    static_cast<void>(platform.DeleteFile(pass.kind.BackupFile));
  if (reason.empty())
    SetAreaFailure(pass.state, pass.kind, failure, error);
  else
    SetAreaFailure(pass.state, pass.kind, failure, reason);
  return pass.count;
}

// Reads the list from where it stands to its end, one record at a time, and
// hands each to take, which writes it or not and gives the code of its
// write; a write that fails is write_failure. The end is tested before each
// read, so an empty list gives nothing; a part record at the end is not at
// the end, and its read fails.
template <typename Take>
bool ReadList(Pass& pass, AreaFailure write_failure, Take take) {
  AreaRecord record{};
  for (uint32_t read = 0; !pass.platform.AtEndOfRecords(pass.list); ++read) {
    if (const DosError e = pass.platform.ReadRecord(pass.list, record.bytes); !e.ok()) {
      // Less than a record left where the end test found more: the list
      // ends in a part record, which the sysop can see and mend.
      FailWithoutWorkFile(pass, ListReadFailure(read), e,
                          e == kDosReadPastEnd ? kReasonPartRecord : "");
      return false;
    }
    if (const DosError e = take(record); !e.ok()) {
      FailWithoutWorkFile(pass, write_failure, e);
      return false;
    }
  }
  return true;
}

// The new list under the work name, from the list, on stable storage once
// closed.
bool WriteNewList(Pass& pass) {
  Platform& platform = pass.platform;
  const AreaKind& kind = pass.kind;
  // A work file left by an earlier run goes as an entry and the new list is
  // a file of its own, so no other name of the stale one is written.
  if (const DosError e = platform.CreateRecordFile(pass.work, kind.WorkFile, kind.RecordSize);
      !e.ok()) {
    FailWithoutWorkFile(pass, AreaFailure::kListCreate, e);
    return false;
  }
  pass.work_made = true;
  if (const DosError e = platform.OpenRecordFile(pass.list, kind.ListFile, kind.RecordSize);
      !e.ok()) {
    FailWithoutWorkFile(pass, AreaFailure::kListOpen, e);
    return false;
  }
  const bool written = ReadList(pass, AreaFailure::kListWrite, [&](AreaRecord& record) {
    // A record with an empty name is dropped: neither written nor counted.
    if (IsEmptyAreaName(kind, record))
      return kDosOk;
    SetAreaNumbers(kind, record, pass.count + 1);
    const DosError code = platform.WriteRecord(pass.work, record.bytes);
    if (code.ok())
      ++pass.count;
    return code;
  });
  if (!written)
    return false;
  // The BBS and its tools must be able to use the new list as they did the
  // old. Only now: a work file left read-only by a failure would stand in
  // the way of every later run.
  platform.KeepPermissionsFrom(pass.list, pass.work);
  platform.CloseRecordFile(pass.work);
  // Nothing of the list is held open past its reading: a name is never
  // replaced while this program holds it open, or a FUSE share first moves
  // the open file aside and only then renames, two steps between which the
  // list's name is missing on the server.
  platform.CloseRecordFile(pass.list);
  return true;
}

// The backup as a copy of the list's bytes, record by record from its
// start (the list is whole records: WriteNewList read them all), with the
// list's permissions, on stable storage once closed. The list is open for
// the copy only, and for reading only; both are closed before the
// replacement.
bool CopyList(Pass& pass) {
  Platform& platform = pass.platform;
  const AreaKind& kind = pass.kind;
  if (const DosError e = platform.CreateRecordFile(pass.copy, kind.BackupFile, kind.RecordSize);
      !e.ok()) {
    FailWithoutWorkFile(pass, AreaFailure::kBackupOpen, e);
    return false;
  }
  pass.partial_copy = true;
  // No text names this open: the list could not take the backup name.
  if (const DosError e = platform.OpenRecordFileToRead(pass.list, kind.ListFile, kind.RecordSize);
      !e.ok()) {
    FailWithoutWorkFile(pass, AreaFailure::kListRename, e);
    return false;
  }
  // No text names a write of the backup: the list could not take the backup
  // name, as the step line calls it.
  const bool copied = ReadList(pass, AreaFailure::kListRename, [&](const AreaRecord& record) {
    return platform.WriteRecord(pass.copy, record.bytes);
  });
  if (!copied)
    return false;
  platform.KeepPermissionsFrom(pass.list, pass.copy);
  platform.CloseRecordFile(pass.copy);
  pass.partial_copy = false;
  platform.CloseRecordFile(pass.list);
  return true;
}

// What answers to a kind's three names, as the compaction looks at them
// before it touches anything.
struct ListNames {
  EntryKind list = EntryKind::kMissing;
  EntryKind backup = EntryKind::kMissing;
  EntryKind work = EntryKind::kMissing;
};

// The three names are looked at before anything is written or deleted: a
// name that two entries answer to (MSGAREAS.PB and msgareas.pb) is one name
// to the DOS programs, which of them the BBS uses cannot be told, and working
// on either could cost the other; a list that is not a plain file (missing,
// a symbolic link, a directory) cannot be kept as a backup without changing
// what it is; a directory under the backup name cannot make room for it.
// Each gives the message of the step that would meet it: false with it in
// state; the names looked at until then are in names.
bool CheckAreaListNames(Platform& platform, RunState& state, const AreaKind& kind,
                        ListNames& names) {
  names = ListNames{};
  const DosError list_looked = platform.FindEntry(kind.ListFile, names.list);
  if (!list_looked.ok() || names.list != EntryKind::kFile) {
    // The backup may be the only copy of the list: it must not go.
    SetNameFailure(state, kind, AreaFailure::kListRename, list_looked, names.list);
    return false;
  }
  const DosError backup_looked = platform.FindEntry(kind.BackupFile, names.backup);
  if (!backup_looked.ok() || names.backup == EntryKind::kAmbiguous) {
    SetNameFailure(state, kind, AreaFailure::kBackupDelete, backup_looked, names.backup);
    return false;
  }
  if (names.backup == EntryKind::kOther) {
    SetAreaFailure(state, kind, AreaFailure::kListRename, kReasonBackupNameTaken);
    return false;
  }
  // A stale work file or link is removed by the create; a directory or a
  // second spelling would stop it.
  const DosError work_looked = platform.FindEntry(kind.WorkFile, names.work);
  if (!work_looked.ok() || names.work == EntryKind::kAmbiguous || names.work == EntryKind::kOther) {
    SetNameFailure(state, kind, AreaFailure::kListCreate, work_looked, names.work);
    return false;
  }
  return true;
}

}  // namespace

uint32_t CompactAreaList(Platform& platform, RunState& state, const AreaKind& kind,
                         CompactionGenerations* generations) {
  const uint32_t keep = generations != nullptr ? generations->keep : 0;
  ListNames names;
  if (!CheckAreaListNames(platform, state, kind, names))
    return 0;
  EntryKind backup_entry = names.backup;
  // A backup that is a second name of the list, as a kill between the link
  // and the replacement leaves it, is no backup: the BBS changes it with
  // every write to the list. The name goes before anything else, so that
  // not even a failure below leaves the two one file.
  if (backup_entry == EntryKind::kFile && platform.AreOneFile(kind.ListFile, kind.BackupFile)) {
    if (const DosError e = platform.DeleteFile(kind.BackupFile); !e.ok()) {
      SetAreaFailure(state, kind, AreaFailure::kBackupDelete, e);
      return 0;
    }
    backup_entry = EntryKind::kMissing;
  }

  Pass pass{platform, state, kind, {}, {}, {}};
  if (!WriteNewList(pass))
    return pass.count;

  // The new list is safe: only now does the earlier backup go, kept as a
  // generation where there are generations. A link left there goes as an
  // entry; what it points to stays.
  if (generations != nullptr && backup_entry == EntryKind::kFile)
    generations->backup_counted =
        CountAreas(platform, kind, kind.BackupFile, generations->backup_areas);
  if (backup_entry == EntryKind::kFile && keep > 0) {
    std::string_view reason;
    if (const DosError e = KeepEarlierBackup(platform, kind, reason); !e.ok())
      return FailWithoutWorkFile(pass, AreaFailure::kBackupDelete, e, reason);
  } else if (backup_entry == EntryKind::kFile || backup_entry == EntryKind::kLink) {
    if (const DosError e = platform.DeleteFile(kind.BackupFile); !e.ok())
      return FailWithoutWorkFile(pass, AreaFailure::kBackupDelete, e);
  }
  // The former list becomes the backup: a second name of it where the file
  // system and the owner allow one, else a copy. Whatever refuses the link,
  // the copy is the way: the list never leaves its name.
  pass.linked = platform.LinkFile(kind.ListFile, kind.BackupFile).ok();
  if (!pass.linked && !CopyList(pass))
    return pass.count;

  if (FileHolder holder; ListHeldAtReplacement(platform, kind, holder)) {
    FailWithoutWorkFile(pass, AreaFailure::kWorkRename, kDosSharingViolation);
    CauseListHeld(state, kind, holder);
    return pass.count;
  }
  // One atomic step: whoever looks finds the former list or the new one.
  // Nothing that could end the program stands between the link and it: a
  // kill alone can leave the list and the backup one file. No file of the
  // pass is open any more.
  if (const DosError e = platform.ReplaceFile(kind.WorkFile, kind.ListFile); !e.ok())
    return FailWithoutWorkFile(pass, AreaFailure::kWorkRename, e);
  // The backup and the new list's name reach the disk before the pass
  // reports success.
  platform.SyncDirectory();
  if (keep > 0)
    RemoveOldGenerations(platform, kind, keep);
  return pass.count;
}
