// SPDX-License-Identifier: MIT
// errno to DOS error numbers, in one table.
//
// The callers and messages of the program speak DOS; this table decides what
// each POSIX failure means to them. Where a call gives an errno whose meaning
// depends on what was being done (a symbolic link refused by O_NOFOLLOW is an
// access denial, not a missing path), the platform decides before it gets
// here.
#include "base/dos_error.h"

#include <cerrno>
#include <cstddef>

#include "base/cp437.h"

namespace {

struct ErrnoRow {
  int err;
  DosError dos;
};

// clang-format off
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT,       kDosFileNotFound},
    {ENOTDIR,      kDosPathNotFound},
    {ENAMETOOLONG, kDosPathNotFound},      // DOS cannot hold such a path at all
    {ELOOP,        kDosPathNotFound},      // the path cannot be followed to its end
    {EMFILE,       kDosTooManyOpenFiles},
    {ENFILE,       kDosTooManyOpenFiles},
    {EACCES,       kDosAccessDenied},
    {EPERM,        kDosAccessDenied},
    {EISDIR,       kDosAccessDenied},      // DOS refuses to open a directory as a file
    {EBUSY,        kDosAccessDenied},
    {ETXTBSY,      kDosAccessDenied},
    {EEXIST,       kDosAccessDenied},      // DOS gives 5 for a rename onto an existing name
    {ENOTEMPTY,    kDosAccessDenied},
    {EBADF,        kDosInvalidHandle},
    {ENOMEM,       kDosNotEnoughMemory},
    {ENOEXEC,      kDosBadFormat},
    {EXDEV,        kDosNotSameDevice},
    {EROFS,        kDosWriteProtected},    // the critical error "write-protected"
    {ENXIO,        kDosNotReady},          // "drive not ready": the device is not there
    {ENODEV,       kDosNotReady},
    {EIO,          kDosGeneralFailure},    // the critical error "general failure"
    {ENOSPC,       kDosDiskFull},
    {EDQUOT,       kDosDiskFull},          // a full quota is a full disk to the program
    {EFBIG,        kDosDiskFull},          // as is a file that cannot grow
};
// clang-format on

// Anything else is a failure the program has no better word for: the
// critical error "general failure" (150 + 12), as DOS reports a device that
// fails in a way it does not understand. errno 0 lands here too: a call that
// failed without saying why must not pass for success.
constexpr DosError kOtherErrno = kDosGeneralFailure;

// Each number's name in the report's English and in the screens' German.
struct NameRow {
  DosError dos;
  const char* name;
  std::string_view screen_name;
};

// clang-format off
constexpr NameRow kNameTable[] = {
    {kDosOk,               "no error",              Cp437View<u8"kein Fehler">},
    {kDosInvalidFunction,  "invalid function",      Cp437View<u8"ungültige Funktion">},
    {kDosFileNotFound,     "file not found",        Cp437View<u8"Datei nicht gefunden">},
    {kDosPathNotFound,     "path not found",        Cp437View<u8"Pfad nicht gefunden">},
    {kDosTooManyOpenFiles, "too many open files",   Cp437View<u8"zu viele offene Dateien">},
    {kDosAccessDenied,     "access denied",         Cp437View<u8"Zugriff verweigert">},
    {kDosInvalidHandle,    "invalid handle",        Cp437View<u8"ungültiges Handle">},
    {kDosNotEnoughMemory,  "not enough memory",     Cp437View<u8"nicht genug Speicher">},
    {kDosBadFormat,        "invalid format",        Cp437View<u8"ungültiges Format">},
    {kDosInvalidDrive,     "invalid drive",         Cp437View<u8"ungültiges Laufwerk">},
    {kDosNotSameDevice,    "not same device",       Cp437View<u8"nicht dasselbe Gerät">},
    {kDosSharingViolation, "sharing violation",     Cp437View<u8"gemeinsamer Zugriff verweigert">},
    {kDosReadPastEnd,      "read past end",         Cp437View<u8"Lesen über das Ende hinaus">},
    {kDosDiskFull,         "disk full",             Cp437View<u8"Datenträger voll">},
    {kDosFileNotOpen,      "file not open",         Cp437View<u8"Datei nicht geöffnet">},
    {kDosWriteProtected,   "write-protected",       Cp437View<u8"schreibgeschützt">},
    {kDosNotReady,         "drive not ready",       Cp437View<u8"Laufwerk nicht bereit">},
    {kDosGeneralFailure,   "general failure",       Cp437View<u8"allgemeiner Fehler">},
};
// clang-format on

}  // namespace

DosError DosErrorFromErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err)
      return row.dos;
  }
  return kOtherErrno;
}

const char* DosErrorName(DosError error) {
  for (const NameRow& row : kNameTable) {
    if (row.dos == error)
      return row.name;
  }
  return "error";
}

std::string_view DosErrorScreenName(DosError error) {
  for (const NameRow& row : kNameTable) {
    if (row.dos == error)
      return row.screen_name;
  }
  return "Fehler";
}
