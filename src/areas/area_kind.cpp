// SPDX-License-Identifier: MIT
#include "areas/area_kind.h"

#include <cstring>

#include "base/cp437.h"

namespace {

// The messages, in AreaFailure order. "#1" to "#3" end with a blank after the
// exclamation mark; the file areas' WorkCreate says "Öffnen" where the message
// areas' says "Schreiben".
constexpr Cp437Text kMsg1{u8"#1 Fehler bei dem Löschen der MSGAREAS.OLD Datei ! "};
constexpr Cp437Text kMsg2{u8"#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei ! "};
// The numbered text and the plain line can name different files: this one says MSGAREAS.PB, while
// the cause row at the same place, kListCreate, names the work file. The plain line goes by the
// row's role, not by these words.
constexpr Cp437Text kMsg3{u8"#3 Fehler bei dem Öffnen der MSGAREAS.PB Datei ! "};
constexpr Cp437Text kMsg4{u8"#4 Fehler bei dem Öffnen der MSGAREAS.OLD Datei !"};
constexpr Cp437Text kMsg5{u8"#5 Lesefehler bei dem Lesen der MSGAREAS.OLD Datei !"};
// The number in a text is not its index. #32 stands sixth, at index 5 (kListWrite), so #6 is found
// at index 6 but #5 at index 4.
constexpr Cp437Text kMsg32{u8"#32 Schreibfehler bei dem Schreiben der MSGAREAS.PB Datei !"};
constexpr Cp437Text kMsg6{u8"#6 Fehler bei dem Öffnen der MSGAREAS.PB Datei !"};
constexpr Cp437Text kMsg7{u8"#7 Fehler bei dem Schreiben der MSGAREAS.TMP Datei !"};
constexpr Cp437Text kMsg8{u8"#8 Lesefehler bei dem Lesen der MSGAREAS.PB Datei !"};
constexpr Cp437Text kMsg9{u8"#9 Lesefehler bei dem Lesen der MSGAREAS.PB Datei !"};
constexpr Cp437Text kMsg10{u8"#10 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"};
constexpr Cp437Text kMsg11{u8"#11 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"};
constexpr Cp437Text kMsg12{u8"#12 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"};
constexpr Cp437Text kMsg13{u8"#13 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"};
constexpr Cp437Text kMsg14{u8"#14 Fehler bei dem Löschen der MSGAREAS.PB Datei !"};
constexpr Cp437Text kMsg15{u8"#15 Fehler bei dem Umbenennen der MSGAREAS.TMP Datei !"};

// The file areas' sixteen texts follow the same failure points, and here the numbers run without a
// break: the number is 16 plus the index, so kBackupDelete (0) gives #16 and kWorkRename (15)
// gives #31.
constexpr Cp437Text kMsg16{u8"#16 Fehler bei dem Löschen der FILECFG.OLD Datei !"};
constexpr Cp437Text kMsg17{u8"#17 Fehler bei dem Umbenennen der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg18{u8"#18 Fehler bei dem Öffnen der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg19{u8"#19 Fehler bei dem Öffnen der FILECFG.OLD Datei !"};
constexpr Cp437Text kMsg20{u8"#20 Lesefehler bei dem Lesen der FILECFG.OLD Datei !"};
constexpr Cp437Text kMsg21{u8"#21 Schreibfehler bei dem Schreiben der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg22{u8"#22 Fehler bei dem Öffnen der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg23{u8"#23 Fehler bei dem Öffnen der FILECFG.TMP Datei !"};
constexpr Cp437Text kMsg24{u8"#24 Lesefehler bei dem Lesen der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg25{u8"#25 Lesefehler bei dem Lesen der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg26{u8"#26 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"};
constexpr Cp437Text kMsg27{u8"#27 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"};
constexpr Cp437Text kMsg28{u8"#28 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"};
constexpr Cp437Text kMsg29{u8"#29 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"};
constexpr Cp437Text kMsg30{u8"#30 Fehler bei dem Löschen der FILECFG.PRO Datei !"};
constexpr Cp437Text kMsg31{u8"#31 Fehler bei dem Umbenennen der FILECFG.TMP Datei !"};

// A list that another program holds stops the run before it changes
// anything, as the BBS directory held by another run does.
constexpr std::string_view kMessageListInUse =
    "Die MSGAREAS.PB Datei wird gerade von einem anderen Programm benutzt !";
// Both in-use sentences are pure ASCII, whose letters have the same bytes in code page 437, so a
// plain literal will do. A text with an umlaut has to go through Cp437Text or Cp437View as the
// others do.
constexpr std::string_view kFileListInUse =
    "Die FILECFG.PRO Datei wird gerade von einem anderen Programm benutzt !";

// Which of a kind's three files a cause names.
enum class FileRole : uint8_t { kNone, kList, kBackup, kWork };

// What each failure point was doing, for the line in plain words: the file
// it names ({file}), a second one ({other}) and the pattern (report_text.h),
// in the report's English and in the screens' German.
struct CauseRow {
  // Read only by the compile-time check below; CauseOf finds a row by its index and never compares
  // this field.
  AreaFailure failure;
  // A role and not a name, so that one table serves both kinds of area.
  FileRole file;
  // kNone where the pattern has no {other}. A pattern that gains an {other} needs a role here, or
  // the name comes out empty.
  FileRole other;
  std::string_view pattern;
  // Takes the same placeholders as pattern, as both are filled from the one FailureCause.
  std::string_view screen_pattern;
};

// clang-format off
constexpr CauseRow kCauseRows[] = {
    {AreaFailure::kBackupDelete,    FileRole::kBackup, FileRole::kNone,
     "{file} in {dir} could not be deleted to make room for the backup: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte der neuen Sicherung nicht weichen: {reason}">},
    {AreaFailure::kListRename,      FileRole::kList,   FileRole::kBackup,
     "{file} in {dir} could not be kept as the backup {other}: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht zur Sicherung {other} werden: {reason}">},
    {AreaFailure::kListCreate,      FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be created for the new list: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte für die neue Liste nicht angelegt werden: {reason}">},
    {AreaFailure::kBackupOpen,      FileRole::kBackup, FileRole::kList,
     "{file} in {dir} could not be created as the copy of {other}: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht als Kopie der {other} Datei angelegt werden: {reason}">},
    {AreaFailure::kBackupRead,      FileRole::kBackup, FileRole::kNone,
     "{file} in {dir} could not be read: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht gelesen werden: {reason}">},
    {AreaFailure::kListWrite,       FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be written: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht geschrieben werden: {reason}">},
    {AreaFailure::kListOpen,        FileRole::kList,   FileRole::kNone,
     "{file} in {dir} could not be opened: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht geöffnet werden: {reason}">},
    {AreaFailure::kWorkCreate,      FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be created for a sort pass: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte für einen Sortierlauf nicht angelegt werden: {reason}">},
    {AreaFailure::kFirstRead,       FileRole::kList,   FileRole::kNone,
     "{file} in {dir} could not be read: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht gelesen werden: {reason}">},
    {AreaFailure::kSecondRead,      FileRole::kList,   FileRole::kNone,
     "{file} in {dir} could not be read: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht gelesen werden: {reason}">},
    {AreaFailure::kSwapWriteSecond, FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be written in a sort pass: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte bei einem Sortierlauf nicht geschrieben werden: {reason}">},
    {AreaFailure::kSwapWriteFirst,  FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be written in a sort pass: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte bei einem Sortierlauf nicht geschrieben werden: {reason}">},
    {AreaFailure::kPlainWrite,      FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be written in a sort pass: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte bei einem Sortierlauf nicht geschrieben werden: {reason}">},
    {AreaFailure::kClosingWrite,    FileRole::kWork,   FileRole::kNone,
     "{file} in {dir} could not be written in a sort pass: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte bei einem Sortierlauf nicht geschrieben werden: {reason}">},
    {AreaFailure::kListDelete,      FileRole::kList,   FileRole::kNone,
     "{file} in {dir} could not be deleted: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht gelöscht werden: {reason}">},
    {AreaFailure::kWorkRename,      FileRole::kWork,   FileRole::kList,
     "{file} in {dir} could not take the name {other}: {reason}",
     Cp437View<u8"Die {file} Datei in {dir} konnte nicht in {other} umbenannt werden: {reason}">},
};
// clang-format on

constexpr bool OneCauseRowAPoint() {
  // Walks the table with a running index and asks that each row's failure equals its own place.
  // Two rows swapped at places 3 and 4 fail at i = 3, where the row's failure is 4.
  std::size_t i = 0;
  for (const CauseRow& row : kCauseRows) {
    if (static_cast<std::size_t>(row.failure) != i++)
      return false;
  }
  // The loop alone would accept a table that lacks its last rows, as those present are still in
  // step; the count catches that.
  return i == kAreaFailureCount;
}
// CauseOf indexes the table without a check of its own and relies on this one. It covers
// kCauseRows only: the order of the messages in the two kinds below has to be kept by hand.
static_assert(OneCauseRowAPoint(), "one row per AreaFailure, in its order");

// Turns a role into the file name of the given kind: kWork is MSGAREAS.TMP for the message areas
// and FILECFG.TMP for the file areas. kNone gives an empty view.
std::string_view FileOf(const AreaKind& kind, FileRole role) {
  switch (role) {
    case FileRole::kList:
      return kind.ListFile;
    case FileRole::kBackup:
      return kind.BackupFile;
    case FileRole::kWork:
      return kind.WorkFile;
    case FileRole::kNone:
      break;
  }
  return {};
}

// Builds the cause from the table row, with error and reason still blank; each SetAreaFailure
// overload then fills in one of the two. For kWorkRename on the message areas, file is
// MSGAREAS.TMP and other is MSGAREAS.PB.
FailureCause CauseOf(const AreaKind& kind, AreaFailure failure) {
  const CauseRow& row = kCauseRows[static_cast<std::size_t>(failure)];
  return {.pattern = row.pattern,
          .file = FileOf(kind, row.file),
          .other = FileOf(kind, row.other),
          .error = kDosOk,
          .reason = {},
          .screen_pattern = row.screen_pattern};
}

}  // namespace

// The name fills bytes 2 to 32 of the 300. The messages are looked up by AreaFailure, which is why
// kMsg32 stands between kMsg5 and kMsg6; putting it at the end by number would shift every text
// after the fifth.
const AreaKind kMessageAreas = {
    .ListFile = "MSGAREAS.PB",
    .BackupFile = "MSGAREAS.OLD",
    .WorkFile = "MSGAREAS.TMP",
    .RecordSize = 300,
    .NameOffset = 2,
    .NameLength = 31,
    .HasAreaNumbers = true,
    .progress_box = ProgressBox::kMessageAreas,
    .messages = {kMsg1, kMsg2, kMsg3, kMsg4, kMsg5, kMsg32, kMsg6, kMsg7, kMsg8, kMsg9, kMsg10,
                 kMsg11, kMsg12, kMsg13, kMsg14, kMsg15},
    .InUseMessage = kMessageListInUse,
};

// The name fills bytes 0 to 79 of the 266. With HasAreaNumbers false, a record's place in the list
// is not stored in it, so moving a record leaves its bytes as they were.
const AreaKind kFileAreas = {
    .ListFile = "FILECFG.PRO",
    .BackupFile = "FILECFG.OLD",
    .WorkFile = "FILECFG.TMP",
    .RecordSize = 266,
    .NameOffset = 0,
    .NameLength = 80,
    .HasAreaNumbers = false,
    .progress_box = ProgressBox::kFileAreas,
    .messages = {kMsg16, kMsg17, kMsg18, kMsg19, kMsg20, kMsg21, kMsg22, kMsg23, kMsg24, kMsg25,
                 kMsg26, kMsg27, kMsg28, kMsg29, kMsg30, kMsg31},
    .InUseMessage = kFileListInUse,
};

// Empty means that every byte of the field is zero. A name of blanks is not empty, nor is a field
// that starts with a zero but has other bytes left behind it.
bool IsEmptyAreaName(const AreaKind& kind, const AreaRecord& record) {
  const uint8_t* name = record.bytes + kind.NameOffset;
  for (uint16_t i = 0; i < kind.NameLength; ++i) {
    if (name[i] != 0)
      return false;
  }
  return true;
}

// A strict order: equal names give false both ways, so a stable sort or merge keeps them in their
// old order. Case is not folded, so "Zebra" (0x5A) comes before "alpha" (0x61), and bytes after a
// terminating zero still count.
bool AreaNameLess(const AreaKind& kind, const AreaRecord& a, const AreaRecord& b) {
  // memcmp compares as unsigned char, over every byte of the field.
  return std::memcmp(a.bytes + kind.NameOffset, b.bytes + kind.NameOffset, kind.NameLength) < 0;
}

// Writes the place into both number fields, low byte first, and leaves a kind without numbers
// untouched. Only 16 bits are kept: 65535 is the greatest place that fits, and 65536 would be
// stored as 0.
void SetAreaNumbers(const AreaKind& kind, AreaRecord& record, uint32_t position) {
  if (!kind.HasAreaNumbers)
    return;
  // Byte by byte: the second field stands at an odd offset.
  const auto low = static_cast<uint8_t>(position & 0xFFu);
  // Place 300 is 0x012C: low is 0x2C and high is 0x01.
  const auto high = static_cast<uint8_t>((position >> 8) & 0xFFu);
  record.bytes[kAreaNumberOffset] = low;
  record.bytes[kAreaNumberOffset + 1] = high;
  // The second field repeats the first. AreaNumbersAre compares both, so a change to one alone
  // makes the record count as wrongly numbered.
  record.bytes[kSecondAreaNumberOffset] = low;
  record.bytes[kSecondAreaNumberOffset + 1] = high;
}

// Tells whether SetAreaNumbers would leave the record as it is, without copying or changing it. It
// must split the place into bytes exactly as that function does.
bool AreaNumbersAre(const AreaKind& kind, const AreaRecord& record, uint32_t position) {
  // With no numbers to be wrong, any place fits, so a caller needs no case of its own for the file
  // areas.
  if (!kind.HasAreaNumbers)
    return true;
  const auto low = static_cast<uint8_t>(position & 0xFFu);
  const auto high = static_cast<uint8_t>((position >> 8) & 0xFFu);
  return record.bytes[kAreaNumberOffset] == low && record.bytes[kAreaNumberOffset + 1] == high &&
         record.bytes[kSecondAreaNumberOffset] == low &&
         record.bytes[kSecondAreaNumberOffset + 1] == high;
}

// The index is the failure's own value, unchecked: kListWrite (5) gives #32 for the message areas
// and #21 for the file areas.
std::string_view FailureMessage(const AreaKind& kind, AreaFailure failure) {
  return kind.messages[static_cast<std::size_t>(failure)];
}

// A failed read at place 0 is kFirstRead, at any later place kSecondRead. The two have the same
// wording and the same cause pattern; only the number differs, #8 or #9 for the message areas and
// #24 or #25 for the file areas.
AreaFailure ListReadFailure(uint32_t place) {
  return place == 0 ? AreaFailure::kFirstRead : AreaFailure::kSecondRead;
}

// For a failure that came with a DOS error code. The reason text stays empty, and the run state
// gets both the numbered sentence and the cause for the plain line.
void SetAreaFailure(RunState& state, const AreaKind& kind, AreaFailure failure, DosError error) {
  FailureCause cause = CauseOf(kind, failure);
  cause.error = error;
  SetFailure(state, FailureMessage(kind, failure), cause);
}

// For a failure that no error code describes, such as a name that is a symbolic link. The error
// stays kDosOk, so the reason text alone carries the explanation.
void SetAreaFailure(RunState& state, const AreaKind& kind, AreaFailure failure,
                    std::string_view reason) {
  FailureCause cause = CauseOf(kind, failure);
  cause.reason = reason;
  SetFailure(state, FailureMessage(kind, failure), cause);
}

// Reports a name that could not be used, from the result of looking it up (looked) and what stood
// there (found), and picks the SetAreaFailure overload that fits. Each path sets the failure once.
void SetNameFailure(RunState& state, const AreaKind& kind, AreaFailure failure, DosError looked,
                    EntryKind found) {
  // A failed lookup comes first: its own error is reported and found is not consulted.
  if (!looked.ok()) {
    SetAreaFailure(state, kind, failure, looked);
    return;
  }
  // These three kinds get a reason in words, as the lookup itself succeeded and left no error code
  // to report.
  switch (found) {
    case EntryKind::kAmbiguous:
      SetAreaFailure(state, kind, failure, kReasonTwoSpellings);
      return;
    case EntryKind::kLink:
      SetAreaFailure(state, kind, failure, kReasonSymbolicLink);
      return;
    case EntryKind::kOther:
      SetAreaFailure(state, kind, failure, kReasonNotAFile);
      return;
    // Neither of these has a reason text; both go on to the file-not-found error after the switch.
    case EntryKind::kMissing:
    case EntryKind::kFile:
      break;
  }
  SetAreaFailure(state, kind, failure, kDosFileNotFound);
}
