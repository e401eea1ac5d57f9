// SPDX-License-Identifier: MIT
// The two area lists of the BBS as this program sees them: file names, record
// size, the name field, the number fields, and the numbered message of every
// failure point of the area passes.
//
// Every byte of a record outside the name and number fields belongs to the
// BBS: it is carried through unchanged.
#ifndef VELTRASK_AREAS_AREA_KIND_H_
#define VELTRASK_AREAS_AREA_KIND_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/dos_error.h"
#include "base/run_state.h"
#include "platform/platform.h"
#include "screens/progress.h"

// The failure points of the compaction and the sort passes, each with one
// message per kind.
enum class AreaFailure : uint8_t {
  kBackupDelete,     // compaction: DeleteFile of the earlier backup (or of a backup that is
                     // the list's second name)
  kListRename,       // compaction: the list cannot take the backup name (not a file; a
                     // directory in the way; WriteRecord of the backup's copy)
  kListCreate,       // compaction: CreateRecordFile of the new list, under the work name
  kBackupOpen,       // compaction: CreateRecordFile of the backup's copy
  kBackupRead,       // kept for its message; the compaction reads the list itself
  kListWrite,        // compaction: WriteRecord of the new list, under the work name
  kListOpen,         // sort and compaction: OpenRecordFile of the list
  kWorkCreate,       // sort: CreateRecordFile of the work file
  kFirstRead,        // sort and compaction: ReadRecord of the first of what is read
                     // (ListReadFailure)
  kSecondRead,       // sort and compaction: ReadRecord of anything after it (ListReadFailure)
  kSwapWriteSecond,  // sort: WriteRecord of a record of the second run of a pair
  kSwapWriteFirst,   // sort: kept for its message; no write of the pass uses it
  kPlainWrite,       // sort: WriteRecord of a record of the first run of a pair
  kClosingWrite,     // sort: WriteRecord of a run without a partner at the end of the list
  kListDelete,       // sort: kept for its message; a pass replaces the list in one step
  kWorkRename,       // sort and compaction: ReplaceFile of the work file over the list
};

inline constexpr std::size_t kAreaFailureCount = 16;

// The largest RecordSize of the two kinds: the size of every record buffer.
inline constexpr std::size_t kMaxRecordSize = 300;

struct AreaKind {
  std::string_view ListFile;    // the area list itself
  std::string_view BackupFile;  // the former list, kept by the compaction
  std::string_view WorkFile;    // where a new version of the list is written
  uint16_t RecordSize;          // bytes per record
  uint16_t NameOffset;          // the name field: emptiness and sort order
  uint16_t NameLength;
  bool HasAreaNumbers;                           // AreaNumber at 0 and SecondAreaNumber at 241
  ProgressBox progress_box;                      // where the sort shows its passes
  std::string_view messages[kAreaFailureCount];  // by AreaFailure
  std::string_view InUseMessage;                 // another program holds the list
};

extern const AreaKind kMessageAreas;
extern const AreaKind kFileAreas;

// Where the number fields of a message-area record stand.
inline constexpr std::size_t kAreaNumberOffset = 0;
inline constexpr std::size_t kSecondAreaNumberOffset = 241;

// One record as raw bytes in file order; the first RecordSize bytes count.
struct AreaRecord {
  uint8_t bytes[kMaxRecordSize];
};

// True when all NameLength bytes of the name are zero.
bool IsEmptyAreaName(const AreaKind& kind, const AreaRecord& record);
// True when a's name sorts strictly before b's: unsigned bytes over the whole
// field, zero bytes included, the first differing byte decides.
bool AreaNameLess(const AreaKind& kind, const AreaRecord& a, const AreaRecord& b);
// For message areas, the low 16 bits of position (1-based), little-endian, in
// AreaNumber and SecondAreaNumber; for file areas nothing.
void SetAreaNumbers(const AreaKind& kind, AreaRecord& record, uint32_t position);
// True when the record carries what SetAreaNumbers gives it for position;
// always for file areas.
bool AreaNumbersAre(const AreaKind& kind, const AreaRecord& record, uint32_t position);
// The message of a failure point for this kind, code page 437.
std::string_view FailureMessage(const AreaKind& kind, AreaFailure failure);

// The failure point of a ReadRecord of a list: the one rule between #8 and
// #9 (#24 and #25) for every read of a list. place is the 0-based place of
// what the read is of among what is read: the record's place in the list
// where the list is read through (the compaction, the count of runs before
// the sort), the run's place in its pair in a merge pass (a run without a
// partner is a first), the buffer's place in its pair where the pass forms
// runs. The first (place 0) is kFirstRead, any after it kSecondRead.
AreaFailure ListReadFailure(uint32_t place);

// SetFailure with the failure point's message and its cause: the file the
// point is about, what was being done to it (one row a point, in
// area_kind.cpp) and why, the code of the operation that failed.
void SetAreaFailure(RunState& state, const AreaKind& kind, AreaFailure failure, DosError error);
// The same where no DOS error says why (two entries of one name, a list that
// is a link): reason in words, one of the program's constants.
void SetAreaFailure(RunState& state, const AreaKind& kind, AreaFailure failure,
                    std::string_view reason);

// SetAreaFailure for a name that was looked at (FindEntry gave looked and
// found) and is not what the point needs: the look's error, or what answers
// to the name (missing: "file not found"; two entries, a link, not a file:
// in words).
void SetNameFailure(RunState& state, const AreaKind& kind, AreaFailure failure, DosError looked,
                    EntryKind found);

// Reasons that no DOS error gives.
inline constexpr std::string_view kReasonTwoSpellings =
    "two entries there have this name in different cases";
inline constexpr std::string_view kReasonSymbolicLink = "it is a symbolic link";
inline constexpr std::string_view kReasonNotAFile = "it is not a file";
inline constexpr std::string_view kReasonPartRecord =
    "it ends in a part record (its size is not a whole number of records)";
inline constexpr std::string_view kReasonBackupNameTaken =
    "the backup name is taken by a directory or another entry that is not a file";

#endif  // VELTRASK_AREAS_AREA_KIND_H_
