// The errno table: every POSIX failure the platform can meet becomes the DOS
// number that the program's callers and messages rely on, and each number a
// test or a report shows has its short name.
#include "base/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

struct ErrnoCase {
  int err;
  const char* err_name;
  uint16_t dos;
};

class DosErrorFromErrnoTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(DosErrorFromErrnoTest, MapsToItsDosNumber) {
  const ErrnoCase& c = GetParam();
  EXPECT_EQ(DosErrorFromErrno(c.err).code(), c.dos) << c.err_name;
}

constexpr ErrnoCase kErrnoCases[] = {
    {ENOENT, "ENOENT", 2},
    {ENOTDIR, "ENOTDIR", 3},
    {ENAMETOOLONG, "ENAMETOOLONG", 3},
    {ELOOP, "ELOOP", 3},
    {EMFILE, "EMFILE", 4},
    {ENFILE, "ENFILE", 4},
    {EACCES, "EACCES", 5},
    {EPERM, "EPERM", 5},
    {EISDIR, "EISDIR", 5},
    {EBUSY, "EBUSY", 5},
    {ETXTBSY, "ETXTBSY", 5},
    {EEXIST, "EEXIST", 5},
    {ENOTEMPTY, "ENOTEMPTY", 5},
    {EBADF, "EBADF", 6},
    {ENOMEM, "ENOMEM", 8},
    {ENOEXEC, "ENOEXEC", 11},
    {EXDEV, "EXDEV", 17},
    {EROFS, "EROFS", 150},
    {ENXIO, "ENXIO", 152},
    {ENODEV, "ENODEV", 152},
    {EIO, "EIO", 162},
    {ENOSPC, "ENOSPC", 101},
    {EDQUOT, "EDQUOT", 101},
    {EFBIG, "EFBIG", 101},
    // Failures the program has no word for are a general failure.
    {EINVAL, "EINVAL", 162},
    {ESTALE, "ESTALE", 162},
    {ETIMEDOUT, "ETIMEDOUT", 162},
    // A failure that did not say why is still a failure, never success.
    {0, "0", 162},
};

INSTANTIATE_TEST_SUITE_P(Table, DosErrorFromErrnoTest, ::testing::ValuesIn(kErrnoCases),
                         [](const ::testing::TestParamInfo<ErrnoCase>& param_info) {
                           return std::string(param_info.param.err_name == std::string("0")
                                                  ? "Zero"
                                                  : param_info.param.err_name);
                         });

// The one-line report names the code; every code the program gives has a
// name of its own, so a report never reads "error" for one of them or
// names two codes alike.
TEST(DosErrorNameTest, EveryCodeTheProgramGivesHasItsOwnName) {
  const DosError codes[] = {
      kDosOk,           kDosInvalidFunction, kDosFileNotFound,     kDosPathNotFound,
      kDosTooManyOpenFiles, kDosAccessDenied, kDosInvalidHandle,   kDosNotEnoughMemory,
      kDosBadFormat,    kDosInvalidDrive,    kDosNotSameDevice,    kDosSharingViolation,
      kDosReadPastEnd,  kDosDiskFull,        kDosFileNotOpen,      kDosWriteProtected,
      kDosNotReady,     kDosGeneralFailure};
  std::set<std::string> names;
  for (DosError code : codes) {
    const std::string name = DosErrorName(code);
    EXPECT_NE(name, "error") << code.code();
    EXPECT_TRUE(names.insert(name).second) << code.code() << " shares the name " << name;
  }
  EXPECT_STREQ(DosErrorName(kDosDiskFull), "disk full");
  EXPECT_STREQ(DosErrorName(kDosAccessDenied), "access denied");
}

TEST(DosErrorNameTest, UnknownNumberIsJustAnError) {
  EXPECT_STREQ(DosErrorName(DosError(99)), "error");
  EXPECT_STREQ(DosErrorName(DosError(65535)), "error");
}

}  // namespace
