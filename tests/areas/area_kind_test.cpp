// SPDX-License-Identifier: MIT
// The record rules of the two area kinds: when a name is empty, how names
// order, which bytes the numbering writes, and the exact bytes of every
// failure message.
#include "areas/area_kind.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "support/area_fixtures.h"

namespace {

// A record of the kind with every byte set to fill.
AreaRecord Filled(uint8_t fill) {
  // sizeof takes in the whole byte array whatever the record size of a kind, so no byte is left
  // with an indeterminate value.
  AreaRecord record;
  std::memset(record.bytes, fill, sizeof record.bytes);
  return record;
}

// A record whose name field holds name exactly (zero bytes included, padded
// with zero bytes) and whose other bytes come from seed.
AreaRecord WithName(const AreaKind& kind, std::string_view name, uint32_t seed) {
  // The empty name gives a record whose name field is zero, and that supplies the padding: only
  // name.size() bytes are written over it. The copy goes by length and so carries zero bytes
  // inside the name. It checks no bound, so a name must fit kind.NameLength or it runs into the
  // bytes after the field; the longest used here are 31 and 80 bytes.
  AreaRecord record = MakeAreaRecord(kind, "", seed);
  std::memcpy(record.bytes + kind.NameOffset, name.data(), name.size());
  return record;
}

// ---- IsEmptyAreaName

struct EmptinessCase {
  const char* label;
  const AreaKind* kind;
  uint8_t fill = 0x00;  // every byte of the record
  // With both bounds at their default of 0 the range is empty and the fill stays as it is.
  int zero_from = 0;    // then bytes [zero_from, zero_to) set to zero
  int zero_to = 0;
  int set_at = -1;  // then this byte set to 41h (-1: none)
  // The expected result; a case that leaves it out expects a name that is not empty.
  bool empty = false;
};

// The cases close in on the field from both sides. Set bytes around a zero name must not count,
// which catches a check that reads too far, and a last byte set behind a zero first byte must
// count, which catches one that stops at the first zero as a C string would.
TEST(IsEmptyAreaName, OnlyAllZeroNameBytesMakeAnEmptyName) {
  // The message-area name is bytes 2 to 32, the file-area name bytes 0 to 79.
  const EmptinessCase cases[] = {
      {.label = "message record all zero", .kind = &kMessageAreas, .empty = true},
      {.label = "message name zero, every other byte FFh",
       .kind = &kMessageAreas,
       .fill = 0xFF,
       .zero_from = 2,
       .zero_to = 33,
       .empty = true},
      {.label = "message name zero, the byte after it set",
       .kind = &kMessageAreas,
       .set_at = 33,
       .empty = true},
      {.label = "message name zero, number byte set",
       .kind = &kMessageAreas,
       .set_at = 1,
       .empty = true},
      {.label = "message first name byte set", .kind = &kMessageAreas, .set_at = 2},
      {.label = "message first name byte zero, last set",
       .kind = &kMessageAreas,
       .fill = 0xFF,
       .zero_from = 2,
       .zero_to = 32},
      {.label = "message last name byte set alone", .kind = &kMessageAreas, .set_at = 32},
      {.label = "file record all zero", .kind = &kFileAreas, .empty = true},
      {.label = "file name zero, every other byte FFh",
       .kind = &kFileAreas,
       .fill = 0xFF,
       .zero_to = 80,
       .empty = true},
      {.label = "file name zero, the byte after it set",
       .kind = &kFileAreas,
       .set_at = 80,
       .empty = true},
      {.label = "file first name byte zero, last set",
       .kind = &kFileAreas,
       .fill = 0xFF,
       .zero_to = 79},
      {.label = "file byte 31 set (beyond a message-area name)", .kind = &kFileAreas, .set_at = 31},
  };
  for (const EmptinessCase& c : cases) {
    SCOPED_TRACE(c.label);
    AreaRecord record = Filled(c.fill);
    // The upper bound is exclusive: 2 to 33 clears all 31 bytes of a message-area name, while 2 to
    // 32 leaves byte 32, its last, at the fill value FFh.
    for (int i = c.zero_from; i < c.zero_to; ++i)
      record.bytes[i] = 0;
    // This comes after the zeroing so that a byte set inside the cleared range would survive it.
    if (c.set_at >= 0)
      record.bytes[c.set_at] = 0x41;
    EXPECT_EQ(IsEmptyAreaName(*c.kind, record), c.empty);
  }
}

// ---- AreaNameLess

struct OrderCase {
  const char* label;
  const AreaKind* kind;
  // A std::string keeps its length, so the zero bytes in the ""s literals below reach the record;
  // a plain C string would end at the first one.
  std::string first;  // sorts strictly before second
  std::string second;
};

// Names shorter than the field are compared with their zero padding. "Tech" against "Tech\x01" is
// therefore decided at the fifth byte, 00h against 01h, without a rule of its own for prefixes.
TEST(AreaNameLess, ComparesTheWholeFieldAsUnsignedBytes) {
  using namespace std::string_literals;
  // Long enough for either kind: 30 zeros and one byte fill the 31 bytes of a message-area name,
  // 79 zeros and one byte the 80 bytes of a file-area name, so the only difference falls on the
  // last byte.
  const std::string kZeros(80, '\0');
  const OrderCase cases[] = {
      {.label = "differ after a zero byte",
       .kind = &kMessageAreas,
       .first = "ab\0c"s,
       .second = "ab\0d"s},
      {.label = "differ after a zero byte, file areas",
       .kind = &kFileAreas,
       .first = "x\0\0\0\0a"s,
       .second = "x\0\0\0\0b"s},
      {.label = "capital B before small a", .kind = &kMessageAreas, .first = "B", .second = "a"},
      {.label = "capital Z before small a",
       .kind = &kFileAreas,
       .first = "Zeta",
       .second = "alpha"},
      {.label = "small z before 8Eh (A umlaut)",
       .kind = &kMessageAreas,
       .first = "z",
       .second = "\x8E"},
      {.label = "7Fh before 80h: bytes are unsigned",
       .kind = &kFileAreas,
       .first = "\x7F",
       .second = "\x80"},
      {.label = "a prefix before its extension",
       .kind = &kMessageAreas,
       .first = "Tech",
       .second = "Tech\x01"},
      {.label = "last name byte decides, message areas",
       .kind = &kMessageAreas,
       .first = kZeros.substr(0, 30) + "\x01",
       .second = kZeros.substr(0, 30) + "\x02"},
      {.label = "last name byte decides, file areas",
       .kind = &kFileAreas,
       .first = kZeros.substr(0, 79) + "\x01",
       .second = kZeros.substr(0, 79) + "\x02"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The two records take different seeds, so bytes outside the name come from different values.
    // In a message area the number bytes 0 and 1 stand before the name, and a comparison that
    // began at the start of the record could be decided by them.
    const AreaRecord a = WithName(*c.kind, c.first, 1);
    const AreaRecord b = WithName(*c.kind, c.second, 2);
    EXPECT_TRUE(AreaNameLess(*c.kind, a, b));
    // The reverse must be false too; a function that returned true for any pair would pass the
    // line above.
    EXPECT_FALSE(AreaNameLess(*c.kind, b, a));
  }
}

// Names that are less neither way count as equal, which an ordering handed to a standard sort must
// report consistently in both directions.
TEST(AreaNameLess, EqualNamesAreLessNeitherWay) {
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    SCOPED_TRACE(kind->ListFile);
    // The same name over different other bytes, numbers included.
    const AreaRecord a = WithName(*kind, "Allgemein", 7);
    AreaRecord b = WithName(*kind, "Allgemein", 8);
    // Guards the premise: if both seeds gave the same record, the two expectations below would
    // hold without showing that the other bytes are ignored.
    ASSERT_NE(RecordBytes(*kind, a), RecordBytes(*kind, b));
    EXPECT_FALSE(AreaNameLess(*kind, a, b));
    EXPECT_FALSE(AreaNameLess(*kind, b, a));
    // A byte just past the field is not part of the name.
    b.bytes[kind->NameOffset + kind->NameLength] = 0x00;
    // Copied after the byte past the field was set to zero in b, so b and c differ in that byte
    // alone: byte 33 for message areas (2 + 31), byte 80 for file areas (0 + 80).
    AreaRecord c = b;
    c.bytes[kind->NameOffset + kind->NameLength] = 0xFF;
    // A comparison one byte too long would see 00h against FFh here and call b less.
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
  // Wider than the 16-bit number in the record, so a position past 65535 can be passed and loses
  // its upper bits.
  uint32_t position;
  uint8_t low;
  uint8_t high;
};

TEST(SetAreaNumbers, WritesTheLow16BitsAtOffsets0And241AndNothingElse) {
  // The low byte is stored first: 258 is 1 * 256 + 2, giving 02h 01h, so swapped bytes would show.
  // 65536 + 5 is 10005h, of which 0005h remains.
  const NumberCase cases[] = {
      {.position = 1, .low = 0x01, .high = 0x00},
      {.position = 258, .low = 0x02, .high = 0x01},
      {.position = 65535, .low = 0xFF, .high = 0xFF},
      {.position = 65536 + 5, .low = 0x05, .high = 0x00},  // the low 16 bits
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.position);
    // Kept as the reference for the bytes that must not change; the position doubles as the seed,
    // so the surrounding bytes come from a different value in each case.
    const AreaRecord before = MakeAreaRecord(kMessageAreas, "Allgemein", c.position);
    AreaRecord after = before;
    SetAreaNumbers(kMessageAreas, after, c.position);
    EXPECT_EQ(after.bytes[0], c.low);
    EXPECT_EQ(after.bytes[1], c.high);
    EXPECT_EQ(after.bytes[241], c.low);
    EXPECT_EQ(after.bytes[242], c.high);
    // Runs over the whole array, so a write beyond the second number would be noticed as well as
    // one between the two.
    for (std::size_t i = 0; i < sizeof after.bytes; ++i) {
      if (i == 0 || i == 1 || i == 241 || i == 242)
        continue;
      EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

// In a file-area record bytes 0 and 1 belong to the name, so numbering it as a message area would
// damage the name.
TEST(SetAreaNumbers, LeavesAFileAreaRecordUnchanged) {
  const AreaRecord before = MakeAreaRecord(kFileAreas, "Dateien", 9);
  AreaRecord after = before;
  // Both bytes of 258 are non-zero and differ from each other, so a stray write would put 02h and
  // 01h into the record.
  SetAreaNumbers(kFileAreas, after, 258);
  EXPECT_EQ(std::memcmp(after.bytes, before.bytes, sizeof after.bytes), 0);
}

// ---- FailureMessage

// Which message, by its number, each failure point of each kind gives; the
// texts themselves are written out in AreaMessage.
struct MessageCase {
  const AreaKind* kind;
  AreaFailure failure;
  int number;
};

// clang-format off
const MessageCase kMessages[] = {
    {.kind = &kMessageAreas, .failure = AreaFailure::kBackupDelete,    .number = 1},
    {.kind = &kMessageAreas, .failure = AreaFailure::kListRename,      .number = 2},
    {.kind = &kMessageAreas, .failure = AreaFailure::kListCreate,      .number = 3},
    {.kind = &kMessageAreas, .failure = AreaFailure::kBackupOpen,      .number = 4},
    {.kind = &kMessageAreas, .failure = AreaFailure::kBackupRead,      .number = 5},
    {.kind = &kMessageAreas, .failure = AreaFailure::kListWrite,       .number = 32},
    {.kind = &kMessageAreas, .failure = AreaFailure::kListOpen,        .number = 6},
    {.kind = &kMessageAreas, .failure = AreaFailure::kWorkCreate,      .number = 7},
    {.kind = &kMessageAreas, .failure = AreaFailure::kFirstRead,       .number = 8},
    {.kind = &kMessageAreas, .failure = AreaFailure::kSecondRead,      .number = 9},
    {.kind = &kMessageAreas, .failure = AreaFailure::kSwapWriteSecond, .number = 10},
    {.kind = &kMessageAreas, .failure = AreaFailure::kSwapWriteFirst,  .number = 11},
    {.kind = &kMessageAreas, .failure = AreaFailure::kPlainWrite,      .number = 12},
    {.kind = &kMessageAreas, .failure = AreaFailure::kClosingWrite,    .number = 13},
    {.kind = &kMessageAreas, .failure = AreaFailure::kListDelete,      .number = 14},
    {.kind = &kMessageAreas, .failure = AreaFailure::kWorkRename,      .number = 15},
    {.kind = &kFileAreas,    .failure = AreaFailure::kBackupDelete,    .number = 16},
    {.kind = &kFileAreas,    .failure = AreaFailure::kListRename,      .number = 17},
    {.kind = &kFileAreas,    .failure = AreaFailure::kListCreate,      .number = 18},
    {.kind = &kFileAreas,    .failure = AreaFailure::kBackupOpen,      .number = 19},
    {.kind = &kFileAreas,    .failure = AreaFailure::kBackupRead,      .number = 20},
    {.kind = &kFileAreas,    .failure = AreaFailure::kListWrite,       .number = 21},
    {.kind = &kFileAreas,    .failure = AreaFailure::kListOpen,        .number = 22},
    {.kind = &kFileAreas,    .failure = AreaFailure::kWorkCreate,      .number = 23},
    {.kind = &kFileAreas,    .failure = AreaFailure::kFirstRead,       .number = 24},
    {.kind = &kFileAreas,    .failure = AreaFailure::kSecondRead,      .number = 25},
    {.kind = &kFileAreas,    .failure = AreaFailure::kSwapWriteSecond, .number = 26},
    {.kind = &kFileAreas,    .failure = AreaFailure::kSwapWriteFirst,  .number = 27},
    {.kind = &kFileAreas,    .failure = AreaFailure::kPlainWrite,      .number = 28},
    {.kind = &kFileAreas,    .failure = AreaFailure::kClosingWrite,    .number = 29},
    {.kind = &kFileAreas,    .failure = AreaFailure::kListDelete,      .number = 30},
    {.kind = &kFileAreas,    .failure = AreaFailure::kWorkRename,      .number = 31},
};
// clang-format on

TEST(FailureMessage, GivesTheExactBytesOfAll32Messages) {
  // Stops the build when a failure point is added without a row for each kind. The table has 32
  // rows, so the count has to be 16.
  static_assert(sizeof kMessages / sizeof kMessages[0] == 2 * kAreaFailureCount);
  std::set<int> numbers;
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(testing::Message() << c.kind->ListFile << ", message #" << c.number);
    // insert() reports false in second for a number already in the set, so with 32 rows no message
    // can be listed twice in place of another.
    EXPECT_TRUE(numbers.insert(c.number).second) << "the table names #" << c.number << " twice";
    EXPECT_EQ(FailureMessage(*c.kind, c.failure), AreaMessage(c.number));
  }
}

TEST(FailureMessage, OnlyTheFirstThreeEndWithABlankAndNoneIsLongerThan60) {
  std::size_t longest = 0;
  for (const MessageCase& c : kMessages) {
    const std::string_view text = FailureMessage(*c.kind, c.failure);
    SCOPED_TRACE(std::string(text));
    // Must end the test when it fails: with a shorter text, size() - 2 would wrap around and
    // substr would throw, and back() on an empty text is undefined.
    ASSERT_GE(text.size(), 2u);
    // Both the kind and the failure point count, since the same three points of the file areas,
    // #16 to #18, end without the blank.
    const bool first_three = c.kind == &kMessageAreas && (c.failure == AreaFailure::kBackupDelete ||
                                                          c.failure == AreaFailure::kListRename ||
                                                          c.failure == AreaFailure::kListCreate);
    if (first_three) {
      EXPECT_EQ(text.substr(text.size() - 2), "! ");
    } else {
      // Looking at the very last byte also rules out a trailing blank.
      EXPECT_EQ(text.back(), '!');
    }
    EXPECT_LE(text.size(), 60u);
    if (text.size() > longest)
      longest = text.size();
  }
  // Together with the limit in the loop this pins the maximum at exactly 60, so shortening the
  // longest message fails the test too.
  EXPECT_EQ(longest, 60u);
}

// The one rule between #8 and #9 (#24 and #25): the first of what is read,
// and everything after it. The fault tests of the compaction and the sort
// show each read meeting it.
TEST(ListReadFailure, TheFirstOfWhatIsReadIsNumber8AndEveryLaterOne9) {
  const struct {
    // Counted from zero: place 0 is the first read.
    uint32_t place;
    int message_areas;
    int file_areas;
  } cases[] = {{0, 8, 24}, {1, 9, 25}, {2, 9, 25}, {65535, 9, 25}, {UINT32_MAX, 9, 25}};
  // The large places guard against narrowing and overflow: UINT32_MAX plus one would wrap to 0 and
  // pass for the first read.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "place " << c.place);
    // ListReadFailure picks the failure point from the place alone; the kind enters only in
    // FailureMessage, which is why one place gives #8 here and #24 for file areas.
    EXPECT_EQ(FailureMessage(kMessageAreas, ListReadFailure(c.place)),
              AreaMessage(c.message_areas));
    EXPECT_EQ(FailureMessage(kFileAreas, ListReadFailure(c.place)), AreaMessage(c.file_areas));
  }
}

}  // namespace
