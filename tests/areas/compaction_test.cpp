// SPDX-License-Identifier: MIT
// CompactAreaList on real files: the new list of the non-empty areas is
// written as the work file, and only then does the former list become the
// backup, a file of its own, and the work file replace the list.
//
// What these tests prove, for both kinds:
// - the bytes of the new list and of the backup after a complete pass, by
//   inode as well: the backup is the former list's own file (or its copy)
//   and no other name of the list, so that the BBS writing the list in place
//   leaves the backup alone; and the edge cases (no backup, a backup that
//   cannot be deleted or is a directory, empty and part-record lists, more
//   than 65535 areas, a backup left one file with the list);
// - that a link refused for any reason takes the copy, and the list never
//   leaves its name;
// - that failing any operation of the pass at any call, once or from then
//   on, gives the message that names what failed and leaves the list as it
//   was, by bytes and inode, no work file, no two names one file, and the
//   earlier backup as it was up to the moment it has to go; on every ground
//   a sysop meets: a plain directory, one without hard links (FAT, stood in
//   for by a link(2) that fails), a part record at the end of the list, a
//   read-only backup, a full disk, a list of another owner (linked, refused
//   a link, read-only) and a real FAT image; and that the next pass then
//   completes.
#include "areas/compaction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/area_fixtures.h"
#include "support/area_pass.h"
#include "support/case_table.h"
#include "support/fat_image.h"
#include "support/fault_platform.h"
#include "support/other_users.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/small_disk.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

const AreaKind* const kKinds[] = {&kMessageAreas, &kFileAreas};

std::string Name(std::string_view name) {
  return std::string(name);
}

// What one call of the pass gave: the count it returned besides.
struct PassResult : AreaPassEnd {
  uint32_t count = 0;
};

// How a pass is run: on a file system with hard links or without one (FAT,
// stood in for by a link(2) that fails), by root or by a sysop who is not.
struct Runner {
  bool links = true;
  const OtherUsers* sysop = nullptr;
};

// Runs the pass once in dir, on a fresh platform, with faults armed by arm.
PassResult RunPass(const std::string& dir, const AreaKind& kind,
                   const std::function<void(FaultPlatform&)>& arm = {}, Runner runner = {}) {
  PassResult result;
  std::optional<ScopedNoHardLinks> no_links;
  if (!runner.links)
    no_links.emplace();
  ScopedCurrentDirectory in_dir(dir);
  std::optional<ScopedSysop> as_sysop;
  if (runner.sysop != nullptr)
    as_sysop.emplace(*runner.sysop);
  static_cast<AreaPassEnd&>(result) = RunAreaPass<FaultPlatform>(
      nullptr,
      [&](FaultPlatform& platform, RunState& state) {
        result.count = CompactAreaList(platform, state, kind);
      },
      arm);
  return result;
}

// Which file a name is, by device and inode; 0 when there is none.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return {};
  return {st.st_dev, st.st_ino};
}

// Two names of one file, as a hard link makes them.
bool OneFile(const std::string& a, const std::string& b) {
  const FileId id = IdOf(a);
  return id.ino != 0 && id == IdOf(b);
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
// numbered for message areas, the backup holds original in a file of its
// own, and nothing else is left.
void ExpectComplete(const TempDir& dir, const AreaKind& kind,
                    const std::vector<AreaRecord>& original, const PassResult& r) {
  EXPECT_FALSE(r.state.failed) << r.state.status_message();
  EXPECT_FALSE(r.ended) << r.end.report;
  EXPECT_EQ(ReadFileBytes(dir / Name(kind.ListFile)), ListBytes(kind, Compacted(kind, original)));
  EXPECT_EQ(ReadFileBytes(dir / Name(kind.BackupFile)), ListBytes(kind, original));
  EXPECT_FALSE(OneFile(dir / Name(kind.ListFile), dir / Name(kind.BackupFile)));
  EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind.ListFile), Name(kind.BackupFile)}));
}

// ---- A complete pass

TEST(CompactAreaList, WithoutABackupTheListBecomesTheBackupAndIsWrittenAnew) {
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const std::vector<AreaRecord> original = {MakeAreaRecord(*kind, "Allgemein", 1),
                                                MakeAreaRecord(*kind, "", 2),
                                                MakeAreaRecord(*kind, "Technik", 3)};
      const std::string list = dir / Name(kind->ListFile);
      WriteFileBytes(list, ListBytes(*kind, original));
      const FileId former = IdOf(list);

      const PassResult r = RunPass(dir.path(), *kind, {}, {.links = links});

      EXPECT_EQ(r.count, 2u);
      ExpectComplete(dir, *kind, original, r);
      // The new list is a new file. With links the backup is the former
      // list's own file, now its only name; without, a copy.
      EXPECT_FALSE(IdOf(list) == former);
      EXPECT_EQ(IdOf(dir / Name(kind->BackupFile)) == former, links);
    }
  }
}

// A backup that is the list under a second name is no backup: the BBS's
// programs write the list in place, and the backup must not change with it.
TEST(CompactAreaList, TheBbsWritingTheListInPlaceLeavesTheBackupAlone) {
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const std::vector<AreaRecord> original = {MakeAreaRecord(*kind, "Eins", 1),
                                                MakeAreaRecord(*kind, "Zwei", 2)};
      const std::string list = dir / Name(kind->ListFile);
      WriteFileBytes(list, ListBytes(*kind, original));
      ASSERT_FALSE(RunPass(dir.path(), *kind, {}, {.links = links}).state.failed);

      // An edit of the first record in place, as the configuration program
      // makes it.
      const int fd = open(list.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const std::string edited = RecordBytes(*kind, MakeAreaRecord(*kind, "Neu", 9));
      ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0), static_cast<ssize_t>(edited.size()));
      close(fd);

      EXPECT_EQ(ReadFileBytes(dir / Name(kind->BackupFile)), ListBytes(*kind, original));
    }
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
    // As a kill between the backup's link and the replacement leaves it.
    {"ABackupThatIsASecondNameOfTheList",
     [](const AreaKind& kind, const OddNames& dirs) {
       MakeHardLink(dirs.In(kind.ListFile), dirs.In(kind.BackupFile));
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
          const PassResult r = RunPass(dirs.bbs, *kind, {}, {.links = links});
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
          EXPECT_FALSE(OneFile(dirs.In(kind->ListFile), dirs.In(kind->BackupFile)));
          EXPECT_EQ(ListDirectory(dirs.bbs), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
        }
      }
    }
  }
}

// ---- Failures, and what they leave

// A list of whole records and a part record, an earlier backup beside it.
struct TornFixture {
  std::string list_bytes;
  std::string backup_bytes;
  FileId list_id;
  FileId backup_id;
};

TornFixture WriteTornList(const TempDir& dir, const AreaKind& kind, int records) {
  std::vector<AreaRecord> areas;
  for (int i = 0; i < records; ++i) {
    areas.push_back(MakeAreaRecord(kind, i % 3 == 1 ? "" : "Bereich " + std::to_string(i),
                                   static_cast<uint32_t>(100 + i)));
  }
  TornFixture f;
  f.list_bytes = ListBytes(kind, areas) + std::string(100, '\x5A');
  f.backup_bytes = ListBytes(kind, {MakeAreaRecord(kind, "Alt", 7)});
  WriteFileBytes(dir / Name(kind.ListFile), f.list_bytes);
  WriteFileBytes(dir / Name(kind.BackupFile), f.backup_bytes);
  f.list_id = IdOf(dir / Name(kind.ListFile));
  f.backup_id = IdOf(dir / Name(kind.BackupFile));
  return f;
}

TEST(CompactAreaList, APartRecordAtTheEndFailsItsReadAndChangesNothing) {
  // 120 whole message areas are 36000 bytes; the 100 bytes after them are
  // no record.
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const TornFixture f = WriteTornList(dir, *kind, 120);

      const PassResult r = RunPass(dir.path(), *kind, {}, {.links = links});

      // The read of the list's part record: a further read of the list.
      EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 9, 25));
      EXPECT_EQ(ReadFileBytes(dir / Name(kind->ListFile)), f.list_bytes);
      EXPECT_EQ(ReadFileBytes(dir / Name(kind->BackupFile)), f.backup_bytes);
      EXPECT_TRUE(IdOf(dir / Name(kind->ListFile)) == f.list_id);
      EXPECT_TRUE(IdOf(dir / Name(kind->BackupFile)) == f.backup_id);
      EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
    }
  }
}

TEST(CompactAreaList, ABackupLeftOneFileWithTheListIsNoBackupAfterAFailedPassEither) {
  // A kill between the backup's link and the replacement left the two names
  // one file; the next pass fails on the list, and still mends that.
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const TornFixture f = WriteTornList(dir, *kind, 4);
    const std::string list = dir / Name(kind->ListFile);
    const std::string backup = dir / Name(kind->BackupFile);
    ASSERT_EQ(unlink(backup.c_str()), 0);
    MakeHardLink(list, backup);

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 9, 25));
    EXPECT_EQ(ReadFileBytes(list), f.list_bytes);
    EXPECT_TRUE(IdOf(list) == f.list_id);
    EXPECT_EQ(ListDirectory(dir.path()), Name(kind->ListFile));
  }
}

TEST(CompactAreaList, AReadOnlyListFailsAtItsOpenAndChangesNothing) {
  // The list is opened for reading and writing, as DOS opens it: a read-only
  // list cannot be worked on, and nothing is written before that is known
  // but the work file, which goes again.
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    const std::string list = dir / Name(kind->ListFile);
    WriteFileBytes(list, ListBytes(*kind, {MakeAreaRecord(*kind, "Eins", 1)}));
    WriteFileBytes(dir / Name(kind->BackupFile), ListBytes(*kind, {MakeAreaRecord(*kind, "A", 2)}));
    ASSERT_EQ(chmod(list.c_str(), 0444), 0);
    const DirectorySnapshot before = SnapshotDirectory(dir.path());

    const PassResult r = RunPass(dir.path(), *kind);

    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 6, 22));
    EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(dir.path())), "");
  }
}

// The names the system calls of a pass give to rename(2) and renameat2(2),
// as "from>to", in order.
std::vector<std::string>& Renames() {
  static std::vector<std::string> renames;
  return renames;
}

// Every way the system may refuse the link: the copy is the backup, and the
// only rename of the pass is the work file's over the list.
TEST(CompactAreaList, ALinkRefusedForAnyReasonTakesTheCopyAndTheListNeverLeavesItsName) {
  static int refusal;
  for (int err : {EPERM, EACCES, EMLINK, EOPNOTSUPP, ENOSPC, EIO, EEXIST}) {
    for (const AreaKind* kind : kKinds) {
      SCOPED_TRACE(std::string(strerrorname_np(err)) + " " + Name(kind->ListFile));
      TempDir dir;
      const std::vector<AreaRecord> original = {MakeAreaRecord(*kind, "Eins", 1),
                                                MakeAreaRecord(*kind, "", 2),
                                                MakeAreaRecord(*kind, "Drei", 3)};
      const std::string list = dir / Name(kind->ListFile);
      WriteFileBytes(list, ListBytes(*kind, original));
      ASSERT_EQ(chmod(list.c_str(), 0640), 0);
      WriteFileBytes(dir / Name(kind->BackupFile), "earlier");
      ScopedSystemCalls calls;
      refusal = err;
      g_system_calls.link = [](const char*, const char*) {
        errno = refusal;
        return -1;
      };
      Renames().clear();
      g_system_calls.rename = [](const char* from, const char* to) {
        Renames().push_back(std::string(from) + ">" + to);
        return kRealSystemCalls.rename(from, to);
      };
      g_system_calls.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                                    unsigned flags) {
        Renames().push_back(std::string(from) + ">" + to);
        return kRealSystemCalls.renameat2(from_dir, from, to_dir, to, flags);
      };

      const PassResult r = RunPass(dir.path(), *kind);

      ExpectComplete(dir, *kind, original, r);
      EXPECT_EQ(Mode(dir / Name(kind->BackupFile)), 0640u);
      ASSERT_EQ(Renames().size(), 1u);
      EXPECT_EQ(Renames()[0], Name(kind->WorkFile) + ">" + Name(kind->ListFile));
    }
  }
}

TEST(CompactAreaList, AReplacementThatFailsLeavesTheListAndNoSecondNameOfIt) {
  // With a link, the backup name given to the list goes again; a copy is a
  // file of its own, and stays: the former list, whole.
  for (const AreaKind* kind : kKinds) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(Name(kind->ListFile) + (links ? " with links" : " without links"));
      TempDir dir;
      const std::vector<AreaRecord> original = {MakeAreaRecord(*kind, "Eins", 1),
                                                MakeAreaRecord(*kind, "", 2)};
      const std::string list = dir / Name(kind->ListFile);
      WriteFileBytes(list, ListBytes(*kind, original));
      WriteFileBytes(dir / Name(kind->BackupFile), "earlier");
      const FileId former = IdOf(list);

      const PassResult r =
          RunPass(dir.path(), *kind,
                  [](FaultPlatform& p) { p.Arm(PlatformOp::kReplaceFile, 1, kDosAccessDenied); },
                  {.links = links});

      EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 15, 31));
      EXPECT_EQ(ReadFileBytes(list), ListBytes(*kind, original));
      EXPECT_TRUE(IdOf(list) == former);
      if (links) {
        EXPECT_EQ(ListDirectory(dir.path()), Name(kind->ListFile));
      } else {
        EXPECT_EQ(ReadFileBytes(dir / Name(kind->BackupFile)), ListBytes(*kind, original));
        EXPECT_EQ(ListDirectory(dir.path()), Join({Name(kind->ListFile), Name(kind->BackupFile)}));
      }
    }
  }
}

TEST(CompactAreaList, NoRoomForTheCopyLeavesTheListAndNoBackupHalfMade) {
  // The new list fits, the copy of the former one does not: the earlier
  // backup has gone by then, to make room, and the copy goes again.
  for (const AreaKind* kind : kKinds) {
    SCOPED_TRACE(kind->ListFile);
    TempDir dir;
    SmallDisk disk(dir.path());
    const std::string why_not = disk.Mount();
    if (!why_not.empty())
      GTEST_SKIP() << "no small disk to fill: " << why_not;
    // 40 areas of which 30 are empty: the new list takes a page or two, the
    // copy of the former one several.
    std::vector<AreaRecord> original;
    for (int i = 0; i < 40; ++i)
      original.push_back(
          MakeAreaRecord(*kind, i % 4 == 0 ? "Bereich" : "", static_cast<uint32_t>(200 + i)));
    const std::string list = dir / Name(kind->ListFile);
    WriteFileBytes(list, ListBytes(*kind, original));
    WriteFileBytes(dir / Name(kind->BackupFile), "earlier");
    const FileId former = IdOf(list);
    const long new_list = DiskPages(ListBytes(*kind, Compacted(*kind, original)).size());
    ASSERT_GT(DiskPages(ListBytes(*kind, original).size()), new_list + 1);
    ASSERT_TRUE(disk.LeaveRoomFor(new_list));

    const PassResult r = RunPass(dir.path(), *kind, {}, {.links = false});

    // No text names a write of the backup: the list could not take its name.
    EXPECT_EQ(r.state.status_message(), AreaMessage(*kind, 2, 17));
    EXPECT_EQ(ReadFileBytes(list), ListBytes(*kind, original));
    EXPECT_TRUE(IdOf(list) == former);
    EXPECT_EQ(ListDirectory(dir.path()), Name(kind->ListFile));
  }
}

// ---- Every failure point, on every ground

// Where a pass runs, and on what.
struct Ground {
  const char* name;
  bool links = true;  // false: link(2) fails, as on FAT
  bool fat = false;   // a real FAT image
  // Run by a sysop who is not root, on a list that another user owns with
  // this mode (0: the sysop's own list, run by root).
  unsigned foreign_mode = 0;
  bool copies = false;  // the backup is a copy: no link is made here
  bool torn = false;    // the list ends in a part record
  bool read_only_backup = false;
  bool full_disk = false;       // not a page of room
  bool backup_is_list = false;  // the backup a second name of the list
  // The failure of the pass when nothing else fails (0: it completes).
  int natural = 0;
  int natural_file = 0;

  friend void PrintTo(const Ground& g, std::ostream* os) { PrintCaseName(g, os); }
};

const Ground kGrounds[] = {
    {.name = "Plain"},
    {.name = "WithoutLinks", .links = false, .copies = true},
    {.name = "TornList", .torn = true, .natural = 9, .natural_file = 25},
    {.name = "ReadOnlyBackup", .read_only_backup = true, .natural = 1, .natural_file = 16},
    {.name = "FullDisk", .full_disk = true, .natural = 32, .natural_file = 21},
    {.name = "BackupIsTheList", .backup_is_list = true},
    // With fs.protected_hardlinks the kernel links another user's file for a
    // sysop who may read and write it, refuses one with a set-id bit, and
    // one the sysop may only read, which the pass cannot open anyway.
    {.name = "ForeignListLinked", .foreign_mode = 0666},
    {.name = "ForeignListRefused", .foreign_mode = 04666, .copies = true},
    {.name = "ForeignListReadOnly", .foreign_mode = 0644, .natural = 6, .natural_file = 22},
    {.name = "Fat", .fat = true, .copies = true},
};

struct FaultCase {
  std::string name;  // ground, kind, operation, whether the fault stays
  Ground ground;
  const AreaKind* kind = nullptr;
  PlatformOp op = PlatformOp::kCount;
  bool persistent = false;

  friend void PrintTo(const FaultCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

// The operations that end the program when they fail.
bool IsFatal(PlatformOp op) {
  return op == PlatformOp::kAtEndOfRecords || op == PlatformOp::kCloseRecordFile ||
         op == PlatformOp::kSyncDirectory || op == PlatformOp::kSeekRecord;
}

// The operations whose failure the pass goes on from: a look that cannot
// tell two names one file takes them for two, and a link that fails takes
// the copy.
bool IsRiddenOver(PlatformOp op) {
  return op == PlatformOp::kAreOneFile || op == PlatformOp::kLinkFile;
}

// The list of the fault cases: six records, three of them named.
constexpr int kListRecords = 6;
constexpr int kKeptRecords = 3;

class CompactionFaults : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    const Ground& g = GetParam().ground;
    if (g.foreign_mode != 0) {
      const std::string why_not = users_.Find();
      if (!why_not.empty())
        GTEST_SKIP() << why_not;
      runner_.sysop = &users_;
    }
    runner_.links = g.links;
    if (g.fat) {
      fat_.emplace();
      if (!fat_->mounted())
        GTEST_SKIP() << fat_->why_not();
      RecordProperty("driver", fat_->driver());
      dir_ = fat_->path() + "/BBS";
      ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    } else {
      dir_ = temp_.path() + "/bbs";
      ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
      // The sysop gets through the private temporary directory to the BBS
      // directory, which is the sysop's.
      ASSERT_EQ(chmod(temp_.path().c_str(), 0711), 0);
    }
    if (g.full_disk) {
      disk_.emplace(dir_);
      const std::string why_not = disk_->Mount();
      if (!why_not.empty())
        GTEST_SKIP() << "no full disk to run on: " << why_not;
    }
  }

  std::string In(std::string_view name) const { return dir_ + "/" + Name(name); }

  // The directory as the ground has it: the list, an earlier backup.
  void WriteFixture() {
    const Ground& g = GetParam().ground;
    const AreaKind& kind = *GetParam().kind;
    for (const std::string& name :
         {Name(kind.ListFile), Name(kind.BackupFile), Name(kind.WorkFile)}) {
      if (PathExists(dir_ + "/" + name)) {
        ASSERT_EQ(unlink((dir_ + "/" + name).c_str()), 0) << name;
      }
    }
    original_ = {MakeAreaRecord(kind, "Allgemein", 11), MakeAreaRecord(kind, "", 12),
                 MakeAreaRecord(kind, "Technik", 13),   MakeAreaRecord(kind, "", 14),
                 MakeAreaRecord(kind, "", 15),          MakeAreaRecord(kind, "\x8Erger", 16)};
    former_ = ListBytes(kind, original_) + (g.torn ? std::string(100, '\x5A') : "");
    WriteFileBytes(In(kind.ListFile), former_);
    if (g.backup_is_list) {
      MakeHardLink(In(kind.ListFile), In(kind.BackupFile));
      earlier_ = former_;
    } else {
      earlier_ = ListBytes(kind, {MakeAreaRecord(kind, "Alt", 17), MakeAreaRecord(kind, "", 18)});
      WriteFileBytes(In(kind.BackupFile), earlier_);
    }
    if (g.read_only_backup) {
      ASSERT_EQ(chmod(In(kind.BackupFile).c_str(), 0444), 0);
    }
    if (g.foreign_mode != 0) {
      ASSERT_TRUE(users_.GiveToSysop(dir_));
      ASSERT_TRUE(users_.GiveToSysop(In(kind.BackupFile)));
      ASSERT_TRUE(users_.GiveToOwner(In(kind.ListFile)));
      // After the change of owner, which clears a set-id bit.
      ASSERT_EQ(chmod(In(kind.ListFile).c_str(), g.foreign_mode), 0);
    }
    if (g.full_disk) {
      ASSERT_TRUE(disk_->LeaveRoomFor(0));
    }
    list_id_ = IdOf(In(kind.ListFile));
    earlier_id_ = IdOf(In(kind.BackupFile));
  }

  PassResult Pass(const std::function<void(FaultPlatform&)>& arm = {}) {
    return RunPass(dir_, *GetParam().kind, arm, runner_);
  }

  std::string_view Natural() const {
    const Ground& g = GetParam().ground;
    return g.natural == 0 ? "" : AreaMessage(*GetParam().kind, g.natural, g.natural_file);
  }

  // The message that a failure of the nth call of op gives: by the file and
  // the operation that failed. A pass that fails anyway before the earlier
  // backup goes deletes nothing but its work file, after its own failure.
  std::string_view MessageOf(PlatformOp op, int nth) const {
    const AreaKind& kind = *GetParam().kind;
    const Ground& g = GetParam().ground;
    switch (op) {
      case PlatformOp::kFindEntry:  // the list, the backup, the work name
        return nth == 1   ? AreaMessage(kind, 2, 17)
               : nth == 2 ? AreaMessage(kind, 1, 16)
                          : AreaMessage(kind, 3, 18);
      case PlatformOp::kDeleteFile:  // the earlier backup, or a second name of the list
        return g.natural != 0 && !g.read_only_backup ? Natural() : AreaMessage(kind, 1, 16);
      case PlatformOp::kCreateRecordFile:  // the new list under the work name, then the copy
        return nth == 1 ? AreaMessage(kind, 3, 18) : AreaMessage(kind, 4, 19);
      case PlatformOp::kOpenRecordFile:  // the list
        return AreaMessage(kind, 6, 22);
      case PlatformOp::kOpenRecordFileToRead:  // the list, for the copy
        return AreaMessage(kind, 2, 17);
      case PlatformOp::kReadRecord: {  // the list, for the new list and then for the copy
        int index = nth - 1;
        if (g.copies && g.natural == 0 && index >= kListRecords)
          index -= kListRecords;
        return index == 0 ? AreaMessage(kind, 8, 24) : AreaMessage(kind, 9, 25);
      }
      case PlatformOp::kWriteRecord:  // the new list, then the copy
        return nth <= kKeptRecords ? AreaMessage(kind, 32, 21) : AreaMessage(kind, 2, 17);
      case PlatformOp::kReplaceFile:
        return AreaMessage(kind, 15, 31);
      default:
        ADD_FAILURE() << "no message for " << PlatformOpName(op);
        return "";
    }
  }

  // What a pass leaves, failed or ended, complete or not, after a fault at
  // the nth call of the case's operation.
  void VerifyLeft(const PassResult& r, int nth) {
    const AreaKind& kind = *GetParam().kind;
    const Ground& g = GetParam().ground;
    const PlatformOp op = GetParam().op;
    const std::string list = In(kind.ListFile);
    const std::string backup = In(kind.BackupFile);
    const std::string work = In(kind.WorkFile);
    const std::string compacted = ListBytes(kind, Compacted(kind, original_));

    // The list: as it was, the same file, or (only once the pass has got
    // through) the new list.
    const bool replaced = !(IdOf(list) == list_id_);
    if (!replaced) {
      EXPECT_EQ(ReadFileBytes(list), former_) << "the list changed in place";
    } else {
      EXPECT_EQ(ReadFileBytes(list), compacted);
      EXPECT_TRUE(!r.state.failed) << "a failed pass replaced the list";
    }
    // The work file goes with a failure; only an end, or a deletion that
    // fails, leaves it.
    if (PathExists(work)) {
      EXPECT_TRUE(r.ended || op == PlatformOp::kDeleteFile) << "the work file is left";
    }
    // The backup: the earlier one up to the moment it has to go; after that
    // missing, or the former list in a file of its own; once complete, that.
    const bool there = PathExists(backup);
    const bool earlier = there && ReadFileBytes(backup) == earlier_ && IdOf(backup) == earlier_id_;
    const bool former = there && ReadFileBytes(backup) == former_ && !OneFile(list, backup);
    const std::string_view message = r.state.status_message();
    // What fails once the new list is safe: the copy (its create, its open
    // and reads of the list, its writes) and the replacement.
    const bool backup_went = message == AreaMessage(kind, 4, 19) ||
                             message == AreaMessage(kind, 15, 31) ||
                             op == PlatformOp::kOpenRecordFileToRead ||
                             (op == PlatformOp::kWriteRecord && nth > kKeptRecords) ||
                             (op == PlatformOp::kReadRecord && g.copies && nth > kListRecords);
    if (replaced) {
      EXPECT_TRUE(former) << "the backup is not the former list";
    } else if (g.backup_is_list) {
      // That was no backup: it goes first, and only a deletion that fails
      // leaves it.
      EXPECT_TRUE(!there || former || op == PlatformOp::kDeleteFile ||
                  op == PlatformOp::kFindEntry);
    } else if (r.ended || backup_went) {
      EXPECT_TRUE(!there || earlier || former || r.ended) << "the backup is something else";
    } else {
      EXPECT_TRUE(earlier) << "the earlier backup changed";
    }
    // Taking the backup name from the list needs the names looked at and
    // the name deleted; a failure of either leaves the two as they were.
    const bool unmended =
        g.backup_is_list && (op == PlatformOp::kDeleteFile || op == PlatformOp::kFindEntry);
    if (!unmended) {
      EXPECT_FALSE(OneFile(list, backup)) << "the list and the backup are one file";
    }
    EXPECT_FALSE(OneFile(list, work));
    EXPECT_FALSE(OneFile(backup, work));
  }

  // The next pass, with nothing failing, ends as a pass on this ground ends:
  // complete, with every area, the backup the list as it was before it and a
  // file of its own; or with its natural failure and nothing changed.
  void VerifyNextPass() {
    const AreaKind& kind = *GetParam().kind;
    const std::string list = In(kind.ListFile);
    const std::string backup = In(kind.BackupFile);
    const std::string before = ReadFileBytes(list);
    const FileId before_id = IdOf(list);
    const PassResult next = Pass();
    EXPECT_FALSE(next.ended) << next.end.report;
    if (!Natural().empty()) {
      EXPECT_EQ(next.state.status_message(), Natural());
      EXPECT_EQ(ReadFileBytes(list), before);
      EXPECT_TRUE(IdOf(list) == before_id);
      EXPECT_FALSE(PathExists(In(kind.WorkFile)));
    } else {
      EXPECT_FALSE(next.state.failed) << next.state.status_message();
      EXPECT_EQ(ReadFileBytes(list), ListBytes(kind, Compacted(kind, original_)));
      EXPECT_EQ(ReadFileBytes(backup), before);
      EXPECT_EQ(ListDirectory(dir_), Join({Name(kind.ListFile), Name(kind.BackupFile)}));
    }
    EXPECT_FALSE(OneFile(list, backup));
  }

  TempDir temp_;
  std::optional<FatImage> fat_;
  std::optional<SmallDisk> disk_;
  OtherUsers users_;
  Runner runner_;
  std::string dir_;
  std::vector<AreaRecord> original_;
  std::string former_;   // the list's bytes
  std::string earlier_;  // the earlier backup's
  FileId list_id_;
  FileId earlier_id_;
};

TEST_P(CompactionFaults, EveryCallThatFailsLeavesTheListAsItWas) {
  const FaultCase& param = GetParam();
  const DosError code = TypicalFaultCode(param.op);
  int fired_cases = 0;
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 100) << "the pass never ran out of calls";
    SCOPED_TRACE(std::string(PlatformOpName(param.op)) + "#" + std::to_string(nth));
    ASSERT_NO_FATAL_FAILURE(WriteFixture());

    const PassResult r =
        Pass([&](FaultPlatform& p) { p.Arm(param.op, nth, code, param.persistent); });

    if (r.faults_fired == 0) {
      // Past the last call: the pass as the ground gives it.
      EXPECT_FALSE(r.ended) << r.end.report;
      EXPECT_EQ(r.state.status_message(), Natural());
      VerifyLeft(r, nth);
      break;
    }
    ++fired_cases;
    if (IsFatal(param.op)) {
      ASSERT_TRUE(r.ended);
      EXPECT_EQ(r.end.status, code.code());
      EXPECT_NE(r.end.report.find(PlatformOpName(param.op)), std::string::npos) << r.end.report;
    } else {
      EXPECT_FALSE(r.ended) << r.end.report;
      EXPECT_EQ(r.state.status_message(),
                IsRiddenOver(param.op) ? Natural() : MessageOf(param.op, nth));
    }
    VerifyLeft(r, nth);
    VerifyNextPass();
  }
  EXPECT_GT(fired_cases, 0) << "the pass never called " << PlatformOpName(param.op);
  RecordProperty("fault_cases", fired_cases);
}

// Every operation a pass on the ground makes, for both kinds, once and from
// then on.
std::vector<FaultCase> AllFaults() {
  std::vector<FaultCase> cases;
  for (const Ground& g : kGrounds) {
    std::vector<PlatformOp> ops = {PlatformOp::kFindEntry,        PlatformOp::kAreOneFile,
                                   PlatformOp::kCreateRecordFile, PlatformOp::kOpenRecordFile,
                                   PlatformOp::kCloseRecordFile,  PlatformOp::kDeleteFile};
    const bool reads = g.natural != 6;  // a list that cannot be opened is not read
    if (reads) {
      ops.insert(ops.end(),
                 {PlatformOp::kAtEndOfRecords, PlatformOp::kReadRecord, PlatformOp::kWriteRecord});
    }
    if (g.natural == 0) {
      // Only a pass that gets past the new list makes the backup and the
      // replacement.
      ops.insert(ops.end(),
                 {PlatformOp::kLinkFile, PlatformOp::kReplaceFile, PlatformOp::kSyncDirectory});
      if (g.copies)
        ops.push_back(PlatformOp::kOpenRecordFileToRead);  // the list again, for the copy
    }
    for (const AreaKind* kind : kKinds) {
      for (bool persistent : {false, true}) {
        for (PlatformOp op : ops) {
          cases.push_back({.name = std::string(g.name) +
                                   (kind == &kMessageAreas ? "Message" : "File") +
                                   PlatformOpName(op) + (persistent ? "Persistent" : "Once"),
                           .ground = g,
                           .kind = kind,
                           .op = op,
                           .persistent = persistent});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachOperation, CompactionFaults, testing::ValuesIn(AllFaults()),
                         CaseName());

}  // namespace
