// SPDX-License-Identifier: MIT
// The looks of a dry run, on real files: each says what the operation it
// stands for would give, and the operation, made afterwards on the same
// entry, gives exactly that; none of them changes a thing, the access times
// included; the lock looks find what the run's own checks find, asking for
// no lock that another program could notice; the look at a program says how
// RunProgram would start it, and starts nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/environment.h"
#include "support/file_lock_holder.h"
#include "support/lock_holder.h"
#include "support/other_users.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/small_disk.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// Sets every time of path a day back, so that a read without O_NOATIME
// would move its access time on (relatime moves it when it is older than
// the modification or a day old).
void Age(const std::string& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 2 * 24 * 60 * 60;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class LooksTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    WriteFileBytes(Path(name), bytes);
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

// ---- OpenRecordFileToRead ---------------------------------------------------

TEST_F(LooksTest, OpenToReadReadsTheRecordsAndLeavesTheFileAsItWas) {
  Write("msgareas.pb", "aaaabbbbcc", 0444);
  Age(Path("msgareas.pb"));
  Age(dir_.path());
  const DirectorySnapshot before = SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull);
  RecordFile file;
  // A read-only file opens: nothing is written.
  ASSERT_EQ(platform_.OpenRecordFileToRead(file, "MSGAREAS.PB", 4), kDosOk);
  uint8_t record[4];
  std::vector<std::string> read;
  while (!platform_.AtEndOfRecords(file)) {
    const DosError e = platform_.ReadRecord(file, record);
    if (!e.ok()) {
      EXPECT_EQ(e, kDosReadPastEnd);
      break;
    }
    read.emplace_back(reinterpret_cast<char*>(record), 4);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_EQ(platform_.WriteRecord(file, record), kDosInvalidHandle);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull)), "");
}

TEST_F(LooksTest, OpenToReadGivesTheCodesOfWhatCannotBeRead) {
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("PIPE").c_str(), 0644), 0);
  RecordFile file;
  EXPECT_EQ(platform_.OpenRecordFileToRead(file, "MISSING", 4), kDosFileNotFound);
  EXPECT_EQ(platform_.OpenRecordFileToRead(file, "nodir\\X", 4), kDosPathNotFound);
  EXPECT_EQ(platform_.OpenRecordFileToRead(file, "DIR", 4), kDosAccessDenied);
  // A FIFO is never opened: the look cannot hang on it.
  EXPECT_EQ(platform_.OpenRecordFileToRead(file, "PIPE", 4), kDosAccessDenied);
  EXPECT_FALSE(file.is_open());
}

// ---- LookAtName -------------------------------------------------------------

// What LookAtName says, against what each operation then gives.
struct NameCase {
  const char* name;
  // Makes the entry "LIST" (or its absence) in dir; "" when done, else why
  // it cannot be (the case skips).
  std::function<std::string(const std::string& dir, const OtherUsers& users)> make;
  bool as_sysop;  // the look and the operations made by another user than root
  EntryKind kind;
  bool foreign_directory = false;  // the directory is not the sysop's
  friend void PrintTo(const NameCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::string Made(bool ok) {
  return ok ? "" : std::strerror(errno);
}

const NameCase kNameCases[] = {
    {"Missing", [](const std::string&, const OtherUsers&) { return std::string(); }, false,
     EntryKind::kMissing},
    {"File",
     [](const std::string& dir, const OtherUsers&) {
       WriteFileBytes(dir + "/LIST", "abcd");
       return std::string();
     },
     false, EntryKind::kFile},
    {"ReadOnlyFile",
     [](const std::string& dir, const OtherUsers&) {
       WriteFileBytes(dir + "/LIST", "abcd");
       return Made(chmod((dir + "/LIST").c_str(), 0444) == 0);
     },
     false, EntryKind::kFile},
    {"FileOfTwoNames",
     [](const std::string& dir, const OtherUsers&) {
       WriteFileBytes(dir + "/LIST", "abcd");
       return Made(link((dir + "/LIST").c_str(), (dir + "/OTHER").c_str()) == 0);
     },
     false, EntryKind::kFile},
    {"SymbolicLink",
     [](const std::string& dir, const OtherUsers&) {
       WriteFileBytes(dir + "/target", "abcd");
       return Made(symlink("target", (dir + "/LIST").c_str()) == 0);
     },
     false, EntryKind::kLink},
    {"Directory",
     [](const std::string& dir, const OtherUsers&) {
       return Made(mkdir((dir + "/LIST").c_str(), 0755) == 0);
     },
     false, EntryKind::kOther},
    {"TwoSpellings",
     [](const std::string& dir, const OtherUsers&) {
       WriteFileBytes(dir + "/LIST", "abcd");
       WriteFileBytes(dir + "/list", "efgh");
       return std::string();
     },
     false, EntryKind::kAmbiguous},
    {"FileInADirectoryTheSysopMayNotWrite",
     [](const std::string& dir, const OtherUsers& users) {
       WriteFileBytes(dir + "/LIST", "abcd");
       // The sysop's own, without the write bit even for its owner.
       if (!users.GiveToSysop(dir + "/LIST") || !users.GiveToSysop(dir) ||
           chmod(dir.c_str(), 0555) != 0)
         return std::string("cannot hand the file over");
       return std::string();
     },
     true, EntryKind::kFile},
    {"FileOfAnotherUser",
     [](const std::string& dir, const OtherUsers& users) {
       WriteFileBytes(dir + "/LIST", "abcd");
       if (!users.GiveToSysop(dir) || !users.GiveToOwner(dir + "/LIST"))
         return std::string("cannot hand the files over");
       return std::string();
     },
     true, EntryKind::kFile},
    {"FileOfAnotherUserTheSysopMayWrite",
     [](const std::string& dir, const OtherUsers& users) {
       WriteFileBytes(dir + "/LIST", "abcd");
       if (!users.GiveToSysop(dir) || !users.GiveToOwner(dir + "/LIST") ||
           chmod((dir + "/LIST").c_str(), 0666) != 0)
         return std::string("cannot hand the files over");
       return std::string();
     },
     true, EntryKind::kFile},
    {"FileOfAnotherUserInAStickyDirectory",
     [](const std::string& dir, const OtherUsers& users) {
       WriteFileBytes(dir + "/LIST", "abcd");
       if (!users.GiveToOwner(dir + "/LIST") || chmod((dir + "/LIST").c_str(), 0666) != 0 ||
           chmod(dir.c_str(), 01777) != 0)
         return std::string("cannot hand the file over");
       return std::string();
     },
     true, EntryKind::kFile, true},
};

// The operations a look foresees, in the order of NameLook's answers.
using Operation = std::function<DosError(Platform&)>;
// Opens LIST as a record file, or creates it, and closes what it opened.
DosError OpenOrCreateThenClose(Platform& p, bool create) {
  RecordFile f;
  const DosError e = create ? p.CreateRecordFile(f, "LIST", 4) : p.OpenRecordFile(f, "LIST", 4);
  if (f.is_open())
    p.CloseRecordFile(f);
  return e;
}

const std::pair<const char*, Operation> kOperations[] = {
    {"open", [](Platform& p) { return OpenOrCreateThenClose(p, false); }},
    {"create", [](Platform& p) { return OpenOrCreateThenClose(p, true); }},
    {"remove", [](Platform& p) { return p.DeleteFile("LIST"); }},
    {"link", [](Platform& p) { return p.LinkFile("LIST", "FREE"); }},
};

class LookAtNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  // A fresh directory with the case's entry, reachable by the sysop; ""
  // when made.
  std::string Make(TempDir& root, std::string& dir) {
    dir = root / "bbs";
    if (mkdir(dir.c_str(), 0755) != 0 || chmod(root.path().c_str(), 0755) != 0)
      return std::strerror(errno);
    return GetParam().make(dir, users_);
  }

  // The sysop's platform, where the case is the sysop's.
  struct AsTheCaseRuns {
    explicit AsTheCaseRuns(const NameCase& c, OtherUsers& users)
        : sysop(c.as_sysop ? std::make_unique<ScopedSysop>(users) : nullptr) {}
    std::unique_ptr<ScopedSysop> sysop;
    ScreenConsole console;
    TestPlatform platform{console};
  };

  // Looks at LIST in dir into *look: the directory is as it was after, and
  // a file's size, links, write bits and room are as the file system says.
  void LookChangingNothing(const std::string& dir, NameLook* look) {
    const NameCase& c = GetParam();
    ScopedCurrentDirectory cwd(dir);
    DirectorySnapshot before_seen = SnapshotDirectory(dir, SnapshotDepth::kInFull);
    {
      AsTheCaseRuns run(c, users_);
      run.platform.LookAtName("LIST", *look);
    }
    DirectorySnapshot after = SnapshotDirectory(dir, SnapshotDepth::kInFull);
    if (c.foreign_directory) {
      // A directory of another user cannot be listed without moving its
      // access time on (only the owner may ask for O_NOATIME), as any ls.
      // Everything else stays.
      const auto accessed = [](std::string& words) {
        const std::size_t at = words.find(" accessed ");
        words.erase(at, words.find(" modified ") - at);
      };
      accessed(before_seen["."]);
      accessed(after["."]);
    }
    EXPECT_EQ(SnapshotChanges(before_seen, after), "");
    EXPECT_EQ(look->looked, kDosOk);
    EXPECT_EQ(look->kind, c.kind);
    if (c.kind == EntryKind::kFile) {
      struct stat st;
      ASSERT_EQ(lstat("LIST", &st), 0);
      EXPECT_EQ(look->size, 4u);
      EXPECT_EQ(look->links, st.st_nlink);
      EXPECT_EQ(look->read_only, (st.st_mode & 0222) == 0);
      EXPECT_EQ(look->disk_bytes, static_cast<uint64_t>(st.st_blocks) * 512);
    }
  }

  // Each operation, made on a fresh directory of the case, gives what the
  // look said it would.
  void ExpectEachOperationAsSaid(const NameLook& look) {
    const NameCase& c = GetParam();
    const DosError said[] = {look.open, look.create, look.remove, look.link};
    for (std::size_t i = 0; i < std::size(kOperations); ++i) {
      SCOPED_TRACE(kOperations[i].first);
      TempDir root;
      std::string dir;
      ASSERT_EQ(Make(root, dir), "");
      ScopedCurrentDirectory cwd(dir);
      AsTheCaseRuns run(c, users_);
      const DosError done = kOperations[i].second(run.platform);
      // A name that two entries answer to is refused before any operation;
      // the looks of it need not agree with operations that are never made.
      // A symbolic link is refused by the open as by its look: neither
      // follows it.
      if (c.kind != EntryKind::kAmbiguous) {
        EXPECT_EQ(said[i], done);
      }
    }
  }

  OtherUsers users_;
};

TEST_P(LookAtNameTest, SaysWhatEachOperationThenGivesAndChangesNothing) {
  const NameCase& c = GetParam();
  if (c.as_sysop) {
    const std::string why_not = users_.Find();
    if (!why_not.empty())
      GTEST_SKIP() << why_not;
  }
  NameLook look;
  {
    TempDir root;
    std::string dir;
    const std::string why_not = Make(root, dir);
    if (!why_not.empty())
      GTEST_SKIP() << why_not;
    ASSERT_NO_FATAL_FAILURE(LookChangingNothing(dir, &look));
  }
  ASSERT_NO_FATAL_FAILURE(ExpectEachOperationAsSaid(look));
  EXPECT_TRUE(look.link_certain);
}

INSTANTIATE_TEST_SUITE_P(Entries, LookAtNameTest, ::testing::ValuesIn(kNameCases), CaseName());

// A file system that gives no file a second name says so in its type: FAT
// for certain; FUSE and network file systems only a link made could tell.
TEST_F(LooksTest, AFileSystemWithoutHardLinksGivesOne) {
  Write("LIST", "abcd");
  struct Type {
    long magic;
    bool certain;
  };
  for (const Type type : {Type{0x4d44, true}, Type{0x65735546, false}}) {
    SCOPED_TRACE(type.magic);
    ScopedSystemCalls calls;
    static long magic;
    magic = type.magic;
    g_system_calls.statfs = [](const char* path, struct statfs* fs) {
      const int rc = kRealSystemCalls.statfs(path, fs);
      fs->f_type = magic;
      return rc;
    };
    NameLook look;
    platform_.LookAtName("LIST", look);
    EXPECT_EQ(look.link, kDosInvalidFunction);
    EXPECT_EQ(look.link_certain, type.certain);
  }
}

// ---- LookAtDisk -------------------------------------------------------------

// On a file system of exactly so many pages, the room it gives is the room
// a record file written anew then has: the write of the first record that
// does not fit is the one that fails.
TEST(LookAtDiskTest, TheRoomIsWhatARecordFileCanTake) {
  TempDir root;
  const std::string dir = root / "bbs";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  SmallDisk disk(dir);
  const std::string why_not = disk.Mount();
  if (!why_not.empty())
    GTEST_SKIP() << "no small disk to measure: " << why_not;
  ASSERT_TRUE(disk.LeaveRoomFor(7));
  ScopedCurrentDirectory cwd(dir);
  ScreenConsole console;
  TestPlatform platform(console);
  DiskLook look;
  platform.LookAtDisk(look);
  ASSERT_TRUE(look.known);
  EXPECT_EQ(look.free_units * look.unit, 7u * 4096);
  EXPECT_EQ(look.create_new, kDosOk);
  EXPECT_NE(look.free_entries, 0u);

  constexpr uint16_t kSize = 300;
  RecordFile file;
  ASSERT_EQ(platform.CreateRecordFile(file, "WORK", kSize), kDosOk);
  const uint8_t record[kSize] = {};
  uint64_t written = 0;
  while (platform.WriteRecord(file, record).ok())
    ++written;
  platform.CloseRecordFile(file);
  EXPECT_EQ(written, look.free_units * look.unit / kSize);
}

TEST_F(LooksTest, ADiskThatCannotBeAskedIsNotKnown) {
  ScopedSystemCalls calls;
  g_system_calls.statvfs = [](const char*, struct statvfs*) {
    errno = EIO;
    return -1;
  };
  DiskLook look;
  platform_.LookAtDisk(look);
  EXPECT_FALSE(look.known);
  EXPECT_EQ(look.create_new, kDosOk);
}

// A FUSE FAT driver gives every count as 0: no room that anyone could know,
// not a full disk.
TEST_F(LooksTest, ADiskThatCountsNoBlocksIsNotKnown) {
  ScopedSystemCalls calls;
  g_system_calls.statvfs = [](const char*, struct statvfs* fs) {
    *fs = {};
    fs->f_bsize = 4096;
    fs->f_frsize = 4096;
    return 0;
  };
  DiskLook look;
  platform_.LookAtDisk(look);
  EXPECT_FALSE(look.known);
  EXPECT_EQ(look.create_new, kDosOk);
}

TEST(LookAtDiskSysopTest, ADirectoryTheSysopMayNotWriteGivesFiveForANewName) {
  OtherUsers users;
  const std::string why_not = users.Find();
  if (!why_not.empty())
    GTEST_SKIP() << why_not;
  TempDir root;
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  ScopedCurrentDirectory cwd(root.path());
  ScopedSysop sysop(users);
  ScreenConsole console;
  TestPlatform platform(console);
  DiskLook look;
  platform.LookAtDisk(look);
  EXPECT_EQ(look.create_new, kDosAccessDenied);
  RecordFile file;
  EXPECT_EQ(platform.CreateRecordFile(file, "NEW", 4), kDosAccessDenied);
}

// ---- LookAtFileLocks and LookAtDirectoryLock -------------------------------

// The lock operations the platform asks for while the scope lasts.
class WatchedLocks {
 public:
  WatchedLocks() {
    asked().clear();
    g_system_calls.flock = [](int fd, int operation) {
      asked().push_back(operation);
      return kRealSystemCalls.flock(fd, operation);
    };
  }
  static std::vector<int>& asked() {
    static std::vector<int> operations;
    return operations;
  }
  // Whether any of them was an exclusive lock.
  static bool AnyExclusive() {
    for (const int operation : asked()) {
      if ((operation & LOCK_EX) != 0)
        return true;
    }
    return false;
  }

 private:
  ScopedSystemCalls calls_;
};

TEST_F(LooksTest, TheFileLockLookFindsEveryKindOfLockAndTakesNoExclusiveOne) {
  Write("MSGAREAS.PB", std::string(900, 'L'));
  Age(Path("MSGAREAS.PB"));
  const DirectorySnapshot before = SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull);
  for (HeldLock lock : {HeldLock::kFlockExclusive, HeldLock::kFlockShared, HeldLock::kPosixWrite,
                        HeldLock::kPosixReadRange, HeldLock::kOfdFarByte}) {
    SCOPED_TRACE(HeldLockName(lock));
    FileLockHolder holder(Path("MSGAREAS.PB"), {lock});
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosSharingViolation);
    WatchedLocks watched;
    EXPECT_EQ(platform_.LookAtFileLocks("msgareas.pb"), kDosSharingViolation);
    holder.Kill();
    EXPECT_EQ(platform_.LookAtFileLocks("MSGAREAS.PB"), kDosOk);
    EXPECT_FALSE(WatchedLocks::AnyExclusive()) << "the look asked for an exclusive lock";
  }
  FileLockHolder open_only(Path("MSGAREAS.PB"), {HeldLock::kNone});
  ASSERT_TRUE(open_only.holding());
  EXPECT_EQ(platform_.LookAtFileLocks("MSGAREAS.PB"), kDosOk);
  open_only.Kill();
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull)), "");
}

TEST_F(LooksTest, WithoutTheSystemsListOfLocksAnExclusiveFlockIsStillFound) {
  Write("MSGAREAS.PB", std::string(900, 'L'));
  ScopedSystemCalls calls;
  g_system_calls.open = [](const char* path, int flags, mode_t mode) {
    if (std::string(path) == "/proc/locks") {
      errno = ENOENT;
      return -1;
    }
    return kRealSystemCalls.open(path, flags, mode);
  };
  FileLockHolder holder(Path("MSGAREAS.PB"), {HeldLock::kFlockExclusive});
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(platform_.LookAtFileLocks("MSGAREAS.PB"), kDosSharingViolation);
}

TEST_F(LooksTest, TheFileLockLookGivesTheCodesOfCheckFileUnlocked) {
  WriteFileBytes(dir_ / "outside", "x");
  ASSERT_EQ(symlink("outside", Path("LINK").c_str()), 0);
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("PIPE").c_str(), 0666), 0);
  for (const char* name : {"MISSING", "nodir\\X", "LINK", "DIR", "PIPE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform_.LookAtFileLocks(name), platform_.CheckFileUnlocked(name));
    EXPECT_FALSE(platform_.LookAtFileLocks(name).ok());
  }
}

TEST_F(LooksTest, TheDirectoryLockLookFindsAnotherRunAndHoldsNothing) {
  {
    WatchedLocks watched;
    EXPECT_EQ(platform_.LookAtDirectoryLock(), kDosOk);
    EXPECT_FALSE(WatchedLocks::AnyExclusive());
  }
  // Nothing is left held: another run takes the directory at once.
  {
    LockHolder other(dir_.path());
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(platform_.LookAtDirectoryLock(), kDosSharingViolation);
  }
  EXPECT_EQ(platform_.LookAtDirectoryLock(), kDosOk);
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
}

TEST(DirectoryLockLookSysopTest, ADirectoryTheSysopMayNotReadGivesWhatTheLockGives) {
  OtherUsers users;
  const std::string why_not = users.Find();
  if (!why_not.empty())
    GTEST_SKIP() << why_not;
  TempDir root;
  ASSERT_EQ(chmod(root.path().c_str(), 0333), 0);
  ScopedCurrentDirectory cwd(root.path());
  ScopedSysop sysop(users);
  ScreenConsole console;
  TestPlatform platform(console);
  EXPECT_EQ(platform.LookAtDirectoryLock(), kDosAccessDenied);
  EXPECT_EQ(platform.LookAtDirectoryLock(), platform.LockDirectory());
}

// ---- LookAtProgram ----------------------------------------------------------

struct ProgramCase {
  const char* name;
  std::string program;  // its file name in the BBS directory
  std::string bytes;    // its bytes; empty for none
  mode_t mode;
  std::string dos_command;    // VELTRASK_DOS; a leading '@' names a file made in the test's root
  std::string command_bytes;  // that file's
  DosError start;
  ProgramRun::End end;
  bool through_command;
  friend void PrintTo(const ProgramCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

const std::string kDos = std::string("MZ") + std::string(60, '\0');
// A command of one's own for DOS programs: it notes how it was started.
const std::string kNoting = "#!/bin/sh\necho \"$@\" >> \"$0.log\"\nexit 0\n";
const std::string kAnswering =
    std::string("#!/bin/sh\n# veltrask --dry-run may ask this runner: --check") +
    "\necho \"$@\" >> \"$0.log\"\nexit 126\n";

const ProgramCase kProgramCases[] = {
    {"Missing", "PROG.EXE", "", 0, "", "", kDosFileNotFound, ProgramRun::End::kNotStarted, false},
    {"NativeProgram", "PROG", ReadFileBytes("/bin/true"), 0755, "", "", kDosOk,
     ProgramRun::End::kEnded, false},
    {"Script", "PROG", "#!/bin/sh\nexit 0\n", 0755, "", "", kDosOk, ProgramRun::End::kEnded, false},
    {"ScriptWithoutExecuteBit", "PROG", "#!/bin/sh\nexit 0\n", 0644, "", "", kDosAccessDenied,
     ProgramRun::End::kNotStarted, false},
    {"ScriptWithoutItsInterpreter", "PROG", "#!/nonexistent/sh\nexit 0\n", 0755, "", "",
     kDosFileNotFound, ProgramRun::End::kNotStarted, false},
    {"TextThatIsNoProgram", "PROG", "echo hello\n", 0755, "", "", kDosBadFormat,
     ProgramRun::End::kNotStarted, false},
    {"DosProgramWithoutACommand", "PROG.EXE", kDos, 0755, "", "", kDosBadFormat,
     ProgramRun::End::kDosWithoutCommand, false},
    {"DosProgramWithoutExecuteBitOrCommand", "PROG.EXE", kDos, 0644, "", "", kDosAccessDenied,
     ProgramRun::End::kDosWithoutCommand, false},
    {"DosProgramWithAMissingCommand", "PROG.EXE", kDos, 0644, "/nonexistent/runner", "",
     kDosFileNotFound, ProgramRun::End::kCommandNotStarted, true},
    {"DosProgramWithACommandNotOnThePath", "PROG.EXE", kDos, 0644, "no-such-runner-anywhere", "",
     kDosFileNotFound, ProgramRun::End::kCommandNotStarted, true},
    {"DosProgramWithACommandOfItsOwn", "PROG.EXE", kDos, 0644, "@runner --quiet", kNoting, kDosOk,
     ProgramRun::End::kEnded, true},
    {"DosProgramWithACommandThatAnswersNo", "PROG.EXE", kDos, 0644, "@runner --quiet", kAnswering,
     kDosAccessDenied, ProgramRun::End::kCommandRefused, true},
};

class LookAtProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// The look, then the start itself on the same files: both give the same
// code and end. Only the start runs a command of one's own; the look asks
// one that says it may be asked, with --check after its first word.
TEST_P(LookAtProgramTest, SaysHowRunProgramWouldStartItAndStartsNothing) {
  const ProgramCase& c = GetParam();
  TempDir root;
  const std::string bbs = root / "bbs";
  ASSERT_EQ(mkdir(bbs.c_str(), 0755), 0);
  if (!c.bytes.empty()) {
    WriteFileBytes(bbs + "/" + c.program, c.bytes);
    ASSERT_EQ(chmod((bbs + "/" + c.program).c_str(), c.mode), 0);
  }
  std::string command = c.dos_command;
  std::string log;
  if (!command.empty() && command[0] == '@') {
    const std::string file = root / command.substr(1, command.find(' ') - 1);
    WriteFileBytes(file, c.command_bytes);
    ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    command = file + command.substr(command.find(' '));
    log = file + ".log";
  }
  std::vector<std::string> entries = {"PATH=/usr/bin:/bin"};
  if (!command.empty())
    entries.push_back("VELTRASK_DOS=" + command);
  const Environment environment(entries);
  ScopedCurrentDirectory cwd(bbs);
  ScreenConsole console;
  TestPlatform platform(console, environment.get());

  const DirectorySnapshot before = SnapshotDirectory(bbs, SnapshotDepth::kInFull);
  ProgramStart start;
  ProgramRun looked;
  EXPECT_EQ(platform.LookAtProgram(c.program, "FI", start, looked), c.start);
  EXPECT_EQ(looked.end, c.end);
  EXPECT_EQ(start.through_command, c.through_command);
  EXPECT_FALSE(start.link_not_followed);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(bbs, SnapshotDepth::kInFull)), "");
  if (c.command_bytes == kAnswering) {
    EXPECT_EQ(ReadFileBytes(log), "--check --quiet PROG.EXE FI\n");
    EXPECT_EQ(looked.status, 126);
  } else if (!log.empty()) {
    EXPECT_FALSE(PathExists(log)) << "the look started the command";
    EXPECT_EQ(start.file_view(), root / "runner");
  }

  ProgramRun ran;
  EXPECT_EQ(platform.RunProgram(c.program, "FI", &ran), c.start);
  EXPECT_EQ(ran.end, c.end);
  EXPECT_EQ(ran.status, looked.status);
}

INSTANTIATE_TEST_SUITE_P(Programs, LookAtProgramTest, ::testing::ValuesIn(kProgramCases),
                         CaseName());

// A program that is a symbolic link is not followed: where it points
// decides how it starts, and the look leaves the link as it was.
TEST_F(LooksTest, AProgramThatIsASymbolicLinkIsNotFollowed) {
  ASSERT_EQ(symlink("/bin/true", Path("PROCFG.EXE").c_str()), 0);
  Age(dir_.path());
  const DirectorySnapshot before = SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull);
  ProgramStart start;
  ProgramRun run;
  EXPECT_EQ(platform_.LookAtProgram("PROCFG.EXE", "", start, run), kDosOk);
  EXPECT_TRUE(start.link_not_followed);
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull)), "");
}

}  // namespace
