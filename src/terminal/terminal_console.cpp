// The terminal console, in sections:
//   signal state  - what the handlers may touch: flags, the wake-up pipe,
//                   the saved modes and the reset bytes
//   set-up        - Open, capabilities, raw mode, Shutdown, child programs
//   output        - the buffer, cursor, attributes, glyphs, cells, scroll
//   operations    - the Console interface
//   input         - the tty queue, keys, Ctrl-C
//
// Sequences sent (terminfo name, then the fallback): cup (CSI r;c H), setaf
// or setf (CSI 3n m), setab or setb (CSI 4n m), sgr0 (CSI m), bold (CSI 1 m),
// clear (CSI H CSI 2 J), ind (LF), civis / cnorm (CSI ?25 l / h), smacs /
// rmacs with acsc (no fallback: ASCII stand-ins), rmam / smam (CSI ?7 l / h)
// around the bottom-right cell on a terminal that wraps at once.
#include "terminal/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/dos_error.h"
#include "terminal/terminfo.h"

namespace {

// ---- signal state ----------------------------------------------------------

volatile sig_atomic_t g_break_held = 0;   // SIGINT arrived
volatile sig_atomic_t g_signal_held = 0;  // SIGTERM or SIGHUP arrived: its number
volatile sig_atomic_t g_raw_active = 0;   // the terminal is in our raw mode
bool g_console_open = false;
int g_tty_fd = -1;
int g_wake_read = -1;   // a byte arrives here for each held signal,
int g_wake_write = -1;  // so a blocked read wakes up without a race
struct termios g_saved_modes;
char g_reset_bytes[64];  // what ends our attributes: rmacs, sgr0
std::size_t g_reset_size = 0;

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT, SIGQUIT, SIGXCPU, SIGXFSZ};
struct sigaction g_old_held[std::size(kHeldSignals)];
struct sigaction g_old_fatal[std::size(kFatalSignals)];
bool g_handlers_installed = false;
// A fatal signal's default action right after the terminal is restored.
constexpr int kFatalFlags = static_cast<int>(SA_RESETHAND | SA_NODEFER);

// How long the rest of an escape sequence may take before a lone ESC counts.
constexpr int kEscapeTimeoutMs = 50;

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

// Attributes reset and modes back; safe in a signal handler.
void RestoreTerminalModes() {
  if (g_raw_active == 0 || g_tty_fd < 0)
    return;
  g_raw_active = 0;
  WriteAll(g_tty_fd, g_reset_bytes, g_reset_size);
  // TCSANOW: the line discipline has already processed every byte written,
  // and waiting for a hung-up terminal to drain would never end.
  tcsetattr(g_tty_fd, TCSANOW, &g_saved_modes);
}

void OnHeldSignal(int number) {
  const int saved_errno = errno;
  if (number == SIGINT) {
    g_break_held = 1;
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
  RestoreTerminalModes();
  // SA_RESETHAND made the default action current; SA_NODEFER lets it act now.
  raise(number);
}

void RestoreAtExit() {
  RestoreTerminalModes();
}

// Raw mode from the saved modes: every flag that would let the terminal act
// on its own is off.
void EnterRawMode(int fd) {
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
  tcsetattr(fd, TCSANOW, &raw);
  g_raw_active = 1;
}

void InstallHandler(int number, void (*handler)(int), int flags, struct sigaction* old) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;  // never SA_RESTART: a held signal must end a blocked read
  sigaction(number, &action, old);
}

void InstallHandlers() {
  for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
    InstallHandler(kHeldSignals[i], OnHeldSignal, 0, &g_old_held[i]);
  }
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    InstallHandler(kFatalSignals[i], OnFatalSignal, kFatalFlags, &g_old_fatal[i]);
  }
  g_handlers_installed = true;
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

// The PC's colour numbers 0-7 (blue before red) in ANSI order (red first).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char kCsi[] = "\x1b[";

const char* Or(const char* capability, const char* fallback) {
  return capability != nullptr ? capability : fallback;
}

}  // namespace

// ---- set-up ----------------------------------------------------------------

bool TerminalConsole::Open() {
  if (g_console_open) {
    errno = EBUSY;
    return false;
  }
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct termios modes;
  if (!isatty(fd) || tcgetattr(fd, &modes) != 0) {
    const int err = errno != 0 ? errno : ENOTTY;
    close(fd);
    errno = err;
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return false;
  }

  // From here on the terminal is ours.
  fd_ = fd;
  g_tty_fd = fd;
  g_wake_read = wake[0];
  g_wake_write = wake[1];
  g_saved_modes = modes;
  g_break_held = 0;
  g_signal_held = 0;
  g_console_open = true;
  open_ = true;

  struct winsize size;
  std::memset(&size, 0, sizeof size);
  int columns = 80;
  int rows = 25;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  screen_.Reset(columns, rows);

  // The character set for the glyphs is the locale's; nothing else of the
  // program depends on the locale.
  setlocale(LC_CTYPE, "");
  LoadCapabilities();
  const char* acsc =
      caps_.smacs != nullptr && caps_.rmacs != nullptr ? TerminfoString("acsc") : nullptr;
  glyphs_.Build(acsc);
  decoder_ = glyphs_.utf8() ? KeyDecoder() : KeyDecoder(glyphs_.input_table());

  g_reset_size = 0;
  const auto add_reset = [](const char* bytes) {
    const std::size_t n = std::strlen(bytes);
    if (g_reset_size + n > sizeof g_reset_bytes)
      return;
    std::memcpy(g_reset_bytes + g_reset_size, bytes, n);
    g_reset_size += n;
  };
  if (glyphs_.uses_line_drawing())
    add_reset(caps_.rmacs);
  add_reset(Or(caps_.sgr0, "\x1b[m"));

  EnterRawMode(fd);
  InstallHandlers();
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(RestoreAtExit);
  }

  ForgetTerminalState();
  // A terminal shows its cursor until told otherwise, as the model starts.
  shadow_visible_ = 1;
  shadow_line_drawing_ = 0;
  return true;
}

void TerminalConsole::LoadCapabilities() {
  caps_ = {};
  // No entry: the defaults, an ECMA-48 terminal that wraps as VT100 does.
  if (!LoadTerminfo(fd_))
    return;
  caps_.cup = TerminfoString("cup");
  caps_.setaf = TerminfoString("setaf");
  caps_.setab = TerminfoString("setab");
  caps_.setf = TerminfoString("setf");
  caps_.setb = TerminfoString("setb");
  caps_.sgr0 = TerminfoString("sgr0");
  caps_.bold = TerminfoString("bold");
  caps_.civis = TerminfoString("civis");
  caps_.cnorm = TerminfoString("cnorm");
  caps_.clear = TerminfoString("clear");
  caps_.ind = TerminfoString("ind");
  caps_.smacs = TerminfoString("smacs");
  caps_.rmacs = TerminfoString("rmacs");
  caps_.rmam = TerminfoString("rmam");
  caps_.smam = TerminfoString("smam");
  caps_.colors = TerminfoNumber("colors");
  if (caps_.colors < 8)
    caps_.colors = 8;  // the fallback has eight
  caps_.bce = TerminfoFlag("bce");
  caps_.am = TerminfoFlag("am");
  caps_.xenl = TerminfoFlag("xenl");
  // Without cup the terminfo entry describes no screen at all (dumb): the
  // fallbacks then serve a terminal that is better than its name.
  if (caps_.cup == nullptr)
    caps_.am = caps_.xenl = true;
}

void TerminalConsole::Shutdown() {
  if (!open_)
    return;
  open_ = false;
  Flush();
  RestoreTerminalModes();
  RestoreHandlers();
  g_wake_write = -1;
  close(g_wake_read);
  g_wake_read = -1;
  g_tty_fd = -1;
  close(fd_);
  fd_ = -1;
  g_console_open = false;
}

void TerminalConsole::SuspendForChild() {
  if (!open_ || suspended_)
    return;
  Flush();
  RestoreTerminalModes();
  // Ctrl-C and Ctrl-\ belong to the child; the child sets its own
  // dispositions back to the defaults before it starts.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  suspended_ = true;
}

void TerminalConsole::ResumeAfterChild() {
  if (!open_ || !suspended_)
    return;
  suspended_ = false;
  EnterRawMode(fd_);
  InstallHandler(SIGINT, OnHeldSignal, 0, nullptr);
  InstallHandler(SIGQUIT, OnFatalSignal, kFatalFlags, nullptr);
  // The child may have moved the cursor, set colours, hidden the cursor.
  ForgetTerminalState();
  shadow_visible_ = -1;
}

void TerminalConsole::ForgetTerminalState() {
  shadow_column_ = 0;
  shadow_row_ = 0;
  attributes_known_ = false;
  shadow_line_drawing_ = -1;
}

// ---- output ----------------------------------------------------------------

void TerminalConsole::Append(std::string_view bytes) {
  if (out_size_ + bytes.size() > sizeof out_)
    Flush();
  std::memcpy(out_ + out_size_, bytes.data(), bytes.size());
  out_size_ += bytes.size();
}

void TerminalConsole::AppendNumber(int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  char text[12];
  for (int i = 0; i < n; ++i)
    text[i] = digits[n - 1 - i];
  Append({text, static_cast<std::size_t>(n)});
}

void TerminalConsole::Flush() {
  const char* bytes = out_;
  std::size_t size = out_size_;
  out_size_ = 0;
  while (size > 0 && fd_ >= 0) {
    const ssize_t n = write(fd_, bytes, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (write_errno_ == 0)
        write_errno_ = n < 0 ? errno : EIO;
      return;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TerminalConsole::MoveTo(int column, int row) {
  if (shadow_column_ == column && shadow_row_ == row)
    return;
  const char* formatted = TerminfoFormat(caps_.cup, row - 1, column - 1);
  if (formatted != nullptr) {
    Append(formatted);
  } else {
    Append(kCsi);
    AppendNumber(row);
    Append(";");
    AppendNumber(column);
    Append("H");
  }
  shadow_column_ = column;
  shadow_row_ = row;
}

void TerminalConsole::AppendForeground(uint8_t color) {
  const int ansi = kPcToAnsi[color & 7];
  const bool bright = (color & 8) != 0;
  if (caps_.setaf != nullptr) {
    // With sixteen colours the bright ones are their own; with eight, bold.
    Append(TerminfoFormat(caps_.setaf, caps_.colors >= 16 && bright ? ansi + 8 : ansi));
  } else if (caps_.setf != nullptr) {
    Append(TerminfoFormat(caps_.setf, caps_.colors >= 16 ? color & 15 : color & 7));
  } else {
    Append(kCsi);
    AppendNumber(30 + ansi);
    Append("m");
  }
}

void TerminalConsole::AppendBackground(uint8_t color) {
  if (caps_.setab != nullptr) {
    Append(TerminfoFormat(caps_.setab, kPcToAnsi[color & 7]));
  } else if (caps_.setb != nullptr) {
    Append(TerminfoFormat(caps_.setb, color & 7));
  } else {
    Append(kCsi);
    AppendNumber(40 + kPcToAnsi[color & 7]);
    Append("m");
  }
}

void TerminalConsole::SetAttributes(uint8_t text_color, uint8_t background) {
  if (attributes_known_ && text_color == shadow_text_color_ && background == shadow_background_) {
    return;
  }
  const bool bold = text_color != kDefaultColor && (text_color & 8) != 0 &&
                    (caps_.colors < 16 || (caps_.setaf == nullptr && caps_.setf == nullptr));
  // Terminfo has no capability for "default colour" or "bold off" alone:
  // going back to either starts from sgr0.
  const bool reset = !attributes_known_ ||
                     (text_color == kDefaultColor && shadow_text_color_ != kDefaultColor) ||
                     (background == kDefaultColor && shadow_background_ != kDefaultColor) ||
                     (!bold && shadow_bold_);
  if (reset) {
    Append(Or(caps_.sgr0, "\x1b[m"));
    shadow_text_color_ = kDefaultColor;
    shadow_background_ = kDefaultColor;
    shadow_bold_ = false;
    // Some sgr0 strings also select the normal character set.
    if (glyphs_.uses_line_drawing())
      shadow_line_drawing_ = -1;
  }
  if (bold && !shadow_bold_)
    Append(Or(caps_.bold, "\x1b[1m"));
  if (text_color != kDefaultColor && text_color != shadow_text_color_) {
    AppendForeground(text_color);
  }
  if (background != kDefaultColor && background != shadow_background_) {
    AppendBackground(background);
  }
  attributes_known_ = true;
  shadow_text_color_ = text_color;
  shadow_background_ = background;
  shadow_bold_ = bold;
}

void TerminalConsole::AppendGlyph(uint8_t character) {
  const Glyph& glyph = glyphs_[character];
  if (glyph.line_drawing && shadow_line_drawing_ != 1) {
    Append(caps_.smacs);
    shadow_line_drawing_ = 1;
  } else if (!glyph.line_drawing && shadow_line_drawing_ != 0 && glyphs_.uses_line_drawing()) {
    Append(caps_.rmacs);
    shadow_line_drawing_ = 0;
  }
  Append(glyph.view());
}

void TerminalConsole::SyncVisibility() {
  const int visible = IsCursorHidden(screen_.cursor_shape()) ? 0 : 1;
  if (visible == shadow_visible_)
    return;
  Append(visible != 0 ? Or(caps_.cnorm, "\x1b[?25h") : Or(caps_.civis, "\x1b[?25l"));
  shadow_visible_ = visible;
}

bool TerminalConsole::PaintCell(int column, int row, const ScreenCell& cell, bool allow_scroll) {
  const bool last_cell = column == screen_.columns() && row == screen_.rows();
  MoveTo(column, row);
  SetAttributes(cell.text_color, cell.background);
  if (last_cell && caps_.am && !caps_.xenl) {
    // This terminal scrolls the moment its bottom-right cell is written.
    if (caps_.rmam != nullptr && caps_.smam != nullptr) {
      Append(caps_.rmam);
      AppendGlyph(cell.character);
      Append(caps_.smam);
    } else if (allow_scroll) {
      AppendGlyph(cell.character);
      shadow_column_ = 1;
      shadow_row_ = row;
      return true;
    }
    // Else the cell stays as it is rather than scroll the whole screen.
    shadow_column_ = 0;
    return false;
  }
  AppendGlyph(cell.character);
  if (column < screen_.columns()) {
    shadow_column_ = column + 1;
  } else {
    // A VT terminal waits with the wrap; where exactly it waits differs.
    shadow_column_ = 0;
  }
  return false;
}

void TerminalConsole::PutCharacter(uint8_t character) {
  const int column = screen_.cursor_column();
  const int row = screen_.cursor_row();
  const ScreenCell cell{character, screen_.text_color(), screen_.background()};
  const bool terminal_scrolled = PaintCell(column, row, cell, true);
  if (screen_.Put(character))
    EmitScroll(terminal_scrolled);
}

void TerminalConsole::EmitScroll(bool terminal_scrolled) {
  const int rows = screen_.rows();
  if (!terminal_scrolled) {
    MoveTo(1, rows);
    // With back colour erase the new row takes the current background.
    SetAttributes(screen_.text_color(), screen_.background());
    Append(Or(caps_.ind, "\n"));
  }
  if (!caps_.bce && screen_.background() != kDefaultColor)
    RepaintRow(rows);
}

void TerminalConsole::RepaintRow(int row) {
  for (int column = 1; column <= screen_.columns(); ++column) {
    PaintCell(column, row, screen_.cell(column, row), false);
  }
}

// ---- operations ------------------------------------------------------------

ConsoleStatus TerminalConsole::Begin(Access access) {
  if (!open_)
    return ConsoleStatus::Failed(kDosGeneralFailure.code());
  if (g_signal_held != 0)
    return ConsoleStatus::Signal(static_cast<uint16_t>(g_signal_held));
  if (access == Access::kQuiet)
    return ConsoleStatus::Ok();
  if (g_break_held != 0) {
    g_break_held = 0;
    return TakeBreak();
  }
  DrainInput();
  if (access == Access::kWrite && InputHasBreak()) {
    // What was typed before the Ctrl-C goes with the program.
    in_head_ = in_tail_ = 0;
    return TakeBreak();
  }
  return ConsoleStatus::Ok();
}

ConsoleStatus TerminalConsole::End(bool sync_cursor) {
  if (sync_cursor)
    MoveTo(screen_.cursor_column(), screen_.cursor_row());
  SyncVisibility();
  Flush();
  if (write_errno_ != 0) {
    const DosError error = DosErrorFromErrno(write_errno_);
    write_errno_ = 0;
    return ConsoleStatus::Failed(error.ok() ? kDosGeneralFailure.code() : error.code());
  }
  return ConsoleStatus::Ok();
}

ConsoleStatus TerminalConsole::TakeBreak() {
  PutCharacter('^');
  PutCharacter('C');
  if (screen_.LineFeed())
    EmitScroll(false);
  const ConsoleStatus status = End(true);
  return status.ok() ? ConsoleStatus::Break() : status;
}

ConsoleStatus TerminalConsole::SetTextColor(uint8_t color) {
  const ConsoleStatus status = Begin(Access::kQuiet);
  if (!status.ok())
    return status;
  // Sent with the next cell that uses it.
  screen_.SetTextColor(color);
  return ConsoleStatus::Ok();
}

ConsoleStatus TerminalConsole::SetBackgroundColor(uint8_t color) {
  const ConsoleStatus status = Begin(Access::kQuiet);
  if (!status.ok())
    return status;
  screen_.SetBackgroundColor(color);
  return ConsoleStatus::Ok();
}

ConsoleStatus TerminalConsole::ClearScreen() {
  const ConsoleStatus status = Begin(Access::kWrite);
  if (!status.ok())
    return status;
  screen_.Clear();
  SetAttributes(screen_.text_color(), screen_.background());
  Append(Or(caps_.clear, "\x1b[H\x1b[2J"));
  shadow_column_ = 1;
  shadow_row_ = 1;
  if (!caps_.bce && screen_.background() != kDefaultColor) {
    // This terminal clears to its default background: paint the blanks.
    for (int row = 1; row <= screen_.rows(); ++row)
      RepaintRow(row);
  }
  return End(true);
}

ConsoleStatus TerminalConsole::MoveCursor(int column, int row) {
  const ConsoleStatus status = Begin(Access::kQuiet);
  if (!status.ok())
    return status;
  screen_.MoveCursor(column, row);
  return End(true);
}

ConsoleStatus TerminalConsole::WriteText(std::string_view text) {
  const ConsoleStatus status = Begin(Access::kWrite);
  if (!status.ok())
    return status;
  for (const char c : text)
    PutCharacter(static_cast<uint8_t>(c));
  return End(true);
}

ConsoleStatus TerminalConsole::WriteLine() {
  const ConsoleStatus status = Begin(Access::kWrite);
  if (!status.ok())
    return status;
  if (screen_.LineFeed())
    EmitScroll(false);
  return End(true);
}

ConsoleStatus TerminalConsole::ReadLine() {
  const ConsoleStatus status = Begin(Access::kRead);
  if (!status.ok())
    return status;
  return ReadLineFrom(*this);
}

ConsoleStatus TerminalConsole::WaitForKey() {
  const ConsoleStatus status = Begin(Access::kRead);
  if (!status.ok())
    return status;
  return WaitForKeyFrom(*this);
}

ConsoleStatus TerminalConsole::GetCursorShape(CursorShape& shape) {
  const ConsoleStatus status = Begin(Access::kQuiet);
  if (!status.ok())
    return status;
  shape = screen_.cursor_shape();
  return ConsoleStatus::Ok();
}

ConsoleStatus TerminalConsole::SetCursorShape(CursorShape shape) {
  const ConsoleStatus status = Begin(Access::kQuiet);
  if (!status.ok())
    return status;
  screen_.SetCursorShape(shape);
  return End(false);
}

ConsoleStatus TerminalConsole::EchoCharacter(uint8_t character) {
  PutCharacter(character);
  return End(true);
}

ConsoleStatus TerminalConsole::EraseBack() {
  if (screen_.EraseBack()) {
    const int column = screen_.cursor_column();
    const int row = screen_.cursor_row();
    PaintCell(column, row, screen_.cell(column, row), false);
  }
  return End(true);
}

ConsoleStatus TerminalConsole::EndLine() {
  if (screen_.LineFeed())
    EmitScroll(false);
  return End(true);
}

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
    in_tail_ += static_cast<std::size_t>(n);
  }
}

bool TerminalConsole::InputHasBreak() const {
  return std::memchr(in_ + in_head_, 0x03, in_tail_ - in_head_) != nullptr;
}

ConsoleStatus TerminalConsole::ReadKey(Key& key) {
  for (;;) {
    if (key_next_ < key_count_) {
      key = keys_[key_next_++];
      return ConsoleStatus::Ok();
    }
    key_next_ = key_count_ = 0;
    if (g_signal_held != 0)
      return ConsoleStatus::Signal(static_cast<uint16_t>(g_signal_held));
    if (g_break_held != 0) {
      g_break_held = 0;
      decoder_.Reset();
      return TakeBreak();
    }
    if (in_head_ < in_tail_) {
      key_count_ = decoder_.Feed(in_[in_head_++], keys_);
      continue;
    }
    in_head_ = in_tail_ = 0;
    struct pollfd ready[2] = {{fd_, POLLIN, 0}, {g_wake_read, POLLIN, 0}};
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
      char drain[16];
      while (read(g_wake_read, drain, sizeof drain) > 0) {
      }
      continue;  // the flags are looked at on the next turn
    }
    if (ready[0].revents != 0) {
      const ssize_t got = read(fd_, in_, sizeof in_);
      if (got > 0) {
        in_tail_ = static_cast<std::size_t>(got);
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
