// SPDX-License-Identifier: MIT
#include "support/fault_platform.h"

#include <utility>

// Puts a gate, Fails, in front of the wrapped platform's operations: it counts the call, runs a
// hook that is due and decides whether the call fails. An override that can report failure returns
// the armed code, or a value that says nothing is known, and skips the wrapped call; one that
// cannot goes through EndIfFails and ends the program. Arming turns a number counted from now into
// an absolute one: after 3 reads, arming read number 2 stores 5. One fault is armed at a time, so
// a second Arm replaces the first, and tests arm before they run the step.
void FaultPlatform::Arm(PlatformOp op, int nth, DosError code, bool persistent) {
  armed_ = true;
  armed_op_ = op;
  armed_call_ = calls(op) + nth;
  armed_code_ = code;
  persistent_ = persistent;
}

// Counts, hooks and faults_fired_ stay, so numbering goes on from where it was and a test can
// still ask what fired.
void FaultPlatform::Disarm() {
  armed_ = false;
}

// The number is counted over file_calls_, across operations: with 10 file calls made, nth 1 stores
// 11, whichever operation that turns out to be.
void FaultPlatform::ArmHook(long nth, std::function<void()> hook) {
  hook_call_ = file_calls_ + nth;
  hook_ = std::move(hook);
}

// Kept apart from ArmHook's hook, so both may be set at once; here only calls of op count towards
// nth.
void FaultPlatform::ArmOpHook(PlatformOp op, int nth, std::function<void()> hook) {
  op_hook_op_ = op;
  op_hook_call_ = calls(op) + nth;
  op_hook_ = std::move(hook);
}

// The fault and both counted hooks must go with the counts, because their stored call numbers are
// absolute and would point at wrong calls once counting restarts at 0. The ReadLine hook, the
// reported lines and the moved clock are kept.
void FaultPlatform::ResetCounts() {
  calls_.fill(0);
  file_calls_ = 0;
  faults_fired_ = 0;
  armed_ = false;
  hook_ = nullptr;
  op_hook_ = nullptr;
}

// Must be called exactly once per operation, since a second call would shift the numbers tests arm
// by. The order is file hook, count, operation hook, fault.
bool FaultPlatform::Fails(PlatformOp op) {
  // Relies on the order of PlatformOp: the console operations start at kSetTextColor, and what
  // stands before it counts as a file call. An operation added on the wrong side would change the
  // numbers ArmHook sees.
  if (op < PlatformOp::kSetTextColor) {
    ++file_calls_;
    if (hook_ && file_calls_ == hook_call_)
      hook_();
  }
  // Counted after the file hook and before the operation hook. So Arm(op, 1) inside the file hook
  // hits this very call, while inside the operation hook it hits the next one.
  const int n = ++calls_[static_cast<std::size_t>(op)];
  if (op_hook_ && op == op_hook_op_ && n == op_hook_call_)
    op_hook_();
  // Tested after the hooks, so that a hook may arm or disarm the fault for the call it runs
  // before.
  if (!armed_ || op != armed_op_)
    return false;
  // With armed_call_ 5, a plain fault fires on call 5 alone; a persistent one fires on 5, 6, 7 and
  // so on until disarmed, and each adds to faults_fired_.
  if (n == armed_call_ || (persistent_ && n > armed_call_)) {
    ++faults_fired_;
    return true;
  }
  return false;
}

// For operations whose signature has no room for a DosError. The forwarding line after it in each
// caller is reached only when no fault fired.
void FaultPlatform::EndIfFails(PlatformOp op) {
  if (Fails(op))
    EndImmediately(op, armed_code_);
}

// A fault returns before the wrapped platform is asked, so neither the disk nor file is touched by
// the failed call. The other checked operations follow the same pattern.
DosError FaultPlatform::OpenRecordFile(RecordFile& file, std::string_view name,
                                       uint16_t record_size) {
  if (Fails(PlatformOp::kOpenRecordFile))
    return armed_code_;
  return PlatformWrapper::OpenRecordFile(file, name, record_size);
}

DosError FaultPlatform::CreateRecordFile(RecordFile& file, std::string_view name,
                                         uint16_t record_size) {
  if (Fails(PlatformOp::kCreateRecordFile))
    return armed_code_;
  return PlatformWrapper::CreateRecordFile(file, name, record_size);
}

// On a fault buffer keeps what the caller had in it, so a caller that ignores the code works on
// old bytes.
DosError FaultPlatform::ReadRecord(RecordFile& file, uint8_t* buffer) {
  if (Fails(PlatformOp::kReadRecord))
    return armed_code_;
  return PlatformWrapper::ReadRecord(file, buffer);
}

// A failed write leaves none of the record on disk; a partly written record is not imitated.
DosError FaultPlatform::WriteRecord(RecordFile& file, const uint8_t* buffer) {
  if (Fails(PlatformOp::kWriteRecord))
    return armed_code_;
  return PlatformWrapper::WriteRecord(file, buffer);
}

void FaultPlatform::SeekRecord(RecordFile& file, uint32_t index) {
  EndIfFails(PlatformOp::kSeekRecord);
  PlatformWrapper::SeekRecord(file, index);
}

bool FaultPlatform::AtEndOfRecords(RecordFile& file) {
  EndIfFails(PlatformOp::kAtEndOfRecords);
  return PlatformWrapper::AtEndOfRecords(file);
}

// A fault ends the program before the wrapped close is made, so the file is still open below at
// that moment.
void FaultPlatform::CloseRecordFile(RecordFile& file) {
  EndIfFails(PlatformOp::kCloseRecordFile);
  PlatformWrapper::CloseRecordFile(file);
}

DosError FaultPlatform::OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                             uint16_t record_size) {
  if (Fails(PlatformOp::kOpenRecordFileToRead))
    return armed_code_;
  return PlatformWrapper::OpenRecordFileToRead(file, name, record_size);
}

DosError FaultPlatform::DeleteFile(std::string_view name) {
  if (Fails(PlatformOp::kDeleteFile))
    return armed_code_;
  return PlatformWrapper::DeleteFile(name);
}

DosError FaultPlatform::RenameFile(std::string_view old_name, std::string_view new_name) {
  if (Fails(PlatformOp::kRenameFile))
    return armed_code_;
  return PlatformWrapper::RenameFile(old_name, new_name);
}

DosError FaultPlatform::LinkFile(std::string_view existing, std::string_view new_name) {
  if (Fails(PlatformOp::kLinkFile))
    return armed_code_;
  return PlatformWrapper::LinkFile(existing, new_name);
}

DosError FaultPlatform::ReplaceFile(std::string_view old_name, std::string_view new_name) {
  if (Fails(PlatformOp::kReplaceFile))
    return armed_code_;
  return PlatformWrapper::ReplaceFile(old_name, new_name);
}

void FaultPlatform::SyncDirectory() {
  EndIfFails(PlatformOp::kSyncDirectory);
  PlatformWrapper::SyncDirectory();
}

DosError FaultPlatform::LockDirectory() {
  if (Fails(PlatformOp::kLockDirectory))
    return armed_code_;
  return PlatformWrapper::LockDirectory();
}

DosError FaultPlatform::FindEntry(std::string_view name, EntryKind& kind) {
  if (Fails(PlatformOp::kFindEntry)) {
    // The kind is set even on a fault, so it reads the same as for a name that is not there; only
    // the returned code tells the two apart.
    kind = EntryKind::kMissing;
    return armed_code_;
  }
  return PlatformWrapper::FindEntry(name, kind);
}

bool FaultPlatform::AreOneFile(std::string_view a, std::string_view b) {
  // A look that fails is no answer: false, by the operation's contract.
  if (Fails(PlatformOp::kAreOneFile))
    return false;
  return PlatformWrapper::AreOneFile(a, b);
}

DosError FaultPlatform::CheckFileUnlocked(std::string_view name) {
  if (Fails(PlatformOp::kCheckFileUnlocked))
    return armed_code_;
  return PlatformWrapper::CheckFileUnlocked(name);
}

DosError FaultPlatform::FindFileHolder(std::initializer_list<std::string_view> names,
                                       FileHolder& holder) {
  // A look that fails found nobody: the code alone says it.
  if (Fails(PlatformOp::kFindFileHolder)) {
    holder = FileHolder{};
    return armed_code_;
  }
  return PlatformWrapper::FindFileHolder(names, holder);
}

void FaultPlatform::LookAtName(std::string_view name, NameLook& look) {
  if (Fails(PlatformOp::kLookAtName)) {
    // Cleared first so that nothing from an earlier look survives, then each of the five codes
    // gets the armed one.
    look = NameLook{};
    look.looked = look.open = look.create = look.remove = look.link = armed_code_;
    return;
  }
  PlatformWrapper::LookAtName(name, look);
}

void FaultPlatform::LookAtDisk(DiskLook& look) {
  if (Fails(PlatformOp::kLookAtDisk)) {
    look = DiskLook{};
    look.create_new = armed_code_;
    return;
  }
  PlatformWrapper::LookAtDisk(look);
}

DosError FaultPlatform::LookAtFileLocks(std::string_view name) {
  if (Fails(PlatformOp::kLookAtFileLocks))
    return armed_code_;
  return PlatformWrapper::LookAtFileLocks(name);
}

// Unlike FindFileHolder, a fault leaves holder as the caller passed it.
DosError FaultPlatform::TakeRunLockFile(RunLockHolder& holder) {
  if (Fails(PlatformOp::kTakeRunLockFile))
    return armed_code_;
  return PlatformWrapper::TakeRunLockFile(holder);
}

DosError FaultPlatform::LookAtRunLockFile(RunLockHolder& holder) {
  if (Fails(PlatformOp::kLookAtRunLockFile))
    return armed_code_;
  return PlatformWrapper::LookAtRunLockFile(holder);
}

DosError FaultPlatform::LookAtDirectoryLock() {
  if (Fails(PlatformOp::kLookAtDirectoryLock))
    return armed_code_;
  return PlatformWrapper::LookAtDirectoryLock();
}

DosError FaultPlatform::ChangeDirectory(std::string_view path) {
  if (Fails(PlatformOp::kChangeDirectory))
    return armed_code_;
  return PlatformWrapper::ChangeDirectory(path);
}

// Shares its counter with the overload that takes a path: one call of each makes calls 1 and 2 of
// kChangeDirectory. Here a fault ends the program, there it is returned.
void FaultPlatform::ChangeDirectory(const DirectoryMark& mark) {
  EndIfFails(PlatformOp::kChangeDirectory);
  PlatformWrapper::ChangeDirectory(mark);
}

DosError FaultPlatform::RunProgram(std::string_view path, std::string_view arguments,
                                   ProgramRun* run) {
  if (Fails(PlatformOp::kRunProgram)) {
    // run is optional and defaults to null, so it is checked before being marked as not started.
    if (run != nullptr)
      run->end = ProgramRun::End::kNotStarted;
    return armed_code_;
  }
  return PlatformWrapper::RunProgram(path, arguments, run);
}

DosError FaultPlatform::LookAtProgram(std::string_view path, std::string_view arguments,
                                      ProgramStart& start, ProgramRun& run) {
  if (Fails(PlatformOp::kLookAtProgram)) {
    start = ProgramStart{};
    run = ProgramRun{};
    run.end = ProgramRun::End::kNotStarted;
    return armed_code_;
  }
  return PlatformWrapper::LookAtProgram(path, arguments, start, run);
}

DosError FaultPlatform::MakeGenerationDirectory(std::string_view directory) {
  if (Fails(PlatformOp::kMakeGenerationDirectory))
    return armed_code_;
  return PlatformWrapper::MakeGenerationDirectory(directory);
}

DosError FaultPlatform::MoveToGenerations(std::string_view name, std::string_view directory,
                                          std::string_view prefix, GenerationName& made) {
  if (Fails(PlatformOp::kMoveToGenerations)) {
    made = GenerationName{};
    return armed_code_;
  }
  return PlatformWrapper::MoveToGenerations(name, directory, prefix, made);
}

DosError FaultPlatform::FindGeneration(std::string_view directory, std::string_view prefix,
                                       uint32_t index, uint32_t& count, GenerationName& name) {
  if (Fails(PlatformOp::kFindGeneration)) {
    // A count of 0 is also what an empty directory could give; the code marks the failure.
    count = 0;
    name = GenerationName{};
    return armed_code_;
  }
  return PlatformWrapper::FindGeneration(directory, prefix, index, count, name);
}

DosError FaultPlatform::RemoveGeneration(std::string_view directory, std::string_view name) {
  if (Fails(PlatformOp::kRemoveGeneration))
    return armed_code_;
  return PlatformWrapper::RemoveGeneration(directory, name);
}

// There is no code to return, so the armed one goes unused and a fault shows only as kUnknown and
// in faults_fired().
PathKind FaultPlatform::LookAtPath(std::string_view path) {
  if (Fails(PlatformOp::kLookAtPath))
    return PathKind::kUnknown;
  return PlatformWrapper::LookAtPath(path);
}

void FaultPlatform::SetTextColor(uint8_t color) {
  EndIfFails(PlatformOp::kSetTextColor);
  PlatformWrapper::SetTextColor(color);
}

void FaultPlatform::SetBackgroundColor(uint8_t color) {
  EndIfFails(PlatformOp::kSetBackgroundColor);
  PlatformWrapper::SetBackgroundColor(color);
}

void FaultPlatform::ClearScreen() {
  EndIfFails(PlatformOp::kClearScreen);
  PlatformWrapper::ClearScreen();
}

void FaultPlatform::MoveCursor(int column, int row) {
  EndIfFails(PlatformOp::kMoveCursor);
  PlatformWrapper::MoveCursor(column, row);
}

void FaultPlatform::WriteText(std::string_view text) {
  EndIfFails(PlatformOp::kWriteText);
  PlatformWrapper::WriteText(text);
}

// Counted together with the text overload under kWriteText.
void FaultPlatform::WriteText(int32_t number) {
  EndIfFails(PlatformOp::kWriteText);
  PlatformWrapper::WriteText(number);
}

void FaultPlatform::WriteLine() {
  EndIfFails(PlatformOp::kWriteLine);
  PlatformWrapper::WriteLine();
}

void FaultPlatform::ReadLine() {
  // Runs before the call is counted, and so also when an armed fault is about to end the program
  // here.
  if (read_line_hook_)
    read_line_hook_();
  EndIfFails(PlatformOp::kReadLine);
  PlatformWrapper::ReadLine();
}

void FaultPlatform::WaitForKey() {
  EndIfFails(PlatformOp::kWaitForKey);
  PlatformWrapper::WaitForKey();
}

CursorShape FaultPlatform::GetCursorShape() {
  EndIfFails(PlatformOp::kGetCursorShape);
  return PlatformWrapper::GetCursorShape();
}

void FaultPlatform::SetCursorShape(CursorShape shape) {
  EndIfFails(PlatformOp::kSetCursorShape);
  PlatformWrapper::SetCursorShape(shape);
}

void FaultPlatform::ReportLine(ReportStream stream, std::string_view text) {
  EndIfFails(PlatformOp::kReportLine);
  // Recorded only once the fault check has passed, so a line whose call failed is not among
  // reported().
  reported_.emplace_back(text);
  PlatformWrapper::ReportLine(stream, text);
}

bool FaultPlatform::PauseForKey(uint32_t milliseconds) {
  EndIfFails(PlatformOp::kPauseForKey);
  if (!pause_on_the_clock_)
    return PlatformWrapper::PauseForKey(milliseconds);
  // Without keys the console is not asked at all, which leaves queued input for later reads. With
  // keys a pause of 0 asks for a key without waiting.
  const bool pressed = keys_in_pauses_ && PlatformWrapper::PauseForKey(0);
  // Only a pause that ran its full length moves the clock: 60000 with no key makes ReadClock give
  // 60000 more, while a pressed key leaves it where it was.
  if (!pressed)
    clock_moved_ += milliseconds;
  return pressed;
}

DosError TypicalFaultCode(PlatformOp op) {
  switch (op) {
    case PlatformOp::kReadRecord:
      return kDosReadPastEnd;
    case PlatformOp::kWriteRecord:
    // Closing shares the code of writing, as data still buffered may meet a full disk only at the
    // close.
    case PlatformOp::kCloseRecordFile:
      return kDosDiskFull;
    case PlatformOp::kSeekRecord:
    case PlatformOp::kAtEndOfRecords:
      return kDosInvalidHandle;
    case PlatformOp::kSyncDirectory:
      return kDosGeneralFailure;
    case PlatformOp::kMakeGenerationDirectory:
      return kDosDiskFull;
    // Covers the remaining operations, console ones included, so a newly added operation gets this
    // code unless it is given a case.
    default:
      return kDosAccessDenied;
  }
}
