// SPDX-License-Identifier: MIT
#include "platform/posix_record_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_io.h"

namespace {

// Disk space is reserved in chunks, so reserving costs a call per chunk and
// not per record. A chunk is twice the one before, up to a limit, so that a
// file written from its start costs a few calls however long it grows; one
// that does not fit brings the chunks back to the smallest.
constexpr int64_t kReserveChunk = 64 * 1024;
constexpr int64_t kLargestReserveChunk = 8 * 1024 * 1024;

// fallocate without changing the size; 0 or errno.
int ReserveRange(int fd, int64_t offset, int64_t length) {
  int rc;
  do {
    rc = g_system_calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                  static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool IsUnsupported(int err) {
  return err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace

void PosixRecordFile::Open(int fd, const struct stat& st, uint16_t record_size, bool changed,
                           bool writable) {
  fd_ = fd;
  record_size_ = record_size;
  changed_ = changed;
  writable_ = writable;
  write_through_ = false;
  trim_ = false;
  position_ = 0;
  size_ = st.st_size;
  disk_size_ = st.st_size;
  reserved_end_ = st.st_size;
  reserve_chunk_ = kReserveChunk;
  size_limit_ = -1;
  mode_ = st.st_mode & 07777;
  owner_ = st.st_uid;
  group_ = st.st_gid;
  window_start_ = 0;
  window_length_ = 0;
  dirty_begin_ = dirty_end_ = 0;
}

int PosixRecordFile::SetOwner(uid_t owner, gid_t group) {
  if (g_system_calls.fchown(fd_, owner, group) != 0)
    return errno;
  owner_ = owner;
  group_ = group;
  return 0;
}

int PosixRecordFile::SetMode(mode_t mode) {
  if (g_system_calls.fchmod(fd_, mode) != 0)
    return errno;
  mode_ = mode & 07777;
  return 0;
}

int64_t PosixRecordFile::SizeLimit() {
  if (size_limit_ >= 0)
    return size_limit_;
  // A reservation beyond the end does not look at the file size limit; the
  // write of the buffer would, too late. So the limit is looked at here.
  size_limit_ = INT64_MAX;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(INT64_MAX)) {
    size_limit_ = static_cast<int64_t>(limit.rlim_cur);
  }
  return size_limit_;
}

DosError PosixRecordFile::Read(uint8_t* record) {
  if (!is_open())
    return kDosFileNotOpen;
  const uint16_t size = record_size_;
  // Less than a whole record: nothing is read and the position stays.
  if (position_ > size_ || size_ - position_ < size)
    return kDosReadPastEnd;

  const int64_t window_end = window_start_ + static_cast<int64_t>(window_length_);
  if (position_ < window_start_ || position_ + size > window_end) {
    const DosError flushed = Flush();
    if (!flushed.ok())
      return flushed;
    const ssize_t got = ReadUpTo(fd_, buffer_, kBufferSize, position_);
    if (got < 0) {
      window_length_ = 0;
      return DosErrorFromErrno(errno);
    }
    window_start_ = position_;
    window_length_ = static_cast<std::size_t>(got);
    // Someone shortened the file under us.
    if (window_length_ < size)
      return kDosReadPastEnd;
  }
  std::memcpy(record, buffer_ + (position_ - window_start_), size);
  position_ += size;
  return kDosOk;
}

DosError PosixRecordFile::Write(const uint8_t* record) {
  if (!is_open())
    return kDosFileNotOpen;
  // Nothing may be reserved or truncated in a file that is only looked at.
  if (!writable_)
    return kDosInvalidHandle;
  const uint16_t size = record_size_;
  const int64_t end = position_ + size;

  if (end > SizeLimit())
    return kDosDiskFull;
  if (!write_through_) {
    const DosError reserved = Reserve(end);
    if (!reserved.ok())
      return reserved;
  }
  if (write_through_)
    return WriteThrough(record);

  // The record joins the window when it fits in the buffer and starts
  // within what the window holds or right after it, so that the window stays
  // one range from its start; else a new window starts with the record.
  const int64_t window_end = window_start_ + static_cast<int64_t>(window_length_);
  const int64_t window_limit = window_start_ + static_cast<int64_t>(kBufferSize);
  if (position_ < window_start_ || position_ > window_end || end > window_limit) {
    const DosError flushed = Flush();
    if (!flushed.ok())
      return flushed;
    window_start_ = position_;
    window_length_ = 0;
  }
  const auto offset = static_cast<std::size_t>(position_ - window_start_);
  std::memcpy(buffer_ + offset, record, size);
  if (dirty_begin_ == dirty_end_) {
    dirty_begin_ = offset;
    dirty_end_ = offset + size;
  } else {
    if (offset < dirty_begin_)
      dirty_begin_ = offset;
    if (offset + size > dirty_end_)
      dirty_end_ = offset + size;
  }
  if (offset + size > window_length_)
    window_length_ = offset + size;
  if (end > size_)
    size_ = end;
  position_ = end;
  changed_ = true;
  return kDosOk;
}

void PosixRecordFile::Seek(uint32_t index) {
  position_ = static_cast<int64_t>(index) * record_size_;
}

DosError PosixRecordFile::Close(bool sync) {
  if (!is_open())
    return kDosFileNotOpen;
  DosError result = Flush();
  // The reservation beyond the data goes back to the file system.
  if ((reserved_end_ > disk_size_ || trim_) &&
      g_system_calls.ftruncate(fd_, static_cast<off_t>(disk_size_)) != 0 && result.ok()) {
    result = DosErrorFromErrno(errno);
  }
  if (sync && changed_ && g_system_calls.fsync(fd_) != 0 && result.ok())
    result = DosErrorFromErrno(errno);
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (g_system_calls.close(fd_) != 0 && errno != EINTR && result.ok())
    result = DosErrorFromErrno(errno);
  fd_ = -1;
  dirty_begin_ = dirty_end_ = 0;
  window_length_ = 0;
  return result;
}

DosError PosixRecordFile::Flush() {
  if (dirty_begin_ == dirty_end_)
    return kDosOk;
  const int64_t offset = window_start_ + static_cast<int64_t>(dirty_begin_);
  if (!WriteAllAt(fd_, buffer_ + dirty_begin_, dirty_end_ - dirty_begin_, offset))
    return DosErrorFromErrno(errno);
  const int64_t end = window_start_ + static_cast<int64_t>(dirty_end_);
  if (end > disk_size_)
    disk_size_ = end;
  dirty_begin_ = dirty_end_ = 0;
  return kDosOk;
}

DosError PosixRecordFile::Reserve(int64_t end) {
  if (end <= reserved_end_)
    return kDosOk;
  const int64_t wanted =
      end > reserved_end_ + reserve_chunk_ ? end : reserved_end_ + reserve_chunk_;
  const int64_t chunk_end = (wanted + kReserveChunk - 1) / kReserveChunk * kReserveChunk;
  int err = ReserveRange(fd_, reserved_end_, chunk_end - reserved_end_);
  if (err == 0) {
    reserved_end_ = chunk_end;
    if (reserve_chunk_ < kLargestReserveChunk)
      reserve_chunk_ *= 2;
    return kDosOk;
  }
  if (!IsUnsupported(err)) {
    trim_ = true;
    reserve_chunk_ = kReserveChunk;
    // The chunk may not fit where this record still does.
    err = ReserveRange(fd_, reserved_end_, end - reserved_end_);
    if (err == 0) {
      reserved_end_ = end;
      return kDosOk;
    }
  }
  if (IsUnsupported(err)) {
    // No reservation on this file system: each record goes to the file in
    // its own WriteRecord, which then sees a full disk itself.
    write_through_ = true;
    return kDosOk;
  }
  return DosErrorFromErrno(err);
}

DosError PosixRecordFile::WriteThrough(const uint8_t* record) {
  const DosError flushed = Flush();
  if (!flushed.ok())
    return flushed;
  const int64_t end = position_ + record_size_;
  if (!WriteAllAt(fd_, record, record_size_, position_)) {
    const int err = errno;
    // A record that did not fit whole leaves nothing behind the old end.
    if (end > disk_size_ && g_system_calls.ftruncate(fd_, static_cast<off_t>(disk_size_)) != 0) {
      // The code of the write matters more than this one.
    }
    return DosErrorFromErrno(err);
  }
  const int64_t window_end = window_start_ + static_cast<int64_t>(window_length_);
  if (position_ < window_end && end > window_start_)
    window_length_ = 0;
  if (end > disk_size_)
    disk_size_ = end;
  if (end > size_)
    size_ = end;
  position_ = end;
  changed_ = true;
  return kDosOk;
}
