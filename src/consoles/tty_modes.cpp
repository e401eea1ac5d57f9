// SPDX-License-Identifier: MIT
#include "consoles/tty_modes.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

volatile sig_atomic_t g_break_held = 0;   // SIGINT arrived
volatile sig_atomic_t g_signal_held = 0;  // SIGTERM or SIGHUP arrived: its number
volatile sig_atomic_t g_resized = 0;      // SIGWINCH arrived
volatile sig_atomic_t g_raw_active = 0;   // the terminal is in our raw mode
bool g_held = false;
int g_tty_fd = -1;
int g_wake_read = -1;   // a byte arrives here for each held signal,
int g_wake_write = -1;  // so a blocked read wakes up without a race
struct termios g_saved_modes;
char g_reset_bytes[128];
std::size_t g_reset_size = 0;

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT, SIGQUIT, SIGXCPU, SIGXFSZ};
struct sigaction g_old_held[std::size(kHeldSignals)];
struct sigaction g_old_fatal[std::size(kFatalSignals)];
bool g_handlers_installed = false;
// A fatal signal's default action right after the terminal is restored.
constexpr int kFatalFlags = static_cast<int>(SA_RESETHAND | SA_NODEFER);

void WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // too late to act on a dead terminal
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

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
  TtyRestoreModes();
  // SA_RESETHAND made the default action current; SA_NODEFER lets it act now.
  raise(number);
}

void RestoreAtExit() {
  TtyRestoreModes();
}

void InstallHandler(int number, void (*handler)(int), int flags, struct sigaction* old) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;  // never SA_RESTART: a held signal must end a blocked read
  sigaction(number, &action, old);
}

void RestoreHandlers() {
  if (!g_handlers_installed)
    return;
  g_handlers_installed = false;
  for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
    sigaction(kHeldSignals[i], &g_old_held[i], nullptr);
  }
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
  }
}

}  // namespace

bool TtyHold(int fd) {
  if (g_held) {
    errno = EBUSY;
    return false;
  }
  struct termios modes;
  if (!isatty(fd) || tcgetattr(fd, &modes) != 0) {
    if (errno == 0)
      errno = ENOTTY;
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  g_tty_fd = fd;
  g_wake_read = wake[0];
  g_wake_write = wake[1];
  g_saved_modes = modes;
  g_break_held = 0;
  g_signal_held = 0;
  g_resized = 0;
  g_reset_size = 0;
  g_held = true;
  return true;
}

void TtyRelease() {
  if (!g_held)
    return;
  TtyRestoreModes();
  RestoreHandlers();
  const int wake_write = g_wake_write;
  g_wake_write = -1;  // a late handler finds no pipe
  close(wake_write);
  close(g_wake_read);
  g_wake_read = -1;
  g_tty_fd = -1;
  g_held = false;
}

void TtyClearResetBytes() {
  g_reset_size = 0;
}

void TtyAddResetBytes(const char* bytes) {
  if (bytes == nullptr)
    return;
  const std::size_t n = std::strlen(bytes);
  if (g_reset_size + n > sizeof g_reset_bytes)
    return;
  std::memcpy(g_reset_bytes + g_reset_size, bytes, n);
  g_reset_size += n;
}

void TtyEnterRawMode() {
  struct termios raw = g_saved_modes;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(BRKINT |                         // a break is no SIGINT
                             ICRNL |                          // Enter stays CR
                             INLCR | IGNCR | ISTRIP | IXON);  // Ctrl-S and Ctrl-Q are keys
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);               // LF only moves down: the scroll
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO |                // the console echoes, or nothing does
                                        ICANON |              // keys one by one
                                        ISIG |                // Ctrl-C arrives as 03h
                                        IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead stay for the next read.
  tcsetattr(g_tty_fd, TCSANOW, &raw);
  g_raw_active = 1;
}

void TtyRestoreModes() {
  if (g_raw_active == 0 || g_tty_fd < 0)
    return;
  g_raw_active = 0;
  WriteAll(g_tty_fd, g_reset_bytes, g_reset_size);
  // TCSANOW: the line discipline has already processed every byte written,
  // and waiting for a hung-up terminal to drain would never end.
  tcsetattr(g_tty_fd, TCSANOW, &g_saved_modes);
}

void TtyInstallSignalHandlers() {
  for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
    InstallHandler(kHeldSignals[i], OnHeldSignal, 0, &g_old_held[i]);
  }
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    InstallHandler(kFatalSignals[i], OnFatalSignal, kFatalFlags, &g_old_fatal[i]);
  }
  g_handlers_installed = true;
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(RestoreAtExit);
  }
}

void TtyLeaveKeySignalsToChild() {
  // The child sets its own dispositions back to the defaults before it
  // starts; ignoring them here keeps the program itself out of the way.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
}

void TtyTakeKeySignalsBack() {
  InstallHandler(SIGINT, OnHeldSignal, 0, nullptr);
  InstallHandler(SIGQUIT, OnFatalSignal, kFatalFlags, nullptr);
}

bool TtyTakeHeldBreak() {
  if (g_break_held == 0)
    return false;
  g_break_held = 0;
  return true;
}

bool TtyTakeResize() {
  if (g_resized == 0)
    return false;
  g_resized = 0;
  return true;
}

int TtyHeldSignal() {
  return g_signal_held;
}

int TtyWakeFd() {
  return g_wake_read;
}

void TtyDrainWakeUps() {
  char drain[16];
  while (read(g_wake_read, drain, sizeof drain) > 0) {
  }
}
