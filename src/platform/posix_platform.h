// SPDX-License-Identifier: MIT
// PosixPlatform: the DOS services of the program on POSIX files, directories,
// environment and processes, over a Console.
//
// The map of its files, and of what DOS behaviour means here, is at the top
// of posix_platform.cpp; DOS names are in dos_names.h, the buffered record
// files in posix_record_file.h.
#ifndef VELTRASK_PLATFORM_POSIX_PLATFORM_H_
#define VELTRASK_PLATFORM_POSIX_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "platform/posix_record_file.h"

class PosixPlatform : public Platform {
 public:
  // Record files open at once. The program has three at most open: the
  // sort's two cursors in a list and its work file.
  static constexpr int kFileCount = 8;

  // environment: the NULL-terminated "NAME=value" entries that
  // GetEnvironmentValue searches and child programs receive, as environ.
  PosixPlatform(Console& console, char* const* environment);
  // Closes what is still open, without syncing; lets go of the lock.
  ~PosixPlatform() override;

  // How long a child program may run before it is stopped (RunProgram);
  // 0, as at the start, for no limit.
  void SetProgramTimeLimit(uint32_t seconds) { program_limit_seconds_ = seconds; }
  // The same for the program of this exact name alone, over the other.
  void SetProgramTimeLimit(std::string_view program, uint32_t seconds);
  // The milliseconds of a monotonic clock that the time limits and the
  // grace are counted by: the system's, unless a test gives its own.
  using Clock = int64_t (*)();
  void SetClock(Clock clock) { clock_ = clock; }
  // What a child's process group has, once asked to end (SIGTERM), before
  // it is made to (SIGKILL).
  static constexpr uint32_t kStopGraceSeconds = 5;
  // How old the run lock file of a run on another host must be to be taken
  // for one left by a machine that is gone (TakeRunLockFile); 0 for never.
  void SetStaleLockLimit(uint32_t seconds) { stale_lock_seconds_ = seconds; }
  // Longer than any run's own limits allow: the two follow-up programs at
  // the longest time limit (24 hours each), and an hour for the lists.
  static constexpr uint32_t kDefaultStaleLockSeconds = 49 * 60 * 60;
  // How long a run lock file without a whole text is given before it is
  // taken for one whose run was killed between its create and its write: a
  // run writes its text right after the create, on a share too.
  void SetLockMakingGrace(uint32_t milliseconds) { lock_making_grace_milliseconds_ = milliseconds; }
  static constexpr uint32_t kDefaultLockMakingGraceMilliseconds = 2000;
  // The most a run lock file's text holds.
  static constexpr std::size_t kRunLockCapacity = 256;
  // How a program is started, for the run and for the look at it; defined
  // in posix_program_plan.h, internal to the platform folder.
  struct ProgramPlan;

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override;
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override;
  void SeekRecord(RecordFile& file, uint32_t index) override;
  bool AtEndOfRecords(RecordFile& file) override;
  void CloseRecordFile(RecordFile& file) override;
  void KeepPermissionsFrom(const RecordFile& original, RecordFile& file) override;
  DosError OpenRecordFileToRead(RecordFile& file, std::string_view name,
                                uint16_t record_size) override;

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
  // Whether name is a user of the password database, for the check of
  // VELTRASK_USER before anything is done.
  static bool IsKnownUser(const char* name);
  DosError MakeGenerationDirectory(std::string_view directory) override;
  DosError MoveToGenerations(std::string_view name, std::string_view directory,
                             std::string_view prefix, GenerationName& made) override;
  DosError FindGeneration(std::string_view directory, std::string_view prefix, uint32_t index,
                          uint32_t& count, GenerationName& name) override;
  DosError RemoveGeneration(std::string_view directory, std::string_view name) override;
  bool RunsWithoutScreen(std::string_view path) override;
  PathKind LookAtPath(std::string_view path) override;
  // (EndProcess and EndAfterFailure are below, protected.)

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
  void EndProcess(uint8_t status) override;
  void EndAfterFailure(PlatformOp op, DosError code) override;
  // Removes the run lock file this platform holds, if it still holds this
  // run's text; every end the run takes itself does, before it ends.
  void ReleaseRunLockFile();

 private:
  // Descriptors of directory marks, closed with the platform.
  static constexpr int kMarkCount = 8;

  // The open file a handle names, or nullptr.
  PosixRecordFile* FileOf(const RecordFile& file);
  // Gives fd a free place and file its handle; closes fd when there is none.
  DosError TakeFile(RecordFile& file, int fd, const struct stat& st, uint16_t record_size,
                    bool changed, bool writable = true);
  // OpenRecordFile, or without for_writing OpenRecordFileToRead.
  DosError OpenExisting(RecordFile& file, std::string_view name, uint16_t record_size,
                        bool for_writing);
  // Closes every open file without syncing, as the end of a process does.
  void CloseAllFiles();
  // How RunProgram starts path with arguments (the file, its argument
  // vector, a DOS program's command), into plan; false when path is no name.
  bool PlanProgram(std::string_view path, std::string_view arguments, ProgramPlan& plan,
                   ProgramRun& outcome);
  void CheckConsole(PlatformOp op, ConsoleStatus status);
  // CheckFileUnlocked, or with unnoticed LookAtFileLocks: whether another
  // process holds a lock on the file name.
  DosError FindFileLocks(std::string_view name, bool unnoticed);

  // The owner's HOME, USER and LOGNAME in place of the process's own, in an
  // environment of the platform's (posix_platform_owner.cpp); false when
  // there was no room for it.
  bool TakeOwnersEnvironment(const char* user, const char* home);
  // Removes the private home that ActAsDirectoryOwner made, if it made one.
  void RemovePrivateHome();

  // Entries of the environment after the change to the owner's identity.
  static constexpr std::size_t kEnvironmentCapacity = 4096;
  static constexpr std::size_t kIdentityEntry = DirectoryMark::kMaxPath + 16;

  Console& console_;
  char* const* environment_;
  uint32_t program_limit_seconds_ = 0;
  struct NamedLimit {
    char program[16];
    uint32_t seconds;
  };
  NamedLimit named_limits_[2] = {};
  std::size_t named_limit_count_ = 0;
  Clock clock_ = nullptr;  // nullptr: the system's
  PosixRecordFile files_[kFileCount];
  int marks_[kMarkCount];
  int lock_ = -1;  // the directory LockDirectory holds, or -1
  uint32_t stale_lock_seconds_ = kDefaultStaleLockSeconds;
  uint32_t lock_making_grace_milliseconds_ = kDefaultLockMakingGraceMilliseconds;
  // The directory of the run lock file this platform holds, open, or -1;
  // and the text it wrote there, to remove nothing but its own.
  int run_lock_dir_ = -1;
  char run_lock_text_[kRunLockCapacity] = {};
  std::size_t run_lock_length_ = 0;
  // The last file made where no entry answered to its name in any case
  // (dos_names.h); every operation that makes or changes a name forgets it.
  CaseScanCache alone_;
  // Set once the run has given up root for the directory owner's identity.
  bool acting_as_owner_ = false;
  char* owner_environment_[kEnvironmentCapacity] = {};
  char owner_home_[kIdentityEntry] = {};             // "HOME=..."
  char owner_user_[kIdentityEntry] = {};             // "USER=..."
  char owner_logname_[kIdentityEntry] = {};          // "LOGNAME=..."
  char private_home_[DirectoryMark::kMaxPath] = {};  // made for the run, or empty
};

#endif  // VELTRASK_PLATFORM_POSIX_PLATFORM_H_
