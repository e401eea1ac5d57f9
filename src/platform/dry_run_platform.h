// SPDX-License-Identifier: MIT
// DryRunPlatform: a platform that changes nothing, over the real one.
//
// The dry run makes the run's own steps over it. Looks and reads go to the
// real directory; every write, create, delete, link, rename, replace, lock,
// lock file, generation move and program start is carried out on an
// overlay of the directory held in memory: a table of the names it has
// changed (gone, a file whose bytes it holds, or another name of a real
// file), the files it made, and the generations moved in and let go. The
// room the files take is counted in the file system's allocation units from
// the disk look given at the start, so that a write beyond the free room
// fails as the real platform's would. No program is started: a start is the
// look at the program. The console is absorbed: the steps have no screen
// here. What the steps did is kept as events, for the dry run to say.
#ifndef VELTRASK_PLATFORM_DRY_RUN_PLATFORM_H_
#define VELTRASK_PLATFORM_DRY_RUN_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// One operation that the overlay carried out in the real platform's place.
struct DryRunEvent {
  PlatformOp op = PlatformOp::kCount;
  std::string name;   // the name acted on: LinkFile's existing name, the moved or removed one
  std::string other;  // LinkFile's, RenameFile's, ReplaceFile's new name; the generation made
  DosError result;
  // LinkFile refused: the file system surely gives the file no second name
  // (false where only a link made would tell).
  bool certain = true;
};

// The operations carried out, in order.
using DryRunEvents = std::vector<DryRunEvent>;

class DryRunPlatform : public Platform {
 public:
  // disk: the room on the file system as the dry run looked at it.
  DryRunPlatform(Platform& target, const DiskLook& disk);
  ~DryRunPlatform() override;

  // What was carried out, in order.
  const DryRunEvents& events() const { return events_; }

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override;
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override;
  void SeekRecord(RecordFile& file, uint32_t index) override;
  bool AtEndOfRecords(RecordFile& file) override;
  void CloseRecordFile(RecordFile& file) override;
  DosError OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                uint16_t record_size) override;
  void KeepPermissionsFrom(const RecordFile& original, RecordFile& file) override;
  DosError DeleteFile(std::string_view name) override;
  DosError RenameFile(std::string_view old_name, std::string_view new_name) override;
  DosError LinkFile(std::string_view existing, std::string_view new_name) override;
  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override;
  DosError FindEntry(std::string_view name, EntryKind& kind) override;
  bool AreOneFile(std::string_view a, std::string_view b) override;
  DosError CheckFileUnlocked(std::string_view name) override;
  DosError FindFileHolder(std::initializer_list<std::string_view> names,
                          FileHolder& holder) override;
  void LookAtName(std::string_view name, NameLook& look) override;
  void LookAtDisk(DiskLook& look) override;
  DosError LookAtFileLocks(std::string_view name) override;
  DosError LookAtDirectoryLock() override;
  void SyncDirectory() override;
  DosError LockDirectory() override;
  DosError TakeRunLockFile(RunLockHolder& holder) override;
  DosError LookAtRunLockFile(RunLockHolder& holder) override;
  void GetCurrentDirectory(DirectoryMark& mark) override;
  DosError ChangeDirectory(std::string_view path) override;
  void ChangeDirectory(const DirectoryMark& mark) override;
  void GetEnvironmentValue(std::string_view name, EnvironmentValue& value) override;
  DosError RunProgram(std::string_view path, std::string_view arguments,
                      ProgramRun* run = nullptr) override;
  DosError LookAtProgram(std::string_view path, std::string_view arguments, ProgramStart& start,
                         ProgramRun& run) override;
  void ActAsDirectoryOwner(std::string_view user, const std::string_view* entries,
                           std::size_t entry_count, DirectoryOwner& owner) override;
  DosError MakeGenerationDirectory(std::string_view directory) override;
  DosError MoveToGenerations(std::string_view name, std::string_view directory,
                             std::string_view prefix, GenerationName& made) override;
  DosError FindGeneration(std::string_view directory, std::string_view prefix, uint32_t index,
                          uint32_t& count, GenerationName& name) override;
  DosError RemoveGeneration(std::string_view directory, std::string_view name) override;
  bool RunsWithoutScreen(std::string_view path) override;
  PathKind LookAtPath(std::string_view path) override;
  void SetTextColor(uint8_t color) override;
  void SetBackgroundColor(uint8_t color) override;
  void ClearScreen() override;
  void MoveCursor(int column, int row) override;
  void WriteText(std::string_view text) override;
  void WriteText(int32_t number) override;
  void WriteLine() override;
  void ReadLine() override;
  void WaitForKey() override;
  CursorShape GetCursorShape() override;
  void SetCursorShape(CursorShape shape) override;
  void ReportLine(ReportStream stream, std::string_view text) override;
  bool PauseForKey(uint32_t milliseconds) override;
  int64_t ReadClock() override;

 protected:
  // The steps end nothing themselves; a fatal operation of the real files
  // that fails ends the program as the real platform ends it.
  void EndProcess(uint8_t status) override;
  void EndAfterFailure(PlatformOp op, DosError code) override;

 private:
  // A file the overlay made: its bytes, its names and opens, the units it
  // takes.
  struct Made {
    std::vector<uint8_t> bytes;
    uint32_t names = 0;
    uint32_t opens = 0;
    uint64_t units = 0;
  };
  // A real entry the overlay has given names or taken them from: its name in
  // the real directory, what it is, and how many names it has now.
  struct Real {
    std::string name;
    EntryKind kind = EntryKind::kMissing;
    uint32_t links = 0;
    uint64_t disk_bytes = 0;
    bool read_only = false;
  };
  enum class Held : uint8_t { kGone, kMade, kReal };
  // What a changed name answers to.
  struct Entry {
    Held held = Held::kGone;
    std::size_t index = 0;  // into made_ or real_
  };
  // An open file: one of the overlay's, or a real one opened for reading.
  struct Slot {
    bool used = false;
    bool made = false;
    bool writable = false;
    std::size_t index = 0;  // into made_
    uint64_t position = 0;
    uint16_t record_size = 0;
    RecordFile real;
  };
  // A generation directory as the overlay changed it.
  struct Generations {
    std::string directory;
    bool made = false;  // made by the overlay: the real one is missing
    std::vector<std::string> added;
    // The real subdirectory's generations of each prefix, listed once (the
    // dry run changes nothing there), less those the overlay let go.
    std::map<std::string, std::vector<std::string>> real;
  };

  static std::string Key(std::string_view name);
  Entry* Find(std::string_view name);
  void Record(PlatformOp op, std::string_view name, std::string_view other, DosError result,
              bool certain = true);
  // The real entry of name, as looked at now, under one record per file.
  std::size_t RealOf(std::string_view name, const NameLook& look);
  // What name answers to through the table: a name of a real file (the
  // real name in real_name), a made one (made), or nothing.
  enum class Answer : uint8_t { kNothing, kMade, kReal };
  Answer Resolve(std::string_view name, std::string& real_name, std::size_t& made);
  // The name is taken from what it answers to; the room of a file whose
  // last name goes comes back.
  void DropName(const Entry& entry);
  void FreeIfUnused(std::size_t made);
  std::size_t NewMade();
  DosError OpenSlot(RecordFile& file, uint16_t record_size, bool made, std::size_t index,
                    bool writable, const RecordFile& real);
  Slot* SlotOf(const RecordFile& file);
  DosError OpenReal(RecordFile& file, std::string_view real_name, uint16_t record_size);
  // The room: in whole units, with entries where the file system counts
  // them; everything fits where it could not be asked.
  uint64_t UnitsFor(uint64_t bytes) const;
  bool TakeEntry();
  void GiveEntry();
  bool TakeUnits(uint64_t units);
  void GiveUnits(uint64_t units);
  // The generations of directory, as the overlay changed them; nullptr
  // where it has not.
  Generations* GenerationsOf(std::string_view directory);
  // The subdirectory fit for generations, its entry in generations; 2 where
  // it is missing, else the code of one unfit (FindGeneration's).
  DosError LookAtGenerations(std::string_view directory, Generations*& generations);
  // The generations of prefix it holds now, oldest first.
  DosError ListGenerations(Generations& generations, std::string_view prefix,
                           std::vector<std::string>& names);

  Platform& target_;
  DiskLook disk_;
  std::map<std::string, Entry> names_;
  std::vector<Made> made_;
  std::vector<Real> real_;
  std::vector<Slot> slots_;
  std::vector<Generations> generations_;
  DryRunEvents events_;
};

#endif  // VELTRASK_PLATFORM_DRY_RUN_PLATFORM_H_
