// SPDX-License-Identifier: MIT
// The errno table: every POSIX failure the platform can meet becomes the DOS
// number that the program's callers and messages rely on, and each number a
// test or a report shows has its short name.
#include "base/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <set>
#include <string>

#include "support/case_table.h"
#include "support/printers.h"

namespace {

struct ErrnoCase {
  const char* name;  // the errno name
  int err = 0;
  uint16_t dos = 0;

  friend void PrintTo(const ErrnoCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class DosErrorFromErrnoTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(DosErrorFromErrnoTest, MapsToItsDosNumber) {
  EXPECT_EQ(DosErrorFromErrno(GetParam().err), DosError(GetParam().dos));
}

// clang-format off
constexpr ErrnoCase kErrnoCases[] = {
    {.name = "ENOENT",       .err = ENOENT,       .dos = 2},
    {.name = "ENOTDIR",      .err = ENOTDIR,      .dos = 3},
    {.name = "ENAMETOOLONG", .err = ENAMETOOLONG, .dos = 3},
    {.name = "ELOOP",        .err = ELOOP,        .dos = 3},
    {.name = "EMFILE",       .err = EMFILE,       .dos = 4},
    {.name = "ENFILE",       .err = ENFILE,       .dos = 4},
    {.name = "EACCES",       .err = EACCES,       .dos = 5},
    {.name = "EPERM",        .err = EPERM,        .dos = 5},
    {.name = "EISDIR",       .err = EISDIR,       .dos = 5},
    {.name = "EBUSY",        .err = EBUSY,        .dos = 5},
    {.name = "ETXTBSY",      .err = ETXTBSY,      .dos = 5},
    {.name = "EEXIST",       .err = EEXIST,       .dos = 5},
    {.name = "ENOTEMPTY",    .err = ENOTEMPTY,    .dos = 5},
    {.name = "EBADF",        .err = EBADF,        .dos = 6},
    {.name = "ENOMEM",       .err = ENOMEM,       .dos = 8},
    {.name = "ENOEXEC",      .err = ENOEXEC,      .dos = 11},
    {.name = "EXDEV",        .err = EXDEV,        .dos = 17},
    {.name = "EROFS",        .err = EROFS,        .dos = 150},
    {.name = "ENXIO",        .err = ENXIO,        .dos = 152},
    {.name = "ENODEV",       .err = ENODEV,       .dos = 152},
    {.name = "EIO",          .err = EIO,          .dos = 162},
    {.name = "ENOSPC",       .err = ENOSPC,       .dos = 101},
    {.name = "EDQUOT",       .err = EDQUOT,       .dos = 101},
    {.name = "EFBIG",        .err = EFBIG,        .dos = 101},
    // Failures the program has no word for are a general failure.
    {.name = "EINVAL",       .err = EINVAL,       .dos = 162},
    {.name = "ESTALE",       .err = ESTALE,       .dos = 162},
    {.name = "ETIMEDOUT",    .err = ETIMEDOUT,    .dos = 162},
    // A failure that did not say why is still a failure, never success.
    {.name = "Zero",         .err = 0,            .dos = 162},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DosErrorFromErrnoTest, ::testing::ValuesIn(kErrnoCases),
                         CaseName());

// The one-line report names the code; every code the program gives has a
// name of its own, so a report never reads "error" for one of them or
// names two codes alike.
TEST(DosErrorNameTest, EveryCodeTheProgramGivesHasItsOwnName) {
  const DosError codes[] = {kDosOk,
                            kDosInvalidFunction,
                            kDosFileNotFound,
                            kDosPathNotFound,
                            kDosTooManyOpenFiles,
                            kDosAccessDenied,
                            kDosInvalidHandle,
                            kDosNotEnoughMemory,
                            kDosBadFormat,
                            kDosInvalidDrive,
                            kDosNotSameDevice,
                            kDosSharingViolation,
                            kDosReadPastEnd,
                            kDosDiskFull,
                            kDosFileNotOpen,
                            kDosWriteProtected,
                            kDosNotReady,
                            kDosGeneralFailure};
  std::set<std::string> names;
  std::set<std::string> screen_names;  // the same in German, for the screens
  for (DosError code : codes) {
    const std::string name = DosErrorName(code);
    EXPECT_NE(name, "error") << code.code();
    EXPECT_TRUE(names.insert(name).second) << code.code() << " shares the name " << name;
    const std::string screen_name(DosErrorScreenName(code));
    EXPECT_NE(screen_name, "Fehler") << code.code();
    EXPECT_TRUE(screen_names.insert(screen_name).second)
        << code.code() << " shares the German name " << screen_name;
  }
  EXPECT_STREQ(DosErrorName(kDosDiskFull), "disk full");
  EXPECT_STREQ(DosErrorName(kDosAccessDenied), "access denied");
  EXPECT_EQ(DosErrorScreenName(kDosDiskFull), "Datentr\x84ger voll");
  EXPECT_EQ(DosErrorScreenName(kDosAccessDenied), "Zugriff verweigert");
}

TEST(DosErrorNameTest, UnknownNumberIsJustAnError) {
  EXPECT_STREQ(DosErrorName(DosError(99)), "error");
  EXPECT_STREQ(DosErrorName(DosError(65535)), "error");
  EXPECT_EQ(DosErrorScreenName(DosError(99)), "Fehler");
}

}  // namespace
