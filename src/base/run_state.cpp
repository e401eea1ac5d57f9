#include "base/run_state.h"

#include <algorithm>

void SetFailure(RunState& state, std::string_view message) {
  state.message_length = std::min(message.size(), RunState::kMaxMessage);
  std::copy_n(message.data(), state.message_length, state.message);
  state.failed = true;
}

void SetFailure(RunState& state) {
  state.failed = true;
}
