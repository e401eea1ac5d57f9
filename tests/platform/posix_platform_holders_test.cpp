// SPDX-License-Identifier: MIT
// FindFileHolder over real processes: another program that has the file
// open (a descriptor) or only mapped (no descriptor left) is found by its
// pid and name under any name of the file; the test process's own
// descriptors and its children's are not holders; a process that may not be
// looked at is counted, not guessed at. The look changes nothing in the
// directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/posix_platform.h"
#include "support/file_lock_holder.h"
#include "support/open_file_holder.h"
#include "support/other_users.h"
#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

class HoldersTest : public ::testing::Test {
 protected:
  HoldersTest() {
    WriteFileBytes(Path("MSGAREAS.PB"), std::string(600, 'M'));
    WriteFileBytes(Path("MSGAREAS.OLD"), std::string(300, 'O'));
    WriteFileBytes(Path("OTHER.DAT"), std::string(300, 'X'));
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  DirectorySnapshot Snapshot() const {
    return SnapshotDirectory(dir_.path(), SnapshotDepth::kInFull);
  }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

TEST_F(HoldersTest, AProgramThatHasTheFileOpenOrMappedIsFoundByPidAndName) {
  for (OpenHold how : {OpenHold::kDescriptor, OpenHold::kMapping}) {
    SCOPED_TRACE(OpenHoldName(how));
    OpenFileHolder holder(Path("MSGAREAS.PB"), how);
    ASSERT_TRUE(holder.holding());
    // Taken once the holder has it: a mapping made moves the access time.
    const DirectorySnapshot before = Snapshot();
    FileHolder found;
    // Looked up as DOS does, in any case.
    EXPECT_EQ(platform_.FindFileHolder({"msgareas.pb"}, found), kDosSharingViolation);
    EXPECT_EQ(found.pid, holder.pid());
    EXPECT_EQ(found.program_view(), OpenFileHolder::kProgram);
    EXPECT_TRUE(found.listed);
    // A file beside it that nobody has open is free.
    FileHolder other;
    EXPECT_EQ(platform_.FindFileHolder({"OTHER.DAT"}, other), kDosOk);
    EXPECT_FALSE(other.found());
    holder.Kill();
    FileHolder after;
    EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.PB"}, after), kDosOk);
    EXPECT_EQ(after.pid, 0);
    EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
  }
}

TEST_F(HoldersTest, TheFileIsFoundUnderAnotherNameItWasOpenedBy) {
  // The holder opened the file under a name that no longer answers: the
  // same device and inode are the same file.
  ASSERT_EQ(link(Path("MSGAREAS.PB").c_str(), Path("SECOND.NAM").c_str()), 0);
  OpenFileHolder holder(Path("SECOND.NAM"), OpenHold::kDescriptor);
  ASSERT_TRUE(holder.holding());
  ASSERT_EQ(unlink(Path("SECOND.NAM").c_str()), 0);
  FileHolder found;
  EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.PB"}, found), kDosSharingViolation);
  EXPECT_EQ(found.pid, holder.pid());
}

TEST_F(HoldersTest, TheLookersOwnDescriptorsAndItsChildrensAreNoHolders) {
  const DirectorySnapshot before = Snapshot();
  const int own = open(Path("MSGAREAS.PB").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(own, 0);
  // A child of the looker (it inherits nothing here: it opens the file
  // itself), as a follow-up program the run started would be.
  FileLockHolder child(Path("MSGAREAS.PB"), {HeldLock::kNone});
  ASSERT_TRUE(child.holding());
  FileHolder found;
  EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.PB"}, found), kDosOk);
  EXPECT_FALSE(found.found());
  close(own);
  child.Kill();
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
}

TEST_F(HoldersTest, OneLookFindsAnyOfSeveralFilesAndSaysWhichByItsName) {
  OpenFileHolder holder(Path("MSGAREAS.OLD"), OpenHold::kMapping);
  ASSERT_TRUE(holder.holding());
  FileHolder found;
  // A missing name is passed over; the held file is the third name.
  EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.TMP", "MSGAREAS.PB", "MSGAREAS.OLD"}, found),
            kDosSharingViolation);
  EXPECT_EQ(found.pid, holder.pid());
  EXPECT_EQ(found.name_index, 2u);
  FileHolder none;
  EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.TMP", "OTHER.DAT"}, none), kDosOk);
  EXPECT_FALSE(none.found());
  // No name is a file: the first one's code.
  EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.TMP", "NODIR\\X"}, none), kDosFileNotFound);
}

TEST_F(HoldersTest, MissingAndNotAFileGiveTheirCodes) {
  ASSERT_EQ(symlink("MSGAREAS.PB", Path("LINKED.PB").c_str()), 0);
  ASSERT_EQ(mkdir(Path("SUBDIR").c_str(), 0755), 0);
  FileHolder found;
  EXPECT_EQ(platform_.FindFileHolder({"NOTHERE.PB"}, found), kDosFileNotFound);
  EXPECT_EQ(platform_.FindFileHolder({"NODIR\\NOTHERE.PB"}, found), kDosPathNotFound);
  EXPECT_EQ(platform_.FindFileHolder({"LINKED.PB"}, found), kDosAccessDenied);
  EXPECT_EQ(platform_.FindFileHolder({"SUBDIR"}, found), kDosAccessDenied);
}

// A process of another user: root sees it, and so does that user, whose
// own process it is; a third user may not look at it, and it is counted.
TEST_F(HoldersTest, AProcessOfAnotherUserIsSeenByRootAndThatUserAndCountedByOthers) {
  OtherUsers users;
  if (const std::string why = users.Find(); !why.empty())
    GTEST_SKIP() << why;
  // Both users may reach the file; only its owner may open it.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_TRUE(users.GiveToOwner(Path("MSGAREAS.PB")));
  const DirectorySnapshot before = Snapshot();
  OpenFileHolder holder(Path("MSGAREAS.PB"), OpenHold::kDescriptor, users.owner_uid,
                        users.owner_gid);
  ASSERT_TRUE(holder.holding());
  {
    SCOPED_TRACE("as root");
    FileHolder found;
    EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.PB"}, found), kDosSharingViolation);
    EXPECT_EQ(found.pid, holder.pid());
  }
  {
    SCOPED_TRACE("as the holder's user");
    OtherUsers as_owner = users;
    as_owner.sysop_uid = users.owner_uid;
    as_owner.sysop_gid = users.owner_gid;
    const ScopedSysop owner(as_owner);
    FileHolder found;
    EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.PB"}, found), kDosSharingViolation);
    EXPECT_EQ(found.pid, holder.pid());
  }
  {
    SCOPED_TRACE("as a third user");
    const ScopedSysop sysop(users);
    FileHolder found;
    EXPECT_EQ(platform_.FindFileHolder({"MSGAREAS.PB"}, found), kDosOk);
    EXPECT_FALSE(found.found());
    EXPECT_GE(found.not_looked_at, 1u) << "the holder at least could not be looked at";
  }
  holder.Kill();
  EXPECT_EQ(SnapshotChanges(before, Snapshot()), "");
}

}  // namespace

namespace {

// Opens and closes the file for as long as the process lives, as another
// run or the BBS may in the instant that the look holds its lease.
pid_t StartOpeningAgainAndAgain(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0)
        close(fd);
    }
  }
  return pid;
}

}  // namespace

// The look's lease is broken by any open in between, and the kernel tells
// the lease's holder with SIGIO: the look must not end the process that
// makes it. Looks are made in a child, over and over while another process
// opens the file, and the child must end by itself.
TEST_F(HoldersTest, AnOpenElsewhereDuringTheLookDoesNotEndTheLooker) {
  const pid_t opener = StartOpeningAgainAndAgain(Path("MSGAREAS.PB"));
  ASSERT_GT(opener, 0);
  const pid_t looker = fork();
  ASSERT_GE(looker, 0);
  if (looker == 0) {
    for (int look = 0; look < 300; ++look) {
      FileHolder found;
      static_cast<void>(platform_.FindFileHolder({"MSGAREAS.PB"}, found));
    }
    _exit(0);
  }
  int status = 0;
  const pid_t waited = waitpid(looker, &status, 0);
  kill(opener, SIGKILL);
  waitpid(opener, nullptr, 0);
  ASSERT_EQ(waited, looker);
  EXPECT_TRUE(WIFEXITED(status)) << "the looker ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}
