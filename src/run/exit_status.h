// SPDX-License-Identifier: MIT
// How a run ended, and the exit status that each end gives.
//
// The interactive run ends with status 0 on every path of its own: the batch
// files that have always called the program may test it. A run with nobody at
// the screen (--batch) tells a script what happened instead, one status per
// outcome. The values are those of <sysexits.h> for the same meaning, and
// stay clear of every status the program gives otherwise: the DOS error code
// of a fatal end (dos_error.h: 2 to 17, 100 to 103, 150 to 162), 128 + n for
// a signal, 255 for Ctrl-C, 1 for no terminal.
#ifndef VELTRASK_RUN_EXIT_STATUS_H_
#define VELTRASK_RUN_EXIT_STATUS_H_

#include <cstdint>

enum class RunMode : uint8_t {
  kInteractive,  // the screens and the waits on the terminal
  kBatch,        // nobody at the screen: report lines, no waits
};

enum class RunEnd : uint8_t {
  kComplete,                // both lists done, both follow-up programs started
  kAreaStepFailed,          // a compaction or a sort failed (its numbered message)
  kBbsDirectoryMissing,     // PROBOARD missing or empty
  kBbsDirectoryNotEntered,  // PROBOARD names a directory that cannot be entered
  kFollowUpNotStarted,      // the lists are done, a follow-up program did not start
  kBbsHeldByAnother,        // another run or program holds the BBS directory, or another
                            // program one of its lists: nothing touched
  kBbsDirectoryNotLocked,   // the BBS directory cannot be locked otherwise: nothing touched
  kOwnerRefused,            // started as root, the run does not act in the BBS directory
                            // (another user can write it, or its owner's identity could
                            // not be taken): nothing touched
};

inline constexpr uint8_t kExitComplete = 0;
// A command line the program does not take; nothing was done. Not a run's
// outcome, and the same without --batch.
inline constexpr uint8_t kExitUsage = 2;
inline constexpr uint8_t kExitBbsDirectoryNotEntered = 66;  // EX_NOINPUT
inline constexpr uint8_t kExitFollowUpNotStarted = 69;      // EX_UNAVAILABLE
inline constexpr uint8_t kExitAreaStepFailed = 74;          // EX_IOERR
// A run that finds another run or program using the BBS directory, or
// another program one of its lists, and leaves it alone.
inline constexpr uint8_t kExitBbsHeldByAnother = 75;  // EX_TEMPFAIL: try again later
// A run that cannot lock the BBS directory for another reason (most often
// permissions: it may enter the directory but not read it): trying again
// does not help until the sysop puts it right.
inline constexpr uint8_t kExitBbsDirectoryNotLocked = 77;  // EX_NOPERM
inline constexpr uint8_t kExitBbsDirectoryMissing = 78;    // EX_CONFIG
// Root will not act in the BBS directory: the same "no permission" as a
// directory that cannot be locked, which trying again does not mend either.
inline constexpr uint8_t kExitOwnerRefused = kExitBbsDirectoryNotLocked;

// The status of a run that ended so: 0 for every end of the
// interactive run.
uint8_t ExitStatus(RunMode mode, RunEnd end);

#endif  // VELTRASK_RUN_EXIT_STATUS_H_
