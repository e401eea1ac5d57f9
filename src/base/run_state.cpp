// SPDX-License-Identifier: MIT
#include "base/run_state.h"

#include <algorithm>

// Records a failed step in RunState; the message is copied into its fixed buffer, so the caller's
// text need not outlive the call.
void SetFailure(RunState& state, std::string_view message, FailureKind kind) {
  state.message_length = std::min(message.size(), RunState::kMaxMessage);
  std::copy_n(message.data(), state.message_length, state.message);
  state.failure_kind = kind;
  state.cause = {};
  state.failed = true;
}

void SetFailure(RunState& state, std::string_view message, const FailureCause& cause,
                FailureKind kind) {
  // Must come first: it empties cause.
  SetFailure(state, message, kind);
  state.cause = cause;
}

void SetFailure(RunState& state) {
  state.failed = true;
}
