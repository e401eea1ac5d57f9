// SPDX-License-Identifier: MIT
// TerminalConsole's input: the tty's queue, the keys decoded from it, and
// Ctrl-C as a byte or as the held SIGINT.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/dos_error.h"
#include "consoles/held_signals.h"
#include "consoles/terminal_console.h"

using enum TermString;

namespace {

// How long the rest of an escape sequence may take before a lone ESC counts.
constexpr int kEscapeTimeoutMs = 50;

}  // namespace

// ---- input -----------------------------------------------------------------

void TerminalConsole::DrainInput() {
  if (in_head_ == in_tail_)
    in_head_ = in_tail_ = 0;
  while (in_tail_ < sizeof in_) {
    struct pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0)
      return;
    const ssize_t n = read(fd_, in_ + in_tail_, sizeof in_ - in_tail_);
    if (n <= 0)
      return;  // a read reports the failure
    const std::size_t from = in_tail_;
    in_tail_ += static_cast<std::size_t>(n);
    DropWhileTooSmall(from);
  }
}

void TerminalConsole::DropWhileTooSmall(std::size_t from) {
  if (!too_small_)
    return;
  // Typed while the notice is shown, a key would answer a screen that its
  // user cannot see; only Ctrl-C counts.
  const bool has_break = std::memchr(in_ + from, 0x03, in_tail_ - from) != nullptr;
  in_tail_ = from;
  if (has_break)
    in_[in_tail_++] = 0x03;
}

bool TerminalConsole::InputHasBreak() const {
  return std::memchr(in_ + in_head_, 0x03, in_tail_ - in_head_) != nullptr;
}

bool TerminalConsole::InputReady(int milliseconds) {
  if (key_next_ < key_count_ || in_head_ < in_tail_)
    return true;
  // A held signal's wake-up ends the pause early, for the look at it.
  struct pollfd ready[2] = {{fd_, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
  if (poll(ready, 2, milliseconds) <= 0)
    return false;
  if ((ready[1].revents & POLLIN) != 0) {
    DrainWakeUps();
    return false;
  }
  // A hang-up counts too: the read that takes the key reports it.
  return ready[0].revents != 0;
}

ConsoleStatus TerminalConsole::ReadKey(Key& key) {
  for (;;) {
    if (key_next_ < key_count_) {
      key = keys_[key_next_++];
      return ConsoleStatus::Ok();
    }
    key_next_ = key_count_ = 0;
    if (HeldSignal() != 0)
      return ConsoleStatus::Signal(static_cast<uint16_t>(HeldSignal()));
    if (TakeHeldResize())
      TakeResize();
    if (TakeHeldBreak()) {
      decoder_.Reset();
      return TakeBreak();
    }
    if (in_head_ < in_tail_) {
      key_count_ = decoder_.Feed(in_[in_head_++], keys_);
      continue;
    }
    in_head_ = in_tail_ = 0;
    struct pollfd ready[2] = {{fd_, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    const int n = poll(ready, 2, decoder_.pending() ? kEscapeTimeoutMs : -1);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return ConsoleStatus::Failed(DosErrorFromErrno(errno).code());
    }
    if (n == 0) {
      // Nothing followed the ESC in time.
      if (decoder_.Resolve(keys_[0]))
        key_count_ = 1;
      continue;
    }
    if ((ready[1].revents & POLLIN) != 0) {
      DrainWakeUps();
      continue;  // the flags are looked at on the next turn
    }
    if (ready[0].revents != 0) {
      const ssize_t got = read(fd_, in_, sizeof in_);
      if (got > 0) {
        in_tail_ = static_cast<std::size_t>(got);
        DropWhileTooSmall(0);
        continue;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      // End of file: the terminal hung up.
      const DosError error = got < 0 ? DosErrorFromErrno(errno) : kDosGeneralFailure;
      return ConsoleStatus::Failed(error.ok() ? kDosGeneralFailure.code() : error.code());
    }
  }
}
