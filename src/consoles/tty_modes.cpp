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

#include "consoles/held_signals.h"

namespace {

volatile sig_atomic_t g_raw_active = 0;  // the terminal is in our raw mode
bool g_held = false;
int g_tty_fd = -1;
struct termios g_saved_modes;
char g_reset_bytes[128];
std::size_t g_reset_size = 0;

// Held until the console's next operation: a key's SIGINT, the end of the
// session (SIGTERM, SIGHUP) and a new window size. The fatal ones give the
// terminal back its modes first.
constexpr TakenSignal kTerminalSignals[] = {
    {SIGINT, SignalUse::kHeld},   {SIGTERM, SignalUse::kHeld},  {SIGHUP, SignalUse::kHeld},
    {SIGWINCH, SignalUse::kHeld}, {SIGSEGV, SignalUse::kFatal}, {SIGBUS, SignalUse::kFatal},
    {SIGFPE, SignalUse::kFatal},  {SIGILL, SignalUse::kFatal},  {SIGABRT, SignalUse::kFatal},
    {SIGQUIT, SignalUse::kFatal}, {SIGXCPU, SignalUse::kFatal}, {SIGXFSZ, SignalUse::kFatal},
};

void RestoreAtExit() {
  TtyRestoreModes();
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
  if (!ReserveSignals(/*wake_pipe=*/true))
    return false;
  g_tty_fd = fd;
  g_saved_modes = modes;
  g_reset_size = 0;
  g_held = true;
  return true;
}

void TtyRelease() {
  if (!g_held)
    return;
  TtyRestoreModes();
  ReleaseSignals();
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
  // Too late to act on a dead terminal: what the write gives is of no use.
  WriteAll(g_tty_fd, g_reset_bytes, g_reset_size);
  // TCSANOW: the line discipline has already processed every byte written,
  // and waiting for a hung-up terminal to drain would never end.
  tcsetattr(g_tty_fd, TCSANOW, &g_saved_modes);
}

void TtyInstallSignalHandlers() {
  TakeSignals(kTerminalSignals, std::size(kTerminalSignals), TtyRestoreModes);
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(RestoreAtExit);
  }
}

void TtyLeaveKeySignalsToChild() {
  // SIGINT stays held: the wait for the child takes it, so that one sent to
  // the run itself is not lost.
  LeaveSignalToChild(SIGQUIT);
}

void TtyTakeKeySignalsBack() {
  TakeSignalBack(SIGQUIT);
}
