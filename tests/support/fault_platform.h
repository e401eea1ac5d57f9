// SPDX-License-Identifier: MIT
// FaultPlatform: fails the N-th call of a named operation with a chosen DOS
// code and passes every other call through to the platform it wraps.
//
// Tests wrap the real PosixPlatform over a temporary directory, so the bytes
// on disk after a fault are the real ones. A checked operation that fails
// gives the code to its caller; a fatal one ends the program through
// EndImmediately, as the real one would. Counting every call lets a test
// visit every failure point of a step: arm call 1, 2, 3, ... of an operation
// until a run fires no fault.
#ifndef VELTRASK_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define VELTRASK_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& target) : PlatformWrapper(target) {}

  // Fails call number nth (1-based, counted from now) of op with code; when
  // persistent, every later call of op fails too.
  void Arm(PlatformOp op, int nth, DosError code, bool persistent = false);
  void Disarm();
  // Runs before call number nth (1-based, counted from now over the
  // operations on files, directories and programs, not the console) is
  // made; a crash test ends a forked child there.
  void ArmHook(long nth, std::function<void()> hook);
  // Runs before call number nth (1-based, counted from now) of op is made.
  void ArmOpHook(PlatformOp op, int nth, std::function<void()> hook);
  // Runs before every ReadLine: a test looks at the files while the program
  // waits for the operator.
  void OnReadLine(std::function<void()> hook) { read_line_hook_ = std::move(hook); }

  int calls(PlatformOp op) const { return calls_[static_cast<std::size_t>(op)]; }
  long file_calls() const { return file_calls_; }
  int faults_fired() const { return faults_fired_; }
  // Every line of the run's report so far, in order, on either stream: what
  // the run has said it did, as a script reading the report would know it.
  const std::vector<std::string>& reported() const { return reported_; }
  void ResetCounts();

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override;
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override;
  void SeekRecord(RecordFile& file, uint32_t index) override;
  bool AtEndOfRecords(RecordFile& file) override;
  void CloseRecordFile(RecordFile& file) override;
  DosError OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                uint16_t record_size) override;
  DosError DeleteFile(std::string_view name) override;
  DosError RenameFile(std::string_view old_name, std::string_view new_name) override;
  DosError LinkFile(std::string_view existing, std::string_view new_name) override;
  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override;
  void SyncDirectory() override;
  DosError LockDirectory() override;
  DosError FindEntry(std::string_view name, EntryKind& kind) override;
  bool AreOneFile(std::string_view a, std::string_view b) override;
  DosError CheckFileUnlocked(std::string_view name) override;
  DosError FindFileHolder(std::initializer_list<std::string_view> names,
                          FileHolder& holder) override;
  // The looks that never fail take a fault as a look that could not be
  // made: every code of it is the armed code, and nothing is known.
  void LookAtName(std::string_view name, NameLook& look) override;
  void LookAtDisk(DiskLook& look) override;
  DosError LookAtFileLocks(std::string_view name) override;
  DosError LookAtDirectoryLock() override;
  DosError TakeRunLockFile(RunLockHolder& holder) override;
  DosError LookAtRunLockFile(RunLockHolder& holder) override;
  DosError ChangeDirectory(std::string_view path) override;
  void ChangeDirectory(const DirectoryMark& mark) override;
  DosError RunProgram(std::string_view path, std::string_view arguments,
                      ProgramRun* run = nullptr) override;
  DosError LookAtProgram(std::string_view path, std::string_view arguments, ProgramStart& start,
                         ProgramRun& run) override;
  DosError MakeGenerationDirectory(std::string_view directory) override;
  DosError MoveToGenerations(std::string_view name, std::string_view directory,
                             std::string_view prefix, GenerationName& made) override;
  DosError FindGeneration(std::string_view directory, std::string_view prefix, uint32_t index,
                          uint32_t& count, GenerationName& name) override;
  DosError RemoveGeneration(std::string_view directory, std::string_view name) override;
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
  // Counted and failed as a console operation; after PauseOnTheClock a pause
  // takes no time but moves the clock that ReadClock gives on by its length,
  // so that a wait of minutes is run through at once. With keys the console
  // is asked for a key that ends it (a screen console's queued input);
  // without, nobody types while the run waits and the keys queued are for
  // what follows.
  bool PauseForKey(uint32_t milliseconds) override;
  int64_t ReadClock() override { return PlatformWrapper::ReadClock() + clock_moved_; }
  void PauseOnTheClock(bool keys) {
    pause_on_the_clock_ = true;
    keys_in_pauses_ = keys;
  }

 private:
  // Counts the call; true when it is to fail (with armed_code_).
  bool Fails(PlatformOp op);
  // For fatal operations: a fault ends the program as the real one would.
  void EndIfFails(PlatformOp op);

  std::array<int, static_cast<std::size_t>(PlatformOp::kCount)> calls_{};
  long file_calls_ = 0;
  int faults_fired_ = 0;
  bool armed_ = false;
  PlatformOp armed_op_ = PlatformOp::kCount;
  int armed_call_ = 0;  // in calls_ terms
  DosError armed_code_;
  bool persistent_ = false;
  long hook_call_ = 0;
  std::function<void()> hook_;
  PlatformOp op_hook_op_ = PlatformOp::kCount;
  int op_hook_call_ = 0;  // in calls_ terms
  std::function<void()> op_hook_;
  std::function<void()> read_line_hook_;
  std::vector<std::string> reported_;
  bool pause_on_the_clock_ = false;
  bool keys_in_pauses_ = false;
  int64_t clock_moved_ = 0;
};

// The code an operation fails with in the fault tables: what the platform
// would give for it (a read past the end, a full disk, ...).
DosError TypicalFaultCode(PlatformOp op);

#endif  // VELTRASK_TESTS_SUPPORT_FAULT_PLATFORM_H_
