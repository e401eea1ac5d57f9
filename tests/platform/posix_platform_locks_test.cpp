// SPDX-License-Identifier: MIT
// CheckFileUnlocked on real files, with the locks held by another real
// process: every kind of lock a Linux program can hold on a file (flock,
// POSIX record lock, open-file-description lock; shared or exclusive; on the
// whole file, on some records, or on a byte far past the end) makes the file
// in use (32); a file only open, or whose holder has ended, is not. The look
// itself takes nothing and changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_platform.h"
#include "support/file_lock_holder.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// Bytes, mode and modification time: what a look must leave as it was.
std::string StateOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return "missing";
  return ReadFileBytes(path) + "|" + std::to_string(st.st_mode) + "|" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

class LocksTest : public ::testing::Test {
 protected:
  LocksTest() { WriteFileBytes(List(), std::string(900, 'L')); }
  std::string List() const { return dir_ / "MSGAREAS.PB"; }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

TEST_F(LocksTest, EveryKindOfLockAnotherProcessHoldsMakesTheFileInUse) {
  for (HeldLock lock : {HeldLock::kFlockExclusive, HeldLock::kFlockShared, HeldLock::kPosixWrite,
                        HeldLock::kPosixReadRange, HeldLock::kOfdFarByte}) {
    SCOPED_TRACE(HeldLockName(lock));
    const std::string before = StateOf(List());
    FileLockHolder holder(List(), {lock});
    ASSERT_TRUE(holder.holding());
    // Found in any case, as every DOS name.
    EXPECT_EQ(platform_.CheckFileUnlocked("msgareas.pb"), kDosSharingViolation);
    EXPECT_EQ(StateOf(List()), before);
    holder.Kill();
    EXPECT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosOk);
  }
}

TEST_F(LocksTest, AnExclusiveFlockAndARecordLockTogetherAreInUse) {
  FileLockHolder holder(List(), {HeldLock::kFlockExclusive, HeldLock::kPosixWrite});
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosSharingViolation);
}

TEST_F(LocksTest, AFileOnlyOpenElsewhereIsNotInUse) {
  FileLockHolder holder(List(), {HeldLock::kNone});
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosOk);
}

TEST_F(LocksTest, TheLookLeavesNoLockBehind) {
  const std::string before = StateOf(List());
  ASSERT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosOk);
  // Another process can take every kind of lock at once, without waiting.
  FileLockHolder after(List(), {HeldLock::kFlockExclusive, HeldLock::kPosixWrite});
  EXPECT_TRUE(after.holding());
  EXPECT_EQ(StateOf(List()), before);
}

TEST_F(LocksTest, WhatIsNotAFileGivesItsCode) {
  WriteFileBytes(dir_ / "outside", "x");
  ASSERT_EQ(symlink("outside", (dir_ / "LINK").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir_ / "PIPE").c_str(), 0666), 0);
  EXPECT_EQ(platform_.CheckFileUnlocked("MISSING"), kDosFileNotFound);
  EXPECT_EQ(platform_.CheckFileUnlocked("nodir\\X"), kDosPathNotFound);
  EXPECT_EQ(platform_.CheckFileUnlocked("LINK"), kDosAccessDenied);
  EXPECT_EQ(platform_.CheckFileUnlocked("DIR"), kDosAccessDenied);
  // A FIFO neither holds the look nor counts as a file.
  EXPECT_EQ(platform_.CheckFileUnlocked("PIPE"), kDosAccessDenied);
}

TEST_F(LocksTest, AFileSystemThatKeepsNoLocksHasNoneToFind) {
  FileLockHolder holder(List(), {HeldLock::kFlockExclusive, HeldLock::kPosixWrite});
  ASSERT_TRUE(holder.holding());
  ScopedSystemCalls calls;
  g_system_calls.fcntl_lock = [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  };
  g_system_calls.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  EXPECT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosOk);
}

TEST_F(LocksTest, AKernelWithoutOpenFileDescriptionLocksIsAskedTheClassicWay) {
  static int classic_queries;
  classic_queries = 0;
  FileLockHolder holder(List(), {HeldLock::kPosixReadRange});
  ASSERT_TRUE(holder.holding());
  ScopedSystemCalls calls;
  g_system_calls.fcntl_lock = [](int fd, int command, struct flock* lock) {
    if (command == F_OFD_GETLK) {
      errno = EINVAL;
      return -1;
    }
    ++classic_queries;
    return kRealSystemCalls.fcntl_lock(fd, command, lock);
  };
  EXPECT_EQ(platform_.CheckFileUnlocked("MSGAREAS.PB"), kDosSharingViolation);
  EXPECT_EQ(classic_queries, 1);
}

TEST_F(LocksTest, AQueryThatFailsGivesItsCode) {
  ScopedSystemCalls calls;
  g_system_calls.fcntl_lock = [](int, int, struct flock*) {
    errno = EIO;
    return -1;
  };
  EXPECT_FALSE(platform_.CheckFileUnlocked("MSGAREAS.PB").ok());
}

}  // namespace
