// PosixPlatform: the DOS services of the program on POSIX files, directories,
// environment and processes, over a Console.
//
// The map of what DOS behaviour means here is at the top of
// posix_platform.cpp.
#ifndef VELTRASK_PLATFORM_POSIX_PLATFORM_H_
#define VELTRASK_PLATFORM_POSIX_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "platform/platform.h"

class PosixPlatform : public Platform {
 public:
  // Record files open at once; the program needs three at most.
  static constexpr int kSlotCount = 8;
  // Bytes buffered per record file: larger than any record (16-bit size).
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // environment: the NULL-terminated "NAME=value" entries that
  // GetEnvironmentValue searches and child programs receive, as environ.
  PosixPlatform(Console& console, char* const* environment);
  ~PosixPlatform() override;  // closes what is still open, without syncing

  Console& console() { return console_; }

  DosError OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError CreateRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) override;
  DosError ReadRecord(RecordFile& file, uint8_t* buffer) override;
  DosError WriteRecord(RecordFile& file, const uint8_t* buffer) override;
  void SeekRecord(RecordFile& file, uint32_t index) override;
  bool AtEndOfRecords(RecordFile& file) override;
  void CloseRecordFile(RecordFile& file) override;
  void KeepPermissions(std::string_view original, RecordFile& file) override;

  DosError DeleteFile(std::string_view name) override;
  DosError RenameFile(std::string_view old_name, std::string_view new_name) override;
  bool FileExists(std::string_view name) override;
  void SyncDirectory() override;
  void GetCurrentDirectory(DirectoryMark& mark) override;
  DosError ChangeDirectory(std::string_view path) override;
  void ChangeDirectory(const DirectoryMark& mark) override;
  void GetEnvironmentValue(std::string_view name, EnvironmentValue& value) override;
  DosError RunProgram(std::string_view path, std::string_view arguments) override;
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

 protected:
  void EndProcess(uint8_t status) override;
  void EndAfterFailure(PlatformOp op, DosError code) override;

 private:
  // One open record file. The buffer holds the window of the file that
  // starts at window_start; its bytes from dirty_begin to dirty_end are not
  // yet in the file. Disk space up to reserved_end is reserved, so writing
  // the window out cannot meet a full disk.
  struct Slot {
    bool in_use = false;
    int fd = -1;
    uint16_t record_size = 0;
    bool written = false;        // a record was written since open
    bool write_through = false;  // no reservation possible: write at once
    int64_t position = 0;        // byte position of the next record
    int64_t size = 0;            // logical size, buffered writes included
    int64_t disk_size = 0;       // what the file holds on disk
    int64_t reserved_end = 0;    // space is reserved up to here
    int64_t size_limit = 0;      // the process may not make files larger
    int64_t window_start = 0;
    std::size_t window_length = 0;
    std::size_t dirty_begin = 0;
    std::size_t dirty_end = 0;  // dirty_begin == dirty_end: nothing to write
    uint8_t buffer[kBufferSize];
  };

  // Descriptors of directory marks, closed with the platform.
  static constexpr int kMarkCount = 8;

  Slot* SlotOf(const RecordFile& file);
  DosError OpenSlot(RecordFile& file, int fd, uint16_t record_size);
  // Writes the dirty part of the window; errno-based code on failure.
  DosError Flush(Slot& slot);
  // Makes sure disk space exists up to end before buffering data there.
  DosError Reserve(Slot& slot, int64_t end);
  DosError WriteThrough(Slot& slot, const uint8_t* buffer);
  // Flushes, gives back unused reservation, syncs when sync, closes; the
  // first failure's code.
  DosError Release(Slot& slot, bool sync);
  void ReleaseAll();
  void CheckConsole(PlatformOp op, ConsoleStatus status);

  Console& console_;
  char* const* environment_;
  Slot slots_[kSlotCount];
  int marks_[kMarkCount];
};

#endif  // VELTRASK_PLATFORM_POSIX_PLATFORM_H_
