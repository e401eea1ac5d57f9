// SPDX-License-Identifier: MIT
// DosError: the 16-bit error code that every checked platform operation gives.
//
// The program was born on MS-DOS and its callers, messages and exit statuses
// speak in DOS error numbers. The POSIX layer translates errno into these
// numbers in one table (dos_error.cpp); nothing else in the program looks at
// errno.
#ifndef VELTRASK_BASE_DOS_ERROR_H_
#define VELTRASK_BASE_DOS_ERROR_H_

#include <cstdint>
#include <string_view>

class [[nodiscard]] DosError {
 public:
  constexpr DosError() = default;
  constexpr explicit DosError(uint16_t code) : code_(code) {}

  constexpr bool ok() const { return code_ == 0; }
  constexpr uint16_t code() const { return code_; }

  friend constexpr bool operator==(DosError a, DosError b) = default;

 private:
  uint16_t code_ = 0;
};

// The numbers the program's callers and messages rely on.
inline constexpr DosError kDosOk{0};
inline constexpr DosError kDosInvalidFunction{1};  // the file system cannot do this
inline constexpr DosError kDosFileNotFound{2};
inline constexpr DosError kDosPathNotFound{3};
inline constexpr DosError kDosTooManyOpenFiles{4};
inline constexpr DosError kDosAccessDenied{5};
inline constexpr DosError kDosInvalidHandle{6};
inline constexpr DosError kDosNotEnoughMemory{8};
inline constexpr DosError kDosBadFormat{11};
inline constexpr DosError kDosInvalidDrive{15};
inline constexpr DosError kDosNotSameDevice{17};
inline constexpr DosError kDosSharingViolation{32};  // another process holds it
inline constexpr DosError kDosReadPastEnd{100};      // less than a whole record left
inline constexpr DosError kDosDiskFull{101};         // less than a whole record written
inline constexpr DosError kDosFileNotOpen{103};
inline constexpr DosError kDosWriteProtected{150};
inline constexpr DosError kDosNotReady{152};
inline constexpr DosError kDosGeneralFailure{162};

// The DOS number for an errno value (see the table in dos_error.cpp).
DosError DosErrorFromErrno(int err);

// A short English name for test output and the one-line report, such as
// "access denied"; "error" for a number the table does not name.
const char* DosErrorName(DosError error);
// The same name in German, code page 437, for the screens, such as
// "Zugriff verweigert"; "Fehler" for a number the table does not name.
std::string_view DosErrorScreenName(DosError error);

#endif  // VELTRASK_BASE_DOS_ERROR_H_
