// SPDX-License-Identifier: MIT
// RunState: whether a step of the run has failed, and its message.
#ifndef VELTRASK_BASE_RUN_STATE_H_
#define VELTRASK_BASE_RUN_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/dos_error.h"

// What the failure flag stands for, where the ends of a run must tell
// failures apart (an unattended run gives each its own exit status).
enum class FailureKind : uint8_t {
  kStep,                // a step failed; its message, or its own screen, says how
  kHeldByAnother,       // another run or program holds the BBS directory, or
                        // another program one of its lists: nothing was touched
  kDirectoryNotLocked,  // the BBS directory cannot be locked for another
                        // reason (no permission to read it, an error of
                        // the lock): nothing was touched
  kOwnerRefused,        // started as root, the run will not act in the BBS
                        // directory (root's and writable by another user)
                        // or could not take its owner's identity: nothing
                        // was touched
};

// Why a step failed, for the line in plain words that a run with nobody at
// the screen writes after the step's message: a pattern whose fields the run
// fills in, {file} and {other} from here, {dir} the BBS directory, {reason}
// the words of error or, where no DOS error says it, reason. Every text is
// one of the program's constants; an empty pattern has no line.
// screen_pattern is the same pattern in German, code page 437, for the rows
// under the failure line on the screen; a failure without one shows none.
struct FailureCause {
  std::string_view pattern;
  std::string_view file;
  std::string_view other;
  DosError error;
  std::string_view reason;
  std::string_view screen_pattern = {};
};

struct RunState {
  static constexpr std::size_t kMaxMessage = 80;

  bool failed = false;                            // set once a step has failed, never cleared
  FailureKind failure_kind = FailureKind::kStep;  // meaningful only when failed
  char message[kMaxMessage] = {};
  std::size_t message_length = 0;
  FailureCause cause;  // meaningful only when failed
  // What a cause names that is no constant of the program (another
  // program's name and pid, the run that holds a lock file with its host),
  // for cause.other to point at.
  static constexpr std::size_t kMaxDetail = 128;
  char detail[kMaxDetail] = {};
  std::size_t detail_length = 0;

  // The status message, code page 437 bytes; meaningful only when failed.
  std::string_view status_message() const { return {message, message_length}; }
};

// Stores message, cut to its first 80 characters, and the kind, and sets the
// failure flag.
void SetFailure(RunState& state, std::string_view message, FailureKind kind = FailureKind::kStep);
// The same with the cause of the failure.
void SetFailure(RunState& state, std::string_view message, const FailureCause& cause,
                FailureKind kind = FailureKind::kStep);
// Sets only the flag; the status message stays as it was.
void SetFailure(RunState& state);
// Keeps text, cut to kMaxDetail, as the state's detail; gives its view
// there, for a cause's other.
std::string_view KeepDetail(RunState& state, std::string_view text);

#endif  // VELTRASK_BASE_RUN_STATE_H_
