// SPDX-License-Identifier: MIT
// The overlay of a dry run on a real temporary directory: after any
// sequence of writes, creates, deletes, links, renames, replacements,
// locks, the lock file, generation moves and program starts the directory
// is byte for byte and inode for inode as it was, and what was written is
// read back through the overlay. Each sequence is made twice, over the
// overlay and over the real platform in a copy of the directory, and gives
// the same codes and leaves the same names and bytes. The room is counted
// in whole allocation units: the write beyond it gives a full disk, and a
// file whose last name goes gives its room back.
#include "platform/dry_run_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

constexpr uint16_t kSize = 100;
constexpr std::string_view kGenerations = "VELTRASK.BAK";

std::string Records(char first, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += std::string(kSize, static_cast<char>(first + i));
  return bytes;
}

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The bytes under name, read through platform; "(code N)" where it cannot
// be opened.
std::string ReadThrough(Platform& platform, std::string_view name) {
  RecordFile file;
  if (const DosError e = platform.OpenRecordFileToRead(file, name, kSize); !e.ok())
    return "(code " + std::to_string(e.code()) + ")";
  std::string bytes;
  uint8_t record[kSize];
  while (!platform.AtEndOfRecords(file)) {
    if (!platform.ReadRecord(file, record).ok())
      break;
    bytes.append(reinterpret_cast<const char*>(record), kSize);
  }
  platform.CloseRecordFile(file);
  return bytes;
}

// A new file of name holding bytes, through platform; its code.
int Create(Platform& platform, std::string_view name, const std::string& bytes) {
  RecordFile file;
  if (const DosError e = platform.CreateRecordFile(file, name, kSize); !e.ok())
    return e.code();
  DosError written;
  for (std::size_t at = 0; at < bytes.size() && written.ok(); at += kSize)
    written = platform.WriteRecord(file, Bytes(bytes) + at);
  platform.CloseRecordFile(file);
  return written.code();
}

// The directory every case starts from: a list, its backup, a stale work
// file, a read-only one, a file of two names, a symbolic link, a
// subdirectory, a stand-in program that would leave a trace, and two
// generations.
void MakeDirectory(const std::string& dir) {
  WriteFileBytes(dir + "/MSGAREAS.PB", Records('a', 3));
  WriteFileBytes(dir + "/MSGAREAS.OLD", Records('p', 2));
  WriteFileBytes(dir + "/MSGAREAS.TMP", Records('t', 1));
  WriteFileBytes(dir + "/STALE.TMP", Records('s', 1));
  chmod((dir + "/STALE.TMP").c_str(), 0444);
  WriteFileBytes(dir + "/FILECFG.PRO", Records('f', 2));
  link((dir + "/FILECFG.PRO").c_str(), (dir + "/FILECFG.OLD").c_str());
  symlink("MSGAREAS.PB", (dir + "/LINK.PB").c_str());
  mkdir((dir + "/SUB").c_str(), 0755);
  WriteFileBytes(dir + "/PROCFG.EXE", "#!/bin/sh\n: > TRACE\n");
  chmod((dir + "/PROCFG.EXE").c_str(), 0755);
  mkdir((dir + "/VELTRASK.BAK").c_str(), 0755);
  WriteFileBytes(dir + "/VELTRASK.BAK/MSGAREAS.PB.20251231T010000.000000000Z", "0");
  chmod((dir + "/VELTRASK.BAK/MSGAREAS.PB.20251231T010000.000000000Z").c_str(), 0444);
  WriteFileBytes(dir + "/VELTRASK.BAK/MSGAREAS.PB.20260101T010000.000000000Z", "1");
  WriteFileBytes(dir + "/VELTRASK.BAK/MSGAREAS.PB.20260102T010000.000000000Z", "2");
}

// What a sequence gave: each step's code and what it read, in order.
using Steps = std::vector<std::string>;

struct SequenceCase {
  const char* name;
  std::function<void(Platform&, Steps&)> steps;
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::string Code(DosError e) {
  return std::to_string(e.code());
}

std::string Kind(Platform& p, std::string_view name) {
  EntryKind kind = EntryKind::kMissing;
  const DosError e = p.FindEntry(name, kind);
  return Code(e) + "/" + std::to_string(static_cast<int>(kind));
}

// What a name is at the end, through the platform: its kind and its bytes.
void Said(Platform& p, Steps& s, std::string_view name) {
  s.push_back(std::string(name) + " " + Kind(p, name) + " " + ReadThrough(p, name));
}

const SequenceCase kSequences[] = {
    {"TheCompactionsOrder",
     [](Platform& p, Steps& s) {
       // The stale work file goes with the create; the earlier backup
       // deleted, the link, the replacement.
       s.push_back(std::to_string(Create(p, "msgareas.tmp", Records('n', 2))));
       s.push_back(Code(p.DeleteFile("MSGAREAS.OLD")));
       s.push_back(Code(p.DeleteFile("MSGAREAS.OLD")));
       s.push_back(Code(p.LinkFile("MSGAREAS.PB", "MSGAREAS.OLD")));
       s.push_back(std::to_string(p.AreOneFile("MSGAREAS.PB", "MSGAREAS.OLD")));
       s.push_back(Code(p.ReplaceFile("MSGAREAS.TMP", "MSGAREAS.PB")));
       s.push_back(std::to_string(p.AreOneFile("MSGAREAS.PB", "MSGAREAS.OLD")));
       p.SyncDirectory();
       for (const char* name : {"MSGAREAS.PB", "MSGAREAS.OLD", "MSGAREAS.TMP"})
         Said(p, s, name);
     }},
    {"TheSortsPasses",
     [](Platform& p, Steps& s) {
       // Two passes: each reads the list through two cursors, writes the
       // work file and replaces the list with it.
       for (int pass = 0; pass < 2; ++pass) {
         RecordFile first, second, work;
         s.push_back(Code(p.OpenRecordFile(first, "MSGAREAS.PB", kSize)));
         s.push_back(Code(p.OpenRecordFile(second, "MSGAREAS.PB", kSize)));
         p.SeekRecord(second, 2);
         s.push_back(Code(p.CreateRecordFile(work, "FILECFG.TMP", kSize)));
         uint8_t record[kSize];
         while (!p.AtEndOfRecords(second)) {
           s.push_back(Code(p.ReadRecord(second, record)));
           s.push_back(Code(p.WriteRecord(work, record)));
         }
         s.push_back(Code(p.ReadRecord(second, record)));
         s.push_back(Code(p.ReadRecord(first, record)));
         s.push_back(Code(p.WriteRecord(work, record)));
         p.CloseRecordFile(work);
         p.CloseRecordFile(first);
         p.CloseRecordFile(second);
         s.push_back(Code(p.ReplaceFile("FILECFG.TMP", "MSGAREAS.PB")));
         Said(p, s, "MSGAREAS.PB");
       }
       Said(p, s, "FILECFG.TMP");
     }},
    {"WhatIsRefused",
     [](Platform& p, Steps& s) {
       RecordFile file;
       s.push_back(Code(p.OpenRecordFile(file, "STALE.TMP", kSize)));
       s.push_back(std::to_string(Create(p, "STALE.TMP", Records('n', 1))));
       s.push_back(Code(p.OpenRecordFile(file, "LINK.PB", kSize)));
       s.push_back(Code(p.OpenRecordFile(file, "NONE.PB", kSize)));
       s.push_back(Code(p.DeleteFile("NONE.PB")));
       s.push_back(Code(p.DeleteFile("SUB")));
       s.push_back(Code(p.DeleteFile("stale.tmp")));
       s.push_back(Code(p.RenameFile("MSGAREAS.PB", "msgareas.old")));
       s.push_back(Code(p.RenameFile("NONE.PB", "OTHER.PB")));
       s.push_back(Code(p.LinkFile("MSGAREAS.PB", "FILECFG.OLD")));
       s.push_back(Code(p.LinkFile("NONE.PB", "OTHER.PB")));
       s.push_back(Code(p.ReplaceFile("MSGAREAS.PB", "STALE.TMP")));
       s.push_back(Code(p.ReplaceFile("MSGAREAS.PB", "SUB")));
       s.push_back(Code(p.ReplaceFile("FILECFG.PRO", "FILECFG.OLD")));
       s.push_back(Code(p.ReplaceFile("NONE.PB", "MSGAREAS.PB")));
       s.push_back(std::to_string(p.AreOneFile("FILECFG.PRO", "filecfg.old")));
       for (const char* name : {"MSGAREAS.PB", "MSGAREAS.OLD", "FILECFG.OLD", "STALE.TMP"})
         Said(p, s, name);
     }},
    {"NamesMovedAndLinks",
     [](Platform& p, Steps& s) {
       s.push_back(Code(p.RenameFile("MSGAREAS.PB", "NEW.PB")));
       s.push_back(Code(p.DeleteFile("LINK.PB")));
       s.push_back(Code(p.LinkFile("NEW.PB", "LINK.PB")));
       s.push_back(std::to_string(p.AreOneFile("NEW.PB", "LINK.PB")));
       s.push_back(Code(p.DeleteFile("NEW.PB")));
       s.push_back(Code(p.DeleteFile("FILECFG.OLD")));
       s.push_back(std::to_string(Create(p, "FILECFG.PRO", Records('z', 1))));
       for (const char* name : {"MSGAREAS.PB", "NEW.PB", "LINK.PB", "FILECFG.PRO", "FILECFG.OLD"})
         Said(p, s, name);
     }},
    {"Generations",
     [](Platform& p, Steps& s) {
       s.push_back(Code(p.MakeGenerationDirectory(kGenerations)));
       GenerationName made;
       s.push_back(Code(p.MoveToGenerations("FILECFG.OLD", kGenerations, "FILECFG.PRO", made)));
       s.push_back(Code(p.MoveToGenerations("NONE.OLD", kGenerations, "MSGAREAS.PB", made)));
       s.push_back(Code(p.MoveToGenerations("MSGAREAS.OLD", kGenerations, "MSGAREAS.PB", made)));
       Said(p, s, "MSGAREAS.OLD");
       uint32_t count = 0;
       GenerationName oldest;
       s.push_back(Code(p.FindGeneration(kGenerations, "MSGAREAS.PB", 0, count, oldest)));
       s.push_back(std::to_string(count) + " " + oldest.text);
       // The oldest is read-only and stays; the next goes, once.
       s.push_back(Code(p.RemoveGeneration(kGenerations, oldest.view())));
       s.push_back(Code(p.FindGeneration(kGenerations, "MSGAREAS.PB", 1, count, oldest)));
       s.push_back(std::to_string(count) + " " + oldest.text);
       s.push_back(Code(p.RemoveGeneration(kGenerations, oldest.view())));
       s.push_back(Code(p.RemoveGeneration(kGenerations, oldest.view())));
       s.push_back(Code(p.FindGeneration(kGenerations, "MSGAREAS.PB", 1, count, oldest)));
       s.push_back(std::to_string(count) + " " + oldest.text);
       // The newest is the one just moved in: only its list's name is
       // compared, as its stamp is the run's own.
       s.push_back(Code(p.FindGeneration(kGenerations, "MSGAREAS.PB", 2, count, oldest)));
       s.push_back(std::to_string(count) + " " + std::string(oldest.view().substr(0, 12)));
     }},
};

class DryRunPlatformTest : public ::testing::TestWithParam<SequenceCase> {
 protected:
  TempDir overlaid_;
  TempDir real_;
  ScreenConsole console_;
};

TEST_P(DryRunPlatformTest, AnswersAsTheRealPlatformAndChangesNothing) {
  const SequenceCase& c = GetParam();
  MakeDirectory(overlaid_.path());
  MakeDirectory(real_.path());
  const DirectorySnapshot before = SnapshotDirectory(overlaid_.path(), SnapshotDepth::kInFull);
  const DirectorySnapshot kept_before =
      SnapshotDirectory(overlaid_ / "VELTRASK.BAK", SnapshotDepth::kInFull);

  Steps real_steps;
  {
    ScopedCurrentDirectory cwd(real_.path());
    TestPlatform platform(console_);
    c.steps(platform, real_steps);
  }
  Steps dry_steps;
  {
    ScopedCurrentDirectory cwd(overlaid_.path());
    TestPlatform platform(console_);
    DiskLook disk;
    platform.LookAtDisk(disk);
    DryRunPlatform overlay(platform, disk);
    c.steps(overlay, dry_steps);
    EXPECT_FALSE(overlay.events().empty());
  }
  EXPECT_EQ(dry_steps, real_steps);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(overlaid_.path(), SnapshotDepth::kInFull)),
            "");
  EXPECT_EQ(SnapshotChanges(kept_before,
                            SnapshotDirectory(overlaid_ / "VELTRASK.BAK", SnapshotDepth::kInFull)),
            "");
}

INSTANTIATE_TEST_SUITE_P(Sequences, DryRunPlatformTest, ::testing::ValuesIn(kSequences),
                         CaseName());

class DryRunPlatformOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDirectory(dir_.path()); }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

// The lock, the lock file, a program start, the console: nothing reaches
// the directory or the screen; the start is the look at the program.
TEST_F(DryRunPlatformOnlyTest, LocksTheLockFileAndProgramsChangeNothing) {
  const DirectorySnapshot before = SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull);
  DiskLook disk;
  platform_.LookAtDisk(disk);
  DryRunPlatform overlay(platform_, disk);
  EXPECT_EQ(overlay.LockDirectory(), kDosOk);
  RunLockHolder holder;
  EXPECT_EQ(overlay.TakeRunLockFile(holder), kDosOk);
  EXPECT_EQ(holder.state, RunLockHolder::State::kNone);
  EntryKind kind = EntryKind::kMissing;
  EXPECT_EQ(overlay.FindEntry("VELTRASK.BSY", kind), kDosOk);
  EXPECT_EQ(kind, EntryKind::kFile);
  ProgramRun run;
  EXPECT_EQ(overlay.RunProgram("PROCFG.EXE", "", &run), kDosOk);
  EXPECT_EQ(overlay.RunProgram("NONE.EXE", "", &run), kDosFileNotFound);
  EXPECT_EQ(run.end, ProgramRun::End::kNotStarted);
  overlay.ClearScreen();
  overlay.WriteText("nothing");
  overlay.ReportLine(ReportStream::kError, "nothing");
  EXPECT_EQ(console_.screen().RowText(1).find("nothing"), std::string::npos);
  // The real platform still holds nothing: another lock is not refused.
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull)), "");
  EXPECT_FALSE(PathExists(dir_ / "TRACE"));
}

// Three units of 4096 bytes and one entry: 40 records of 300 bytes fit in
// a new file, the 41st does not; no second file can be made; the room of a
// file whose last name goes comes back, and a replaced file's with it.
TEST_F(DryRunPlatformOnlyTest, CountsTheRoomInWholeUnits) {
  DiskLook disk;
  disk.known = true;
  disk.unit = 4096;
  disk.free_units = 3;
  disk.free_entries = 1;
  DryRunPlatform overlay(platform_, disk);
  const std::string record(300, 'r');
  RecordFile file;
  ASSERT_EQ(overlay.CreateRecordFile(file, "A.TMP", 300), kDosOk);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(overlay.WriteRecord(file, Bytes(record)), kDosOk) << i;
  EXPECT_EQ(overlay.WriteRecord(file, Bytes(record)), kDosDiskFull);
  overlay.CloseRecordFile(file);
  EXPECT_EQ(overlay.CreateRecordFile(file, "B.TMP", 300), kDosDiskFull);
  DiskLook left;
  overlay.LookAtDisk(left);
  EXPECT_EQ(left.free_units, 0u);
  EXPECT_EQ(left.free_entries, 0u);
  // A real file of one name, deleted: its units and its entry come back.
  NameLook list;
  platform_.LookAtName("MSGAREAS.PB", list);
  ASSERT_EQ(overlay.DeleteFile("MSGAREAS.PB"), kDosOk);
  overlay.LookAtDisk(left);
  EXPECT_EQ(left.free_units * 4096, list.disk_bytes);
  EXPECT_EQ(left.free_entries, 1u);
  // One of two names, deleted: nothing comes back.
  ASSERT_EQ(overlay.DeleteFile("FILECFG.OLD"), kDosOk);
  DiskLook same;
  overlay.LookAtDisk(same);
  EXPECT_EQ(same.free_units, left.free_units);
  // The made file replaces the other name of that file, which then goes
  // with its room; then it goes itself.
  ASSERT_EQ(overlay.ReplaceFile("A.TMP", "FILECFG.PRO"), kDosOk);
  NameLook pro;
  platform_.LookAtName("FILECFG.PRO", pro);
  overlay.LookAtDisk(same);
  EXPECT_EQ(same.free_units, left.free_units + pro.disk_bytes / 4096);
  ASSERT_EQ(overlay.DeleteFile("FILECFG.PRO"), kDosOk);
  overlay.LookAtDisk(same);
  EXPECT_EQ(same.free_units, left.free_units + pro.disk_bytes / 4096 + 3);
  EXPECT_EQ(same.free_entries, 3u);

  // Where the file system could not be asked, everything fits.
  DryRunPlatform unknown(platform_, DiskLook{});
  ASSERT_EQ(unknown.CreateRecordFile(file, "C.TMP", 300), kDosOk);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(unknown.WriteRecord(file, Bytes(record)), kDosOk) << i;
  unknown.CloseRecordFile(file);
}

}  // namespace
