// SPDX-License-Identifier: MIT
#include "support/area_fixtures.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// By number, #1 first.
// clang-format off
constexpr std::string_view kAreaMessages[] = {
    "#1 Fehler bei dem L\x94schen der MSGAREAS.OLD Datei ! ",
    "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei ! ",
    "#3 Fehler bei dem \x99" "ffnen der MSGAREAS.PB Datei ! ",
    "#4 Fehler bei dem \x99" "ffnen der MSGAREAS.OLD Datei !",
    "#5 Lesefehler bei dem Lesen der MSGAREAS.OLD Datei !",
    "#6 Fehler bei dem \x99" "ffnen der MSGAREAS.PB Datei !",
    "#7 Fehler bei dem Schreiben der MSGAREAS.TMP Datei !",
    "#8 Lesefehler bei dem Lesen der MSGAREAS.PB Datei !",
    "#9 Lesefehler bei dem Lesen der MSGAREAS.PB Datei !",
    "#10 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !",
    "#11 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !",
    "#12 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !",
    "#13 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !",
    "#14 Fehler bei dem L\x94schen der MSGAREAS.PB Datei !",
    "#15 Fehler bei dem Umbenennen der MSGAREAS.TMP Datei !",
    "#16 Fehler bei dem L\x94schen der FILECFG.OLD Datei !",
    "#17 Fehler bei dem Umbenennen der FILECFG.PRO Datei !",
    "#18 Fehler bei dem \x99" "ffnen der FILECFG.PRO Datei !",
    "#19 Fehler bei dem \x99" "ffnen der FILECFG.OLD Datei !",
    "#20 Lesefehler bei dem Lesen der FILECFG.OLD Datei !",
    "#21 Schreibfehler bei dem Schreiben der FILECFG.PRO Datei !",
    "#22 Fehler bei dem \x99" "ffnen der FILECFG.PRO Datei !",
    "#23 Fehler bei dem \x99" "ffnen der FILECFG.TMP Datei !",
    "#24 Lesefehler bei dem Lesen der FILECFG.PRO Datei !",
    "#25 Lesefehler bei dem Lesen der FILECFG.PRO Datei !",
    "#26 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !",
    "#27 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !",
    "#28 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !",
    "#29 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !",
    "#30 Fehler bei dem L\x94schen der FILECFG.PRO Datei !",
    "#31 Fehler bei dem Umbenennen der FILECFG.TMP Datei !",
    "#32 Schreibfehler bei dem Schreiben der MSGAREAS.PB Datei !",
};
// clang-format on

}  // namespace

// The table starts at index 0 but messages are numbered from 1, so #1 is entry 0. A number outside
// 1 to 32 records a test failure that does not stop the test, and the empty view returned keeps
// the table from being read out of bounds.
std::string_view AreaMessage(int number) {
  if (number < 1 || number > 32) {
    ADD_FAILURE() << "there is no message #" << number;
    return "";
  }
  return kAreaMessages[number - 1];
}

// The same failure has one number per kind of list; a kind with area numbers takes the first, the
// other kind the second.
std::string_view AreaMessage(const AreaKind& kind, int message_number, int file_number) {
  return AreaMessage(kind.HasAreaNumbers ? message_number : file_number);
}

// The same seed gives the same bytes, so a test can tell records with equal names apart and still
// repeat its run. Bytes past RecordSize stay zero.
AreaRecord MakeAreaRecord(const AreaKind& kind, std::string_view name, uint32_t seed) {
  AreaRecord record{};
  uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < kind.RecordSize; ++i) {
    x = x * 1103515245u + 12345u;
    // Taken from bit 16 up, because the low bits of such a generator repeat after short periods.
    record.bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  // The whole name field is cleared first, so no filler byte follows a short name. A name of
  // NameLength or more is cut and fills the field without a closing zero.
  std::memset(record.bytes + kind.NameOffset, 0, kind.NameLength);
  std::memcpy(record.bytes + kind.NameOffset, name.data(),
              std::min<std::size_t>(name.size(), kind.NameLength));
  return record;
}

std::string RecordBytes(const AreaKind& kind, const AreaRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), kind.RecordSize);
}

std::string ListBytes(const AreaKind& kind, const std::vector<AreaRecord>& records) {
  std::string bytes;
  for (const AreaRecord& r : records)
    bytes += RecordBytes(kind, r);
  return bytes;
}

// A part record at the end is dropped: two and a half records of bytes give two.
std::vector<AreaRecord> ParseRecords(const AreaKind& kind, const std::string& bytes) {
  std::vector<AreaRecord> records;
  for (std::size_t at = 0; at + kind.RecordSize <= bytes.size(); at += kind.RecordSize) {
    AreaRecord r{};
    std::memcpy(r.bytes, bytes.data() + at, kind.RecordSize);
    records.push_back(r);
  }
  return records;
}

// Only zeros at the end go; a zero inside the name stays and counts in its length.
std::string AreaName(const AreaKind& kind, const AreaRecord& record) {
  std::string name(reinterpret_cast<const char*>(record.bytes + kind.NameOffset), kind.NameLength);
  while (!name.empty() && name.back() == '\0')
    name.pop_back();
  return name;
}

// Low byte first: 0x2C, 0x01 is 300.
uint16_t AreaNumber(const AreaRecord& record) {
  return static_cast<uint16_t>(record.bytes[0] | (record.bytes[1] << 8));
}

uint16_t SecondAreaNumber(const AreaRecord& record) {
  return static_cast<uint16_t>(record.bytes[241] | (record.bytes[242] << 8));
}

// Numbers follow the position from 1, in both places a record holds them. They have 16 bits, so
// the 65536th record would get 0.
static void Renumber(const AreaKind& kind, std::vector<AreaRecord>& records) {
  if (!kind.HasAreaNumbers)
    return;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto n = static_cast<uint16_t>(i + 1);
    records[i].bytes[0] = records[i].bytes[241] = static_cast<uint8_t>(n & 0xFF);
    records[i].bytes[1] = records[i].bytes[242] = static_cast<uint8_t>(n >> 8);
  }
}

// Drops a record only if its whole name field is zero; a name of blanks counts as a name. The
// order stays, and the numbers close up over the gaps.
std::vector<AreaRecord> Compacted(const AreaKind& kind, const std::vector<AreaRecord>& records) {
  std::vector<AreaRecord> kept;
  for (const AreaRecord& r : records) {
    bool empty = true;
    for (std::size_t i = 0; i < kind.NameLength; ++i) {
      if (r.bytes[kind.NameOffset + i] != 0)
        empty = false;
    }
    if (!empty)
      kept.push_back(r);
  }
  Renumber(kind, kept);
  return kept;
}

// Compares the full field as unsigned bytes, so 0x8E comes after Z and an empty name comes first.
// The sort is stable: records with equal names keep their order.
std::vector<AreaRecord> SortedByName(const AreaKind& kind, std::vector<AreaRecord> records) {
  std::stable_sort(records.begin(), records.end(), [&](const AreaRecord& a, const AreaRecord& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.bytes + kind.NameOffset);
    const auto* pb = reinterpret_cast<const unsigned char*>(b.bytes + kind.NameOffset);
    return std::lexicographical_compare(pa, pa + kind.NameLength, pb, pb + kind.NameLength);
  });
  Renumber(kind, records);
  return records;
}

// A run ends only where a name is smaller than the one before; equal names continue it. B, C, A, A
// has two runs, an empty list none.
uint32_t NameRuns(const AreaKind& kind, const std::vector<AreaRecord>& records) {
  uint32_t runs = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const uint8_t* name = records[i].bytes + kind.NameOffset;
    const uint8_t* before = i > 0 ? records[i - 1].bytes + kind.NameOffset : nullptr;
    if (i == 0 || std::lexicographical_compare(name, name + kind.NameLength, before,
                                               before + kind.NameLength))
      ++runs;
  }
  return runs;
}

uint32_t MergePassesFor(uint32_t runs) {
  uint32_t passes = 0;
  // Each pass halves the runs, rounding up: 5 runs take 3 passes (1, 2, 4, then 8 stops), 0 or 1
  // run none. In 64 bits the doubling cannot wrap to 0 and loop forever.
  for (uint64_t merged = 1; merged < runs; merged *= 2)
    ++passes;
  return passes;
}

// Sorts blocks of run_length records separately: D, B, C, A in blocks of 2 becomes B, D, A, C.
// REQUIRES: run_length > 0, or start never moves on.
std::vector<AreaRecord> FormedRuns(const AreaKind& kind, const std::vector<AreaRecord>& records,
                                   uint32_t run_length) {
  std::vector<AreaRecord> formed;
  for (std::size_t start = 0; start < records.size(); start += run_length) {
    const std::size_t end = std::min(records.size(), start + run_length);
    const std::vector<AreaRecord> held(records.begin() + static_cast<std::ptrdiff_t>(start),
                                       records.begin() + static_cast<std::ptrdiff_t>(end));
    for (const AreaRecord& r : SortedByName(kind, held))
      formed.push_back(r);
  }
  // SortedByName numbered every block from 1, so the joined list needs its numbers again.
  Renumber(kind, formed);
  return formed;
}

uint32_t BufferRecords(const AreaKind& kind) {
  return 2 * 1024 * 1024 / kind.RecordSize;
}

// The smaller of two ways: merging the runs already there, or one pass that forms sorted blocks
// and then merging what is left. A run_length of 0 means a full buffer; a list already in order
// takes no pass.
uint32_t SortPassesFor(const AreaKind& kind, const std::vector<AreaRecord>& records,
                       uint32_t run_length) {
  if (run_length == 0)
    run_length = BufferRecords(kind);
  const uint32_t merged = MergePassesFor(NameRuns(kind, records));
  if (merged == 0)
    return 0;
  // Runs are counted in the formed list, not taken as the number of blocks, since neighbouring
  // blocks can join: B, A, D, C in blocks of 2 forms one run, so 1 pass instead of 2.
  const uint32_t formed = 1 + MergePassesFor(NameRuns(kind, FormedRuns(kind, records, run_length)));
  return std::min(merged, formed);
}

// For comparing two lists by content whatever their order: records without a name are left out,
// duplicates stay.
std::vector<std::string> NamedAreas(const AreaKind& kind, const std::string& bytes) {
  std::vector<std::string> areas;
  for (AreaRecord r : ParseRecords(kind, bytes)) {
    if (AreaName(kind, r).empty())
      continue;
    // The numbers depend on the position, so they must not count in the comparison; r is a copy
    // for this change.
    SetAreaNumbers(kind, r, 0);
    areas.push_back(RecordBytes(kind, r));
  }
  std::sort(areas.begin(), areas.end());
  return areas;
}
