// SPDX-License-Identifier: MIT
// The paths of the POSIX platform that a healthy machine never takes, reached
// through its table of system calls, without root or special mounts:
// - a file system that refuses RENAME_NOREPLACE: the rename goes through a
//   hard link, or, without links either, through a second look and a plain
//   rename; a name that appears in between is never replaced, and a rename
//   half done is undone;
// - a record file whose release fails (writing out the buffer, giving back
//   the reservation, the sync, the close): the close ends the program with
//   the code; which closes sync at all;
// - the races of opening and creating: a name that appears between the look
//   and the create, a link planted there, a file that changes between the
//   look and the open, an entry swapped for a link, a file, a FIFO or a
//   directory there;
// - a directory sync the file system cannot do, and one that fails; a file
//   system that cannot reserve space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/posix_platform.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

constexpr uint16_t kSize = 4;

const uint8_t* Bytes(const char* four) {
  return reinterpret_cast<const uint8_t*>(four);
}

// What the replaced calls of a test see and do; reset by each test.
struct Calls {
  int links = 0;
  int renames = 0;
  int syncs = 0;
  int creates = 0;
  std::string path;  // a path the test cares about
};
Calls g_seen;

int RenameWithoutFlag(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

class SystemCallsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Calls{}; }

  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }

  // Runs a fatal operation; the end it met, or status -1 when none.
  template <typename F>
  ProgramEnded EndOf(F&& operation) {
    try {
      operation();
    } catch (const ProgramEnded& end) {
      return end;
    }
    return ProgramEnded{-1, {}};
  }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
  ScopedSystemCalls calls_;
};

// ---- Renames on a file system without RENAME_NOREPLACE

TEST_F(SystemCallsTest, WithoutTheNoReplaceFlagARenameGoesThroughAHardLink) {
  for (int refusal : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(std::strerror(refusal));
    g_seen = Calls{};
    Write("MSGAREAS.PB", "list");
    static int error;
    error = refusal;
    g_system_calls.renameat2 = [](int, const char*, int, const char*, unsigned) {
      errno = error;
      return -1;
    };
    g_system_calls.link = [](const char* from, const char* to) {
      ++g_seen.links;
      return kRealSystemCalls.link(from, to);
    };
    EXPECT_EQ(platform_.RenameFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosOk);
    EXPECT_EQ(g_seen.links, 1);
    EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.OLD");
    EXPECT_EQ(Read("MSGAREAS.OLD"), "list");
    ASSERT_EQ(unlink(Path("MSGAREAS.OLD").c_str()), 0);
  }
}

TEST_F(SystemCallsTest, ANameThatAppearsBeforeTheLinkIsNotReplaced) {
  Write("MSGAREAS.PB", "list");
  g_seen.path = Path("MSGAREAS.OLD");
  g_system_calls.renameat2 = RenameWithoutFlag;
  g_system_calls.link = [](const char* from, const char* to) {
    // Another program puts a file there after the look.
    WriteFileBytes(g_seen.path, "theirs");
    return kRealSystemCalls.link(from, to);
  };
  EXPECT_EQ(platform_.RenameFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosAccessDenied);
  EXPECT_EQ(Read("MSGAREAS.PB"), "list");
  EXPECT_EQ(Read("MSGAREAS.OLD"), "theirs");
}

TEST_F(SystemCallsTest, ARenameHalfDoneThroughALinkIsUndone) {
  Write("MSGAREAS.PB", "list");
  g_seen.path = "MSGAREAS.PB";
  g_system_calls.renameat2 = RenameWithoutFlag;
  g_system_calls.unlink = [](const char* path) {
    if (g_seen.path == path) {
      errno = EACCES;
      return -1;
    }
    return kRealSystemCalls.unlink(path);
  };
  EXPECT_EQ(platform_.RenameFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosAccessDenied);
  EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.PB");
  EXPECT_EQ(Read("MSGAREAS.PB"), "list");
}

TEST_F(SystemCallsTest, WithoutTheFlagAndWithoutLinksTheNameIsLookedAtOnceMore) {
  Write("MSGAREAS.PB", "list");
  g_system_calls.renameat2 = RenameWithoutFlag;
  g_system_calls.link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  g_system_calls.rename = [](const char* from, const char* to) {
    ++g_seen.renames;
    return kRealSystemCalls.rename(from, to);
  };
  EXPECT_EQ(platform_.RenameFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosOk);
  EXPECT_EQ(g_seen.renames, 1);
  EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.OLD");

  // A file that appears before the second look stays as it is.
  g_seen.path = Path("MSGAREAS.NEW");
  g_system_calls.link = [](const char*, const char*) {
    WriteFileBytes(g_seen.path, "theirs");
    errno = EPERM;
    return -1;
  };
  EXPECT_EQ(platform_.RenameFile("MSGAREAS.OLD", "MSGAREAS.NEW"), kDosAccessDenied);
  EXPECT_EQ(g_seen.renames, 1);
  EXPECT_EQ(Read("MSGAREAS.OLD"), "list");
  EXPECT_EQ(Read("MSGAREAS.NEW"), "theirs");
}

TEST_F(SystemCallsTest, OtherRenameFailuresGiveTheirCodes) {
  Write("MSGAREAS.PB", "list");
  struct {
    int err;
    uint16_t code;
  } const cases[] = {{EXDEV, 17}, {EACCES, 5}, {EROFS, 150}, {EIO, 162}};
  for (const auto& c : cases) {
    static int error;
    error = c.err;
    g_system_calls.renameat2 = [](int, const char*, int, const char*, unsigned) {
      errno = error;
      return -1;
    };
    EXPECT_EQ(platform_.RenameFile("MSGAREAS.PB", "MSGAREAS.OLD").code(), c.code)
        << std::strerror(c.err);
    g_system_calls.rename = [](const char*, const char*) {
      errno = error;
      return -1;
    };
    Write("MSGAREAS.TMP", "new");
    EXPECT_EQ(platform_.ReplaceFile("MSGAREAS.TMP", "MSGAREAS.PB").code(), c.code)
        << std::strerror(c.err);
  }
  EXPECT_EQ(Read("MSGAREAS.PB"), "list");
}

// ---- Releasing a record file

// Writes a record to a new file, lets install replace calls, and closes the
// file; the end the close met, or status -1.
ProgramEnded CloseFailing(TestPlatform& platform, void (*install)()) {
  RecordFile file;
  EXPECT_EQ(platform.CreateRecordFile(file, "LIST", kSize), kDosOk);
  EXPECT_EQ(platform.WriteRecord(file, Bytes("abcd")), kDosOk);
  install();
  try {
    platform.CloseRecordFile(file);
  } catch (const ProgramEnded& end) {
    return end;
  }
  return ProgramEnded{-1, {}};
}

TEST_F(SystemCallsTest, AReleaseThatFailsEndsTheProgramWithItsCode) {
  struct {
    const char* what;
    void (*install)();
    int status;
  } const cases[] = {
      {"writing out the buffer",
       [] {
         g_system_calls.pwrite = [](int, const void*, std::size_t, off_t) -> ssize_t {
           errno = EIO;
           return -1;
         };
       },
       162},
      {"giving back the reservation",
       [] {
         g_system_calls.ftruncate = [](int, off_t) {
           errno = EIO;
           return -1;
         };
       },
       162},
      {"the sync",
       [] {
         g_system_calls.fsync = [](int) {
           errno = ENOSPC;  // what a delayed allocation can meet
           return -1;
         };
       },
       101},
      {"the close",
       [] {
         g_system_calls.close = [](int fd) {
           kRealSystemCalls.close(fd);
           errno = EIO;
           return -1;
         };
       },
       162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_system_calls = kRealSystemCalls;
    const ProgramEnded end = CloseFailing(platform_, c.install);
    g_system_calls = kRealSystemCalls;
    EXPECT_EQ(end.status, c.status);
    EXPECT_NE(end.report.find("CloseRecordFile failed"), std::string::npos) << end.report;
    // The slot is free again: the platform can open as many files as before.
    RecordFile again;
    EXPECT_EQ(platform_.OpenRecordFile(again, "LIST", kSize), kDosOk);
    platform_.CloseRecordFile(again);
  }
}

TEST_F(SystemCallsTest, AnInterruptedCloseIsNoFailure) {
  g_system_calls.close = [](int fd) {
    kRealSystemCalls.close(fd);
    errno = EINTR;
    return -1;
  };
  const ProgramEnded end = CloseFailing(platform_, [] {});
  EXPECT_EQ(end.status, -1) << end.report;
  EXPECT_EQ(Read("LIST"), "abcd");
}

TEST_F(SystemCallsTest, OnlyAFileThatChangedIsSyncedAtItsClose) {
  g_system_calls.fsync = [](int fd) {
    ++g_seen.syncs;
    return kRealSystemCalls.fsync(fd);
  };
  Write("OLD", "abcdefgh");
  RecordFile file;
  uint8_t record[kSize];
  // Read only: nothing to make durable.
  ASSERT_EQ(platform_.OpenRecordFile(file, "OLD", kSize), kDosOk);
  ASSERT_EQ(platform_.ReadRecord(file, record), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(g_seen.syncs, 0);
  // Written: synced once, at the close.
  ASSERT_EQ(platform_.OpenRecordFile(file, "OLD", kSize), kDosOk);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes("wxyz")), kDosOk);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes("WXYZ")), kDosOk);
  EXPECT_EQ(g_seen.syncs, 0);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(g_seen.syncs, 1);
  // Created and left empty: the emptying must last too.
  ASSERT_EQ(platform_.CreateRecordFile(file, "OLD", kSize), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(g_seen.syncs, 2);
  EXPECT_EQ(Read("OLD"), "");
  // The end of the process closes what is open without syncing.
  {
    ScreenConsole console;
    TestPlatform ending(console);
    ASSERT_EQ(ending.CreateRecordFile(file, "NEW", kSize), kDosOk);
    ASSERT_EQ(ending.WriteRecord(file, Bytes("abcd")), kDosOk);
  }
  EXPECT_EQ(g_seen.syncs, 2);
  EXPECT_EQ(Read("NEW"), "abcd");
}

// ---- Races of opening and creating

TEST_F(SystemCallsTest, ANameThatAppearsBeforeTheCreateIsRemovedAndTheFileMadeAnew) {
  g_seen.path = Path("LIST");
  g_system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_EXCL) != 0 && g_seen.creates++ == 0)
      WriteFileBytes(g_seen.path, "theirs");
    return kRealSystemCalls.open(path, flags, mode);
  };
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "LIST", kSize), kDosOk);
  // The first exclusive create meets the newcomer; the second, after it was
  // removed as an entry, makes the file.
  EXPECT_EQ(g_seen.creates, 2);
  ASSERT_EQ(platform_.WriteRecord(file, Bytes("mine")), kDosOk);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("LIST"), "mine");
}

TEST_F(SystemCallsTest, ALinkPlantedBeforeTheCreateIsRefusedAndItsTargetKept) {
  Write("outside", "not ours");
  g_seen.path = Path("LIST");
  g_system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_EXCL) != 0)
      symlink("outside", g_seen.path.c_str());
    return kRealSystemCalls.open(path, flags, mode);
  };
  RecordFile file;
  EXPECT_EQ(platform_.CreateRecordFile(file, "LIST", kSize), kDosAccessDenied);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(Read("outside"), "not ours");
}

TEST_F(SystemCallsTest, ANameThatKeepsComingAndGoingIsGivenUp) {
  // Each look finds nothing, each exclusive create finds something.
  g_system_calls.lstat = [](const char*, struct stat*) {
    errno = ENOENT;
    return -1;
  };
  g_system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_EXCL) != 0) {
      ++g_seen.creates;
      errno = EEXIST;
      return -1;
    }
    return kRealSystemCalls.open(path, flags, mode);
  };
  RecordFile file;
  EXPECT_EQ(platform_.CreateRecordFile(file, "LIST", kSize), kDosAccessDenied);
  EXPECT_EQ(g_seen.creates, 2);
  EXPECT_EQ(ListDirectory(dir_.path()), "");
}

TEST_F(SystemCallsTest, AFileMadeReadOnlyAfterTheLookIsNotOpened) {
  // Root can open a read-only file for writing; the check on the open file
  // itself refuses it all the same. (A create never opens a file that is
  // there: it makes a new one.)
  Write("LIST", "abcdefgh");
  g_seen.path = Path("LIST");
  g_system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_ACCMODE) == O_RDWR)
      chmod(g_seen.path.c_str(), 0444);
    return kRealSystemCalls.open(path, flags, mode);
  };
  RecordFile file;
  EXPECT_EQ(platform_.OpenRecordFile(file, "LIST", kSize), kDosAccessDenied);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(Read("LIST"), "abcdefgh");
}

// An entry put in the list's place between the platform's look and its
// open: a symbolic link to a file outside the directory, another file
// renamed over it, a hard link to the file outside, a FIFO, a directory.
// Neither open takes it, and the open for writing never even reaches the
// file outside through the link.
struct Swap {
  const char* name;
  void (*make)(const std::string& list, const std::string& outside);
};

const Swap kSwaps[] = {
    {"SymbolicLinkOutside",
     [](const std::string& list, const std::string& outside) {
       unlink(list.c_str());
       (void)symlink(outside.c_str(), list.c_str());
     }},
    {"OtherFile",
     [](const std::string& list, const std::string&) {
       WriteFileBytes(list + ".new", "plantedx");
       (void)rename((list + ".new").c_str(), list.c_str());
     }},
    {"HardLinkOutside",
     [](const std::string& list, const std::string& outside) {
       unlink(list.c_str());
       (void)link(outside.c_str(), list.c_str());
     }},
    {"Fifo",
     [](const std::string& list, const std::string&) {
       unlink(list.c_str());
       (void)mkfifo(list.c_str(), 0666);
     }},
    {"Directory",
     [](const std::string& list, const std::string&) {
       unlink(list.c_str());
       (void)mkdir(list.c_str(), 0755);
     }},
};

struct SwapSeen {
  const Swap* swap = nullptr;
  std::string list;
  std::string outside;
  ino_t outside_inode = 0;
  bool swapped = false;
  bool reached_outside = false;  // an open gave a descriptor of the file outside
};
SwapSeen g_swap;

// The open of the list swaps the entry first, once, then opens what is
// there. Through the symbolic link, a descriptor of the file outside is a
// file outside reached from a name inside.
int SwappingOpen(const char* path, int flags, mode_t mode) {
  const bool list = std::strcmp(path, "LIST") == 0;
  if (list && !g_swap.swapped) {
    g_swap.swapped = true;
    g_swap.swap->make(g_swap.list, g_swap.outside);
  }
  const int fd = kRealSystemCalls.open(path, flags, mode);
  struct stat st;
  if (list && fd >= 0 && g_swap.swap->make == kSwaps[0].make && fstat(fd, &st) == 0 &&
      st.st_ino == g_swap.outside_inode)
    g_swap.reached_outside = true;
  return fd;
}

TEST_F(SystemCallsTest, AnEntrySwappedBetweenTheLookAndTheOpenIsNotOpened) {
  TempDir elsewhere;
  for (const Swap& swap : kSwaps) {
    for (const bool for_writing : {true, false}) {
      SCOPED_TRACE(std::string(swap.name) + (for_writing ? ", for writing" : ", to read"));
      std::filesystem::remove_all(Path("LIST"));
      Write("LIST", "abcdefgh");
      const std::string outside = elsewhere / "secret";
      WriteFileBytes(outside, "rootonly");
      ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
      struct stat before;
      ASSERT_EQ(stat(outside.c_str(), &before), 0);
      g_swap = SwapSeen{&swap, Path("LIST"), outside, before.st_ino, false, false};
      g_system_calls.open = SwappingOpen;
      RecordFile file;
      const DosError opened = for_writing ? platform_.OpenRecordFile(file, "LIST", kSize)
                                          : platform_.OpenRecordFileToRead(file, "LIST", kSize);
      g_system_calls.open = kRealSystemCalls.open;
      EXPECT_TRUE(g_swap.swapped);
      EXPECT_EQ(opened, kDosAccessDenied);
      EXPECT_FALSE(file.is_open());
      if (file.is_open())
        platform_.CloseRecordFile(file);
      EXPECT_FALSE(g_swap.reached_outside) << "the open went through the link";
      struct stat after;
      ASSERT_EQ(stat(outside.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(ReadFileBytes(outside), "rootonly");
      std::filesystem::remove_all(Path("LIST"));
    }
  }
}

// ---- Directories and space

TEST_F(SystemCallsTest, ADirectorySyncTheFileSystemCannotDoIsNoFailure) {
  g_system_calls.fsync = [](int) {
    errno = EINVAL;
    return -1;
  };
  EXPECT_EQ(EndOf([&] { platform_.SyncDirectory(); }).status, -1);
  g_system_calls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  const ProgramEnded end = EndOf([&] { platform_.SyncDirectory(); });
  EXPECT_EQ(end.status, 162);
  EXPECT_EQ(end.report, "veltrask: SyncDirectory failed: DOS error 162 (general failure)");
}

TEST_F(SystemCallsTest, WithoutReservationEachRecordIsWrittenAtOnceAndAFullDiskIsItsOwn) {
  static int writes;
  writes = 0;
  g_system_calls.fallocate = [](int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
  g_system_calls.pwrite = [](int fd, const void* data, std::size_t length,
                             off_t offset) -> ssize_t {
    // Room for two records only.
    if (offset >= 2 * kSize) {
      errno = ENOSPC;
      return -1;
    }
    ++writes;
    return kRealSystemCalls.pwrite(fd, data, length, offset);
  };
  RecordFile file;
  ASSERT_EQ(platform_.CreateRecordFile(file, "LIST", kSize), kDosOk);
  EXPECT_EQ(platform_.WriteRecord(file, Bytes("aaaa")), kDosOk);
  EXPECT_EQ(writes, 1);  // at once, not at the close
  EXPECT_EQ(platform_.WriteRecord(file, Bytes("bbbb")), kDosOk);
  EXPECT_EQ(platform_.WriteRecord(file, Bytes("cccc")), kDosDiskFull);
  platform_.CloseRecordFile(file);
  EXPECT_EQ(Read("LIST"), "aaaabbbb");
}

}  // namespace
