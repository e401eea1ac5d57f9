// CompactAreaList on real files: the list becomes its backup and is written
// anew without its empty areas, message areas numbered 1..n.
//
// What these tests prove, for both kinds:
// - the bytes of the new list and of the backup after a complete pass, and on
//   the edge cases (no backup, a backup that cannot be deleted or is a
//   directory, empty and part-record lists, more than 65535 areas);
// - that failing any operation of the pass at any call, once or from then on,
//   gives the right message and never loses the former list: on a file
//   system with hard links the list is complete under its name after every
//   failure; on one without (FAT, stood in for by a link(2) that fails), the
//   list is complete, or missing with the backup holding the whole former
//   list; and that the next runs still end with every area of the former
//   list.
#include "areas/compaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/fault_platform.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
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

// Runs the pass once in dir, on a fresh platform, with faults armed by arm;
// without links, on a file system that has no hard links.
PassResult RunPass(const std::string& dir, const AreaKind& kind,
                   const std::function<void(FaultPlatform&)>& arm = {}, bool links = true) {
  PassResult result;
  std::optional<ScopedNoHardLinks> no_links;
  if (!links)
    no_links.emplace();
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

std::string Join(std::vector<std::string> sorted) {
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

TEST(CompactAreaList, ReplacesAnEarlierBackupAndAStaleWorkFile) {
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

// ---- Names that are not what they seem

// A BBS directory, and beside it a directory of files that are not the BBS's
// and that no pass may change.
struct OddNames {
  TempDir root;
  std::string bbs = root / "bbs";
  std::string outside = root / "outside";
  OddNames() {
    mkdir(bbs.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
  }
  std::string In(std::string_view name) const { return bbs + "/" + Name(name); }
  std::string Out(const std::string& name) const { return outside + "/" + name; }
};

std::string Lower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// A list the BBS directory starts with.
std::vector<AreaRecord> OddNamesList(const AreaKind& kind) {
  return {MakeAreaRecord(kind, "alpha", 1), MakeAreaRecord(kind, "", 2),
          MakeAreaRecord(kind, "beta", 3), MakeAreaRecord(kind, "gamma", 4)};
}

struct OddNameCase {
  const char* name;
  // Puts the odd entries in place beside (or instead of) the list.
  void (*build)(const AreaKind& kind, const OddNames& dirs);
  // The message numbers of the failure, for message and file areas; 0: the
  // pass completes.
  int message = 0;
  int file_message = 0;
};

void MakeSymlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

void MakeHardLink(const std::string& existing, const std::string& name) {
  ASSERT_EQ(link(existing.c_str(), name.c_str()), 0) << name;
}

// 600 bytes of a file that is not the BBS's.
void WriteOutsideFile(const OddNames& dirs) {
  WriteFileBytes(dirs.Out("target"), std::string(600, 'X'));
}

// The list moved out of the BBS directory, the list name left free.
void MoveListOutside(const AreaKind& kind, const OddNames& dirs) {
  ASSERT_EQ(std::rename(dirs.In(kind.ListFile).c_str(), dirs.Out("list").c_str()), 0);
}

const OddNameCase kOddNameCases[] = {
    {"TheListAndATwinInAnotherCase",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteFileBytes(
           dirs.bbs + "/" + Lower(kind.ListFile),
           ListBytes(kind, {MakeAreaRecord(kind, "zulu", 5), MakeAreaRecord(kind, "yankee", 6)}));
     },
     2, 17},
    {"TheBackupAndATwinInAnotherCase",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteFileBytes(dirs.In(kind.BackupFile), ListBytes(kind, {MakeAreaRecord(kind, "alt", 7)}));
       WriteFileBytes(dirs.bbs + "/" + Lower(kind.BackupFile), "twin");
     },
     1, 16},
    {"TheWorkFileAndATwinInAnotherCase",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteFileBytes(dirs.In(kind.WorkFile), "stale");
       WriteFileBytes(dirs.bbs + "/" + Lower(kind.WorkFile), "twin");
     },
     3, 18},
    {"AListThatIsASymbolicLink",
     [](const AreaKind& kind, const OddNames& dirs) {
       MoveListOutside(kind, dirs);
       MakeSymlink(dirs.Out("list"), dirs.In(kind.ListFile));
     },
     2, 17},
    {"AListThatIsADanglingLinkBesideABackup",
     [](const AreaKind& kind, const OddNames& dirs) {
       ASSERT_EQ(std::rename(dirs.In(kind.ListFile).c_str(), dirs.In(kind.BackupFile).c_str()), 0);
       MakeSymlink(dirs.Out("nowhere"), dirs.In(kind.ListFile));
     },
     2, 17},
    {"AWorkNameThatIsADirectory",
     [](const AreaKind& kind, const OddNames& dirs) {
       ASSERT_EQ(mkdir(dirs.In(kind.WorkFile).c_str(), 0755), 0);
     },
     3, 18},
    {"ABackupThatIsASymbolicLink",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteOutsideFile(dirs);
       MakeSymlink(dirs.Out("target"), dirs.In(kind.BackupFile));
     },
     0, 0},
    {"ABackupThatIsADanglingLink",
     [](const AreaKind& kind, const OddNames& dirs) {
       MakeSymlink(dirs.Out("nowhere"), dirs.In(kind.BackupFile));
     },
     0, 0},
    {"AWorkFileThatIsASymbolicLink",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteOutsideFile(dirs);
       MakeSymlink(dirs.Out("target"), dirs.In(kind.WorkFile));
     },
     0, 0},
    {"AWorkFileThatIsASecondNameOfAFileOutside",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteOutsideFile(dirs);
       MakeHardLink(dirs.Out("target"), dirs.In(kind.WorkFile));
     },
     0, 0},
    {"ABackupThatIsASecondNameOfAFileOutside",
     [](const AreaKind& kind, const OddNames& dirs) {
       WriteOutsideFile(dirs);
       MakeHardLink(dirs.Out("target"), dirs.In(kind.BackupFile));
     },
     0, 0},
    {"AListThatIsASecondNameOfAFileOutside",
     [](const AreaKind& kind, const OddNames& dirs) {
       MoveListOutside(kind, dirs);
       MakeHardLink(dirs.Out("list"), dirs.In(kind.ListFile));
     },
     0, 0},
};

TEST(CompactAreaList, NamesThatAreNotWhatTheySeemLoseNothingAndChangeNothingOutside) {
  for (const OddNameCase& c : kOddNameCases) {
    for (const AreaKind* kind : kKinds) {
      for (bool links : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " " + Name(kind->ListFile) +
                     (links ? " with links" : " without links"));
        OddNames dirs;
        const std::vector<AreaRecord> original = OddNamesList(*kind);
        WriteFileBytes(dirs.In(kind->ListFile), ListBytes(*kind, original));
        c.build(*kind, dirs);
        const DirectorySnapshot outside = SnapshotDirectory(dirs.outside);
        const DirectorySnapshot before = SnapshotDirectory(dirs.bbs);

        // Two passes, as two runs would make them.
        for (int pass = 1; pass <= 2; ++pass) {
          SCOPED_TRACE("pass " + std::to_string(pass));
          const PassResult r = RunPass(dirs.bbs, *kind, {}, links);
          EXPECT_FALSE(r.ended) << r.end.report;
          EXPECT_EQ(SnapshotChanges(outside, SnapshotDirectory(dirs.outside)), "");
          if (c.message != 0) {
            // Refused before anything was deleted or renamed.
            EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, c.message, c.file_message));
            EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(dirs.bbs)), "");
            continue;
          }
          EXPECT_FALSE(r.state.failed) << r.state.status_message();
          // The list, and from the second pass on also the backup, holds
          // every area; both are files of their own, and no work file stays.
          const std::string compacted = ListBytes(*kind, Compacted(*kind, original));
          EXPECT_EQ(ReadFileBytes(dirs.In(kind->ListFile)), compacted);
          EXPECT_EQ(ReadFileBytes(dirs.In(kind->BackupFile)),
                    pass == 1 ? ListBytes(*kind, original) : compacted);
          struct stat st;
          ASSERT_EQ(lstat(dirs.In(kind->BackupFile).c_str(), &st), 0);
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(ListDirectory(dirs.bbs), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
        }
      }
    }
  }
}

// ---- Failures after the list became the backup

// The files a failure after the backup was made leaves beside the list, with
// links: the backup is the list's second name, equal to it; without: the
// list was put back, and only it is there.
std::string ListAndBackup(const AreaKind& kind, bool links,
                          std::initializer_list<std::string> more = {}) {
  std::vector<std::string> names = {Name(kind.ListFile)};
  if (links)
    names.push_back(Name(kind.BackupFile));
  names.insert(names.end(), more.begin(), more.end());
  return Join(names);
}

TEST(CompactAreaList, APartRecordAtTheEndFailsTheReadAndTheListStaysWhole) {
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const std::string original =
          ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1), MakeAreaRecord(*kind, "", 2),
                            MakeAreaRecord(*kind, "Drei", 3)}) +
          std::string(100, '\x5A');
      WriteFileBytes(dir / Name(kind->ListFile), original);

      const PassResult r = RunPass(dir.path(), *kind, {}, links);

      EXPECT_TRUE(r.state.failed);
      EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 5, 20));
      EXPECT_EQ(r.count, 2u);  // both whole non-empty records were written first
      EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), original);
      EXPECT_EQ(ListDirectory(dir.path()), ListAndBackup(*kind, links));
      if (links) {
        EXPECT_TRUE(ReadFileBytes(dir / Name(kind->BackupFile)) == original);
      }
    }
  }
}

TEST(CompactAreaList, AWorkFileThatCannotBeDeletedStaysButTheListStaysWhole) {
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const std::string original =
          ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1)}) + std::string(10, '\x5A');
      WriteFileBytes(dir / Name(kind->ListFile), original);

      // The part record fails the read; the clean-up of the work file fails too.
      const PassResult r = RunPass(
          dir.path(), *kind,
          [](FaultPlatform& p) { p.Arm(PlatformOp::kDeleteFile, 1, kDosAccessDenied, true); },
          links);

      EXPECT_EQ(r.faults_fired, 1);
      EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 5, 20));
      EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), original);
      EXPECT_EQ(ListDirectory(dir.path()), ListAndBackup(*kind, links, {Name(kind->WorkFile)}));
    }
  }
}

TEST(CompactAreaList, AReadOnlyListCannotBeReadAsTheBackupAndStaysWhole) {
  // The backup is opened for reading and writing, so a read-only list fails
  // there; the work file, not yet given the list's mode, goes again.
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const std::string list = dir / Name(kind->ListFile);
      const std::string original = ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1)});
      WriteFileBytes(list, original);
      ASSERT_EQ(chmod(list.c_str(), 0444), 0);

      const PassResult r = RunPass(dir.path(), *kind, {}, links);

      EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 4, 19));
      EXPECT_EQ(ReadFileBytes(list), original);
      EXPECT_EQ(Mode(list), 0444u);
      EXPECT_EQ(ListDirectory(dir.path()), ListAndBackup(*kind, links));
    }
  }
}

// ---- Every failure point, in turn

// Whether the caller gets the code of a failed op; a fatal one ends the program.
bool IsChecked(PlatformOp op) {
  return op != PlatformOp::kAtEndOfRecords && op != PlatformOp::kCloseRecordFile &&
         op != PlatformOp::kSyncDirectory;
}

// The message that a failure of the nth call of op in a pass gives. FindEntry
// looks at the list, the backup and the work name in turn; without links,
// RenameFile is called for the list (first) and the new list.
std::string_view MessageOf(const AreaKind& kind, PlatformOp op, int nth) {
  switch (op) {
    case PlatformOp::kFindEntry:  // the list, the backup, the work name
      return nth == 1   ? AreaMessage(kind, 2, 17)
             : nth == 2 ? AreaMessage(kind, 1, 16)
                        : AreaMessage(kind, 3, 18);
    case PlatformOp::kDeleteFile:  // the earlier backup
      return AreaMessage(kind, 1, 16);
    case PlatformOp::kLinkFile:  // the backup as the list's second name
      return AreaMessage(kind, 2, 17);
    case PlatformOp::kReplaceFile:  // the work file over the list
      return AreaMessage(kind, 15, 31);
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
  std::string name;  // kind, operation, whether the fault stays, file system
  const AreaKind* kind = nullptr;
  PlatformOp op = PlatformOp::kCount;
  bool persistent = false;
  bool links = true;  // false: a file system without hard links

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

  PassResult Pass(const TempDir& dir, const std::function<void(FaultPlatform&)>& arm = {}) {
    return RunPass(dir.path(), *GetParam().kind, arm, GetParam().links);
  }

  // The files after a failed or ended pass: no area of the former list lost.
  void VerifyNothingLost(const TempDir& dir, const PassResult& r) {
    const AreaKind& kind = *GetParam().kind;
    const std::string list = Name(kind.ListFile);
    const std::string backup = Name(kind.BackupFile);
    const std::string work = Name(kind.WorkFile);
    const std::string former = ListBytes(kind, original_);
    const std::string files = ListDirectory(dir.path());
    if (!PathExists(dir / list)) {
      // Only without links: missing, with the former list whole under the
      // backup name; a work file may be left where the pass could not clean
      // up.
      EXPECT_FALSE(GetParam().links) << "with links the list never leaves its name";
      EXPECT_EQ(ReadFileBytes(dir / backup), former);
      EXPECT_TRUE(files == backup || files == Join({backup, work})) << files;
    } else if (ReadFileBytes(dir / list) == former) {
      // Never replaced, or put back. The backup is the earlier one, or gone,
      // or (with links) the list's second name; a work file is left only by
      // a pass that ended the program or could not delete it.
      if (PathExists(dir / backup)) {
        const std::string kept = ReadFileBytes(dir / backup);
        const bool earlier = kept == ListBytes(kind, old_backup_);
        EXPECT_TRUE(earlier || (GetParam().links && kept == former)) << "the backup changed";
      }
      EXPECT_TRUE(files == list || files == Join({list, backup}) ||
                  files == Join({list, backup, work}) || files == Join({list, work}))
          << files;
    } else {
      // Complete: only an end after the last rename leaves that.
      EXPECT_FALSE(r.state.failed);
      EXPECT_EQ(ReadFileBytes(dir / list), ListBytes(kind, Compacted(kind, original_)));
      EXPECT_EQ(ReadFileBytes(dir / backup), former);
      EXPECT_EQ(files, Join({list, backup}));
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
      const PassResult again = Pass(dir);
      EXPECT_EQ(again.state.status_message(), AreaMessage(kind, 2, 17));
      EXPECT_EQ(ReadFileBytes(backup), kept);
      EXPECT_FALSE(PathExists(list));
      ASSERT_EQ(std::rename(backup.c_str(), list.c_str()), 0);
    }
    const PassResult clean = Pass(dir);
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
  const DosError code = TypicalFaultCode(param.op);
  int fired_cases = 0;
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 100) << "the pass never ran out of calls";
    const std::string name = std::string(PlatformOpName(param.op)) + "#" + std::to_string(nth);
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFixture(dir);

    const PassResult r =
        Pass(dir, [&](FaultPlatform& p) { p.Arm(param.op, nth, code, param.persistent); });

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
      // With links nothing is ever to be put back; without, a single failure
      // never stops the putting back: only a rename that keeps failing can.
      if (param.links || !(param.persistent && param.op == PlatformOp::kRenameFile)) {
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

// Every operation the pass uses, in both kinds of file system: with links
// the list is never renamed; without, nothing replaces it.
std::vector<FaultCase> AllFaults() {
  const PlatformOp ops[] = {
      PlatformOp::kOpenRecordFile,  PlatformOp::kCreateRecordFile, PlatformOp::kReadRecord,
      PlatformOp::kWriteRecord,     PlatformOp::kDeleteFile,       PlatformOp::kLinkFile,
      PlatformOp::kRenameFile,      PlatformOp::kReplaceFile,      PlatformOp::kAtEndOfRecords,
      PlatformOp::kCloseRecordFile, PlatformOp::kSyncDirectory,    PlatformOp::kFindEntry};
  std::vector<FaultCase> cases;
  for (bool links : {true, false}) {
    for (const AreaKind* kind : kKinds) {
      for (bool persistent : {false, true}) {
        for (PlatformOp op : ops) {
          const bool used = links ? op != PlatformOp::kRenameFile : op != PlatformOp::kReplaceFile;
          if (!used)
            continue;
          cases.push_back({.name = std::string(kind == &kMessageAreas ? "Message" : "File") +
                                   PlatformOpName(op) + (persistent ? "Persistent" : "Once") +
                                   (links ? "" : "WithoutLinks"),
                           .kind = kind,
                           .op = op,
                           .persistent = persistent,
                           .links = links});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOperation, CompactionFaults, testing::ValuesIn(AllFaults()),
                         CaseName());

}  // namespace
