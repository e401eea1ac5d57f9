// The record rules of the two area kinds: when a name is empty, how names
// order, which bytes the numbering writes, and the exact bytes of every
// failure message.
#include "areas/area_kind.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "support/area_fixtures.h"

namespace {

// A record of the kind with every byte set to fill.
AreaRecord Filled(uint8_t fill) {
  AreaRecord record;
  std::memset(record.bytes, fill, sizeof record.bytes);
  return record;
}

// A record whose name field holds name exactly (zero bytes included, padded
// with zero bytes) and whose other bytes come from seed.
AreaRecord WithName(const AreaKind& kind, std::string_view name, uint32_t seed) {
  AreaRecord record = MakeAreaRecord(kind, "", seed);
  std::memcpy(record.bytes + kind.NameOffset, name.data(), name.size());
  return record;
}

// ---- IsEmptyAreaName

struct EmptinessCase {
  const char* label;
  const AreaKind* kind;
  uint8_t fill;   // every byte of the record
  int zero_from;  // then bytes [zero_from, zero_to) set to zero
  int zero_to;
  int set_at;  // then this byte set to 41h (-1: none)
  bool empty;
};

TEST(IsEmptyAreaName, OnlyAllZeroNameBytesMakeAnEmptyName) {
  const EmptinessCase cases[] = {
      {"message record all zero", &kMessageAreas, 0x00, 0, 0, -1, true},
      {"message name zero, every other byte FFh", &kMessageAreas, 0xFF, 2, 33, -1, true},
      {"message name zero, the byte after it set", &kMessageAreas, 0x00, 0, 0, 33, true},
      {"message name zero, number byte set", &kMessageAreas, 0x00, 0, 0, 1, true},
      {"message first name byte set", &kMessageAreas, 0x00, 0, 0, 2, false},
      {"message first name byte zero, last set", &kMessageAreas, 0xFF, 2, 32, -1, false},
      {"message last name byte set alone", &kMessageAreas, 0x00, 0, 0, 32, false},
      {"file record all zero", &kFileAreas, 0x00, 0, 0, -1, true},
      {"file name zero, every other byte FFh", &kFileAreas, 0xFF, 0, 80, -1, true},
      {"file name zero, the byte after it set", &kFileAreas, 0x00, 0, 0, 80, true},
      {"file first name byte zero, last set", &kFileAreas, 0xFF, 0, 79, -1, false},
      {"file byte 31 set (beyond a message-area name)", &kFileAreas, 0x00, 0, 0, 31, false},
  };
  for (const EmptinessCase& c : cases) {
    SCOPED_TRACE(c.label);
    AreaRecord record = Filled(c.fill);
    for (int i = c.zero_from; i < c.zero_to; ++i)
      record.bytes[i] = 0;
    if (c.set_at >= 0)
      record.bytes[c.set_at] = 0x41;
    EXPECT_EQ(IsEmptyAreaName(*c.kind, record), c.empty);
  }
}

// ---- AreaNameLess

struct OrderCase {
  const char* label;
  const AreaKind* kind;
  std::string first;  // sorts strictly before second
  std::string second;
};

TEST(AreaNameLess, ComparesTheWholeFieldAsUnsignedBytes) {
  using namespace std::string_literals;
  const std::string kZeros(80, '\0');
  const OrderCase cases[] = {
      {"differ after a zero byte", &kMessageAreas, "ab\0c"s, "ab\0d"s},
      {"differ after a zero byte, file areas", &kFileAreas, "x\0\0\0\0a"s, "x\0\0\0\0b"s},
      {"capital B before small a", &kMessageAreas, "B"s, "a"s},
      {"capital Z before small a", &kFileAreas, "Zeta"s, "alpha"s},
      {"small z before 8Eh (A umlaut)", &kMessageAreas, "z"s, "\x8E"s},
      {"7Fh before 80h: bytes are unsigned", &kFileAreas, "\x7F"s, "\x80"s},
      {"a prefix before its extension", &kMessageAreas, "Tech"s, "Tech\x01"s},
      {"last name byte decides, message areas", &kMessageAreas, kZeros.substr(0, 30) + "\x01",
       kZeros.substr(0, 30) + "\x02"},
      {"last name byte decides, file areas", &kFileAreas, kZeros.substr(0, 79) + "\x01",
       kZeros.substr(0, 79) + "\x02"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.label);
    const AreaRecord a = WithName(*c.kind, c.first, 1);
    const AreaRecord b = WithName(*c.kind, c.second, 2);
    EXPECT_TRUE(AreaNameLess(*c.kind, a, b));
    EXPECT_FALSE(AreaNameLess(*c.kind, b, a));
  }
}

TEST(AreaNameLess, EqualNamesAreLessNeitherWay) {
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    SCOPED_TRACE(kind->ListFile);
    // The same name over different other bytes, numbers included.
    const AreaRecord a = WithName(*kind, "Allgemein", 7);
    AreaRecord b = WithName(*kind, "Allgemein", 8);
    ASSERT_NE(RecordBytes(*kind, a), RecordBytes(*kind, b));
    EXPECT_FALSE(AreaNameLess(*kind, a, b));
    EXPECT_FALSE(AreaNameLess(*kind, b, a));
    // A byte just past the field is not part of the name.
    b.bytes[kind->NameOffset + kind->NameLength] = 0x00;
    AreaRecord c = b;
    c.bytes[kind->NameOffset + kind->NameLength] = 0xFF;
    EXPECT_FALSE(AreaNameLess(*kind, b, c));
    EXPECT_FALSE(AreaNameLess(*kind, c, b));
    // Two empty names are equal.
    const AreaRecord e1 = WithName(*kind, "", 3);
    const AreaRecord e2 = WithName(*kind, "", 4);
    EXPECT_FALSE(AreaNameLess(*kind, e1, e2));
    EXPECT_FALSE(AreaNameLess(*kind, e2, e1));
  }
}

// ---- SetAreaNumbers

struct NumberCase {
  uint32_t position;
  uint8_t low;
  uint8_t high;
};

TEST(SetAreaNumbers, WritesTheLow16BitsAtOffsets0And241AndNothingElse) {
  const NumberCase cases[] = {
      {1, 0x01, 0x00},
      {258, 0x02, 0x01},
      {65535, 0xFF, 0xFF},
      {65536 + 5, 0x05, 0x00},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.position);
    const AreaRecord before = MakeAreaRecord(kMessageAreas, "Allgemein", c.position);
    AreaRecord after = before;
    SetAreaNumbers(kMessageAreas, after, c.position);
    EXPECT_EQ(after.bytes[0], c.low);
    EXPECT_EQ(after.bytes[1], c.high);
    EXPECT_EQ(after.bytes[241], c.low);
    EXPECT_EQ(after.bytes[242], c.high);
    for (std::size_t i = 0; i < sizeof after.bytes; ++i) {
      if (i == 0 || i == 1 || i == 241 || i == 242)
        continue;
      EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

TEST(SetAreaNumbers, LeavesAFileAreaRecordUnchanged) {
  const AreaRecord before = MakeAreaRecord(kFileAreas, "Dateien", 9);
  AreaRecord after = before;
  SetAreaNumbers(kFileAreas, after, 258);
  EXPECT_EQ(std::memcmp(after.bytes, before.bytes, sizeof after.bytes), 0);
}

// ---- FailureMessage

struct MessageCase {
  const AreaKind* kind;
  AreaFailure failure;
  std::string_view text;  // code page 437 bytes
};

// Written out byte for byte: 94h is o umlaut, 99h is O umlaut.
const MessageCase kMessages[] = {
    {&kMessageAreas, AreaFailure::kBackupDelete,
     "#1 Fehler bei dem L\x94schen der MSGAREAS.OLD Datei ! "},
    {&kMessageAreas, AreaFailure::kListRename,
     "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei ! "},
    {&kMessageAreas, AreaFailure::kListCreate,
     "#3 Fehler bei dem \x99"
     "ffnen der MSGAREAS.PB Datei ! "},
    {&kMessageAreas, AreaFailure::kBackupOpen,
     "#4 Fehler bei dem \x99"
     "ffnen der MSGAREAS.OLD Datei !"},
    {&kMessageAreas, AreaFailure::kBackupRead,
     "#5 Lesefehler bei dem Lesen der MSGAREAS.OLD Datei !"},
    {&kMessageAreas, AreaFailure::kListWrite,
     "#32 Schreibfehler bei dem Schreiben der MSGAREAS.PB Datei !"},
    {&kMessageAreas, AreaFailure::kListOpen,
     "#6 Fehler bei dem \x99"
     "ffnen der MSGAREAS.PB Datei !"},
    {&kMessageAreas, AreaFailure::kWorkCreate,
     "#7 Fehler bei dem Schreiben der MSGAREAS.TMP Datei !"},
    {&kMessageAreas, AreaFailure::kFirstRead,
     "#8 Lesefehler bei dem Lesen der MSGAREAS.PB Datei !"},
    {&kMessageAreas, AreaFailure::kSecondRead,
     "#9 Lesefehler bei dem Lesen der MSGAREAS.PB Datei !"},
    {&kMessageAreas, AreaFailure::kSwapWriteSecond,
     "#10 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"},
    {&kMessageAreas, AreaFailure::kSwapWriteFirst,
     "#11 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"},
    {&kMessageAreas, AreaFailure::kPlainWrite,
     "#12 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"},
    {&kMessageAreas, AreaFailure::kClosingWrite,
     "#13 Schreibfehler bei dem Schreiben der MSGAREAS.TMP Datei !"},
    {&kMessageAreas, AreaFailure::kListDelete,
     "#14 Fehler bei dem L\x94schen der MSGAREAS.PB Datei !"},
    {&kMessageAreas, AreaFailure::kWorkRename,
     "#15 Fehler bei dem Umbenennen der MSGAREAS.TMP Datei !"},
    {&kFileAreas, AreaFailure::kBackupDelete,
     "#16 Fehler bei dem L\x94schen der FILECFG.OLD Datei !"},
    {&kFileAreas, AreaFailure::kListRename,
     "#17 Fehler bei dem Umbenennen der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kListCreate,
     "#18 Fehler bei dem \x99"
     "ffnen der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kBackupOpen,
     "#19 Fehler bei dem \x99"
     "ffnen der FILECFG.OLD Datei !"},
    {&kFileAreas, AreaFailure::kBackupRead, "#20 Lesefehler bei dem Lesen der FILECFG.OLD Datei !"},
    {&kFileAreas, AreaFailure::kListWrite,
     "#21 Schreibfehler bei dem Schreiben der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kListOpen,
     "#22 Fehler bei dem \x99"
     "ffnen der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kWorkCreate,
     "#23 Fehler bei dem \x99"
     "ffnen der FILECFG.TMP Datei !"},
    {&kFileAreas, AreaFailure::kFirstRead, "#24 Lesefehler bei dem Lesen der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kSecondRead, "#25 Lesefehler bei dem Lesen der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kSwapWriteSecond,
     "#26 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"},
    {&kFileAreas, AreaFailure::kSwapWriteFirst,
     "#27 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"},
    {&kFileAreas, AreaFailure::kPlainWrite,
     "#28 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"},
    {&kFileAreas, AreaFailure::kClosingWrite,
     "#29 Schreibfehler bei dem Schreiben der FILECFG.TMP Datei !"},
    {&kFileAreas, AreaFailure::kListDelete,
     "#30 Fehler bei dem L\x94schen der FILECFG.PRO Datei !"},
    {&kFileAreas, AreaFailure::kWorkRename,
     "#31 Fehler bei dem Umbenennen der FILECFG.TMP Datei !"},
};

TEST(FailureMessage, GivesTheExactBytesOfAll32Messages) {
  static_assert(sizeof kMessages / sizeof kMessages[0] == 2 * kAreaFailureCount);
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(FailureMessage(*c.kind, c.failure), c.text);
  }
}

TEST(FailureMessage, OnlyTheFirstThreeEndWithABlankAndNoneIsLongerThan60) {
  std::size_t longest = 0;
  for (const MessageCase& c : kMessages) {
    const std::string_view text = FailureMessage(*c.kind, c.failure);
    SCOPED_TRACE(std::string(text));
    ASSERT_GE(text.size(), 2u);
    const bool first_three = c.kind == &kMessageAreas && (c.failure == AreaFailure::kBackupDelete ||
                                                          c.failure == AreaFailure::kListRename ||
                                                          c.failure == AreaFailure::kListCreate);
    if (first_three) {
      EXPECT_EQ(text.substr(text.size() - 2), "! ");
    } else {
      EXPECT_EQ(text.back(), '!');
    }
    EXPECT_LE(text.size(), 60u);
    if (text.size() > longest)
      longest = text.size();
  }
  EXPECT_EQ(longest, 60u);
}

}  // namespace
