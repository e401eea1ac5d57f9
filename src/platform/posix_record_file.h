// SPDX-License-Identifier: MIT
// PosixRecordFile: one open record file of the POSIX platform, with its
// buffer, its space reservation and its write-through path.
//
// DOS wrote every record straight into the file system; a sort pass reads
// and writes every record of the list, so this file buffers them in a window
// of kBufferSize bytes that starts at the record the window was brought in
// for.
//
// A failure still belongs to the call that caused it: before a record is
// accepted into the buffer, the disk space for it is reserved (fallocate, in
// growing chunks), so writing the window out later cannot meet a full disk,
// and a full disk is reported by the WriteRecord whose record does not fit,
// never by a later close or flush. Where the file system cannot reserve,
// each record goes to the file in its own write.
#ifndef VELTRASK_PLATFORM_POSIX_RECORD_FILE_H_
#define VELTRASK_PLATFORM_POSIX_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

#include "base/dos_error.h"

class PosixRecordFile {
 public:
  // Bytes buffered: larger than any record (16-bit size), and large enough
  // that the two cursors of a sort pass over a long list cost few calls.
  static constexpr std::size_t kBufferSize = 256 * 1024;

  PosixRecordFile() = default;
  PosixRecordFile(const PosixRecordFile&) = delete;
  PosixRecordFile& operator=(const PosixRecordFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Takes over fd, a regular file open for reading and writing (or, when
  // not writable, for reading only), at position 0; st is what fstat gave
  // for it. changed: the file was just created, so the close must make that
  // durable even when no record is written.
  void Open(int fd, const struct stat& st, uint16_t record_size, bool changed,
            bool writable = true);

  // The permission bits, owner and group the file had at its open, or was
  // given since through SetOwner and SetMode.
  mode_t mode() const { return mode_; }
  uid_t owner() const { return owner_; }
  gid_t group() const { return group_; }
  // fchown and fchmod, remembered when they succeed; 0 or errno.
  int SetOwner(uid_t owner, gid_t group);
  int SetMode(mode_t mode);

  // One record at the position, then past it: 100 when less than a whole
  // record remains (the position stays).
  DosError Read(uint8_t* record);
  // One record at the position, then past it: 101 when it cannot be placed
  // whole (disk full, or beyond the process's file size limit); 6 for a file
  // open for reading only, which is left as it is.
  DosError Write(const uint8_t* record);
  // Position = index x record size.
  void Seek(uint32_t index);
  // True when the position is at or past the size in bytes.
  bool AtEnd() const { return position_ >= size_; }

  // Writes out the buffer, gives back the unused reservation, and when sync
  // (and the file changed) waits until the file is on stable storage; then
  // closes. The first failure's code; the file is closed either way.
  DosError Close(bool sync);

 private:
  // Writes the dirty part of the window.
  DosError Flush();
  // Makes sure disk space exists up to end before data is buffered there.
  DosError Reserve(int64_t end);
  DosError WriteThrough(const uint8_t* record);
  // The file size the process may not go beyond; looked up at the first
  // write, not for a file that is only read.
  int64_t SizeLimit();

  int fd_ = -1;
  uint16_t record_size_ = 0;
  bool changed_ = false;        // created or written since open
  bool writable_ = true;        // open for writing too
  bool write_through_ = false;  // no reservation possible: write at once
  bool trim_ = false;           // a reservation failed, perhaps half done
  int64_t position_ = 0;        // byte position of the next record
  int64_t size_ = 0;            // logical size, buffered writes included
  int64_t disk_size_ = 0;       // what the file holds on disk
  int64_t reserved_end_ = 0;    // space is reserved up to here
  int64_t reserve_chunk_ = 0;   // the least the next reservation takes
  int64_t size_limit_ = -1;     // the process may not make the file larger; -1 unknown
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  // The buffer holds the window_length_ bytes of the file from
  // window_start_; those from dirty_begin_ to dirty_end_ are not yet in the
  // file.
  int64_t window_start_ = 0;
  std::size_t window_length_ = 0;
  std::size_t dirty_begin_ = 0;
  std::size_t dirty_end_ = 0;  // dirty_begin_ == dirty_end_: nothing to write
  uint8_t buffer_[kBufferSize];
};

#endif  // VELTRASK_PLATFORM_POSIX_RECORD_FILE_H_
