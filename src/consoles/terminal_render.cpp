// SPDX-License-Identifier: MIT
// TerminalConsole's output: the buffer written once an operation, the
// cursor, the attributes, the glyphs, the cells painted against the shadow
// of what the terminal shows, and the scroll.
#include <charconv>
#include <cstring>

#include "consoles/held_signals.h"
#include "consoles/terminal_console.h"

using enum TermString;

namespace {

// The PC's colour numbers 0-7 (blue before red) in ANSI order (red first).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char kCsi[] = "\x1b[";

}  // namespace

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
