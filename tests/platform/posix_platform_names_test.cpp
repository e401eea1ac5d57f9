// SPDX-License-Identifier: MIT
// The operations that let the list keep its name, on real files: LinkFile
// gives a file a second name and never replaces, and says 1 where the file
// system has no hard links; AreOneFile tells two names of one file;
// ReplaceFile gives a file the name of another in
// one step, by the rules of DeleteFile for the file replaced; LockDirectory
// takes a directory for one process, and a second process, or a second
// platform, gets 32 until the first lets go or ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/lock_holder.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

ino_t Inode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class NamesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }

  // MSGAREAS.TMP replaces MSGAREAS.PB, the two on disk spelled work and
  // list (no list where list is empty): after, the directory holds only
  // the new list, spelled after, with the work file's bytes.
  void ExpectReplaced(const std::string& work, const std::string& list, const std::string& after) {
    Write(work, "new");
    if (!list.empty())
      Write(list, "old");
    EXPECT_EQ(platform_.ReplaceFile("MSGAREAS.TMP", "MSGAREAS.PB"), kDosOk);
    EXPECT_EQ(ListDirectory(dir_.path()), after);
    EXPECT_EQ(Read(after), "new");
  }

  TempDir dir_;
  ScopedCurrentDirectory cwd_{dir_.path()};
  ScreenConsole console_;
  TestPlatform platform_{console_};
};

// ---- LinkFile

TEST_F(NamesTest, LinkFileGivesTheFileASecondNameAndKeepsTheFirst) {
  Write("msgareas.pb", "list");
  EXPECT_EQ(platform_.LinkFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosOk);
  EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.OLD msgareas.pb");
  EXPECT_EQ(Inode(Path("MSGAREAS.OLD")), Inode(Path("msgareas.pb")));
  EXPECT_EQ(Read("MSGAREAS.OLD"), "list");
}

TEST_F(NamesTest, LinkFileNeverReplaces) {
  Write("MSGAREAS.PB", "list");
  Write("msgareas.old", "backup");
  Write("target", "t");
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  ASSERT_EQ(symlink("target", Path("LINK").c_str()), 0);
  struct {
    const char* from;
    const char* to;
    uint16_t code;
  } const cases[] = {
      {"MSGAREAS.PB", "msgareas.old", 5},  // same spelling
      {"MSGAREAS.PB", "MSGAREAS.OLD", 5},  // another case
      {"MSGAREAS.PB", "dir", 5},           // a directory
      {"MSGAREAS.PB", "msgareas.pb", 5},   // itself in another case
      {"MISSING", "NEW", 2},
      {"nodir\\X", "NEW", 3},
      {"MSGAREAS.PB", "nodir\\NEW", 3},
      {"DIR", "NEW", 5},   // only files get a second name
      {"LINK", "NEW", 5},  // a symbolic link is not a file
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform_.LinkFile(c.from, c.to).code(), c.code) << c.from << " -> " << c.to;
  EXPECT_EQ(ListDirectory(dir_.path()), "DIR LINK MSGAREAS.PB msgareas.old target");
  EXPECT_EQ(Read("MSGAREAS.PB"), "list");
  EXPECT_EQ(Read("msgareas.old"), "backup");
}

TEST_F(NamesTest, LinkFileWithoutHardLinksIsAnInvalidFunctionAndChangesNothing) {
  Write("MSGAREAS.PB", "list");
  ScopedNoHardLinks no_links;
  EXPECT_EQ(platform_.LinkFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosInvalidFunction);
  EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.PB");
}

TEST_F(NamesTest, ALinkTheSystemRefusesForOtherReasonsGivesItsCode) {
  Write("MSGAREAS.PB", "list");
  ScopedSystemCalls calls;
  g_system_calls.link = [](const char*, const char*) {
    errno = ENOSPC;  // a directory that cannot grow
    return -1;
  };
  EXPECT_EQ(platform_.LinkFile("MSGAREAS.PB", "MSGAREAS.OLD"), kDosDiskFull);
}

// ---- AreOneFile

TEST_F(NamesTest, AreOneFileTellsTwoNamesOfOneFileFromTwoFiles) {
  Write("msgareas.pb", "list");
  ASSERT_EQ(link(Path("msgareas.pb").c_str(), Path("MSGAREAS.OLD").c_str()), 0);
  Write("FILECFG.PRO", "list");
  Write("FILECFG.OLD", "list");
  ASSERT_EQ(symlink("FILECFG.PRO", Path("LINK").c_str()), 0);
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  struct {
    const char* a;
    const char* b;
    bool one;
  } const cases[] = {
      {"MSGAREAS.PB", "MSGAREAS.OLD", true},  // a hard link, found in any case
      {"MSGAREAS.OLD", "msgareas.pb", true},
      {"FILECFG.PRO", "FILECFG.OLD", false},  // equal bytes, two files
      {"FILECFG.PRO", "LINK", false},         // a symbolic link is not the file
      {"DIR", "DIR", false},                  // not a file
      {"FILECFG.PRO", "MISSING", false},
      {"nodir\\X", "FILECFG.PRO", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform_.AreOneFile(c.a, c.b), c.one) << c.a << " and " << c.b;
}

// ---- ReplaceFile

TEST_F(NamesTest, ReplaceFileTakesTheNameInOneStep) {
  ExpectReplaced("MSGAREAS.TMP", "MSGAREAS.PB", "MSGAREAS.PB");
}

TEST_F(NamesTest, ReplaceFileKeepsTheSpellingOfTheFileItReplaces) {
  // No second entry differing only in case appears beside the list.
  ExpectReplaced("msgareas.tmp", "msgareas.pb", "msgareas.pb");
}

TEST_F(NamesTest, ReplaceFileGivesAFreeNameAsWritten) {
  ExpectReplaced("MSGAREAS.TMP", "", "MSGAREAS.PB");
}

TEST_F(NamesTest, ReplaceFileRefusesWhatDeleteFileWouldRefuse) {
  Write("WORK", "new");
  Write("locked", "read-only");
  ASSERT_EQ(chmod(Path("locked").c_str(), 0444), 0);
  Write("target", "t");
  ASSERT_EQ(symlink("target", Path("LINK").c_str()), 0);
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0755), 0);
  Write("LIST", "list");
  ASSERT_EQ(link(Path("LIST").c_str(), Path("BACKUP").c_str()), 0);
  struct {
    const char* from;
    const char* to;
    uint16_t code;
  } const cases[] = {
      {"WORK", "LOCKED", 5},   // read-only, found in another case
      {"WORK", "LINK", 5},     // a symbolic link
      {"WORK", "DIR", 5},      // a directory
      {"LIST", "BACKUP", 5},   // two names of one file: rename would keep both
      {"MISSING", "LIST", 2},  // nothing to give the name
      {"DIR", "NEW", 5},       // only a file takes a name this way
      {"nodir\\X", "LIST", 3}, {"WORK", "nodir\\LIST", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform_.ReplaceFile(c.from, c.to).code(), c.code) << c.from << " -> " << c.to;
  EXPECT_EQ(ListDirectory(dir_.path()), "BACKUP DIR LINK LIST WORK locked target");
  EXPECT_EQ(Read("locked"), "read-only");
  EXPECT_EQ(Read("LIST"), "list");
  EXPECT_EQ(Read("WORK"), "new");
}

// ---- LockDirectory

TEST_F(NamesTest, LockDirectoryIsRefusedWhileAnotherProcessHoldsIt) {
  LockHolder holder(dir_.path());
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(platform_.LockDirectory(), kDosSharingViolation);
  // Asking again changes nothing while it is held.
  EXPECT_EQ(platform_.LockDirectory(), kDosSharingViolation);
  // Killed, the holder lets go.
  holder.Kill();
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
  // Nothing was added to the directory.
  EXPECT_EQ(ListDirectory(dir_.path()), "");
}

TEST_F(NamesTest, LockDirectoryHoldsAgainstASecondPlatformUntilTheFirstGoes) {
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
  {
    ScreenConsole other_console;
    TestPlatform other(other_console);
    EXPECT_EQ(other.LockDirectory(), kDosSharingViolation);
  }
  // And another process too.
  EXPECT_FALSE(LockHolder(dir_.path()).holding());
  auto second = std::make_unique<TestPlatform>(console_);
  EXPECT_EQ(second->LockDirectory(), kDosSharingViolation);
}

TEST_F(NamesTest, ADestroyedPlatformLetsGo) {
  {
    ScreenConsole first_console;
    TestPlatform first(first_console);
    ASSERT_EQ(first.LockDirectory(), kDosOk);
  }
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
}

TEST_F(NamesTest, LockDirectoryOnAFileSystemWithoutLocksTakesNothing) {
  ScopedSystemCalls calls;
  g_system_calls.flock = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
  g_system_calls.flock = [](int, int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(platform_.LockDirectory(), kDosGeneralFailure);
}

TEST_F(NamesTest, AnInterruptedLockIsAskedForAgain) {
  static int attempts;
  attempts = 0;
  ScopedSystemCalls calls;
  g_system_calls.flock = [](int fd, int operation) {
    if (++attempts == 1) {
      errno = EINTR;
      return -1;
    }
    return kRealSystemCalls.flock(fd, operation);
  };
  EXPECT_EQ(platform_.LockDirectory(), kDosOk);
  EXPECT_EQ(attempts, 2);
}

TEST_F(NamesTest, ADirectoryThatCannotBeReadCannotBeLocked) {
  // As for a user without read permission on it (root has it always).
  ScopedSystemCalls calls;
  g_system_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_DIRECTORY) != 0) {
      errno = EACCES;
      return -1;
    }
    return kRealSystemCalls.open(path, flags, mode);
  };
  EXPECT_EQ(platform_.LockDirectory(), kDosAccessDenied);
}

// ---- The case-scan cache
//
// A file made where no entry answers to its name in any case is made again
// without a scan of the directory, as the sort's work file is every pass,
// until a name is made or changed: every operation that makes, removes or
// renames an entry, changes the directory or runs a program forgets it,
// and the next create scans.

struct ScanCase {
  const char* name;                            // the operation between the two creates
  std::function<DosError(Platform&)> prepare;  // before the work file is made; may be empty
  std::function<DosError(Platform&)> run;      // between two creates of the work file
  bool forgets;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

int g_scans = 0;

// The parameter's base first: the platform makes the fixture larger than
// the sanitizer's check of a base's place at a far offset allows.
class CaseScanCacheTest : public testing::WithParamInterface<ScanCase>, public NamesTest {
 protected:
  // The work file made where no entry answered to its name, then moved
  // whole over the list, as a sort pass leaves them.
  void MakeWorkFileAndReplaceTheList() {
    RecordFile work;
    ASSERT_EQ(platform_.CreateRecordFile(work, "MSGAREAS.TMP", 1), kDosOk);
    platform_.CloseRecordFile(work);
    ASSERT_EQ(platform_.ReplaceFile("MSGAREAS.TMP", "MSGAREAS.PB"), kDosOk);
  }

  // The scans of the directory by the next create of the work file.
  int ScansOfTheNextCreate() {
    ScopedSystemCalls calls;
    g_scans = 0;
    g_system_calls.opendir = [](const char* path) {
      ++g_scans;
      return kRealSystemCalls.opendir(path);
    };
    RecordFile work;
    EXPECT_EQ(platform_.CreateRecordFile(work, "MSGAREAS.TMP", 1), kDosOk);
    platform_.CloseRecordFile(work);
    return g_scans;
  }
};

TEST_P(CaseScanCacheTest, OnlyTheReplacementOfTheFileKeepsItsNameAlone) {
  const ScanCase& c = GetParam();
  Write("MSGAREAS.PB", "list");
  Write("OTHER.DAT", "other");
  Write("PROG.EXE", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(Path("PROG.EXE").c_str(), 0755), 0);
  if (c.prepare) {
    ASSERT_EQ(c.prepare(platform_), kDosOk);
  }
  MakeWorkFileAndReplaceTheList();
  ASSERT_EQ(c.run(platform_), kDosOk);
  if (c.forgets)
    EXPECT_GE(ScansOfTheNextCreate(), 1) << "the name was taken for alone after " << c.name;
  else
    EXPECT_EQ(ScansOfTheNextCreate(), 0);
}

DosError MakeGenerations(Platform& platform) {
  return platform.MakeGenerationDirectory("VELTRASK.BAK");
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, CaseScanCacheTest,
    testing::Values(
        ScanCase{"Nothing", {}, [](Platform&) { return kDosOk; }, false},
        ScanCase{"DeleteFileOfAnotherFile",
                 {},
                 [](Platform& p) { return p.DeleteFile("OTHER.DAT"); },
                 true},
        ScanCase{"DeleteFileOfTheList",
                 {},
                 [](Platform& p) { return p.DeleteFile("MSGAREAS.PB"); },
                 true},
        ScanCase{"RenameFile",
                 {},
                 [](Platform& p) { return p.RenameFile("OTHER.DAT", "OTHER.NEW"); },
                 true},
        ScanCase{
            "LinkFile", {}, [](Platform& p) { return p.LinkFile("OTHER.DAT", "OTHER.NEW"); }, true},
        ScanCase{"ReplaceFileOfAnotherFile",
                 {},
                 [](Platform& p) { return p.ReplaceFile("OTHER.DAT", "MSGAREAS.PB"); },
                 true},
        ScanCase{"ChangeDirectory", {}, [](Platform& p) { return p.ChangeDirectory("."); }, true},
        ScanCase{"ChangeDirectoryBackToAMark",
                 {},
                 [](Platform& p) {
                   DirectoryMark mark;
                   p.GetCurrentDirectory(mark);
                   p.ChangeDirectory(mark);
                   return kDosOk;
                 },
                 true},
        ScanCase{"MakeGenerationDirectory", {}, MakeGenerations, true},
        ScanCase{"MoveToGenerations", MakeGenerations,
                 [](Platform& p) {
                   GenerationName made;
                   return p.MoveToGenerations("OTHER.DAT", "VELTRASK.BAK", "OTHER.DAT", made);
                 },
                 true},
        ScanCase{"TakeRunLockFile",
                 {},
                 [](Platform& p) {
                   RunLockHolder holder;
                   return p.TakeRunLockFile(holder);
                 },
                 true},
        ScanCase{"RunProgram", {}, [](Platform& p) { return p.RunProgram("PROG.EXE", ""); }, true}),
    CaseName());

// A program run in the directory may give the work file's name to an entry
// in another case: the next create finds it, and there is still one entry
// of that name.
TEST_F(NamesTest, ACreateAfterAProgramFindsTheNameItGaveInAnotherCase) {
  Write("MSGAREAS.PB", "list");
  Write("PROG.EXE", "#!/bin/sh\necho stale > msgareas.tmp\n");
  ASSERT_EQ(chmod(Path("PROG.EXE").c_str(), 0755), 0);
  RecordFile work;
  ASSERT_EQ(platform_.CreateRecordFile(work, "MSGAREAS.TMP", 1), kDosOk);
  platform_.CloseRecordFile(work);
  ASSERT_EQ(platform_.ReplaceFile("MSGAREAS.TMP", "MSGAREAS.PB"), kDosOk);
  ASSERT_EQ(platform_.RunProgram("PROG.EXE", ""), kDosOk);
  ASSERT_EQ(platform_.CreateRecordFile(work, "MSGAREAS.TMP", 1), kDosOk);
  platform_.CloseRecordFile(work);
  EXPECT_EQ(ListDirectory(dir_.path()), "MSGAREAS.PB PROG.EXE msgareas.tmp");
  EXPECT_EQ(Read("msgareas.tmp"), "");
}

}  // namespace
