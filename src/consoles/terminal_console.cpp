// SPDX-License-Identifier: MIT
// The terminal console, in files:
//   terminal_console.cpp  set-up (Open, capabilities, Shutdown, child
//                         programs) and the operations of the Console
//                         interface
//   terminal_render.cpp   output: the buffer, cursor, attributes, glyphs,
//                         cells, scroll
//   terminal_window.cpp   the window's size, the notice of one too small,
//                         the repaint
//   terminal_input.cpp    input: the tty queue, keys, Ctrl-C
// The process-wide part is in tty_modes.cpp (raw mode) and held_signals.cpp.
//
// Sequences sent (terminfo name, then the fallback): cup (CSI r;c H), setaf
// or setf (CSI 3n m), setab or setb (CSI 4n m), sgr0 (CSI m), bold (CSI 1 m),
// clear (CSI H CSI 2 J), ind (LF), civis / cnorm (CSI ?25 l / h), smacs /
// rmacs with acsc (no fallback: ASCII stand-ins) after enacs (or ESC ) 0 for
// a smacs that is a shift-out), rmam / smam around the bottom-right cell on a
// terminal that wraps at once (no fallback: the cell is then left as it is).
// After a child program: ESC ( B, ESC ) B and SI, sgr0, rmir (CSI 4 l), smam
// or rmam as am says (CSI ?7 h / l), CSI ?6 l, csr over the whole window
#include "consoles/terminal_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "base/dos_error.h"
#include "consoles/held_signals.h"
#include "consoles/tty_modes.h"

using enum TermString;

namespace {

// Shift-out (SO) switches to the G1 set; a terminal that starts with ASCII
// in G1, as xterm and tmux do, needs the line-drawing set designated there.
constexpr char kShiftOut = '\x0e';
constexpr char kLineDrawingIntoG1[] = "\x1b)0";

// What a child may leave set that terminfo has no capability to undo:
// ISO 2022 designations of ASCII into G0 and G1, then shift-in; DEC origin
// mode off; the ECMA-48 fallbacks of autowrap and the scroll region.
constexpr char kCharacterSetsReset[] = "\x1b(B\x1b)B\x0f";
constexpr char kOriginModeOff[] = "\x1b[?6l";
constexpr char kAutowrapOn[] = "\x1b[?7h";
constexpr char kAutowrapOff[] = "\x1b[?7l";
constexpr char kWholeScrollRegion[] = "\x1b[r";
// Modes a full-screen program may leave on that no terminfo capability
// undoes: bracketed paste, and mouse reporting in every form (X10 clicks,
// highlight, button and any-motion tracking, focus events, and the UTF-8,
// SGR and urxvt encodings).
constexpr char kBracketedPasteOff[] = "\x1b[?2004l";
constexpr char kMouseReportingOff[] =
    "\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1004l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l";
// The window title pushed on the terminal's title stack before a child, and
// popped after it (xterm's window operations 22 and 23, for the icon name and the title, as its
// smcup and rmcup do).
constexpr char kPushTitle[] = "\x1b[22;0t";
constexpr char kPopTitle[] = "\x1b[23;0t";

}  // namespace

// ---- set-up ----------------------------------------------------------------

bool TerminalConsole::Open() {
  refusal_ = Refusal::kNone;
  refusal_text_[0] = '\0';
  if (open_) {
    errno = EBUSY;
    return Refuse(Refusal::kNoTerminal, "no controlling terminal");
  }
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return Refuse(Refusal::kNoTerminal, "no controlling terminal");

  // The character set for the glyphs is the locale's; nothing else of the
  // program depends on the locale.
  setlocale(LC_CTYPE, "");
  if (!CanShowScreen(fd)) {
    close(fd);
    return false;
  }
  if (!TtyHold(fd)) {
    const int err = errno;
    close(fd);
    errno = err;
    return Refuse(Refusal::kNoTerminal, "no controlling terminal");
  }

  // From here on the terminal is ours.
  fd_ = fd;
  open_ = true;
  too_small_ = false;
  screen_.Reset(kScreenColumns, kScreenRows);
  BuildCharacterSets();
  TtyEnterRawMode();
  TtyInstallSignalHandlers();

  ForgetTerminalState();
  // A terminal shows its cursor until told otherwise, as the model starts.
  shadow_visible_ = 1;
  shadow_line_drawing_ = 0;
  return true;
}

bool TerminalConsole::CanShowScreen(int fd) {
  // No entry: the defaults, an ECMA-48 terminal that wraps as VT100 does. An
  // entry without cup says the terminal cannot place text at all.
  if (caps_.Load(fd) && caps_.Get(kCup) == nullptr) {
    std::snprintf(refusal_text_, sizeof refusal_text_,
                  "the terminal cannot position the cursor (TERM=%s)", caps_.name());
    refusal_ = Refusal::kCannotPosition;
    return false;
  }
  ReadWindowSize(fd);
  if (WindowTooSmall()) {
    DescribeTooSmall(refusal_text_, sizeof refusal_text_);
    refusal_ = Refusal::kTooSmall;
    return false;
  }
  return true;
}

void TerminalConsole::BuildCharacterSets() {
  const bool has_line_drawing = caps_.Get(kSmacs) != nullptr && caps_.Get(kRmacs) != nullptr;
  glyphs_.Build(has_line_drawing ? caps_.Get(kAcsc) : nullptr);
  decoder_ = glyphs_.reads_utf8() ? KeyDecoder() : KeyDecoder(glyphs_.input_table());
  line_drawing_setup_ = caps_.Get(kEnacs);
  if (line_drawing_setup_ == nullptr && has_line_drawing &&
      std::strchr(caps_.Get(kSmacs), kShiftOut) != nullptr) {
    line_drawing_setup_ = kLineDrawingIntoG1;
  }

  // However the program ends, the terminal is left as every terminal
  // program leaves it: normal characters, cursor visible, attributes off.
  TtyClearResetBytes();
  if (glyphs_.uses_line_drawing())
    TtyAddResetBytes(caps_.Get(kRmacs));
  TtyAddResetBytes(caps_.GetOrFallback(kCnorm));
  TtyAddResetBytes(caps_.GetOrFallback(kSgr0));
}

bool TerminalConsole::Refuse(Refusal refusal, const char* what) {
  std::snprintf(refusal_text_, sizeof refusal_text_, "%s: %s", what, std::strerror(errno));
  refusal_ = refusal;
  return false;
}

void TerminalConsole::Shutdown() {
  if (!open_)
    return;
  open_ = false;
  CatchUpCursor();
  Flush();
  TtyRelease();
  close(fd_);
  fd_ = -1;
}

ChildHandoff TerminalConsole::SuspendForChild() {
  if (!open_ || suspended_)
    return {};
  CatchUpCursor();
  // The title as it is now, for after the child, where the terminal keeps
  // them.
  if (caps_.title_stack())
    AppendAlways(kPushTitle);
  Flush();
  TtyRestoreModes();
  TtyLeaveKeySignalsToChild();
  suspended_ = true;
  // The child takes the terminal's foreground: its keys, Ctrl-C included.
  return {.terminal = fd_, .run_keeps_interrupt = false, .held_signal = HeldEndingSignal()};
}

void TerminalConsole::ResumeAfterChild() {
  if (!open_ || !suspended_)
    return;
  suspended_ = false;
  TtyEnterRawMode();
  TtyTakeKeySignalsBack();
  // The window may have changed while the child had it.
  ReadWindowSize(fd_);
  too_small_ = WindowTooSmall();
  TakeBackTerminal();
  Flush();
  // The child may have moved the cursor, set colours, hidden the cursor,
  // designated other character sets.
  ForgetTerminalState();
  shadow_visible_ = -1;
  // Too small now: the notice, as during the program's own waits, until the
  // window is large enough again.
  if (too_small_) {
    ShowTooSmallNotice();
    Flush();
  }
}

void TerminalConsole::TakeBackTerminal() {
  // The normal screen first, where the terminal has another: everything
  // after this is written there, and reaches its scrollback. (xterm's
  // rmcup also pops the title that its smcup pushed.)
  const char* normal_screen = caps_.Get(kRmcup);
  if (normal_screen != nullptr)
    AppendAlways(normal_screen);
  if (caps_.title_stack() &&
      (normal_screen == nullptr || std::strstr(normal_screen, "\x1b[23;") == nullptr)) {
    AppendAlways(kPopTitle);
  }
  AppendAlways(kBracketedPasteOff);
  AppendAlways(kMouseReportingOff);
  AppendAlways(caps_.GetOrFallback(kRmkx));
  // Both designations back to ASCII and G0 shifted in: a set left in G0, or
  // shift-out with G1 designated, would draw every later letter as a line.
  // The line-drawing set is designated again before the next smacs that
  // needs it (ForgetTerminalState).
  AppendAlways(kCharacterSetsReset);
  AppendAlways(caps_.GetOrFallback(kSgr0));
  AppendAlways(caps_.GetOrFallback(kRmir));
  // Wrapping as the terminfo entry says the terminal does; the renderer
  // relies on it.
  const char* wrap = caps_.Get(caps_.am() ? kSmam : kRmam);
  AppendAlways(wrap != nullptr ? wrap : caps_.am() ? kAutowrapOn : kAutowrapOff);
  // Origin mode off before the scroll region: both home the cursor, and the
  // region is then the whole window again, counted from its top.
  AppendAlways(kOriginModeOff);
  const char* region = FormatCapability(caps_.Get(kCsr), 0, window_rows_ - 1);
  AppendAlways(region != nullptr ? region : kWholeScrollRegion);
  AppendAlways(caps_.GetOrFallback(kCnorm));
}

void TerminalConsole::ForgetTerminalState() {
  shadow_column_ = 0;
  shadow_row_ = 0;
  attributes_known_ = false;
  shadow_line_drawing_ = -1;
  line_drawing_ready_ = false;
  cursor_behind_ = false;
  for (auto& row : shown_) {
    for (ScreenCell& cell : row)
      cell = kUnknownCell;
  }
}

void TerminalConsole::CatchUpCursor() {
  if (!cursor_behind_)
    return;
  cursor_behind_ = false;
  MoveTo(screen_.cursor_column(), std::min(screen_.cursor_row(), VisibleRows()));
}

// ---- operations ------------------------------------------------------------

ConsoleStatus TerminalConsole::Begin(Access access) {
  if (!open_)
    return ConsoleStatus::Failed(kDosGeneralFailure.code());
  if (HeldSignal() != 0)
    return ConsoleStatus::Signal(static_cast<uint16_t>(HeldSignal()));
  if (TakeHeldResize())
    TakeResize();
  if (access == Access::kQuiet)
    return ConsoleStatus::Ok();
  if (TakeHeldBreak())
    return TakeBreak();
  DrainInput();
  if (access == Access::kWrite && InputHasBreak()) {
    // What was typed before the Ctrl-C goes with the program.
    in_head_ = in_tail_ = 0;
    return TakeBreak();
  }
  return ConsoleStatus::Ok();
}

ConsoleStatus TerminalConsole::End(bool sync_cursor) {
  // A hidden cursor's place shows nothing: it catches up when it matters.
  if (sync_cursor && IsCursorHidden(screen_.cursor_shape())) {
    cursor_behind_ = true;
  } else if (sync_cursor) {
    cursor_behind_ = false;
    MoveTo(screen_.cursor_column(), std::min(screen_.cursor_row(), VisibleRows()));
  }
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
  SetEraseAttributes();
  Append(caps_.GetOrFallback(kClear));
  shadow_column_ = 1;
  shadow_row_ = 1;
  if (!ErasePaintsBackground() && screen_.background() != kDefaultColor) {
    for (int row = 1; row <= VisibleRows(); ++row)
      RepaintRow(row);
  } else {
    // Blank in the colours the model has.
    for (int row = 1; row <= VisibleRows(); ++row) {
      for (int column = 1; column <= kScreenColumns; ++column)
        Shown(column, row) = screen_.cell(column, row);
    }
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

bool TerminalConsole::ShowsAlready(std::string_view text) const {
  const int column = screen_.cursor_column();
  const int row = screen_.cursor_row();
  // Up to the last column but one: no wrap, no scroll.
  if (column + static_cast<int>(text.size()) > kScreenColumns)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const ScreenCell cell{static_cast<uint8_t>(text[i]), screen_.text_color(),
                          screen_.background()};
    if (!(shown_[row - 1][column - 1 + static_cast<int>(i)] == cell))
      return false;
  }
  return true;
}

ConsoleStatus TerminalConsole::WriteText(std::string_view text) {
  const ConsoleStatus status = Begin(Access::kWrite);
  if (!status.ok())
    return status;
  // A text written again where it shows already sends nothing.
  const bool shown = ShowsAlready(text);
  for (const char c : text) {
    if (shown) {
      (void)screen_.Put(static_cast<uint8_t>(c));
    } else {
      PutCharacter(static_cast<uint8_t>(c));
    }
  }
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
  // The program waits here: the cursor stands where it is, shown or not.
  CatchUpCursor();
  Flush();
  return ReadLineFrom(*this);
}

ConsoleStatus TerminalConsole::WaitForKey() {
  const ConsoleStatus status = Begin(Access::kRead);
  if (!status.ok())
    return status;
  CatchUpCursor();
  Flush();
  return WaitForKeyFrom(*this);
}

ConsoleStatus TerminalConsole::PauseForKey(int milliseconds, bool& pressed) {
  pressed = false;
  const ConsoleStatus status = Begin(Access::kRead);
  if (!status.ok())
    return status;
  CatchUpCursor();
  Flush();
  if (!InputReady(milliseconds))
    return Begin(Access::kRead);
  pressed = true;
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
