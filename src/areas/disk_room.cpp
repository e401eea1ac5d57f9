// SPDX-License-Identifier: MIT
#include "areas/disk_room.h"

uint64_t DiskRoom::UnitsFor(uint64_t bytes) const {
  return disk_.unit == 0 ? 0 : (bytes + disk_.unit - 1) / disk_.unit;
}

uint32_t DiskRoom::RecordsThatFit(uint32_t count, uint16_t record_size) const {
  if (!disk_.known || record_size == 0)
    return count;
  // The units from the file's start: a record fits while its last byte
  // lies in a unit the file may still take.
  const uint64_t bytes = disk_.free_units * disk_.unit;
  const uint64_t fit = bytes / record_size;
  return fit < count ? static_cast<uint32_t>(fit) : count;
}

bool DiskRoom::HasEntry() const {
  return !disk_.known || disk_.free_entries > 0;
}

void DiskRoom::TakeFile(uint64_t bytes) {
  const uint64_t units = UnitsFor(bytes);
  disk_.free_units = units < disk_.free_units ? disk_.free_units - units : 0;
  if (disk_.free_entries != DiskLook::kUncounted && disk_.free_entries > 0)
    --disk_.free_entries;
}

void DiskRoom::FreeFile(uint64_t disk_bytes) {
  disk_.free_units += UnitsFor(disk_bytes);
  if (disk_.free_entries != DiskLook::kUncounted)
    ++disk_.free_entries;
}
