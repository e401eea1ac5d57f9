// SPDX-License-Identifier: MIT
#include "support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/environment.h"
#include "support/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a child process on a pseudo-terminal and mirrors its output into a libvterm screen that
// tests can query. StartFunction and StartProgram open the pty and fork; from then on Pump reads
// the master and Feed records the bytes in the transcript and passes them to libvterm, whose
// property callback updates the mode flags on the object. Replies that libvterm generates travel
// back through SendKeys. The wait methods repeat short pumps against a steady-clock deadline, so
// no thread is needed. Cell and cursor getters show the state as of the last bytes fed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The clamp matters because the result reaches poll() through Pump, where a negative timeout
  // would wait without end. The cast above truncates, so less than a millisecond left also counts
  // as 0.
  return left < 0 ? 0 : static_cast<int>(left);
}

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  // The user pointer is the object that the constructor registered with the callbacks.
  auto* terminal = static_cast<PtyTerminal*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    terminal->set_cursor_visible(value->boolean != 0);
  } else if (prop == VTERM_PROP_ALTSCREEN) {
    terminal->set_alternate_screen(value->boolean != 0);
  } else if (prop == VTERM_PROP_MOUSE) {
    // The mouse property is a mode number rather than a flag; every mode other than none counts as
    // reporting.
    terminal->set_mouse_reporting(value->number != VTERM_PROP_MOUSE_NONE);
  } else if (prop == VTERM_PROP_TITLE) {
    terminal->set_title(value->string != nullptr ? value->string : "");
  }
  return 1;
}

const VTermScreenCallbacks kCallbacks = {
    nullptr,      // damage
    nullptr,      // moverect
    nullptr,      // movecursor
    SetTermProp,  // settermprop
    nullptr,      // bell
    nullptr,      // resize
    nullptr,      // sb_pushline
    nullptr,      // sb_popline
};

int ColorIndex(const VTermColor& color, bool foreground) {
  // The default marks are flags beside the colour's type, so a default colour can also pass for an
  // indexed one. Testing them first keeps "never set" apart from a real index.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    return PtyTerminal::kDefaultColor;
  }
  if (VTERM_COLOR_IS_INDEXED(&color))
    return color.indexed.idx;
  // An RGB colour: the program never sends one. Show it as a value no index has.
  return 0x1000000 | (color.rgb.red << 16) | (color.rgb.green << 8) | color.rgb.blue;
}

// The child side: the slave as controlling terminal and standard streams.
void BecomeTerminalChild(int master, int parent_slave, const std::string& slave_name,
                         const std::string& term) {
  // Only the test holds the master: closing it must hang the terminal up.
  close(master);
  // Both descriptors are close-on-exec, but a StartFunction child never execs, so they have to be
  // closed by hand.
  close(parent_slave);
  // Only a session leader without a controlling terminal can acquire one, so this must come before
  // TIOCSCTTY below.
  setsid();
  const int slave = open(slave_name.c_str(), O_RDWR);
  if (slave < 0)
    _exit(126);
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  // If the open returned 0, 1 or 2, the descriptor is itself a standard stream and must stay open.
  if (slave > 2)
    close(slave);
  // A clean slate of signals, whatever the test runner set.
  for (int sig = 1; sig < NSIG; ++sig)
    signal(sig, SIG_DFL);
  // The blocked-signal mask survives both fork and exec, so resetting the handlers alone would
  // leave signals blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // This matters to StartFunction, whose body reads the process environment; StartProgram hands
  // execve an environment of its own.
  if (term.empty()) {
    unsetenv("TERM");
  } else {
    setenv("TERM", term.c_str(), 1);
  }
}

}  // namespace

PtyTerminal::PtyTerminal(int columns, int rows) : columns_(columns), rows_(rows) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // libvterm keeps this object's address for its callbacks, so the object must not move while
  // vterm_ lives.
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  // A second screen, as xterm has, for the programs that switch to it.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtyTerminal::~PtyTerminal() {
  // A negative status means the child has not been reaped yet. Once WaitForExit has reaped it, the
  // pid may belong to another process and must not be signalled.
  if (pid_ > 0 && exit_.status < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0)
    close(master_);
  if (slave_ >= 0)
    close(slave_);
  vterm_free(vterm_);
}

// On failure, descriptors opened so far stay in the members and the destructor closes them. The
// size is set before any child exists, so a program finds it right from its first query.
bool PtyTerminal::OpenPty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    return false;
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0)
    return false;
  slave_name_ = name;
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_col = static_cast<unsigned short>(columns_);
  size.ws_row = static_cast<unsigned short>(rows_);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0)
    return false;
  // O_NOCTTY keeps the test process from taking this terminal as its own. Holding a slave open
  // also lets the modes be read without the child.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0)
    return false;
  // Pump reads until nothing is left; on a blocking master its last read would hang.
  const int flags = fcntl(master_, F_GETFL);
  return fcntl(master_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool PtyTerminal::StartFunction(const std::function<int()>& body) {
  if (!OpenPty())
    return false;
  pid_ = fork();
  if (pid_ < 0)
    return false;
  if (pid_ == 0) {
    BecomeTerminalChild(master_, slave_, slave_name_, term_);
    // _exit skips the exit handlers and stdio buffers copied from the test process, so body must
    // flush any stdio output it wants seen.
    _exit(body());
  }
  return true;
}

bool PtyTerminal::StartProgram(const std::string& path, const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment,
                               const std::string& working_directory) {
  if (!OpenPty())
    return false;
  std::vector<std::string> entries;
  for (const std::string& entry : environment) {
    // rfind from position 0 is a prefix test: "TERM=vt100" is dropped, while "TERMINFO=/x" stays.
    // With an empty term_ no TERM entry remains at all.
    if (entry.rfind("TERM=", 0) != 0)
      entries.push_back(entry);
  }
  if (!term_.empty())
    entries.push_back("TERM=" + term_);
  // Built before the fork: the child only execs.
  const Environment env(std::move(entries));
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0)
    return false;
  if (pid_ == 0) {
    BecomeTerminalChild(master_, slave_, slave_name_, term_);
    if (chdir(working_directory.c_str()) != 0)
      _exit(126);
    // execve returns only on failure. StartProgram has already returned true in the parent by
    // then, so the failure shows up as exit status 127, against 126 for a failed setup.
    execve(path.c_str(), args.data(), env.get());
    _exit(127);
  }
  return true;
}

void PtyTerminal::Hangup() {
  // Collects the output written so far, which cannot be read once the master is closed.
  Pump(0);
  if (master_ >= 0)
    close(master_);
  master_ = -1;
  if (slave_ >= 0)
    close(slave_);
  slave_ = -1;
}

void PtyTerminal::SendKeys(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The terminal's input queue may be full because the child is itself blocked on writing.
      // Reading its output lets it go on and take the keys.
      Pump(10);
      continue;
    }
    // Other errors drop the rest. Replay relies on this: without a child master_ is -1, and
    // answers to replayed queries go nowhere.
    if (n <= 0)
      return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyTerminal::Feed(const char* bytes, std::size_t size) {
  transcript_.append(bytes, size);
  if (charset_ == Charset::kLatin1) {
    // Each byte is the character of its own number, as libvterm takes it
    // in UTF-8 (its 8-bit mode reads the upper half through G1 instead).
    std::string utf8;
    // Byte E4, for example, goes to libvterm as C3 A4.
    for (std::size_t i = 0; i < size; ++i)
      AppendUtf8(utf8, static_cast<unsigned char>(bytes[i]));
    vterm_input_write(vterm_, utf8.data(), utf8.size());
    AnswerQueries();
    return;
  }
  // libvterm can lose a UTF-8 character split between two writes (it shows
  // U+FFFD), so a character cut off at the end of a read waits for the rest.
  pending_.append(bytes, size);
  // Looks back from the end for the last lead byte. With E2 94 at the end, the second step finds
  // E2, which needs 3 bytes but has 2, so both are held back; once 80 arrives, all three go
  // through. Three steps suffice, as a cut-off character has at most 3 bytes.
  std::size_t complete = pending_.size();
  for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
    const auto b = static_cast<unsigned char>(pending_[pending_.size() - back]);
    if ((b & 0xC0) == 0x80)
      continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (length > back)
      complete = pending_.size() - back;
    break;
  }
  vterm_input_write(vterm_, pending_.data(), complete);
  pending_.erase(0, complete);
  AnswerQueries();
}

void PtyTerminal::AnswerQueries() {
  // Answers to the program's questions (cursor position, device
  // attributes) go back as the terminal would send them.
  char answer[256];
  std::size_t n;
  while ((n = vterm_output_read(vterm_, answer, sizeof answer)) > 0)
    SendKeys({answer, n});
}

std::string PtyTerminal::BytesFor(Input input) {
  // Whatever is waiting to be sent goes first, as it would.
  AnswerQueries();
  // libvterm encodes by the modes in force: the up arrow is ESC [ A normally and ESC O A with
  // application cursor keys. A paste start yields nothing unless bracketed paste is on.
  switch (input) {
    case Input::kUpArrow:
      vterm_keyboard_key(vterm_, VTERM_KEY_UP, VTERM_MOD_NONE);
      break;
    case Input::kKeypadEnter:
      vterm_keyboard_key(vterm_, VTERM_KEY_KP_ENTER, VTERM_MOD_NONE);
      break;
    case Input::kPasteStart:
      vterm_keyboard_start_paste(vterm_);
      break;
  }
  std::string bytes;
  char buffer[256];
  std::size_t n;
  // Emptying the buffer here also keeps AnswerQueries from sending these bytes to the child later.
  while ((n = vterm_output_read(vterm_, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, n);
  return bytes;
}

bool PtyTerminal::Resize(int columns, int rows) {
  Pump(0);
  if (master_ < 0)
    return false;
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  vterm_set_size(vterm_, rows, columns);
  columns_ = columns;
  rows_ = rows;
  // The kernel sends SIGWINCH to the terminal's foreground process group.
  return ioctl(master_, TIOCSWINSZ, &size) == 0;
}

void PtyTerminal::Pump(int wait_ms) {
  if (master_ < 0)
    return;
  struct pollfd ready = {master_, POLLIN, 0};
  // A timeout and an interrupted poll both end here without data; the waits simply call again.
  if (poll(&ready, 1, wait_ms) <= 0)
    return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    return;  // EAGAIN: all read; EIO: no slave left
  }
}

bool PtyTerminal::WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The condition is checked after each pump and before the deadline, so it is tested at least
    // once even with a timeout of 0.
    Pump(0);
    if (done())
      return true;
    const int left = MillisecondsLeft(deadline);
    if (left == 0)
      return false;
    Pump(left < 20 ? left : 20);
  }
}

bool PtyTerminal::WaitForText(std::string_view text, int timeout_ms) {
  return WaitFor([&] { return ScreenContains(text); }, timeout_ms);
}

PtyTerminal::Exit PtyTerminal::WaitForExit(int timeout_ms) {
  // A child can be reaped only once, so later calls return the stored result.
  if (pid_ <= 0 || exit_.status >= 0)
    return exit_;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Pump(0);
    int status = 0;
    // WNOHANG keeps the loop pumping; a child blocked on a full terminal buffer could otherwise
    // never finish.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      Pump(0);  // what it wrote last
      if (WIFEXITED(status)) {
        exit_.status = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        exit_.signalled = true;
        exit_.signal = WTERMSIG(status);
        // A child killed by SIGKILL, signal 9, gets status 137.
        exit_.status = 128 + exit_.signal;
      }
      return exit_;
    }
    const int left = MillisecondsLeft(deadline);
    if (left == 0)
      return exit_;
    Pump(left < 10 ? left : 10);
  }
}

void PtyTerminal::RunUntilQuiet(int quiet_ms, int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t before = transcript_.size();
    const int left = MillisecondsLeft(deadline);
    if (left == 0)
      return;
    Pump(quiet_ms < left ? quiet_ms : left);
    // The transcript only grows, so an unchanged size means that the whole pump brought nothing.
    // Any output starts a new quiet period.
    if (transcript_.size() == before)
      return;
  }
}

std::string PtyTerminal::CellText(int column, int row) const {
  VTermScreenCell cell;
  // libvterm positions are zero-based with the row first: column 1, row 1 is {0, 0}.
  vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
  if (cell.chars[0] == 0)
    return " ";
  std::string text;
  // A cell can hold a base character followed by combining ones; a zero ends a shorter list.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(text, cell.chars[i]);
  }
  return text;
}

int PtyTerminal::CellForeground(int column, int row) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
  return ColorIndex(cell.fg, true);
}

int PtyTerminal::CellBackground(int column, int row) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
  return ColorIndex(cell.bg, false);
}

bool PtyTerminal::CellBold(int column, int row) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, {row - 1, column - 1}, &cell);
  return cell.attrs.bold != 0;
}

std::string PtyTerminal::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column)
    text += CellText(column, row);
  return text;
}

bool PtyTerminal::ScreenContains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    // Rows are searched one at a time, so text that wraps onto the next row is not found.
    if (RowText(row).find(text) != std::string::npos)
      return true;
  }
  return false;
}

int PtyTerminal::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

int PtyTerminal::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

bool PtyTerminal::Modes(struct termios& modes) const {
  return slave_ >= 0 && tcgetattr(slave_, &modes) == 0;
}

int PtyTerminal::UnreadInput() const {
  int count = 0;
  // Gives 0 also when there is no slave, as after Hangup, or when the query fails.
  return slave_ >= 0 && ioctl(slave_, FIONREAD, &count) == 0 ? count : 0;
}
