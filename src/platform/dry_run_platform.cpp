// SPDX-License-Identifier: MIT
// The overlay of a dry run. Each changed name (DOS names: without regard to
// case) has an entry in the table; a name without one answers as the real
// directory does. The codes an operation gives are those the real
// platform's looks say it would give (LookAtName, LookAtDisk, the looks at
// locks, programs and generations), so that the steps meet what a run
// would meet.
#include "platform/dry_run_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The name the overlay gives a generation it moves in. A run names it by
// the time the backup took its name, which no look gives; this sorts after
// every real name of the program's form, as the run's newest would.
constexpr std::string_view kNewestStamp = ".99991231T235959.999999999Z";

// The run lock file's name (platform.h: TakeRunLockFile).
constexpr std::string_view kRunLockName = "VELTRASK.BSY";

}  // namespace

// The target is kept by reference and must outlive the overlay. The disk look is the overlay's own
// running balance: what the steps take and give back is counted in it, not on the real disk.
DryRunPlatform::DryRunPlatform(Platform& target, const DiskLook& disk)
    : target_(target), disk_(disk) {}

DryRunPlatform::~DryRunPlatform() {
  for (Slot& slot : slots_) {
    // Only slots on real files hold a handle of the target; those on made files are plain memory.
    if (slot.used && !slot.made)
      target_.CloseRecordFile(slot.real);
  }
}

std::string DryRunPlatform::Key(std::string_view name) {
  std::string key(name);
  // Only a-z are folded, as UpperAscii does it, so every spelling of a name in another case shares
  // one entry of the table.
  for (char& c : key) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

DryRunPlatform::Entry* DryRunPlatform::Find(std::string_view name) {
  const auto found = names_.find(Key(name));
  // Null means that no step has changed the name, and the caller then asks the target. A name that
  // was deleted does have an entry, one that says it is gone.
  return found == names_.end() ? nullptr : &found->second;
}

void DryRunPlatform::Record(PlatformOp op, std::string_view name, std::string_view other,
                            DosError result, bool certain) {
  events_.push_back(DryRunEvent{op, std::string(name), std::string(other), result, certain});
}

// Gives the row in real_ for a file of the real directory, adding it when it is new. Hard links
// share one row: with A and B naming one file, both get the same index and a common link count, so
// its space comes back only when the last of them goes. Callers keep the index, not a reference,
// since the table grows.
std::size_t DryRunPlatform::RealOf(std::string_view name, const NameLook& look) {
  const std::string key = Key(name);
  for (std::size_t i = 0; i < real_.size(); ++i) {
    if (real_[i].name == key)
      return i;
    // A second name of a file met before under another.
    if (look.kind == EntryKind::kFile && real_[i].kind == EntryKind::kFile &&
        target_.AreOneFile(name, real_[i].name))
      return i;
  }
  real_.push_back(Real{key, look.kind, look.links, look.disk_bytes, look.read_only});
  return real_.size() - 1;
}

// Says where a name leads once the steps so far are applied: to nothing, to a made file (its index
// in made), or to a real file (its name in real_name). After a rename from A to B, B gives the
// real name A, because the real directory still holds the file there.
DryRunPlatform::Answer DryRunPlatform::Resolve(std::string_view name, std::string& real_name,
                                               std::size_t& made) {
  const Entry* entry = Find(name);
  if (entry == nullptr) {
    real_name = name;
    return Answer::kReal;
  }
  switch (entry->held) {
    case Held::kGone:
      return Answer::kNothing;
    case Held::kMade:
      made = entry->index;
      return Answer::kMade;
    case Held::kReal:
      real_name = real_[entry->index].name;
      return Answer::kReal;
  }
  return Answer::kNothing;
}

// Takes one name away from the file the entry leads to; the caller changes the table itself. A
// real file gives its units and its entry back when its last link goes: with links at 2, the first
// call only counts down. A real entry of another kind gives nothing back.
void DryRunPlatform::DropName(const Entry& entry) {
  if (entry.held == Held::kMade) {
    --made_[entry.index].names;
    FreeIfUnused(entry.index);
  } else if (entry.held == Held::kReal) {
    Real& real = real_[entry.index];
    if (real.links > 0 && --real.links == 0 && real.kind == EntryKind::kFile) {
      GiveUnits(UnitsFor(real.disk_bytes));
      GiveEntry();
    }
  }
}

// A made file keeps its room while a name or an open slot still leads to it, as an unlinked file
// does under POSIX. Both DropName and CloseRecordFile therefore end here, whichever comes last.
void DryRunPlatform::FreeIfUnused(std::size_t made) {
  Made& file = made_[made];
  if (file.names > 0 || file.opens > 0 || file.units == UINT64_MAX)
    return;
  GiveUnits(file.units);
  GiveEntry();
  // The mark keeps a later call from giving the same units and entry back a second time.
  file.units = UINT64_MAX;  // freed
  // The swap lets the memory go; clear() would keep the capacity.
  std::vector<uint8_t>().swap(file.bytes);
}

std::size_t DryRunPlatform::NewMade() {
  // Rows are never taken out of made_, so an index held by an entry or a slot stays right.
  made_.push_back(Made{});
  return made_.size() - 1;
}

DosError DryRunPlatform::OpenSlot(RecordFile& file, uint16_t record_size, bool made,
                                  std::size_t index, bool writable, const RecordFile& real) {
  // The first free slot is used again, and its index is the handle. A RecordFile must therefore
  // not be used after its close through a stale copy: the handle may by then lead to another file.
  std::size_t at = 0;
  while (at < slots_.size() && slots_[at].used)
    ++at;
  if (at == slots_.size())
    slots_.push_back(Slot{});
  slots_[at] = Slot{true, made, writable, index, 0, record_size, real};
  if (made)
    ++made_[index].opens;
  file.handle = static_cast<int>(at);
  file.record_size = record_size;
  return kDosOk;
}

DryRunPlatform::Slot* DryRunPlatform::SlotOf(const RecordFile& file) {
  // Null for a handle outside the table or a slot already closed; each record operation relies on
  // this check before it touches made_ or the target.
  if (file.handle < 0 || static_cast<std::size_t>(file.handle) >= slots_.size())
    return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(file.handle)];
  return slot.used ? &slot : nullptr;
}

// Opens the file in the target for reading only and keeps that handle in the slot. The slot is
// marked neither made nor writable, so WriteRecord refuses it with kDosInvalidHandle.
DosError DryRunPlatform::OpenReal(RecordFile& file, std::string_view real_name,
                                  uint16_t record_size) {
  RecordFile real;
  if (const DosError e = target_.OpenRecordFileToRead(real, real_name, record_size); !e.ok())
    return e;
  return OpenSlot(file, record_size, false, 0, false, real);
}

uint64_t DryRunPlatform::UnitsFor(uint64_t bytes) const {
  // Rounds up to whole units: with a unit of 4096, 4096 bytes take 1 and 4097 take 2. A unit of 0
  // counts nothing and avoids the division.
  return disk_.unit == 0 ? 0 : (bytes + disk_.unit - 1) / disk_.unit;
}

// Takes one of the free entries a new file or directory needs. Where the disk is not known or does
// not count them, nothing is subtracted and the answer is true; GiveEntry has the same condition,
// so the two stay in balance.
bool DryRunPlatform::TakeEntry() {
  if (!disk_.known || disk_.free_entries == DiskLook::kUncounted)
    return true;
  if (disk_.free_entries == 0)
    return false;
  --disk_.free_entries;
  return true;
}

void DryRunPlatform::GiveEntry() {
  if (disk_.known && disk_.free_entries != DiskLook::kUncounted)
    ++disk_.free_entries;
}

bool DryRunPlatform::TakeUnits(uint64_t units) {
  if (!disk_.known)
    return true;
  // All or nothing: a refusal leaves the balance as it was. The test before the subtraction also
  // keeps the unsigned count from wrapping.
  if (units > disk_.free_units)
    return false;
  disk_.free_units -= units;
  return true;
}

void DryRunPlatform::GiveUnits(uint64_t units) {
  if (disk_.known)
    disk_.free_units += units;
}

// ---- Record files.

// A real file opened for writing is read through the look that changes
// nothing: it answers as OpenRecordFile would (the look's code), and no
// step writes a file it opened so (the steps write only what they made).
DosError DryRunPlatform::OpenRecordFile(RecordFile& file, std::string_view name,
                                        uint16_t record_size) {
  file = RecordFile{};
  if (const Entry* entry = Find(name)) {
    if (entry->held == Held::kGone)
      return kDosFileNotFound;
    if (entry->held == Held::kMade)
      return OpenSlot(file, record_size, true, entry->index, true, {});
    // The name leads to a real file moved by an earlier step. The target knows it only under its
    // old name, so the refusals for a directory and a read-only file are given from the row.
    const Real& real = real_[entry->index];
    if (real.kind != EntryKind::kFile || real.read_only)
      return kDosAccessDenied;
    return OpenReal(file, real.name, record_size);
  }
  NameLook look;
  target_.LookAtName(name, look);
  // The failure of the look itself comes first; what it says about opening means something only
  // when it succeeded.
  if (!look.looked.ok())
    return look.looked;
  if (!look.open.ok())
    return look.open;
  return OpenReal(file, name, record_size);
}

DosError DryRunPlatform::CreateRecordFile(RecordFile& file, std::string_view name,
                                          uint16_t record_size) {
  file = RecordFile{};
  bool new_name = false;
  // Making a file over an existing one lets the old one go first, so its units and entry are free
  // again before the new file asks for its own. On a disk with no free entry, replacing a file
  // with one link still succeeds, while a new name gets kDosDiskFull.
  if (Entry* entry = Find(name)) {
    if (entry->held == Held::kReal && real_[entry->index].read_only)
      return kDosAccessDenied;
    // Only a name that is not there now needs the directory's leave for a new entry, checked
    // further down.
    new_name = entry->held == Held::kGone;
    DropName(*entry);
    *entry = Entry{};
  } else {
    NameLook look;
    target_.LookAtName(name, look);
    if (!look.looked.ok())
      return look.looked;
    new_name = look.kind == EntryKind::kMissing;
    if (!new_name) {
      if (!look.create.ok())
        return look.create;
      // The entry goes first, as DeleteFile would take it.
      const Entry real{Held::kReal, RealOf(name, look)};
      // The name has no entry in the table yet, so a temporary one carries the row to DropName;
      // the table then gets the name as gone.
      DropName(real);
      names_[Key(name)] = Entry{};
    }
  }
  if (new_name && !disk_.create_new.ok()) {
    Record(PlatformOp::kCreateRecordFile, name, {}, disk_.create_new);
    return disk_.create_new;
  }
  if (!TakeEntry()) {
    Record(PlatformOp::kCreateRecordFile, name, {}, kDosDiskFull);
    return kDosDiskFull;
  }
  const std::size_t made = NewMade();
  // The file starts with this one name and no units. OpenSlot adds the open, and WriteRecord takes
  // units as records arrive.
  made_[made].names = 1;
  names_[Key(name)] = Entry{Held::kMade, made};
  Record(PlatformOp::kCreateRecordFile, name, {}, kDosOk);
  return OpenSlot(file, record_size, true, made, true, {});
}

DosError DryRunPlatform::ReadRecord(RecordFile& file, uint8_t* buffer) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr)
    return kDosFileNotOpen;
  if (!slot->made)
    return target_.ReadRecord(slot->real, buffer);
  const std::vector<uint8_t>& bytes = made_[slot->index].bytes;
  // A record must be there whole. With 10 bytes and records of 4, the read at position 8 would end
  // at 12 and fails; the position stays at 8 and the buffer is untouched.
  if (slot->position + slot->record_size > bytes.size())
    return kDosReadPastEnd;
  std::memcpy(buffer, bytes.data() + slot->position, slot->record_size);
  slot->position += slot->record_size;
  return kDosOk;
}

DosError DryRunPlatform::WriteRecord(RecordFile& file, const uint8_t* buffer) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr)
    return kDosFileNotOpen;
  if (!slot->made || !slot->writable)
    return kDosInvalidHandle;
  Made& made = made_[slot->index];
  const uint64_t end = slot->position + slot->record_size;
  // Units are counted for everything up to the end of this record and only the difference is
  // taken. With a unit of 4096 and records of 1000, the first record takes 1 unit and the fifth,
  // ending at 5000, takes 1 more. A record written over an old one takes none.
  const uint64_t units = UnitsFor(end);
  // A record that cannot be placed whole is not written at all.
  if (units > made.units) {
    if (!TakeUnits(units - made.units))
      return kDosDiskFull;
    made.units = units;
  }
  // Resizing fills with zeros, so a write after a seek past the end leaves a gap of zeros before
  // the record.
  if (made.bytes.size() < end)
    made.bytes.resize(end);
  std::memcpy(made.bytes.data() + slot->position, buffer, slot->record_size);
  slot->position = end;
  return kDosOk;
}

void DryRunPlatform::SeekRecord(RecordFile& file, uint32_t index) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr)
    return;
  if (!slot->made) {
    target_.SeekRecord(slot->real, index);
    return;
  }
  // Widened before the multiplication: index 70000000 with records of 128 bytes is 8960000000,
  // more than 32 bits hold. A position past the end is allowed here; ReadRecord and AtEndOfRecords
  // deal with it.
  slot->position = uint64_t{index} * slot->record_size;
}

bool DryRunPlatform::AtEndOfRecords(RecordFile& file) {
  Slot* slot = SlotOf(file);
  // A file that is not open counts as ended, so that a loop reading up to the end stops.
  if (slot == nullptr)
    return true;
  if (!slot->made)
    return target_.AtEndOfRecords(slot->real);
  return slot->position >= made_[slot->index].bytes.size();
}

void DryRunPlatform::CloseRecordFile(RecordFile& file) {
  Slot* slot = SlotOf(file);
  if (slot != nullptr) {
    if (slot->made) {
      // The count goes down before the check. For a file deleted or replaced while open, this is
      // the moment its units come back.
      --made_[slot->index].opens;
      FreeIfUnused(slot->index);
    } else {
      target_.CloseRecordFile(slot->real);
    }
    *slot = Slot{};
  }
  file = RecordFile{};
}

DosError DryRunPlatform::OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                              uint16_t record_size) {
  file = RecordFile{};
  std::string real_name;
  std::size_t made = 0;
  switch (Resolve(name, real_name, made)) {
    case Answer::kNothing:
      return kDosFileNotFound;
    case Answer::kMade:
      // Opened without leave to write: WriteRecord refuses this slot even though the file is the
      // overlay's own.
      return OpenSlot(file, record_size, true, made, false, {});
    case Answer::kReal:
      break;
  }
  return OpenReal(file, real_name, record_size);
}

// The permissions are those of a file that is never made.
void DryRunPlatform::KeepPermissionsFrom(const RecordFile& original, RecordFile& file) {
  static_cast<void>(original);
  static_cast<void>(file);
}

// ---- Names.

DosError DryRunPlatform::DeleteFile(std::string_view name) {
  if (Entry* entry = Find(name)) {
    if (entry->held == Held::kGone)
      return kDosFileNotFound;
    if (entry->held == Held::kReal && real_[entry->index].read_only)
      return kDosAccessDenied;
    // Any other name of the same file still counts: only when none is left, and for a made file no
    // slot is open, does its room return.
    DropName(*entry);
    *entry = Entry{};
    Record(PlatformOp::kDeleteFile, name, {}, kDosOk);
    return kDosOk;
  }
  NameLook look;
  target_.LookAtName(name, look);
  const DosError code = look.looked.ok() ? look.remove : look.looked;
  if (code.ok()) {
    // The look's facts go into a row first, since DropName needs the link count and the size on
    // disk to know what comes back.
    DropName(Entry{Held::kReal, RealOf(name, look)});
    names_[Key(name)] = Entry{};
  }
  Record(PlatformOp::kDeleteFile, name, {}, code);
  return code;
}

DosError DryRunPlatform::RenameFile(std::string_view old_name, std::string_view new_name) {
  EntryKind taken = EntryKind::kMissing;
  // The new name is checked first and through the overlay, so a name that an earlier step deleted
  // is free and one it made is taken.
  if (const DosError e = FindEntry(new_name, taken); !e.ok())
    return e;
  DosError code = kDosOk;
  Entry moved;
  if (taken != EntryKind::kMissing) {
    code = kDosAccessDenied;
  } else if (const Entry* entry = Find(old_name)) {
    code = entry->held == Held::kGone ? kDosFileNotFound : kDosOk;
    moved = *entry;
  } else {
    NameLook look;
    target_.LookAtName(old_name, look);
    code = !look.looked.ok()                  ? look.looked
           : look.kind == EntryKind::kMissing ? kDosFileNotFound
                                              : kDosOk;
    if (code.ok())
      moved = Entry{Held::kReal, RealOf(old_name, look)};
  }
  if (code.ok()) {
    // One name goes and one comes, so link counts, units and free entries stay as they are. The
    // entry was copied before, because this line may add to the table.
    names_[Key(new_name)] = moved;
    names_[Key(old_name)] = Entry{};
  }
  Record(PlatformOp::kRenameFile, old_name, new_name, code);
  return code;
}

DosError DryRunPlatform::LinkFile(std::string_view existing, std::string_view new_name) {
  EntryKind taken = EntryKind::kMissing;
  if (const DosError e = FindEntry(new_name, taken); !e.ok())
    return e;
  if (taken != EntryKind::kMissing) {
    Record(PlatformOp::kLinkFile, existing, new_name, kDosAccessDenied);
    return kDosAccessDenied;
  }
  Entry linked;
  // A made file, or a name that is gone, is settled from the table alone. A real file, moved or
  // not, goes to the other branch, as only the target can say whether it can be linked.
  if (const Entry* entry = Find(existing); entry != nullptr && entry->held != Held::kReal) {
    if (entry->held == Held::kGone) {
      Record(PlatformOp::kLinkFile, existing, new_name, kDosFileNotFound);
      return kDosFileNotFound;
    }
    linked = *entry;
    ++made_[linked.index].names;
  } else {
    NameLook look;
    target_.LookAtName(entry != nullptr ? std::string_view(real_[entry->index].name) : existing,
                       look);
    DosError code = look.looked.ok() ? look.link : look.looked;
    if (code.ok() && look.kind != EntryKind::kFile)
      code = look.kind == EntryKind::kMissing ? kDosFileNotFound : kDosAccessDenied;
    if (!code.ok()) {
      Record(PlatformOp::kLinkFile, existing, new_name, code, look.link_certain);
      return code;
    }
    linked = entry != nullptr ? *entry : Entry{Held::kReal, RealOf(existing, look)};
    // The row holds the count before the link: a file with 1 link now has 2, and deleting either
    // name leaves its units taken. No free entry is used, as a link adds a name and not a file.
    ++real_[linked.index].links;
  }
  names_[Key(new_name)] = linked;
  Record(PlatformOp::kLinkFile, existing, new_name, kDosOk);
  return kDosOk;
}

DosError DryRunPlatform::ReplaceFile(std::string_view old_name, std::string_view new_name) {
  // What old_name is, as an entry of the table.
  Entry moved;
  DosError code = kDosOk;
  if (const Entry* entry = Find(old_name)) {
    if (entry->held == Held::kGone)
      code = kDosFileNotFound;
    // Copied even when the name is gone; the code then stops every later use of it.
    moved = *entry;
  } else {
    NameLook look;
    target_.LookAtName(old_name, look);
    code = !look.looked.ok()                  ? look.looked
           : look.kind == EntryKind::kMissing ? kDosFileNotFound
           : look.kind != EntryKind::kFile    ? kDosAccessDenied
                                              : kDosOk;
    if (code.ok())
      moved = Entry{Held::kReal, RealOf(old_name, look)};
  }
  // What it replaces: a file that is not read-only and not old_name itself.
  Entry replaced;
  bool replaces = false;
  if (code.ok()) {
    if (const Entry* entry = Find(new_name)) {
      replaced = *entry;
      // A name that is gone is free to take: there is nothing to drop and nothing to refuse.
      replaces = entry->held != Held::kGone;
    } else {
      NameLook look;
      target_.LookAtName(new_name, look);
      if (!look.looked.ok()) {
        code = look.looked;
      } else if (look.kind != EntryKind::kMissing) {
        replaced = Entry{Held::kReal, RealOf(new_name, look)};
        replaces = true;
      }
    }
  }
  if (code.ok() && replaces) {
    // Equal rows mean one file, be it the same name or two hard links of it, since RealOf gives
    // both one index. That is refused below: POSIX rename() on two links of one file does nothing
    // and leaves both names.
    const bool same = replaced.held == moved.held && replaced.index == moved.index;
    if (replaced.held == Held::kReal) {
      const Real& real = real_[replaced.index];
      if (real.kind != EntryKind::kFile || real.read_only)
        code = kDosAccessDenied;
    }
    if (same)
      code = kDosAccessDenied;
  }
  if (code.ok()) {
    // The replaced file loses this name before the table forgets what it led to. Its units return
    // now only if it has no other name and, when made, no open slot.
    if (replaces)
      DropName(replaced);
    names_[Key(new_name)] = moved;
    names_[Key(old_name)] = Entry{};
  }
  Record(PlatformOp::kReplaceFile, old_name, new_name, code);
  return code;
}

DosError DryRunPlatform::FindEntry(std::string_view name, EntryKind& kind) {
  const Entry* entry = Find(name);
  if (entry == nullptr)
    return target_.FindEntry(name, kind);
  kind = entry->held == Held::kGone   ? EntryKind::kMissing
         : entry->held == Held::kMade ? EntryKind::kFile
                                      : real_[entry->index].kind;
  return kDosOk;
}

bool DryRunPlatform::AreOneFile(std::string_view a, std::string_view b) {
  std::string real_a;
  std::string real_b;
  std::size_t made_a = 0;
  std::size_t made_b = 0;
  const Answer answer_a = Resolve(a, real_a, made_a);
  const Answer answer_b = Resolve(b, real_b, made_b);
  // A made file is never a real one, and two names that lead nowhere are not one file.
  if (answer_a != answer_b || answer_a == Answer::kNothing)
    return false;
  if (answer_a == Answer::kMade)
    return made_a == made_b;
  // Asked under the names the real directory has, which may differ from a and b after a rename.
  return target_.AreOneFile(real_a, real_b);
}

DosError DryRunPlatform::CheckFileUnlocked(std::string_view name) {
  std::string real_name;
  std::size_t made = 0;
  switch (Resolve(name, real_name, made)) {
    case Answer::kNothing:
      return kDosFileNotFound;
    case Answer::kMade:
      return kDosOk;  // no other program knows it
    case Answer::kReal:
      break;
  }
  // The look takes the place of the target's own check, which the dry run does not make.
  return target_.LookAtFileLocks(real_name);
}

// Each real name is looked for on its own; a file the overlay made is open
// in no other program.
DosError DryRunPlatform::FindFileHolder(std::initializer_list<std::string_view> names,
                                        FileHolder& holder) {
  holder = FileHolder{};
  DosError first = kDosOk;
  bool any_file = false;
  std::size_t index = 0;
  for (const std::string_view name : names) {
    std::string real_name;
    std::size_t made = 0;
    const Answer answer = Resolve(name, real_name, made);
    DosError code = answer == Answer::kNothing ? kDosFileNotFound : kDosOk;
    if (answer == Answer::kReal) {
      FileHolder found;
      code = target_.FindFileHolder({real_name}, found);
      // Kept over all names: the largest count of what was not looked at, and listed only if it
      // was so for each.
      holder.not_looked_at = std::max(holder.not_looked_at, found.not_looked_at);
      holder.listed = holder.listed && found.listed;
      if (code == kDosSharingViolation) {
        holder = found;
        // The target was asked about one name only, so its own index says nothing about the
        // caller's list. With the second of three names held, this gives 1.
        holder.name_index = index;
        return code;
      }
    }
    any_file = any_file || code.ok();
    if (index == 0)
      first = code;
    ++index;
  }
  // One name that could be checked is enough for success. Otherwise the first name's code stands;
  // an empty list gives kDosOk, as first starts out so.
  return any_file ? kDosOk : first;
}

void DryRunPlatform::LookAtName(std::string_view name, NameLook& look) {
  const Entry* entry = Find(name);
  if (entry == nullptr) {
    target_.LookAtName(name, look);
    return;
  }
  if (entry->held == Held::kReal) {
    const Real& real = real_[entry->index];
    target_.LookAtName(real.name, look);
    // The target still counts the links on the real disk; the row counts those the steps have
    // added and removed as well.
    look.links = real.links;
    return;
  }
  look = NameLook{};
  if (entry->held == Held::kGone) {
    // The name answers as missing for opening, deleting and linking, while making it again depends
    // on what the directory allows for new names.
    look.open = look.remove = look.link = kDosFileNotFound;
    look.create = disk_.create_new;
    return;
  }
  const Made& made = made_[entry->index];
  look.kind = EntryKind::kFile;
  look.size = made.bytes.size();
  // Whole units, as a disk would show them: 5000 bytes in 2 units of 4096 give 8192.
  look.disk_bytes = made.units * disk_.unit;
  look.links = made.names;
}

void DryRunPlatform::LookAtDisk(DiskLook& look) {
  // The running balance, not a new look at the real disk, so that a check for room sees what
  // earlier steps took and freed.
  look = disk_;
}

DosError DryRunPlatform::LookAtFileLocks(std::string_view name) {
  return CheckFileUnlocked(name);
}

DosError DryRunPlatform::LookAtDirectoryLock() {
  return target_.LookAtDirectoryLock();
}

// Nothing written, nothing to sync.
void DryRunPlatform::SyncDirectory() {}

// The lock is not taken: what taking it would give is the look's answer.
DosError DryRunPlatform::LockDirectory() {
  return target_.LookAtDirectoryLock();
}

// The lock file is made in the overlay, a few bytes in one unit, where no
// run holds one; one left by a run that is gone is taken over in place.
DosError DryRunPlatform::TakeRunLockFile(RunLockHolder& holder) {
  if (const DosError e = target_.LookAtRunLockFile(holder); !e.ok())
    return e;
  // A lock file that is there already, whoever left it, is not made again: its state goes back in
  // holder.
  if (holder.state != RunLockHolder::State::kNone)
    return kDosOk;
  RecordFile file;
  // Goes through the overlay's own record file calls, so the entry and the unit are counted and
  // the making is recorded. A full disk shows up here or in the write below, as a failure of the
  // lock.
  if (const DosError e = CreateRecordFile(file, kRunLockName, 1); !e.ok())
    return e;
  const uint8_t byte = 0;
  const DosError written = WriteRecord(file, &byte);
  CloseRecordFile(file);
  return written;
}

DosError DryRunPlatform::LookAtRunLockFile(RunLockHolder& holder) {
  return target_.LookAtRunLockFile(holder);
}

void DryRunPlatform::GetCurrentDirectory(DirectoryMark& mark) {
  target_.GetCurrentDirectory(mark);
}

DosError DryRunPlatform::ChangeDirectory(std::string_view path) {
  // The change is made for real: relative names given to the target later are looked up from
  // there.
  return target_.ChangeDirectory(path);
}

void DryRunPlatform::ChangeDirectory(const DirectoryMark& mark) {
  target_.ChangeDirectory(mark);
}

void DryRunPlatform::GetEnvironmentValue(std::string_view name, EnvironmentValue& value) {
  target_.GetEnvironmentValue(name, value);
}

// Nothing is started: the start is the look at the program.
DosError DryRunPlatform::RunProgram(std::string_view path, std::string_view arguments,
                                    ProgramRun* run) {
  ProgramStart start;
  ProgramRun looked;
  // The code and the outcome are what the look reports; the event is recorded with them whether or
  // not the program could start.
  const DosError code = target_.LookAtProgram(path, arguments, start, looked);
  if (run != nullptr)
    *run = looked;
  Record(PlatformOp::kRunProgram, path, arguments, code);
  return code;
}

DosError DryRunPlatform::LookAtProgram(std::string_view path, std::string_view arguments,
                                       ProgramStart& start, ProgramRun& run) {
  return target_.LookAtProgram(path, arguments, start, run);
}

// Whom the run acts as is the process's own identity, which the dry run
// takes as the run takes it.
void DryRunPlatform::ActAsDirectoryOwner(std::string_view user, const std::string_view* entries,
                                         std::size_t entry_count, DirectoryOwner& owner) {
  target_.ActAsDirectoryOwner(user, entries, entry_count, owner);
}

// ---- Generations.

DryRunPlatform::Generations* DryRunPlatform::GenerationsOf(std::string_view directory) {
  const std::string key = Key(directory);
  for (Generations& generations : generations_) {
    if (generations.directory == key)
      return &generations;
  }
  return nullptr;
}

// The subdirectory as the real one is (FindGeneration says whether it is
// fit), or as the overlay made it. One found fit once stays so: the dry run
// changes nothing there.
DosError DryRunPlatform::LookAtGenerations(std::string_view directory, Generations*& generations) {
  // Gives the overlay's row for the subdirectory, making one when the real one is there and fit.
  // kDosFileNotFound with a null pointer means only that it is missing: MakeGenerationDirectory
  // then makes it, while moving and removing turn the code into kDosPathNotFound.
  generations = GenerationsOf(directory);
  if (generations != nullptr)
    return kDosOk;
  uint32_t count = 0;
  GenerationName name;
  // Asked with an empty prefix for its code alone; the count and the name are not used.
  if (const DosError e = target_.FindGeneration(directory, {}, 0, count, name); !e.ok())
    return e;
  EntryKind kind = EntryKind::kMissing;
  if (const DosError e = target_.FindEntry(directory, kind); !e.ok())
    return e;
  if (kind == EntryKind::kMissing)
    return kDosFileNotFound;
  if (generations == nullptr) {
    generations_.push_back(Generations{Key(directory), false, {}, {}});
    generations = &generations_.back();
  }
  return kDosOk;
}

DosError DryRunPlatform::ListGenerations(Generations& generations, std::string_view prefix,
                                         std::vector<std::string>& names) {
  names.clear();
  // A subdirectory the overlay made has nothing on the real disk to list, so only the added names
  // count.
  if (!generations.made) {
    auto listed = generations.real.find(std::string(prefix));
    // The real names are read once for each prefix and kept. RemoveGeneration takes names out of
    // this kept list; reading the directory again would bring them back.
    if (listed == generations.real.end()) {
      std::vector<std::string> real;
      // Starts at 1 so that the first call is made; each call then sets the real count. With three
      // generations the loop runs for 0, 1 and 2.
      uint32_t count = 1;
      for (uint32_t index = 0; index < count; ++index) {
        GenerationName name;
        if (const DosError e =
                target_.FindGeneration(generations.directory, prefix, index, count, name);
            !e.ok())
          return e;
        if (name.text[0] == '\0')
          break;
        real.emplace_back(name.text);
      }
      listed = generations.real.emplace(std::string(prefix), std::move(real)).first;
    }
    names = listed->second;
  }
  for (const std::string& added : generations.added) {
    // The dot after the prefix keeps USERS from also matching the generations of USERS2.
    if (added.size() > prefix.size() && added.compare(0, prefix.size(), prefix) == 0 &&
        added[prefix.size()] == '.')
      names.push_back(added);
  }
  // The added names were put after the real ones; sorting places them by their stamp, which comes
  // last under the same prefix.
  std::sort(names.begin(), names.end());
  return kDosOk;
}

DosError DryRunPlatform::MakeGenerationDirectory(std::string_view directory) {
  Generations* generations = nullptr;
  DosError code = LookAtGenerations(directory, generations);
  // An existing, fit subdirectory keeps kDosOk and takes nothing. Only a missing one needs leave
  // for a new name and a free entry.
  if (code == kDosFileNotFound) {
    // A new entry, as a new file takes one; its own block is the file
    // system's bookkeeping, not counted.
    code = !disk_.create_new.ok() ? disk_.create_new : TakeEntry() ? kDosOk : kDosDiskFull;
    if (code.ok())
      generations_.push_back(Generations{Key(directory), true, {}, {}});
  }
  Record(PlatformOp::kMakeGenerationDirectory, directory, {}, code);
  return code;
}

DosError DryRunPlatform::MoveToGenerations(std::string_view name, std::string_view directory,
                                           std::string_view prefix, GenerationName& made) {
  made = GenerationName{};
  DosError code = kDosOk;
  Entry* entry = Find(name);
  if (entry != nullptr && entry->held != Held::kReal) {
    code = entry->held == Held::kGone ? kDosFileNotFound : kDosOk;
  } else {
    NameLook look;
    target_.LookAtName(entry != nullptr ? std::string_view(real_[entry->index].name) : name, look);
    // For a file the steps have touched, the row's count decides. One with a single link on disk
    // that LinkFile gave a second name has 2 here and is refused with kDosInvalidFunction.
    const uint32_t links = entry != nullptr ? real_[entry->index].links : look.links;
    code = !look.looked.ok()                                 ? look.looked
           : look.kind == EntryKind::kMissing                ? kDosFileNotFound
           : look.kind != EntryKind::kFile || look.read_only ? kDosAccessDenied
           : links > 1                                       ? kDosInvalidFunction
                                                             : kDosOk;
  }
  Generations* generations = nullptr;
  if (code.ok()) {
    code = LookAtGenerations(directory, generations);
    if (code == kDosFileNotFound)
      code = kDosPathNotFound;
  }
  // Checked before the copy below, which writes prefix and stamp into the fixed text of made
  // without a bound of its own.
  if (code.ok() && prefix.size() + kNewestStamp.size() > GenerationName::kMaxLength)
    code = kDosPathNotFound;
  if (code.ok()) {
    std::memcpy(made.text, prefix.data(), prefix.size());
    std::memcpy(made.text + prefix.size(), kNewestStamp.data(), kNewestStamp.size());
    generations->added.emplace_back(made.text);
    // The file itself is the generation: its room stays taken.
    names_[Key(name)] = Entry{};
  }
  Record(PlatformOp::kMoveToGenerations, name, made.view(), code);
  return code;
}

DosError DryRunPlatform::FindGeneration(std::string_view directory, std::string_view prefix,
                                        uint32_t index, uint32_t& count, GenerationName& name) {
  count = 0;
  name = GenerationName{};
  Generations* generations = GenerationsOf(directory);
  // No step has touched this subdirectory, so the real answer still holds.
  if (generations == nullptr)
    return target_.FindGeneration(directory, prefix, index, count, name);
  std::vector<std::string> names;
  if (const DosError e = ListGenerations(*generations, prefix, names); !e.ok())
    return e;
  count = static_cast<uint32_t>(names.size());
  // An index past the last name leaves the name empty but still gives the count, so a caller can
  // ask for index 0 to learn how many there are.
  if (index < names.size() && names[index].size() <= GenerationName::kMaxLength)
    std::memcpy(name.text, names[index].data(), names[index].size());
  return kDosOk;
}

// A generation the real directory holds is let go in the overlay, where
// the look at it finds a file that is not read-only.
DosError DryRunPlatform::RemoveGeneration(std::string_view directory, std::string_view name) {
  Generations* generations = nullptr;
  DosError code = LookAtGenerations(directory, generations);
  if (code == kDosFileNotFound)
    code = kDosPathNotFound;
  if (code.ok()) {
    std::vector<std::string>& added = generations->added;
    // A generation moved in by this dry run exists only in the added list, so it is taken out
    // there without asking the target.
    if (const auto ours = std::find(added.begin(), added.end(), name); ours != added.end()) {
      added.erase(ours);
    } else {
      // A name of the program's form: the list's name, then the stamp.
      const std::size_t stamp = std::min(name.size(), kNewestStamp.size());
      const std::string_view prefix = name.substr(0, name.size() - stamp);
      std::vector<std::string> now;
      code = ListGenerations(*generations, prefix, now);
      if (code.ok() && std::find(now.begin(), now.end(), name) == now.end())
        code = kDosFileNotFound;
      if (code.ok()) {
        NameLook look;
        // Joined with a backslash as a DOS name, since the target looks at the file by its path
        // from the current directory.
        target_.LookAtName(std::string(directory) + "\\" + std::string(name), look);
        code = !look.looked.ok()                                 ? look.looked
               : look.kind != EntryKind::kFile || look.read_only ? kDosAccessDenied
                                                                 : kDosOk;
      }
      // Let go: gone from the real listing as the overlay keeps it.
      if (code.ok()) {
        std::vector<std::string>& real = generations->real[std::string(prefix)];
        // The name is sure to be found: it was in the list just made and not among the added ones,
        // so it came from this kept list. Erasing at end() would be undefined.
        real.erase(std::find(real.begin(), real.end(), name));
      }
    }
  }
  Record(PlatformOp::kRemoveGeneration, directory, name, code);
  return code;
}

bool DryRunPlatform::RunsWithoutScreen(std::string_view path) {
  return target_.RunsWithoutScreen(path);
}

PathKind DryRunPlatform::LookAtPath(std::string_view path) {
  return target_.LookAtPath(path);
}

// ---- The console: the steps have no screen here.

void DryRunPlatform::SetTextColor(uint8_t) {}
void DryRunPlatform::SetBackgroundColor(uint8_t) {}
void DryRunPlatform::ClearScreen() {}
void DryRunPlatform::MoveCursor(int, int) {}
void DryRunPlatform::WriteText(std::string_view) {}
void DryRunPlatform::WriteText(int32_t) {}
void DryRunPlatform::WriteLine() {}
void DryRunPlatform::ReadLine() {}
void DryRunPlatform::WaitForKey() {}
CursorShape DryRunPlatform::GetCursorShape() {
  return {};
}
void DryRunPlatform::SetCursorShape(CursorShape) {}
void DryRunPlatform::ReportLine(ReportStream, std::string_view) {}
// There is no screen and no key to wait for, so it returns at once and reports none.
bool DryRunPlatform::PauseForKey(uint32_t) {
  return false;
}
int64_t DryRunPlatform::ReadClock() {
  // The clock is the real one, as reading it changes nothing.
  return target_.ReadClock();
}

void DryRunPlatform::EndProcess(uint8_t status) {
  // Ending is not simulated: the target ends the process with this status, and EndAfterFailure
  // does so with the failed operation and its code.
  target_.ExitProgram(status);
}

void DryRunPlatform::EndAfterFailure(PlatformOp op, DosError code) {
  target_.EndImmediately(op, code);
}
