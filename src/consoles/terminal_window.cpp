// SPDX-License-Identifier: MIT
// TerminalConsole's window: its size, whether it holds the 80 x 25 screen,
// what it shows when it is too small, and the repaint from the model after
// it changed.
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include "consoles/terminal_console.h"

using enum TermString;

namespace {

// A blank that the terminal's own clear already shows.
bool ClearedCell(const ScreenCell& cell) {
  return cell.character == ' ' && cell.background == kDefaultColor;
}

}  // namespace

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
  // Whole, in rows as wide as the window: each row placed, so that no
  // terminal's own wrap decides where the words go.
  const std::string_view text(notice);
  const std::size_t width = static_cast<std::size_t>(window_columns_);
  int row = 0;
  for (std::size_t at = 0; at < text.size() && row < window_rows_; at += width, ++row) {
    if (row > 0) {
      const char* place = FormatCapability(caps_.Get(kCup), row, 0);
      char fallback[16];
      std::snprintf(fallback, sizeof fallback, "\x1b[%d;1H", row + 1);
      AppendAlways(place != nullptr ? place : fallback);
    }
    AppendAlways(text.substr(at, width));
  }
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
