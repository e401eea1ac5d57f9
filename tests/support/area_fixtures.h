// SPDX-License-Identifier: MIT
// Area records and list files for tests, built from the record layouts.
#ifndef VELTRASK_TESTS_SUPPORT_AREA_FIXTURES_H_
#define VELTRASK_TESTS_SUPPORT_AREA_FIXTURES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_kind.h"

// A record of the kind whose name field holds name (padded with zero bytes;
// an empty name gives an empty area) and whose other bytes are a pattern
// drawn from seed, so that any byte carried wrongly shows. Message-area
// number fields get seed-derived junk, not 1..n.
AreaRecord MakeAreaRecord(const AreaKind& kind, std::string_view name, uint32_t seed);

// The record's RecordSize bytes.
std::string RecordBytes(const AreaKind& kind, const AreaRecord& record);
// The records joined into list file content.
std::string ListBytes(const AreaKind& kind, const std::vector<AreaRecord>& records);
// Splits file content into whole records (a trailing part record is dropped).
std::vector<AreaRecord> ParseRecords(const AreaKind& kind, const std::string& bytes);
// The name field of a record, trailing zero bytes removed.
std::string AreaName(const AreaKind& kind, const AreaRecord& record);
// AreaNumber and SecondAreaNumber of a message-area record.
uint16_t AreaNumber(const AreaRecord& record);
uint16_t SecondAreaNumber(const AreaRecord& record);
// What a compaction keeps of records: the non-empty ones, numbered 1..n for
// message areas.
std::vector<AreaRecord> Compacted(const AreaKind& kind, const std::vector<AreaRecord>& records);
// The failure message "#number ..." (1 to 32) as the operator must read it,
// code page 437 bytes written out one by one: 94h is o umlaut, 99h O umlaut,
// and "#1" to "#3" end with a blank after the exclamation mark.
std::string_view AreaMessage(int number);
// The message of a failure point for kind: #message_number for message
// areas, #file_number for file areas.
std::string_view AreaMessage(const AreaKind& kind, int message_number, int file_number);
// The non-empty areas of list bytes, number fields aside, in byte order:
// what must survive any failure or kill.
std::vector<std::string> NamedAreas(const AreaKind& kind, const std::string& bytes);
// A stable sort by name with message areas renumbered 1..n: the reference
// that the disk sort must match.
std::vector<AreaRecord> SortedByName(const AreaKind& kind, std::vector<AreaRecord> records);
// The runs of records: records in name order (every byte of the name field,
// unsigned), a run ending where a name sorts strictly before the one before.
uint32_t NameRuns(const AreaKind& kind, const std::vector<AreaRecord>& records);
// ceil(log2 runs): the passes that merge runs runs two by two into one.
uint32_t MergePassesFor(uint32_t runs);
// records as a first pass that forms runs leaves them: each run_length of
// them in turn sorted stably by name, renumbered 1..n.
std::vector<AreaRecord> FormedRuns(const AreaKind& kind, const std::vector<AreaRecord>& records,
                                   uint32_t run_length);
// The records of the kind that 2 MiB hold, as many as the sort's first
// pass sorts at a time.
uint32_t BufferRecords(const AreaKind& kind);
// The passes of a sort of records, numbered by place, whose first pass may
// form runs of run_length (0: BufferRecords): the merges of their runs, or
// one pass more than the merges of the formed runs where that is fewer.
uint32_t SortPassesFor(const AreaKind& kind, const std::vector<AreaRecord>& records,
                       uint32_t run_length = 0);

#endif  // VELTRASK_TESTS_SUPPORT_AREA_FIXTURES_H_
