// SPDX-License-Identifier: MIT
// LocateBbsDirectory: enters the directory that PROBOARD names.
// ClaimBbsDirectory: takes it for this run alone.
#ifndef VELTRASK_BBS_BBS_DIRECTORY_H_
#define VELTRASK_BBS_BBS_DIRECTORY_H_

#include <cstdint>
#include <string_view>

#include "base/report_text.h"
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

// What the PROBOARD entry names, and whether that directory was entered.
struct BbsDirectoryEntry {
  // The most of the value that is used and shown; DOS takes no longer path.
  static constexpr std::size_t kMaxValue = 79;

  EnvironmentValue proboard;           // the whole value
  bool too_long = false;               // longer than kMaxValue: not entered at all
  DosError entered;                    // ChangeDirectory's code (3 for a value too long)
  PathKind kind = PathKind::kUnknown;  // what the value names, when not entered
  BbsDirectoryResult result = BbsDirectoryResult::kMissing;

  // What is entered and shown: the value's first kMaxValue characters.
  std::string_view value() const { return proboard.view().substr(0, kMaxValue); }
};

// The step without its screens: reads PROBOARD and enters the directory it
// names (the current one afterwards, on success); shows nothing, waits for
// nothing and touches no file.
BbsDirectoryResult EnterBbsDirectory(Platform& platform, BbsDirectoryEntry& entry);

// For an entry that was not entered, the screen it gives as one line of
// the report, and the line in plain words after it; both empty for an
// entered one.
ReportText BbsDirectoryScreenLine(const BbsDirectoryEntry& entry);
ReportText BbsDirectoryCause(const BbsDirectoryEntry& entry);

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
// kDirectoryInUseMessage and the kind FailureKind::kHeldByAnother; when it
// cannot be taken for any other reason, with kDirectoryNotLockedMessage and
// FailureKind::kDirectoryNotLocked. Either way it touches nothing; what the
// run shows and how it ends is its own.
// claim is how the directory is taken: LockDirectory for the run, or a dry
// run's LookAtDirectoryLock, which holds nothing and records what the run
// would meet.
void ClaimBbsDirectory(Platform& platform, RunState& state,
                       DosError (Platform::*claim)() = &Platform::LockDirectory);

// The run lock file, for the machines that share the BBS directory.
inline constexpr std::string_view kRunLockFile = "VELTRASK.BSY";

// Takes the run lock file of the BBS directory (Platform::TakeRunLockFile)
// after ClaimBbsDirectory, before anything in it changes. One held by a
// live run, or something under its name that is no lock file, is the
// directory in use, as ClaimBbsDirectory records it, with a cause that
// names the holder; a stale one taken over is one line of the report. A
// lock file that cannot be made (a read-only file system) is no failure:
// the run goes on as it would without.
void ClaimRunLockFile(Platform& platform, RunState& state);

// What ClaimRunLockFile would meet, found by LookAtRunLockFile, which
// changes nothing; the failure recorded alike. Gives what was found.
RunLockHolder ForecastRunLockFile(Platform& platform, RunState& state);

// The holder as the lines name it, such as "the run of process 4711 on
// host nodeb".
ReportText RunLockHolderWords(const RunLockHolder& holder);

#endif  // VELTRASK_BBS_BBS_DIRECTORY_H_
