// SPDX-License-Identifier: MIT
// DiskRoom: the room a run would take on the BBS directory's file system,
// counted as a dry run forecasts the steps one after the other.
#ifndef VELTRASK_AREAS_DISK_ROOM_H_
#define VELTRASK_AREAS_DISK_ROOM_H_

#include <cstdint>

#include "base/dos_error.h"
#include "platform/platform.h"

// Counts in the file system's allocation units, as the record files use
// them: a file written anew takes its bytes rounded up to whole units, and
// a file whose last name goes gives back the units it holds. Only the files
// themselves are counted: a file system's own bookkeeping (ext4's extent
// blocks, a directory that grows) may take a few units more. Where the file
// system could not be asked, everything fits.
class DiskRoom {
 public:
  explicit DiskRoom(const DiskLook& disk) : disk_(disk) {}

  bool known() const { return disk_.known; }
  // How many of count records of record_size a file written anew could hold
  // now: count when all fit.
  uint32_t RecordsThatFit(uint32_t count, uint16_t record_size) const;
  // Whether a file could be made: the file system has an entry for it left.
  bool HasEntry() const;
  // A file of bytes is made.
  void TakeFile(uint64_t bytes);
  // The last name of a file that holds disk_bytes goes.
  void FreeFile(uint64_t disk_bytes);
  // What CreateRecordFile would give for a name that no entry answers to.
  DosError create_new() const { return disk_.create_new; }

 private:
  uint64_t UnitsFor(uint64_t bytes) const;

  DiskLook disk_;
};

#endif  // VELTRASK_AREAS_DISK_ROOM_H_
