// CompactAreaList on real files: the list becomes its backup and is written
// anew without its empty areas, message areas numbered 1..n.
//
// What these tests prove, for both kinds:
// - the bytes of the new list and of the backup after a complete pass, and on
//   the edge cases (no backup, a backup that cannot be deleted or is a
//   directory, empty and part-record lists, more than 65535 areas);
// - that failing any operation of the pass at any call, once or from then on,
//   gives the right message, never loses the former list (either the list is
//   complete, or it is missing and the backup holds the whole former list),
//   and that the next runs still end with every area of the former list.
#include "areas/compaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/fault_platform.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

const AreaKind* const kKinds[] = {&kMessageAreas, &kFileAreas};

std::string Name(std::string_view name) {
  return std::string(name);
}

// What one call of the pass gave.
struct PassResult {
  uint32_t count = 0;
  RunState state;
  bool ended = false;  // the program ended inside the pass
  ProgramEnded end;
  int faults_fired = 0;
};

// Runs the pass once in dir, on a fresh platform, with faults armed by arm.
PassResult RunPass(const std::string& dir, const AreaKind& kind,
                   const std::function<void(FaultPlatform&)>& arm = {}) {
  PassResult result;
  ScopedCurrentDirectory in_dir(dir);
  ScreenConsole screen;
  TestPlatform posix(screen);
  FaultPlatform platform(posix);
  if (arm)
    arm(platform);
  try {
    result.count = CompactAreaList(platform, result.state, kind);
  } catch (const ProgramEnded& end) {
    result.ended = true;
    result.end = end;
  }
  result.faults_fired = platform.faults_fired();
  return result;
}

std::string Join(std::initializer_list<std::string> names) {
  std::vector<std::string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const std::string& n : sorted)
    joined += (joined.empty() ? "" : " ") + n;
  return joined;
}

unsigned Mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// After a complete pass: the list holds the non-empty areas of original,
// numbered for message areas, the backup holds original, and nothing else is
// left.
void ExpectComplete(const TempDir& dir, const AreaKind& kind,
                    const std::vector<AreaRecord>& original, const PassResult& r) {
  EXPECT_FALSE(r.state.failed) << r.state.status_message();
  EXPECT_FALSE(r.ended) << r.end.report;
  EXPECT_EQ(ReadFileBytes(dir / Name(kind.ListFile)), ListBytes(kind, Compacted(kind, original)));
  EXPECT_EQ(ReadFileBytes(dir / Name(kind.BackupFile)), ListBytes(kind, original));
  EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind.ListFile), Name(kind.BackupFile)}));
}

// ---- A complete pass

TEST(CompactAreaList, WithoutABackupTheListBecomesTheBackupAndIsWrittenAnew) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::vector<AreaRecord> original = {MakeAreaRecord(*kind, "Allgemein", 1),
                                              MakeAreaRecord(*kind, "", 2),
                                              MakeAreaRecord(*kind, "Technik", 3)};
    WriteFileBytes(dir / Name(kind->ListFile), ListBytes(*kind, original));

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_EQ(r.count, 2u);
    ExpectComplete(dir, *kind, original, r);
  }
}

TEST(CompactAreaList, ReplacesAnEarlierBackupAndEmptiesAStaleWorkFile) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::vector<AreaRecord> original = {MakeAreaRecord(*kind, "Eins", 1),
                                              MakeAreaRecord(*kind, "Zwei", 2)};
    WriteFileBytes(dir / Name(kind->ListFile), ListBytes(*kind, original));
    WriteFileBytes(dir / Name(kind->BackupFile),
                   ListBytes(*kind, {MakeAreaRecord(*kind, "Alt", 3)}));
    // A part record left in the work file by a run that was killed.
    WriteFileBytes(dir / Name(kind->WorkFile), std::string(kind->RecordSize + 7, 'W'));

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_EQ(r.count, 2u);
    ExpectComplete(dir, *kind, original, r);
  }
}

TEST(CompactAreaList, NumbersTheKeptMessageAreasAndChangesNoOtherByte) {
  TempDir dir;
  const AreaRecord x = MakeAreaRecord(kMessageAreas, "x", 21);
  const AreaRecord y = MakeAreaRecord(kMessageAreas, "y", 22);
  WriteFileBytes(dir / "MSGAREAS.PB",
                 ListBytes(kMessageAreas, {x, MakeAreaRecord(kMessageAreas, "", 23), y,
                                           MakeAreaRecord(kMessageAreas, "", 24)}));

  const PassResult r = RunPass(dir.path(), kMessageAreas);

  EXPECT_FALSE(r.state.failed);
  EXPECT_EQ(r.count, 2u);
  std::string expected = RecordBytes(kMessageAreas, x) + RecordBytes(kMessageAreas, y);
  for (std::size_t at : {0u, 241u}) {
    expected[at] = '\x01';
    expected[at + 1] = '\x00';
    expected[300 + at] = '\x02';
    expected[300 + at + 1] = '\x00';
  }
  EXPECT_EQ(ReadFileBytes(dir / "MSGAREAS.PB"), expected);
}

TEST(CompactAreaList, NumbersOverWhateverNumbersTheRecordsHeld) {
  TempDir dir;
  std::vector<AreaRecord> original;
  const uint16_t old_numbers[] = {9, 9, 0, 65535, 3, 1};
  for (uint16_t n : old_numbers) {
    AreaRecord r = MakeAreaRecord(kMessageAreas, "Bereich", n);
    r.bytes[0] = r.bytes[241] = static_cast<uint8_t>(n & 0xFF);
    r.bytes[1] = r.bytes[242] = static_cast<uint8_t>(n >> 8);
    original.push_back(r);
  }
  WriteFileBytes(dir / "MSGAREAS.PB", ListBytes(kMessageAreas, original));

  const PassResult r = RunPass(dir.path(), kMessageAreas);

  EXPECT_FALSE(r.state.failed);
  ASSERT_EQ(r.count, 6u);
  const std::vector<AreaRecord> written =
      ParseRecords(kMessageAreas, ReadFileBytes(dir / "MSGAREAS.PB"));
  ASSERT_EQ(written.size(), 6u);
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(AreaNumber(written[i]), i + 1);
    EXPECT_EQ(SecondAreaNumber(written[i]), i + 1);
  }
}

TEST(CompactAreaList, KeepsFileAreaRecordsByteForByte) {
  TempDir dir;
  const AreaRecord a = MakeAreaRecord(kFileAreas, "Treiber", 31);
  const AreaRecord b = MakeAreaRecord(kFileAreas, "Spiele", 32);
  WriteFileBytes(dir / "FILECFG.PRO",
                 ListBytes(kFileAreas, {MakeAreaRecord(kFileAreas, "", 33), a,
                                        MakeAreaRecord(kFileAreas, "", 34), b}));

  const PassResult r = RunPass(dir.path(), kFileAreas);

  EXPECT_FALSE(r.state.failed);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(ReadFileBytes(dir / "FILECFG.PRO"),
            RecordBytes(kFileAreas, a) + RecordBytes(kFileAreas, b));
}

TEST(CompactAreaList, AnEmptyListOrOneOfEmptyAreasGivesAnEmptyListWithoutFailure) {
  for (const AreaKind* kind : kKinds) {
    for (int empty_areas : {0, 3}) {
      SCOPED_TRACE(Name(kind->ListFile) + " with " + std::to_string(empty_areas) + " empty areas");
      TempDir dir;
      std::vector<AreaRecord> original;
      for (int i = 0; i < empty_areas; ++i) {
        original.push_back(MakeAreaRecord(*kind, "", static_cast<uint32_t>(40 + i)));
      }
      WriteFileBytes(dir / Name(kind->ListFile), ListBytes(*kind, original));

      const PassResult r = RunPass(dir.path(), *kind);

      EXPECT_FALSE(r.state.failed);
      EXPECT_EQ(r.count, 0u);
      EXPECT_TRUE(PathExists(dir / Name(kind->ListFile)));
      EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), "");
      EXPECT_EQ(ReadFileBytes(dir / Name(kind->BackupFile)), ListBytes(*kind, original));
      EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
    }
  }
}

TEST(CompactAreaList, TheNewListKeepsThePermissionBitsOfTheFormerList) {
  for (const AreaKind* kind : kKinds) {
    for (unsigned mode : {0640u, 0604u}) {
      SCOPED_TRACE(Name(kind->ListFile) + " mode " + std::to_string(mode));
      TempDir dir;
      const std::string list = dir / Name(kind->ListFile);
      WriteFileBytes(list, ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1)}));
      ASSERT_EQ(chmod(list.c_str(), mode), 0);

      const PassResult r = RunPass(dir.path(), *kind);

      EXPECT_FALSE(r.state.failed);
      EXPECT_EQ(Mode(list), mode);
      EXPECT_EQ(Mode(dir / Name(kind->BackupFile)), mode);
    }
  }
}

TEST(CompactAreaList, LosesNoneOfMoreThan65535Areas) {
  TempDir dir;
  constexpr uint32_t kAreas = 65536;
  const std::string one = RecordBytes(kMessageAreas, MakeAreaRecord(kMessageAreas, "Viele", 5));
  const std::string empty = RecordBytes(kMessageAreas, MakeAreaRecord(kMessageAreas, "", 6));
  std::string original;
  original.reserve((kAreas + 1) * 300);
  for (uint32_t i = 0; i < kAreas; ++i) {
    original += one;
    if (i == 1000)
      original += empty;
  }
  WriteFileBytes(dir / "MSGAREAS.PB", original);

  const PassResult r = RunPass(dir.path(), kMessageAreas);

  EXPECT_FALSE(r.state.failed);
  EXPECT_EQ(r.count, kAreas);
  const std::string written = ReadFileBytes(dir / "MSGAREAS.PB");
  ASSERT_EQ(written.size(), std::size_t{kAreas} * 300);
  // Numbers keep their 16-bit field: area 65535 is FFFFh, area 65536 is 0.
  const auto number = [&](std::size_t position) {
    const auto* p = reinterpret_cast<const unsigned char*>(written.data()) + (position - 1) * 300;
    return p[0] | (p[1] << 8);
  };
  EXPECT_EQ(number(1), 1);
  EXPECT_EQ(number(65535), 65535);
  EXPECT_EQ(number(65536), 0);
}

// ---- Failures that the pass meets before it moves anything

TEST(CompactAreaList, AReadOnlyBackupIsNotDeletedAndNothingMoves) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::string list_bytes = ListBytes(*kind, {MakeAreaRecord(*kind, "Neu", 1)});
    const std::string backup_bytes = ListBytes(*kind, {MakeAreaRecord(*kind, "Alt", 2)});
    const std::string backup = dir / Name(kind->BackupFile);
    WriteFileBytes(dir / Name(kind->ListFile), list_bytes);
    WriteFileBytes(backup, backup_bytes);
    ASSERT_EQ(chmod(backup.c_str(), 0444), 0);

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_TRUE(r.state.failed);
    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 1, 16));
    EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), list_bytes);
    EXPECT_EQ(ReadFileBytes(backup), backup_bytes);
    EXPECT_EQ(Mode(backup), 0444u);
    EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
  }
}

TEST(CompactAreaList, ADirectoryUnderTheBackupNameIsKeptAndTheRenameFails) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::string list_bytes = ListBytes(*kind, {MakeAreaRecord(*kind, "Neu", 1)});
    WriteFileBytes(dir / Name(kind->ListFile), list_bytes);
    ASSERT_EQ(mkdir((dir / Name(kind->BackupFile)).c_str(), 0755), 0);
    WriteFileBytes(dir / Name(kind->BackupFile) + "/INHALT", "bleibt");

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_TRUE(r.state.failed);
    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 2, 17));
    EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), list_bytes);
    EXPECT_EQ(ReadFileBytes(dir / Name(kind->BackupFile) + "/INHALT"), "bleibt");
    EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
  }
}

TEST(CompactAreaList, AMissingListFailsAndLeavesTheBackupAlone) {
  for (const AreaKind* kind : kKinds) {
    for (bool with_backup : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (with_backup ? " with backup" : " without backup"));
      TempDir dir;
      // The backup may be the only copy of the list, left by a run that failed.
      const std::string backup_bytes = ListBytes(*kind, {MakeAreaRecord(*kind, "Einzig", 1)});
      if (with_backup)
        WriteFileBytes(dir / Name(kind->BackupFile), backup_bytes);

      const PassResult r = RunPass(dir.path(), *kind);

      EXPECT_TRUE(r.state.failed);
      EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 2, 17));
      if (with_backup) {
        EXPECT_EQ(ReadFileBytes(dir / Name(kind->BackupFile)), backup_bytes);
        EXPECT_EQ(ListDirectory(dir.path()), Name(kind->BackupFile));
      } else {
        EXPECT_EQ(ListDirectory(dir.path()), "");
      }
    }
  }
}

// ---- Failures after the list became the backup

TEST(CompactAreaList, APartRecordAtTheEndFailsTheReadAndTheListIsPutBack) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::string original =
        ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1), MakeAreaRecord(*kind, "", 2),
                          MakeAreaRecord(*kind, "Drei", 3)}) +
        std::string(100, '\x5A');
    WriteFileBytes(dir / Name(kind->ListFile), original);

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_TRUE(r.state.failed);
    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 5, 20));
    EXPECT_EQ(r.count, 2u);  // both whole non-empty records were written first
    EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), original);
    EXPECT_EQ(ListDirectory(dir.path()), Name(kind->ListFile));
  }
}

TEST(CompactAreaList, AWorkFileThatCannotBeDeletedStaysButTheListIsPutBack) {
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::string original =
        ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1)}) + std::string(10, '\x5A');
    WriteFileBytes(dir / Name(kind->ListFile), original);

    // The part record fails the read; the clean-up of the work file fails too.
    const PassResult r = RunPass(dir.path(), *kind, [](FaultPlatform& p) {
      p.Arm(PlatformOp::kDeleteFile, 1, kDosAccessDenied, true);
    });

    EXPECT_EQ(r.faults_fired, 1);
    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 5, 20));
    EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), original);
    EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind->ListFile), Name(kind->WorkFile)}));
  }
}

TEST(CompactAreaList, AReadOnlyListCannotBeReadAsTheBackupAndIsPutBack) {
  // The backup is opened for reading and writing, so a read-only list fails
  // there; the work file, not yet given the list's mode, goes again.
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::string list = dir / Name(kind->ListFile);
    const std::string original = ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1)});
    WriteFileBytes(list, original);
    ASSERT_EQ(chmod(list.c_str(), 0444), 0);

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 4, 19));
    EXPECT_EQ(ReadFileBytes(list), original);
    EXPECT_EQ(Mode(list), 0444u);
    EXPECT_EQ(ListDirectory(dir.path()), Name(kind->ListFile));
  }
}

// ---- Every failure point, in turn

// The code each operation fails with: what the platform would give for it.
DosError FaultCode(PlatformOp op) {
  switch (op) {
    case PlatformOp::kReadRecord:
      return kDosReadPastEnd;
    case PlatformOp::kWriteRecord:
    case PlatformOp::kCloseRecordFile:
      return kDosDiskFull;
    case PlatformOp::kAtEndOfRecords:
      return kDosInvalidHandle;
    case PlatformOp::kSyncDirectory:
      return kDosGeneralFailure;
    default:
      return kDosAccessDenied;
  }
}

// Whether the caller gets the code of a failed op; a fatal one ends the program.
bool IsChecked(PlatformOp op) {
  return op != PlatformOp::kAtEndOfRecords && op != PlatformOp::kCloseRecordFile &&
         op != PlatformOp::kSyncDirectory;
}

// The message that a failure of the nth call of op in a pass gives.
std::string_view MessageOf(const AreaKind& kind, PlatformOp op, int nth) {
  switch (op) {
    case PlatformOp::kDeleteFile:  // the earlier backup
      return AreaMessage(kind, 1, 16);
    case PlatformOp::kRenameFile:  // the list to the backup name, then the work file to the list
      return nth == 1 ? AreaMessage(kind, 2, 17) : AreaMessage(kind, 15, 31);
    case PlatformOp::kCreateRecordFile:  // the work file for the new list
      return AreaMessage(kind, 3, 18);
    case PlatformOp::kOpenRecordFile:  // the backup
      return AreaMessage(kind, 4, 19);
    case PlatformOp::kReadRecord:  // from the backup
      return AreaMessage(kind, 5, 20);
    default:  // a write of the new list
      return AreaMessage(kind, 32, 21);
  }
}

struct FaultCase {
  std::string name;  // kind, operation, and whether the fault stays
  const AreaKind* kind = nullptr;
  PlatformOp op = PlatformOp::kCount;
  bool persistent = false;

  friend void PrintTo(const FaultCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class CompactionFaults : public testing::TestWithParam<FaultCase> {
 protected:
  // A list of empty and non-empty areas, and an earlier backup.
  void WriteFixture(const TempDir& dir) {
    const AreaKind& kind = *GetParam().kind;
    original_ = {MakeAreaRecord(kind, "Allgemein", 11), MakeAreaRecord(kind, "", 12),
                 MakeAreaRecord(kind, "Technik", 13),   MakeAreaRecord(kind, "", 14),
                 MakeAreaRecord(kind, "", 15),          MakeAreaRecord(kind, "\x8Erger", 16)};
    old_backup_ = {MakeAreaRecord(kind, "Alt", 17), MakeAreaRecord(kind, "", 18)};
    WriteFileBytes(dir / Name(kind.ListFile), ListBytes(kind, original_));
    WriteFileBytes(dir / Name(kind.BackupFile), ListBytes(kind, old_backup_));
  }

  // The files after a failed or ended pass: no area of the former list lost.
  void VerifyNothingLost(const TempDir& dir, const PassResult& r) {
    const AreaKind& kind = *GetParam().kind;
    const std::string list = Name(kind.ListFile);
    const std::string backup = Name(kind.BackupFile);
    const std::string former = ListBytes(kind, original_);
    if (!PathExists(dir / list)) {
      // Missing, with the former list whole under the backup name; a work
      // file may be left where the pass could not clean up.
      EXPECT_EQ(ReadFileBytes(dir / backup), former);
      const std::string files = ListDirectory(dir.path());
      EXPECT_TRUE(files == backup || files == Join({backup, Name(kind.WorkFile)})) << files;
    } else if (ReadFileBytes(dir / list) == former) {
      // Never moved, or put back: the earlier backup is there or deleted.
      const std::string files = ListDirectory(dir.path());
      if (PathExists(dir / backup)) {
        EXPECT_EQ(ReadFileBytes(dir / backup), ListBytes(kind, old_backup_));
        EXPECT_EQ(files, Join({list, backup}));
      } else {
        EXPECT_EQ(files, list);
      }
    } else {
      // Complete: only an end after the last rename leaves that.
      EXPECT_FALSE(r.state.failed);
      EXPECT_EQ(ReadFileBytes(dir / list), ListBytes(kind, Compacted(kind, original_)));
      EXPECT_EQ(ReadFileBytes(dir / backup), former);
      EXPECT_EQ(ListDirectory(dir.path()), Join({list, backup}));
    }
  }

  // The runs after it, without faults, end with every area of the former
  // list. A missing list stops them with the rename message and the backup
  // untouched, until the sysop gives the backup its name back.
  void VerifyLaterRuns(const TempDir& dir) {
    const AreaKind& kind = *GetParam().kind;
    const std::string list = dir / Name(kind.ListFile);
    const std::string backup = dir / Name(kind.BackupFile);
    if (!PathExists(list)) {
      const std::string kept = ReadFileBytes(backup);
      const PassResult again = RunPass(dir.path(), kind);
      EXPECT_EQ(again.state.status_message(), AreaMessage(kind, 2, 17));
      EXPECT_EQ(ReadFileBytes(backup), kept);
      EXPECT_FALSE(PathExists(list));
      ASSERT_EQ(std::rename(backup.c_str(), list.c_str()), 0);
    }
    const PassResult clean = RunPass(dir.path(), kind);
    EXPECT_FALSE(clean.state.failed) << clean.state.status_message();
    EXPECT_FALSE(clean.ended) << clean.end.report;
    const std::vector<AreaRecord> expected = Compacted(kind, original_);
    EXPECT_EQ(clean.count, expected.size());
    EXPECT_EQ(ReadFileBytes(list), ListBytes(kind, expected));
    EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind.ListFile), Name(kind.BackupFile)}));
  }

  std::vector<AreaRecord> original_;
  std::vector<AreaRecord> old_backup_;
};

TEST_P(CompactionFaults, EveryCallThatFailsLeavesTheFormerListWhole) {
  const FaultCase& param = GetParam();
  const AreaKind& kind = *param.kind;
  const DosError code = FaultCode(param.op);
  int fired_cases = 0;
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 100) << "the pass never ran out of calls";
    const std::string name = std::string(PlatformOpName(param.op)) + "#" + std::to_string(nth);
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFixture(dir);

    const PassResult r = RunPass(
        dir.path(), kind, [&](FaultPlatform& p) { p.Arm(param.op, nth, code, param.persistent); });

    if (r.faults_fired == 0) {
      // Past the last call: a complete pass.
      EXPECT_EQ(r.count, 3u);  // Allgemein, Technik, Ärger
      ExpectComplete(dir, kind, original_, r);
      break;
    }
    ++fired_cases;
    if (IsChecked(param.op)) {
      EXPECT_FALSE(r.ended) << r.end.report;
      EXPECT_TRUE(r.state.failed);
      EXPECT_EQ(r.state.status_message(), MessageOf(kind, param.op, nth));
      // A single failure never stops the putting back; only a rename that
      // keeps failing can.
      if (!(param.persistent && param.op == PlatformOp::kRenameFile)) {
        EXPECT_EQ(ReadFileBytes(dir / Name(kind.ListFile)), ListBytes(kind, original_));
      }
    } else {
      ASSERT_TRUE(r.ended);
      EXPECT_EQ(r.end.status, code.code());
      EXPECT_NE(r.end.report.find(PlatformOpName(param.op)), std::string::npos) << r.end.report;
      EXPECT_FALSE(r.state.failed);
    }
    VerifyNothingLost(dir, r);
    VerifyLaterRuns(dir);
  }
  EXPECT_GT(fired_cases, 0) << "the pass never called " << PlatformOpName(param.op);
  RecordProperty("fault_cases", fired_cases);
}

std::vector<FaultCase> AllFaults() {
  const PlatformOp ops[] = {
      PlatformOp::kOpenRecordFile, PlatformOp::kCreateRecordFile, PlatformOp::kReadRecord,
      PlatformOp::kWriteRecord,    PlatformOp::kDeleteFile,       PlatformOp::kRenameFile,
      PlatformOp::kAtEndOfRecords, PlatformOp::kCloseRecordFile,  PlatformOp::kSyncDirectory};
  std::vector<FaultCase> cases;
  for (const AreaKind* kind : kKinds) {
    for (bool persistent : {false, true}) {
      for (PlatformOp op : ops) {
        cases.push_back({.name = std::string(kind == &kMessageAreas ? "Message" : "File") +
                                 PlatformOpName(op) + (persistent ? "Persistent" : "Once"),
                         .kind = kind,
                         .op = op,
                         .persistent = persistent});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOperation, CompactionFaults, testing::ValuesIn(AllFaults()),
                         CaseName());

}  // namespace
