// SPDX-License-Identifier: MIT
#include "run/exit_status.h"

#include <cstddef>

#include "base/dos_error.h"

namespace {

// Indexed by the numeric value of RunEnd, so the entries must keep the enum's order:
// kFollowUpNotStarted is 4 and picks the fifth entry, 69.
constexpr uint8_t kOutcomeStatuses[] = {
    kExitComplete,
    kExitAreaStepFailed,
    kExitBbsDirectoryMissing,
    kExitBbsDirectoryNotEntered,
    kExitFollowUpNotStarted,
    kExitBbsHeldByAnother,
    kExitBbsDirectoryNotLocked,
    kExitOwnerRefused,
};
// Checks the count alone, 8 entries against 7 + 1; two swapped entries would still compile.
static_assert(sizeof kOutcomeStatuses == static_cast<int>(RunEnd::kOwnerRefused) + 1);

// No status of an outcome may be read as another end of the program.
constexpr bool IsOtherEnd(uint8_t status) {
  constexpr DosError kFatalCodes[] = {
      kDosFileNotFound,   kDosPathNotFound,    kDosTooManyOpenFiles, kDosAccessDenied,
      kDosInvalidHandle,  kDosNotEnoughMemory, kDosBadFormat,        kDosInvalidDrive,
      kDosNotSameDevice,  kDosReadPastEnd,     kDosDiskFull,         kDosFileNotOpen,
      kDosWriteProtected, kDosNotReady,        kDosGeneralFailure,
  };
  for (const DosError code : kFatalCodes) {
    // Compares the low byte, the part of an exit code that a POSIX parent gets from wait.
    if ((code.code() & 0xFF) == status)
      return true;
  }
  return status == 1 || status >= 128;
}

constexpr bool StatusesStandApart() {
  // kExitOwnerRefused is left out because it shares 77 with kExitBbsDirectoryNotLocked on purpose;
  // listed here, it would fail the pair check below.
  constexpr uint8_t kOwn[] = {kExitUsage,
                              kExitBbsDirectoryNotEntered,
                              kExitFollowUpNotStarted,
                              kExitAreaStepFailed,
                              kExitBbsHeldByAnother,
                              kExitBbsDirectoryNotLocked,
                              kExitBbsDirectoryMissing};
  for (std::size_t i = 0; i < sizeof kOwn; ++i) {
    if (kOwn[i] == kExitComplete)
      return false;
    // The usage status is the common 2 and comes before anything is done.
    if (kOwn[i] != kExitUsage && IsOtherEnd(kOwn[i]))
      return false;
    for (std::size_t j = i + 1; j < sizeof kOwn; ++j) {
      if (kOwn[i] == kOwn[j])
        return false;
    }
  }
  return true;
}
// Runs at compile time, so a clashing status value stops the build.
static_assert(StatusesStandApart());

}  // namespace

uint8_t ExitStatus(RunMode mode, RunEnd end) {
  if (mode == RunMode::kInteractive)
    return kExitComplete;
  // The index is not range-checked: end must be a named RunEnd value.
  return kOutcomeStatuses[static_cast<std::size_t>(end)];
}
