// SPDX-License-Identifier: MIT
// The terminal console, in sections:
//   set-up        - Open, capabilities, Shutdown, child programs
//   output        - the buffer, cursor, attributes, glyphs, cells, scroll
//   operations    - the Console interface
//   input         - the tty queue, keys, Ctrl-C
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
// (CSI r), cnorm.
#include "consoles/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "base/dos_error.h"
#include "consoles/held_signals.h"
#include "consoles/tty_modes.h"

using enum TermString;

namespace {

// How long the rest of an escape sequence may take before a lone ESC counts.
constexpr int kEscapeTimeoutMs = 50;

// The PC's colour numbers 0-7 (blue before red) in ANSI order (red first).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char kCsi[] = "\x1b[";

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

// No cell of the model has these colours.
constexpr ScreenCell kUnknownCell{0, 0xFE, 0xFE};

// A blank that the terminal's own clear already shows.
bool ClearedCell(const ScreenCell& cell) {
  return cell.character == ' ' && cell.background == kDefaultColor;
}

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
  // No entry: the defaults, an ECMA-48 terminal that wraps as VT100 does. An
  // entry without cup says the terminal cannot place text at all.
  if (caps_.Load(fd) && caps_.Get(kCup) == nullptr) {
    close(fd);
    std::snprintf(refusal_text_, sizeof refusal_text_,
                  "the terminal cannot position the cursor (TERM=%s)", caps_.name());
    refusal_ = Refusal::kCannotPosition;
    return false;
  }
  ReadWindowSize(fd);
  if (WindowTooSmall()) {
    close(fd);
    DescribeTooSmall(refusal_text_, sizeof refusal_text_);
    refusal_ = Refusal::kTooSmall;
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

  TtyEnterRawMode();
  TtyInstallSignalHandlers();

  ForgetTerminalState();
  // A terminal shows its cursor until told otherwise, as the model starts.
  shadow_visible_ = 1;
  shadow_line_drawing_ = 0;
  return true;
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
  Flush();
  TtyRestoreModes();
  TtyLeaveKeySignalsToChild();
  suspended_ = true;
  // The child takes the terminal's foreground: its keys, Ctrl-C included.
  return {.terminal = fd_, .run_keeps_interrupt = false};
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
}

void TerminalConsole::TakeBackTerminal() {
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

// ---- window ----------------------------------------------------------------

void TerminalConsole::ReadWindowSize(int fd) {
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    window_columns_ = size.ws_col;
    window_rows_ = size.ws_row;
  } else {
    // A terminal that does not say (a serial line) is taken at its word.
    window_columns_ = kScreenColumns;
    window_rows_ = kScreenRows;
  }
}

bool TerminalConsole::WindowTooSmall() const {
  return window_columns_ < kNeededColumns || window_rows_ < kNeededRows;
}

void TerminalConsole::DescribeTooSmall(char* out, std::size_t size) const {
  std::snprintf(out, size, "window is %d x %d, needs at least %d x %d", window_columns_,
                window_rows_, kNeededColumns, kNeededRows);
}

bool TerminalConsole::FillsTerminal() const {
  return window_columns_ == kScreenColumns && window_rows_ == kScreenRows;
}

int TerminalConsole::VisibleRows() const {
  return std::min(window_rows_, kScreenRows);
}

void TerminalConsole::TakeResize() {
  ReadWindowSize(fd_);
  too_small_ = WindowTooSmall();
  // A terminal may move its cursor, or keep or drop lines, as it resizes.
  ForgetTerminalState();
  shadow_visible_ = -1;
  if (too_small_) {
    ShowTooSmallNotice();
  } else {
    Repaint();
  }
  Flush();
}

void TerminalConsole::ShowTooSmallNotice() {
  char notice[160];
  DescribeTooSmall(notice, sizeof notice);
  // Past the hold on output: this is what the window shows until it grows.
  AppendAlways(caps_.GetOrFallback(kSgr0));
  AppendAlways(caps_.GetOrFallback(kClear));
  const std::size_t room = static_cast<std::size_t>(window_columns_);
  AppendAlways(std::string_view(notice).substr(0, room));
}

void TerminalConsole::Repaint() {
  SetAttributes(kDefaultColor, kDefaultColor);
  Append(caps_.GetOrFallback(kClear));
  shadow_column_ = 1;
  shadow_row_ = 1;
  for (int row = 1; row <= VisibleRows(); ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell& cell = screen_.cell(column, row);
      if (!ClearedCell(cell))
        PaintCell(column, row, cell, false);
    }
  }
  MoveTo(screen_.cursor_column(), std::min(screen_.cursor_row(), VisibleRows()));
  SyncVisibility();
}

// ---- output ----------------------------------------------------------------

void TerminalConsole::Append(std::string_view bytes) {
  if (!too_small_)
    AppendAlways(bytes);
}

void TerminalConsole::AppendAlways(std::string_view bytes) {
  if (out_size_ + bytes.size() > sizeof out_)
    Flush();
  std::memcpy(out_ + out_size_, bytes.data(), bytes.size());
  out_size_ += bytes.size();
}

void TerminalConsole::AppendNumber(int value) {
  char digits[12];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  Append({digits, static_cast<std::size_t>(end.ptr - digits)});
}

void TerminalConsole::Flush() {
  const std::size_t size = out_size_;
  out_size_ = 0;
  if (fd_ < 0)
    return;
  const int err = WriteAll(fd_, out_, size);
  if (err != 0 && write_errno_ == 0)
    write_errno_ = err;
}

void TerminalConsole::MoveTo(int column, int row) {
  if (shadow_column_ == column && shadow_row_ == row)
    return;
  const char* formatted = FormatCapability(caps_.Get(kCup), row - 1, column - 1);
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
  if (caps_.Get(kSetaf) != nullptr) {
    // With sixteen colours the bright ones are their own; with eight, bold.
    Append(FormatCapability(caps_.Get(kSetaf), caps_.colors() >= 16 && bright ? ansi + 8 : ansi));
  } else if (caps_.Get(kSetf) != nullptr) {
    Append(FormatCapability(caps_.Get(kSetf), caps_.colors() >= 16 ? color & 15 : color & 7));
  } else {
    Append(kCsi);
    AppendNumber(30 + ansi);
    Append("m");
  }
}

void TerminalConsole::AppendBackground(uint8_t color) {
  if (caps_.Get(kSetab) != nullptr) {
    Append(FormatCapability(caps_.Get(kSetab), kPcToAnsi[color & 7]));
  } else if (caps_.Get(kSetb) != nullptr) {
    Append(FormatCapability(caps_.Get(kSetb), color & 7));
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
  const bool bold =
      text_color != kDefaultColor && (text_color & 8) != 0 &&
      (caps_.colors() < 16 || (caps_.Get(kSetaf) == nullptr && caps_.Get(kSetf) == nullptr));
  // Terminfo has no capability for "default colour" or "bold off" alone:
  // going back to either starts from sgr0.
  const bool reset = !attributes_known_ ||
                     (text_color == kDefaultColor && shadow_text_color_ != kDefaultColor) ||
                     (background == kDefaultColor && shadow_background_ != kDefaultColor) ||
                     (!bold && shadow_bold_);
  if (reset) {
    Append(caps_.GetOrFallback(kSgr0));
    shadow_text_color_ = kDefaultColor;
    shadow_background_ = kDefaultColor;
    shadow_bold_ = false;
    // Some sgr0 strings also select the normal character set.
    if (glyphs_.uses_line_drawing())
      shadow_line_drawing_ = -1;
  }
  if (bold && !shadow_bold_)
    Append(caps_.GetOrFallback(kBold));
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

bool TerminalConsole::ErasePaintsBackground() const {
  return FillsTerminal() && caps_.bce();
}

void TerminalConsole::SetEraseAttributes() {
  if (FillsTerminal()) {
    // With bce the erased cells take the current background.
    SetAttributes(screen_.text_color(), screen_.background());
  } else {
    SetAttributes(kDefaultColor, kDefaultColor);
  }
}

void TerminalConsole::AppendGlyph(uint8_t character) {
  const Glyph& glyph = glyphs_[character];
  if (glyph.line_drawing && !line_drawing_ready_ && line_drawing_setup_ != nullptr) {
    Append(line_drawing_setup_);
    line_drawing_ready_ = true;
    shadow_line_drawing_ = -1;  // enacs may also select a set
  }
  if (glyph.line_drawing && shadow_line_drawing_ != 1) {
    Append(caps_.Get(kSmacs));
    shadow_line_drawing_ = 1;
  } else if (!glyph.line_drawing && shadow_line_drawing_ != 0 && glyphs_.uses_line_drawing()) {
    Append(caps_.Get(kRmacs));
    shadow_line_drawing_ = 0;
  }
  Append(glyph.view());
}

void TerminalConsole::SyncVisibility() {
  const int visible = IsCursorHidden(screen_.cursor_shape()) ? 0 : 1;
  if (visible == shadow_visible_)
    return;
  // Shown where the model has it.
  if (visible != 0)
    CatchUpCursor();
  Append(visible != 0 ? caps_.GetOrFallback(kCnorm) : caps_.GetOrFallback(kCivis));
  shadow_visible_ = visible;
}

bool TerminalConsole::PaintCell(int column, int row, const ScreenCell& cell, bool allow_scroll) {
  if (row > VisibleRows())
    return false;  // below a window of fewer rows; the cursor would stop at its last
  const bool last_cell = column == window_columns_ && row == window_rows_;
  MoveTo(column, row);
  SetAttributes(cell.text_color, cell.background);
  if (last_cell && caps_.am() && !caps_.xenl()) {
    // This terminal scrolls the moment its bottom-right cell is written.
    if (caps_.Get(kRmam) != nullptr && caps_.Get(kSmam) != nullptr) {
      Append(caps_.Get(kRmam));
      AppendGlyph(cell.character);
      Append(caps_.Get(kSmam));
      Shown(column, row) = cell;
    } else if (allow_scroll && window_rows_ == kScreenRows) {
      // The terminal's scroll is the PC screen's.
      AppendGlyph(cell.character);
      shadow_column_ = 1;
      shadow_row_ = row;
      // The terminal scrolled: the caller moves what it shows up a row.
      Shown(column, row) = cell;
      return true;
    } else {
      // The cell stays as it is rather than scroll the whole screen.
      Shown(column, row) = kUnknownCell;
    }
    shadow_column_ = 0;
    return false;
  }
  AppendGlyph(cell.character);
  Shown(column, row) = cell;
  if (column < kScreenColumns) {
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
  if (window_rows_ != kScreenRows) {
    // The terminal's bottom row is not the screen's: its own scroll would
    // move the wrong rows. Every row is painted again instead.
    for (int row = 1; row <= VisibleRows(); ++row)
      RepaintRow(row);
    return;
  }
  if (!terminal_scrolled) {
    MoveTo(1, kScreenRows);
    SetEraseAttributes();
    Append(caps_.GetOrFallback(kInd));
  }
  // What the terminal shows moves up with it; the new row is blank in
  // whatever the terminal gave it.
  for (int row = 1; row < kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column)
      Shown(column, row) = Shown(column, row + 1);
  }
  for (int column = 1; column <= kScreenColumns; ++column)
    Shown(column, kScreenRows) = kUnknownCell;
  if (!ErasePaintsBackground() && screen_.background() != kDefaultColor)
    RepaintRow(kScreenRows);
}

void TerminalConsole::RepaintRow(int row) {
  for (int column = 1; column <= kScreenColumns; ++column) {
    PaintCell(column, row, screen_.cell(column, row), false);
  }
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
