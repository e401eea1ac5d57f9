// RunState: whether a step of the run has failed, and its message.
#ifndef VELTRASK_BASE_RUN_STATE_H_
#define VELTRASK_BASE_RUN_STATE_H_

#include <cstddef>
#include <string_view>

struct RunState {
  static constexpr std::size_t kMaxMessage = 80;

  bool failed = false;  // set once a step has failed, never cleared
  char message[kMaxMessage] = {};
  std::size_t message_length = 0;

  // The status message, code page 437 bytes; meaningful only when failed.
  std::string_view status_message() const { return {message, message_length}; }
};

// Stores message, cut to its first 80 characters, and sets the failure flag.
void SetFailure(RunState& state, std::string_view message);
// Sets only the flag; the status message stays as it was.
void SetFailure(RunState& state);

#endif  // VELTRASK_BASE_RUN_STATE_H_
