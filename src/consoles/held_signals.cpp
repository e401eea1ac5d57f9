// SPDX-License-Identifier: MIT
#include "consoles/held_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t g_break_held = 0;   // SIGINT arrived
volatile sig_atomic_t g_signal_held = 0;  // SIGTERM or SIGHUP arrived: its number
volatile sig_atomic_t g_resized = 0;      // SIGWINCH arrived
bool g_reserved = false;
int g_wake_read = -1;   // a byte arrives here for each held signal,
int g_wake_write = -1;  // so a blocked read wakes up without a race
void (*g_restore)() = nullptr;

// The most signals one console takes: the terminal's four held and eight
// fatal ones.
constexpr std::size_t kMaxTaken = 16;
struct Taken {
  int number;
  SignalUse use;
  struct sigaction old;
};
Taken g_taken[kMaxTaken];
std::size_t g_taken_count = 0;

// A fatal signal's default action right after the console is restored.
constexpr int kFatalFlags = static_cast<int>(SA_RESETHAND | SA_NODEFER);

void OnHeldSignal(int number) {
  const int saved_errno = errno;
  if (number == SIGINT) {
    g_break_held = 1;
  } else if (number == SIGWINCH) {
    g_resized = 1;
  } else if (g_signal_held == 0) {
    g_signal_held = number;
  }
  if (g_wake_write >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = write(g_wake_write, &byte, 1);
  }
  errno = saved_errno;
}

void OnFatalSignal(int number) {
  if (g_restore != nullptr)
    g_restore();
  // SA_RESETHAND made the default action current; SA_NODEFER lets it act now.
  raise(number);
}

void Install(int number, SignalUse use, struct sigaction* old) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  switch (use) {
    case SignalUse::kHeld:
      action.sa_handler = OnHeldSignal;
      break;
    case SignalUse::kIgnored:
      action.sa_handler = SIG_IGN;
      break;
    case SignalUse::kFatal:
      action.sa_handler = OnFatalSignal;
      action.sa_flags = kFatalFlags;
      break;
  }
  sigemptyset(&action.sa_mask);
  // Never SA_RESTART: a held signal must end a blocked read, and the wait
  // for a child goes on by itself.
  sigaction(number, &action, old);
}

}  // namespace

bool ReserveSignals(bool wake_pipe) {
  if (g_reserved) {
    errno = EBUSY;
    return false;
  }
  if (wake_pipe) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
      return false;
    g_wake_read = wake[0];
    g_wake_write = wake[1];
  }
  g_taken_count = 0;
  g_restore = nullptr;
  g_reserved = true;
  return true;
}

void TakeSignals(const TakenSignal* signals, std::size_t count, void (*restore)()) {
  g_restore = restore;
  for (std::size_t i = 0; i < count && g_taken_count < kMaxTaken; ++i) {
    Taken& taken = g_taken[g_taken_count++];
    taken.number = signals[i].number;
    taken.use = signals[i].use;
    Install(taken.number, taken.use, &taken.old);
  }
}

void ReleaseSignals() {
  if (!g_reserved)
    return;
  for (std::size_t i = 0; i < g_taken_count; ++i)
    sigaction(g_taken[i].number, &g_taken[i].old, nullptr);
  g_taken_count = 0;
  if (g_wake_write >= 0) {
    const int wake_write = g_wake_write;
    g_wake_write = -1;  // a late handler finds no pipe
    close(wake_write);
    close(g_wake_read);
    g_wake_read = -1;
  }
  g_restore = nullptr;
  g_break_held = 0;
  g_signal_held = 0;
  g_resized = 0;
  g_reserved = false;
}

void HoldEndingSignalsFromTheStart() {
  for (const int number : {SIGINT, SIGTERM, SIGHUP})
    Install(number, SignalUse::kHeld, nullptr);
}

void LeaveSignalToChild(int number) {
  // The child sets its own dispositions back to the defaults before it
  // starts; ignoring the signal here keeps the program itself out of the way.
  signal(number, SIG_IGN);
}

void TakeSignalBack(int number) {
  for (std::size_t i = 0; i < g_taken_count; ++i) {
    if (g_taken[i].number == number)
      Install(number, g_taken[i].use, nullptr);
  }
}

bool TakeHeldBreak() {
  if (g_break_held == 0)
    return false;
  g_break_held = 0;
  return true;
}

int HeldEndingSignal() {
  if (g_signal_held != 0)
    return g_signal_held;
  return g_break_held != 0 ? SIGINT : 0;
}

int HeldSignal() {
  return g_signal_held;
}

bool TakeHeldResize() {
  if (g_resized == 0)
    return false;
  g_resized = 0;
  return true;
}

int WakeFd() {
  return g_wake_read;
}

void DrainWakeUps() {
  if (g_wake_read < 0)
    return;
  char drain[16];
  while (read(g_wake_read, drain, sizeof drain) > 0) {
  }
}

int WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}
