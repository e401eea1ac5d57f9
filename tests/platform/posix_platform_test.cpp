// SPDX-License-Identifier: MIT
// The record files and names of PosixPlatform on real files in a temporary
// directory: DOS names found in any case, read-only files that stay read-only
// for root, links that are never followed by a create, renames that never
// replace, buffered record traffic that gives the same bytes as unbuffered
// traffic would, and a full disk reported by the WriteRecord that does not
// fit. Checked where the program meets it: the code, the bytes on disk.
#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

constexpr uint16_t kRecordSize = 300;

// A record whose every byte tells which record it is.
std::string Record(int index, uint16_t size = kRecordSize) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((index * 131 + static_cast<int>(i)) & 0xFF);
  }
  return bytes;
}

std::string Records(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += Record(i);
  return bytes;
}

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PosixPlatformFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }
  void MakeReadOnly(const std::string& name) { ASSERT_EQ(chmod(Path(name).c_str(), 0444), 0); }

  // Reads the next record; its bytes, or the code as text when it failed.
  std::string NextRecord(RecordFile& file) {
    std::string buffer(file.record_size, '\x5A');
    const DosError e = platform_.ReadRecord(file, reinterpret_cast<uint8_t*>(buffer.data()));
    return e.ok() ? buffer : "error " + std::to_string(e.code());
  }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

// ---- Opening

TEST_F(PosixPlatformFileTest, OpenFailuresGiveTheirDosCodes) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  Write("plain", Records(1));
  Write("locked", Records(1));
  MakeReadOnly("locked");
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0666), 0);
  struct {
    const char* name;
    uint16_t code;
  } const cases[] = {
      {.name = "MISSING.PB", .code = 2},       // no such file
      {.name = "sub\\MISSING.PB", .code = 2},  // the directory is there, the file is not
      {.name = "nodir\\MSGAREAS.PB", .code = 3},
      {.name = "plain/MSGAREAS.PB", .code = 3},  // a file where a directory should be
      {.name = "sub", .code = 5},                // a directory is no record file
      {.name = "locked", .code = 5},             // read-only, for root as well
      {.name = "pipe", .code = 5},               // not a regular file, and never opened
      {.name = "", .code = 2},
  };
  for (const auto& c : cases) {
    RecordFile file;
    EXPECT_EQ(platform_.OpenRecordFile(file, c.name, kRecordSize), DosError(c.code)) << c.name;
    EXPECT_FALSE(file.is_open()) << c.name;
  }
}

TEST_F(PosixPlatformFileTest, ReadOnlyFileStaysUntouchedEvenForRoot) {
  Write("MSGAREAS.PB", Records(2));
  MakeReadOnly("MSGAREAS.PB");
  RecordFile file;
  EXPECT_EQ(platform_.OpenRecordFile(file, "MSGAREAS.PB", kRecordSize), DosError(5));
  EXPECT_EQ(platform_.CreateRecordFile(file, "MSGAREAS.PB", kRecordSize), DosError(5));
  EXPECT_EQ(platform_.DeleteFile("MSGAREAS.PB"), DosError(5));
  EXPECT_EQ(Read("MSGAREAS.PB"), Records(2));
  EXPECT_EQ(ModeOf(Path("MSGAREAS.PB")), 0444u);
}

TEST_F(PosixPlatformFileTest, OpensANameInAnyCase) {
  Write("msgareas.pb", Records(2));
  ASSERT_EQ(mkdir(Path("bbs").c_str(), 0755), 0);
  Write("bbs/FileCfg.Pro", Record(7));

  RecordFile file;
  ASSERT_EQ(platform_.OpenRecordFile(file, "MSGAREAS.PB", kRecordSize), kDosOk);
  EXPECT_EQ(NextRecord(file), Record(0));
  EXPECT_EQ(NextRecord(file), Record(1));
  platform_.CloseRecordFile(file);

  // Backslashes are separators; the directory is used as written.
  ASSERT_EQ(platform_.OpenRecordFile(file, "bbs\\FILECFG.PRO", kRecordSize), kDosOk);
  EXPECT_EQ(NextRecord(file), Record(7));
  platform_.CloseRecordFile(file);
  EXPECT_EQ(platform_.OpenRecordFile(file, "BBS\\FILECFG.PRO", kRecordSize), DosError(3));
}

TEST_F(PosixPlatformFileTest, ExactSpellingWinsOverOtherCases) {
  Write("LIST.PB", Record(1));
  Write("list.pb", Record(2));
  Write("List.pb", Record(3));
  RecordFile file;
  ASSERT_EQ(platform_.OpenRecordFile(file, "list.pb", kRecordSize), kDosOk);
  EXPECT_EQ(NextRecord(file), Record(2));
  platform_.CloseRecordFile(file);
  // No exact match: the first in byte order, whatever the directory's order.
  ASSERT_EQ(platform_.OpenRecordFile(file, "LIST.Pb", kRecordSize), kDosOk);
  EXPECT_EQ(NextRecord(file), Record(1));
  platform_.CloseRecordFile(file);
}

// ---- Creating

TEST_F(PosixPlatformFileTest, CreateGivesTheNameAsWrittenAndDefaultMode) {
  const mode_t old_mask = umask(022);
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "MsgAreas.Tmp", kRecordSize), kDosOk);
  umask(old_mask);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(0))), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(ListDirectory(dir_.path()), "MsgAreas.Tmp");
  EXPECT_EQ(ModeOf(Path("MsgAreas.Tmp")), 0644u);
  EXPECT_EQ(Read("MsgAreas.Tmp"), Record(0));
}

TEST_F(PosixPlatformFileTest, CreateEmptiesTheFileOfThatNameInAnotherCase) {
  Write("msgareas.tmp", Records(3));
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "MSGAREAS.TMP", kRecordSize), kDosOk);
  EXPECT_TRUE(platform_.AtEndOfRecords(file));
  EXPECT_EQ(NextRecord(file), "error 100");
  platform_.CloseRecordFile(file);
  EXPECT_EQ(ListDirectory(dir_.path()), "msgareas.tmp");
  EXPECT_EQ(Read("msgareas.tmp"), "");
}

TEST_F(PosixPlatformFileTest, CreateRemovesASymbolicLinkAndNeverWritesItsTarget) {
  Write("victim", Records(2));
  ASSERT_EQ(symlink("victim", Path("MSGAREAS.TMP").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("FILECFG.TMP").c_str()), 0);
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "msgareas.tmp", kRecordSize), kDosOk);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(7))), kDosOk);
  platform_.CloseRecordFile(file);
  // A dangling link must not create its target either.
  ASSERT_EQ(platform_.CreateRecordFile(file, "FILECFG.TMP", kRecordSize), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("victim"), Records(2));
  EXPECT_FALSE(PathExists(Path("nowhere")));
  EXPECT_EQ(ListDirectory(dir_.path()), "FILECFG.TMP MSGAREAS.TMP victim");
  struct stat st;
  ASSERT_EQ(lstat(Path("MSGAREAS.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read("MSGAREAS.TMP"), Record(7));
  EXPECT_EQ(Read("FILECFG.TMP"), "");
}

TEST_F(PosixPlatformFileTest, CreateOverASecondNameOfAFileLeavesThatFileAlone) {
  // A stale work file that is another name of a file elsewhere.
  Write("outside", Records(2));
  ASSERT_EQ(link(Path("outside").c_str(), Path("MSGAREAS.TMP").c_str()), 0);
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "MSGAREAS.TMP", kRecordSize), kDosOk);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(9))), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("outside"), Records(2));
  EXPECT_EQ(Read("MSGAREAS.TMP"), Record(9));
  struct stat st;
  ASSERT_EQ(stat(Path("outside").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(PosixPlatformFileTest, CreateRefusesWhatIsNotAFile) {
  ASSERT_EQ(mkdir(Path("LIST.TMP").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("PIPE.TMP").c_str(), 0666), 0);
  RecordFile file;
  EXPECT_EQ(platform_.CreateRecordFile(file, "LIST.TMP", kRecordSize), DosError(5));
  EXPECT_EQ(platform_.CreateRecordFile(file, "PIPE.TMP", kRecordSize), DosError(5));
  EXPECT_EQ(platform_.CreateRecordFile(file, "nodir\\LIST.TMP", kRecordSize), DosError(3));
  EXPECT_FALSE(file.is_open());
}

TEST_F(PosixPlatformFileTest, KeepPermissionsCopiesModeAndOwner) {
  Write("MSGAREAS.OLD", Records(1));
  ASSERT_EQ(chmod(Path("MSGAREAS.OLD").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("MSGAREAS.OLD").c_str(), 4321, 8765), 0);
  }

  RecordFile original;
  ASSERT_EQ(platform_.OpenRecordFile(original, "msgareas.old", kRecordSize), kDosOk);
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "MSGAREAS.PB", kRecordSize), kDosOk);
  platform_.KeepPermissionsFrom(original, file);
  platform_.CloseRecordFile(original);
  // The open file stays writable whatever mode it now has.
  ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(4))), kDosOk);
  platform_.CloseRecordFile(file);

  struct stat st;
  ASSERT_EQ(stat(Path("MSGAREAS.PB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
  EXPECT_EQ(Read("MSGAREAS.PB"), Record(4));
}

TEST_F(PosixPlatformFileTest, KeepPermissionsWithoutOriginalChangesNothing) {
  const mode_t old_mask = umask(077);
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "MSGAREAS.PB", kRecordSize), kDosOk);
  umask(old_mask);
  // MSGAREAS.OLD does not exist, so the original could not be opened.
  RecordFile original;
  ASSERT_EQ(platform_.OpenRecordFile(original, "MSGAREAS.OLD", kRecordSize), DosError(2));
  platform_.KeepPermissionsFrom(original, file);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(ModeOf(Path("MSGAREAS.PB")), 0600u);
}

// ---- Reading and writing

TEST_F(PosixPlatformFileTest, ReadsAtAndPastTheEnd) {
  Write("LIST", Records(3));
  RecordFile file;
  ASSERT_EQ(platform_.OpenRecordFile(file, "LIST", kRecordSize), kDosOk);
  EXPECT_FALSE(platform_.AtEndOfRecords(file));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(NextRecord(file), Record(i));
  EXPECT_TRUE(platform_.AtEndOfRecords(file));
  EXPECT_EQ(NextRecord(file), "error 100");
  platform_.SeekRecord(file, 7);
  EXPECT_TRUE(platform_.AtEndOfRecords(file));
  EXPECT_EQ(NextRecord(file), "error 100");
  platform_.SeekRecord(file, 2);
  EXPECT_EQ(NextRecord(file), Record(2));
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("LIST"), Records(3));
}

TEST_F(PosixPlatformFileTest, PartialLastRecordIsNotARecord) {
  const std::string tail = Record(2).substr(0, 120);
  Write("LIST", Records(2) + tail);
  RecordFile file;
  ASSERT_EQ(platform_.OpenRecordFile(file, "LIST", kRecordSize), kDosOk);
  EXPECT_EQ(NextRecord(file), Record(0));
  EXPECT_EQ(NextRecord(file), Record(1));
  // 120 bytes remain: not at the end, and yet no record.
  EXPECT_FALSE(platform_.AtEndOfRecords(file));
  std::string buffer(kRecordSize, '\x5A');
  EXPECT_EQ(platform_.ReadRecord(file, reinterpret_cast<uint8_t*>(buffer.data())), DosError(100));
  EXPECT_EQ(buffer, std::string(kRecordSize, '\x5A'));  // nothing of the tail
  // The failed read moved nothing: the tail is still ahead.
  EXPECT_FALSE(platform_.AtEndOfRecords(file));
  EXPECT_EQ(NextRecord(file), "error 100");
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("LIST"), Records(2) + tail);
}

TEST_F(PosixPlatformFileTest, WritesAtAndPastTheEnd) {
  Write("LIST", Records(2));
  RecordFile file;
  ASSERT_EQ(platform_.OpenRecordFile(file, "LIST", kRecordSize), kDosOk);
  platform_.SeekRecord(file, 2);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(2))), kDosOk);
  EXPECT_TRUE(platform_.AtEndOfRecords(file));
  // Past the end: the gap becomes zero bytes, as a file system fills holes.
  platform_.SeekRecord(file, 4);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(4))), kDosOk);
  platform_.SeekRecord(file, 3);
  EXPECT_FALSE(platform_.AtEndOfRecords(file));
  EXPECT_EQ(NextRecord(file), std::string(kRecordSize, '\0'));
  EXPECT_EQ(NextRecord(file), Record(4));
  EXPECT_EQ(NextRecord(file), "error 100");
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("LIST"), Records(3) + std::string(kRecordSize, '\0') + Record(4));
}

TEST_F(PosixPlatformFileTest, CloseLeavesExactlyTheBytesWritten) {
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "LIST", kRecordSize), kDosOk);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(platform_.WriteRecord(file, Bytes(Record(i))), kDosOk);
  // Nothing has to be on disk before the close.
  platform_.CloseRecordFile(file);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(Read("LIST"), Records(5));
  // The space reserved ahead of the buffer went back at the close.
  struct stat st;
  ASSERT_EQ(stat(Path("LIST").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 32 * 1024);
}

TEST_F(PosixPlatformFileTest, EmptyCreatedFileIsEmptyAfterClose) {
  Write("LIST", Records(4));
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "LIST", kRecordSize), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("LIST"), "");
}

// A fixed pseudo-random mix of seeks, reads and writes over two files at once,
// far larger than a buffer, checked against a plain model of each file at
// every step and on disk after the close. The files are made in directory.
void CheckTrafficAgainstModel(Platform& platform, const std::string& directory) {
  constexpr int kRecords = 700;  // 210 000 bytes per file
  const uint16_t sizes[2] = {kRecordSize, 266};
  std::string names[2], model[2];
  RecordFile files[2];
  for (int f = 0; f < 2; ++f) {
    names[f] = directory + "/LIST" + std::to_string(f);
    for (int i = 0; i < kRecords / 2; ++i)
      model[f] += Record(i + 1000 * f, sizes[f]);
    WriteFileBytes(names[f], model[f]);
    ASSERT_EQ(platform.OpenRecordFile(files[f], names[f], sizes[f]), kDosOk);
  }
  uint64_t position[2] = {0, 0};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int step = 0; step < 20000; ++step) {
    const int f = static_cast<int>(next(2));
    const uint16_t size = sizes[f];
    const uint32_t choice = next(10);
    if (choice < 2) {
      const uint32_t index = next(kRecords);
      platform.SeekRecord(files[f], index);
      position[f] = uint64_t{index} * size;
    } else if (choice < 6) {
      std::string got(size, '\0');
      const DosError e = platform.ReadRecord(files[f], reinterpret_cast<uint8_t*>(got.data()));
      if (position[f] + size <= model[f].size()) {
        ASSERT_EQ(e, kDosOk) << "step " << step;
        ASSERT_EQ(got, model[f].substr(position[f], size)) << "step " << step;
        position[f] += size;
      } else {
        ASSERT_EQ(e, DosError(100)) << "step " << step;
      }
    } else {
      const std::string record = Record(step, size);
      ASSERT_EQ(platform.WriteRecord(files[f], Bytes(record)), kDosOk) << "step " << step;
      if (model[f].size() < position[f])
        model[f].resize(position[f], '\0');
      model[f].replace(position[f], size, record);
      position[f] += size;
    }
    ASSERT_EQ(platform.AtEndOfRecords(files[f]), position[f] >= model[f].size()) << step;
  }
  for (int f = 0; f < 2; ++f) {
    platform.CloseRecordFile(files[f]);
    EXPECT_EQ(ReadFileBytes(names[f]), model[f]) << f;
  }
}

TEST_F(PosixPlatformFileTest, BufferedTrafficMatchesAModel) {
  CheckTrafficAgainstModel(platform_, dir_.path());
}

TEST_F(PosixPlatformFileTest, OperationsOnAFileNotOpen) {
  RecordFile file;
  uint8_t buffer[kRecordSize] = {};
  file.record_size = kRecordSize;
  EXPECT_EQ(platform_.ReadRecord(file, buffer), DosError(103));
  EXPECT_EQ(platform_.WriteRecord(file, buffer), DosError(103));

  struct Case {
    const char* op;
    void (*call)(Platform&, RecordFile&);
  };
  const Case cases[] = {
      {.op = "SeekRecord", .call = [](Platform& p, RecordFile& f) { p.SeekRecord(f, 1); }},
      {.op = "AtEndOfRecords",
       .call = [](Platform& p, RecordFile& f) { (void)p.AtEndOfRecords(f); }},
      {.op = "CloseRecordFile", .call = [](Platform& p, RecordFile& f) { p.CloseRecordFile(f); }},
  };
  for (const Case& c : cases) {
    try {
      c.call(platform_, file);
      ADD_FAILURE() << c.op << " did not end the program";
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.status, 103) << c.op;
      EXPECT_EQ(end.report,
                std::string("veltrask: ") + c.op + " failed: DOS error 103 (file not open)");
    }
  }

  // Closed is not open either.
  Write("LIST", Records(1));
  ASSERT_EQ(platform_.OpenRecordFile(file, "LIST", kRecordSize), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(platform_.ReadRecord(file, buffer), DosError(103));
}

TEST_F(PosixPlatformFileTest, NoSlotLeftGives4AndEmptiesNothing) {
  std::vector<RecordFile> files(PosixPlatform::kFileCount);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "F" + std::to_string(i);
    Write(name, Records(1));
    ASSERT_EQ(platform_.OpenRecordFile(files[i], name, kRecordSize), kDosOk);
  }
  Write("LIST", Records(2));
  RecordFile extra;
  EXPECT_EQ(platform_.OpenRecordFile(extra, "LIST", kRecordSize), DosError(4));
  EXPECT_EQ(platform_.CreateRecordFile(extra, "LIST", kRecordSize), DosError(4));
  EXPECT_EQ(platform_.CreateRecordFile(extra, "NEW", kRecordSize), DosError(4));
  EXPECT_EQ(Read("LIST"), Records(2));
  EXPECT_FALSE(PathExists(Path("NEW")));
  platform_.CloseRecordFile(files[0]);
  EXPECT_EQ(platform_.OpenRecordFile(extra, "LIST", kRecordSize), kDosOk);
}

// ---- A full disk

// A tmpfs of a few pages, mounted for the test.
class FullDiskTest : public PosixPlatformFileTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    disk_ = Path("disk");
    ASSERT_EQ(mkdir(disk_.c_str(), 0755), 0);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(umount(disk_.c_str()), 0);
    }
  }

  std::string disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, TheWriteThatDoesNotFitGives101) {
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "disk\\MSGAREAS.TMP", kRecordSize), kDosOk);
  int written = 0;
  DosError e;
  for (; written < 1000; ++written) {
    e = platform_.WriteRecord(file, Bytes(Record(written)));
    if (!e.ok())
      break;
  }
  EXPECT_EQ(e, DosError(101));
  // 64 KiB hold about 218 records of 300 bytes; a few pages go to the file
  // system itself.
  EXPECT_GT(written, 150);
  EXPECT_LE(written, 65536 / kRecordSize);
  EXPECT_TRUE(platform_.AtEndOfRecords(file));  // the failed record is not there
  EXPECT_EQ(platform_.WriteRecord(file, Bytes(Record(written))), DosError(101));
  // Overwriting what is there needs no new space.
  platform_.SeekRecord(file, 0);
  EXPECT_EQ(platform_.WriteRecord(file, Bytes(Record(0))), kDosOk);
  // Every record that was accepted is in the file after the close, which
  // itself reports nothing.
  platform_.CloseRecordFile(file);
  EXPECT_EQ(ReadFileBytes(disk_ + "/MSGAREAS.TMP"), Records(written));
}

TEST_F(FullDiskTest, FreedSpaceCanBeWrittenAgain) {
  // A file that takes most of the space, then a list that meets the limit.
  WriteFileBytes(disk_ + "/FILLER", std::string(48 * 1024, 'f'));
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "disk/LIST", kRecordSize), kDosOk);
  int written = 0;
  while (written < 1000 && platform_.WriteRecord(file, Bytes(Record(written))).ok())
    ++written;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 16 * 1024 / kRecordSize + 1);
  ASSERT_EQ(platform_.DeleteFile("disk/FILLER"), kDosOk);
  EXPECT_EQ(platform_.WriteRecord(file, Bytes(Record(written))), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(ReadFileBytes(disk_ + "/LIST"), Records(written + 1));
}

// ramfs reserves no space ahead (no fallocate): each record goes to the file
// in its own WriteRecord, and the bytes are the same.
TEST_F(PosixPlatformFileTest, FileSystemWithoutReservationWritesThrough) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a ramfs needs root";
  }
  const std::string disk = Path("ramfs");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("ramfs", disk.c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a ramfs here: " << strerror(errno);
  }
  CheckTrafficAgainstModel(platform_, disk);
  EXPECT_EQ(umount(disk.c_str()), 0);
}

// The process may not make files larger than its limit: the record that
// would cross it is the one refused, whatever is still buffered.
TEST_F(PosixPlatformFileTest, FileSizeLimitIsAFullDisk) {
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 10 * kRecordSize + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  RecordFile file;
  const DosError created = platform_.CreateRecordFile(file, "LIST", kRecordSize);
  std::vector<uint16_t> codes;
  for (int i = 0; created.ok() && i < 12; ++i) {
    codes.push_back(platform_.WriteRecord(file, Bytes(Record(i))).code());
  }
  if (created.ok())
    platform_.CloseRecordFile(file);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);

  ASSERT_EQ(created, kDosOk);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 101, 101}));
  EXPECT_EQ(Read("LIST"), Records(10));
}

// ---- Names

TEST_F(PosixPlatformFileTest, DeleteFile) {
  Write("msgareas.old", Records(1));
  Write("target", Records(1));
  ASSERT_EQ(symlink("target", Path("LINK").c_str()), 0);
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  EXPECT_EQ(platform_.DeleteFile("MISSING"), DosError(2));
  EXPECT_EQ(platform_.DeleteFile("nodir\\X"), DosError(3));
  ASSERT_EQ(symlink("nowhere", Path("DANGLING").c_str()), 0);
  Write("locked", Records(1));
  MakeReadOnly("locked");
  ASSERT_EQ(symlink("locked", Path("TOLOCKED").c_str()), 0);
  EXPECT_EQ(platform_.DeleteFile("DIR"), DosError(5));
  EXPECT_EQ(platform_.DeleteFile("LOCKED"), DosError(5));
  EXPECT_EQ(platform_.DeleteFile("MSGAREAS.OLD"), kDosOk);
  // A link goes as an entry, whatever it points to: a file (read-only
  // included) or nothing; the target stays as it was.
  EXPECT_EQ(platform_.DeleteFile("link"), kDosOk);
  EXPECT_EQ(platform_.DeleteFile("DANGLING"), kDosOk);
  EXPECT_EQ(platform_.DeleteFile("TOLOCKED"), kDosOk);
  EXPECT_EQ(ListDirectory(dir_.path()), "DIR locked target");
  EXPECT_EQ(Read("target"), Records(1));
  EXPECT_EQ(Read("locked"), Records(1));
}

TEST_F(PosixPlatformFileTest, RenameNeverReplaces) {
  Write("MSGAREAS.PB", Record(1));
  Write("msgareas.old", Record(2));
  Write("OTHER", Record(3));
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  struct {
    const char* from;
    const char* to;
    uint16_t code;
  } const cases[] = {
      // clang-format off
      {.from = "MSGAREAS.PB", .to = "msgareas.old", .code = 5},  // same spelling
      {.from = "MSGAREAS.PB", .to = "MSGAREAS.OLD", .code = 5},  // another case
      {.from = "MSGAREAS.PB", .to = "Other",        .code = 5},
      {.from = "MSGAREAS.PB", .to = "dir",          .code = 5},  // a directory in any case
      {.from = "MSGAREAS.PB", .to = "MSGAREAS.PB",  .code = 5},
      {.from = "MISSING",     .to = "NEW",          .code = 2},
      {.from = "nodir\\X",    .to = "NEW",          .code = 3},
      {.from = "MSGAREAS.PB", .to = "nodir\\NEW",   .code = 3},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_.RenameFile(c.from, c.to), DosError(c.code)) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(ListDirectory(dir_.path()), "DIR MSGAREAS.PB OTHER msgareas.old");
  EXPECT_EQ(Read("MSGAREAS.PB"), Record(1));
  EXPECT_EQ(Read("msgareas.old"), Record(2));
  EXPECT_EQ(Read("OTHER"), Record(3));
}

TEST_F(PosixPlatformFileTest, RenameFindsTheOldNameInAnyCase) {
  Write("msgareas.pb", Record(1));
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  EXPECT_EQ(platform_.RenameFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosOk);
  EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.OLD sub");
  EXPECT_EQ(platform_.RenameFile("msgareas.old", "sub\\LIST"), kDosOk);
  EXPECT_EQ(ReadFileBytes(Path("sub/LIST")), Record(1));
}

TEST_F(PosixPlatformFileTest, RenameMayChangeOnlyTheCase) {
  Write("a.pb", Record(1));
  EXPECT_EQ(platform_.RenameFile("a.pb", "A.PB"), kDosOk);
  EXPECT_EQ(ListDirectory(dir_.path()), "A.PB");
  EXPECT_EQ(Read("A.PB"), Record(1));
}

TEST_F(PosixPlatformFileTest, FindEntryTellsWhatAnswersToAName) {
  Write("FILECFG.PRO", Record(1));
  Write("locked", Record(1));
  MakeReadOnly("locked");
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  ASSERT_EQ(symlink("DIR", Path("DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink("FILECFG.PRO", Path("FILELINK").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("PIPE").c_str(), 0666), 0);
  // Twins: names that differ only in case, of any kind.
  Write("MSGAREAS.PB", Record(2));
  Write("msgareas.pb", Record(3));
  Write("MSGAREAS.OLD", Record(4));
  ASSERT_EQ(mkdir(Path("msgareas.old").c_str(), 0755), 0);
  Write("MsgAreas.Tmp", Record(5));
  ASSERT_EQ(symlink("nowhere", Path("MSGAREAS.TMP").c_str()), 0);
  struct {
    const char* name;
    uint16_t code;
    EntryKind kind;
  } const cases[] = {
      // clang-format off
      {.name = "FILECFG.PRO",  .code = 0, .kind = EntryKind::kFile},
      {.name = "filecfg.pro",  .code = 0, .kind = EntryKind::kFile},
      {.name = "LOCKED",       .code = 0, .kind = EntryKind::kFile},  // read-only is still a file
      {.name = "DIR",          .code = 0, .kind = EntryKind::kOther},
      {.name = "DIRLINK",      .code = 0, .kind = EntryKind::kLink},  // a link, not what it points to
      {.name = "DANGLING",     .code = 0, .kind = EntryKind::kLink},
      {.name = "FileLink",     .code = 0, .kind = EntryKind::kLink},
      {.name = "PIPE",         .code = 0, .kind = EntryKind::kOther},
      {.name = "MISSING",      .code = 0, .kind = EntryKind::kMissing},
      {.name = "MSGAREAS.PB",  .code = 0, .kind = EntryKind::kAmbiguous},  // two files
      {.name = "msgareas.pb",  .code = 0, .kind = EntryKind::kAmbiguous},
      {.name = "Msgareas.Old", .code = 0, .kind = EntryKind::kAmbiguous},  // a file and a directory
      {.name = "msgareas.tmp", .code = 0, .kind = EntryKind::kAmbiguous},  // a file and a link
      {.name = "nodir\\X",      .code = 3, .kind = EntryKind::kMissing},
      {.name = "",             .code = 3, .kind = EntryKind::kMissing},
      // clang-format on
  };
  for (const auto& c : cases) {
    EntryKind kind = EntryKind::kFile;
    EXPECT_EQ(platform_.FindEntry(c.name, kind), DosError(c.code)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

}  // namespace
