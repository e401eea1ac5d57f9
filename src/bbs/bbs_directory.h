// SPDX-License-Identifier: MIT
// LocateBbsDirectory: enters the directory that PROBOARD names.
// ClaimBbsDirectory: takes it for this run alone.
#ifndef VELTRASK_BBS_BBS_DIRECTORY_H_
#define VELTRASK_BBS_BBS_DIRECTORY_H_

#include <cstdint>
#include <string_view>

#include "base/run_state.h"
#include "platform/platform.h"

// How the step ended, for the exit status of a run with nobody at the screen.
enum class BbsDirectoryResult : uint8_t {
  kEntered,     // the BBS directory is current
  kMissing,     // PROBOARD missing or empty: the instruction screen
  kNotEntered,  // the directory could not be entered: the wrong-path screen
};

// The status message of a run that finds the BBS directory held by another
// run or program. It has no number: no file step failed, and none ran.
inline constexpr std::string_view kDirectoryInUseMessage =
    "Das BBS-Verzeichnis wird gerade von einem anderen Programm benutzt !";

// On success the BBS directory is current and state is untouched. Otherwise
// it shows the instruction or the wrong-path screen, reports it as one line on
// the error stream, sets the failure flag (no message) and waits for the
// operator.
BbsDirectoryResult LocateBbsDirectory(Platform& platform, RunState& state);

// The status message of a run that cannot lock the BBS directory for a
// reason other than another holder (it may enter the directory but not read
// it, or the lock itself fails). No number either: no file step ran. It
// reads like the numbered messages, as the error it is, where the line of
// a held directory tells the operator to wait.
inline constexpr std::string_view kDirectoryNotLockedMessage =
    "Fehler bei dem Sperren des BBS-Verzeichnisses !";

// Takes the BBS directory, the current one after LocateBbsDirectory, for this
// run alone until the program ends, before anything in it changes. When
// another run or program holds it, records the failure with
// kDirectoryInUseMessage and the kind FailureKind::kDirectoryInUse; when it
// cannot be taken for any other reason, with kDirectoryNotLockedMessage and
// FailureKind::kDirectoryNotLocked. Either way it touches nothing; what the
// run shows and how it ends is its own.
void ClaimBbsDirectory(Platform& platform, RunState& state);

#endif  // VELTRASK_BBS_BBS_DIRECTORY_H_
