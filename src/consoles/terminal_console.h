// SPDX-License-Identifier: MIT
// TerminalConsole: the PC text screen and keyboard on the controlling
// terminal.
//
// Every operation is applied to a TextScreen model first; then the console
// sends the terminal what it needs to show the same, assembled in one buffer
// and written once. A shadow of the terminal (the cells it shows, its
// cursor, the attributes last sent, cursor visibility, line-drawing set)
// keeps the output to the differences: a text written again as it shows
// already sends nothing, and while the cursor is hidden it is moved on
// the terminal only when something is painted, when it is shown again, when
// the program waits for a key and when the terminal is handed on. So a
// progress display that writes its text and bar again every sort pass costs
// the terminal only the cells that changed. The PC's immediate wrap and its
// scroll are the model's: the console positions the terminal's cursor
// explicitly after the last column and scrolls the terminal itself, so the
// terminal never wraps or scrolls on its own.
//
// The screen is the PC's 80 x 25 whatever the terminal's size: a larger
// window shows it in its top-left corner, unchanged, and nothing beyond it.
// A window too small for the program's screens is refused at Open; one made
// too small during the run shows a notice instead, and the screen is painted
// again from the model whenever the window changes size (SIGWINCH, noted by
// the handler and acted on at the next console operation or key wait).
//
// Sequences come from the terminal's terminfo entry (terminfo.h), each
// falling back to plain ECMA-48 (DEC for cursor visibility) when the entry or
// the capability is missing; an entry that cannot position the cursor (dumb)
// is refused. Code page 437 is converted to the locale's character set once
// at start (GlyphTable); every byte of a text is a cell, control bytes
// included, so no text can send the terminal a command.
//
// The terminal is in raw mode (tty_modes.h) from Open to Shutdown, except
// while a child program runs: no echo, no line editing, Ctrl-C a byte. Ctrl-C (the byte or
// SIGINT) takes effect at the next console read or write: "^C" and a line end
// are written and the operation gives Break. SIGTERM and SIGHUP are held
// likewise and given as Signal at the next console operation, so no signal
// ends the program inside a file operation. Fatal signals restore the
// terminal, then take their default course.
//
// The signal handlers need the terminal's state in static storage
// (tty_modes.h, held_signals.h), so only one TerminalConsole can be open at
// a time, and no other console while it is.
#ifndef VELTRASK_CONSOLES_TERMINAL_CONSOLE_H_
#define VELTRASK_CONSOLES_TERMINAL_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/line_input.h"
#include "console/text_screen.h"
#include "consoles/glyph_table.h"
#include "consoles/terminfo.h"

class TerminalConsole : public Console, private LineInputPort {
 public:
  // The PC screen, the model's size on every terminal.
  static constexpr int kScreenColumns = 80;
  static constexpr int kScreenRows = 25;
  // The least window that shows every place the program's screens use: all
  // 80 columns (the wrong-path screen reaches column 80) and rows 1 to 21
  // (the main screen's lower box). Rows 22 to 25 stay blank, so the usual
  // 80 x 24 terminal shows the whole run.
  static constexpr int kNeededColumns = 80;
  static constexpr int kNeededRows = 21;

  // Why Open refused.
  enum class Refusal : uint8_t {
    kNone,
    kNoTerminal,      // no controlling terminal, or another console is open
    kCannotPosition,  // the terminfo entry has no cursor addressing (dumb)
    kTooSmall,        // the window is smaller than kNeededColumns x kNeededRows
  };

  TerminalConsole() = default;
  ~TerminalConsole() override { Shutdown(); }

  // Opens the controlling terminal (/dev/tty, wherever the standard streams
  // point), sets LC_CTYPE from the environment, reads the terminal's
  // terminfo entry and window size (taken as 80 x 25 when it does not say),
  // enters raw mode and takes over SIGINT, SIGTERM, SIGHUP, SIGWINCH and the
  // fatal signals. The screen itself is left as it is. False, with refusal()
  // and refusal_text() saying why, when there is no controlling terminal,
  // its entry cannot position the cursor or its window is too small; then
  // nothing has been sent to the terminal and its modes are unchanged.
  bool Open();
  Refusal refusal() const { return refusal_; }
  // One line for the user, without the program's name and line end.
  const char* refusal_text() const { return refusal_text_; }

  const TextScreen& screen() const { return screen_; }

  ConsoleStatus SetTextColor(uint8_t color) override;
  ConsoleStatus SetBackgroundColor(uint8_t color) override;
  ConsoleStatus ClearScreen() override;
  ConsoleStatus MoveCursor(int column, int row) override;
  ConsoleStatus WriteText(std::string_view text) override;
  ConsoleStatus WriteLine() override;
  ConsoleStatus ReadLine() override;
  ConsoleStatus WaitForKey() override;
  ConsoleStatus PauseForKey(int milliseconds, bool& pressed) override;
  ConsoleStatus GetCursorShape(CursorShape& shape) override;
  ConsoleStatus SetCursorShape(CursorShape shape) override;
  // The terminal in its own modes, its foreground for the child.
  ChildHandoff SuspendForChild() override;
  // Raw mode again; then, before anything is painted, everything a child
  // may leave behind is put back: both character-set designations and
  // shift-in, attributes, insert mode, autowrap, origin mode, the scroll
  // region and the cursor's visibility.
  void ResumeAfterChild() override;
  // Resets the attributes (the shell keeps its colours) and the character
  // set, makes the cursor visible, restores the terminal's modes and the
  // signal dispositions; the screen and the cursor's place stay. A second
  // call does nothing. (The fatal signals restore the terminal through
  // tty_modes.h, not through this.)
  void Shutdown() override;

 private:
  // What an operation is, for the checks at its start.
  enum class Access : uint8_t {
    kQuiet,  // colours, cursor place and shape: held signals only
    kWrite,  // text and clear: also Ctrl-C, typed ahead or signalled
    kRead,   // line input and key wait: Ctrl-C comes through the keys
  };

  // Held signals, and for reads and writes Ctrl-C; the status ends the
  // operation when not ok.
  ConsoleStatus Begin(Access access);
  // Brings the terminal's cursor (when sync_cursor) and its visibility to
  // the model's, then writes the buffer.
  ConsoleStatus End(bool sync_cursor);
  // "^C" and a line end, then Break.
  ConsoleStatus TakeBreak();

  // Open's refusal: errno's text after what for kNoTerminal.
  bool Refuse(Refusal refusal, const char* what);
  // Whether the terminal open as fd can show the screen: its entry can
  // position the cursor and its window is large enough. Sets the refusal
  // when not.
  bool CanShowScreen(int fd);
  // The glyphs, the key decoder and the line-drawing set for the locale and
  // the entry, and the bytes that give the terminal back its own state.
  void BuildCharacterSets();

  // The window: its size, whether it can show the screen, and what the
  // console sends when that changes.
  void ReadWindowSize(int fd);
  bool WindowTooSmall() const;
  // "window is 60 x 20, needs at least 80 x 21" for the window's size.
  void DescribeTooSmall(char* out, std::size_t size) const;
  // The terminal is exactly the PC screen's size.
  bool FillsTerminal() const;
  int VisibleRows() const;
  // A SIGWINCH: the notice, or the whole screen again from the model.
  void TakeResize();
  void ShowTooSmallNotice();
  void Repaint();

  // Output assembly. Append sends nothing while the window is too small:
  // the model goes on, and Repaint brings the terminal back to it.
  void Append(std::string_view bytes);
  void AppendAlways(std::string_view bytes);
  void AppendNumber(int value);
  void Flush();
  void MoveTo(int column, int row);
  void SetAttributes(uint8_t text_color, uint8_t background);
  // Erasing (the clear, the new row of a scroll) paints the current
  // background only where the terminal is the screen's size and has bce;
  // elsewhere it erases in the terminal's default colours, and the console
  // paints the screen's blanks itself.
  bool ErasePaintsBackground() const;
  void SetEraseAttributes();
  void AppendForeground(uint8_t color);
  void AppendBackground(uint8_t color);
  void AppendGlyph(uint8_t character);
  void SyncVisibility();
  // Paints one cell; true when the terminal scrolled by itself (only when
  // allow_scroll, on a terminal that wraps at once and cannot turn that off).
  bool PaintCell(int column, int row, const ScreenCell& cell, bool allow_scroll);
  // One character at the model's cursor, with the PC's wrap and scroll.
  void PutCharacter(uint8_t character);
  // True when text, written at the model's cursor, would change no cell the
  // terminal shows and stays within the row.
  bool ShowsAlready(std::string_view text) const;
  // The model scrolled: scroll the terminal and paint the new bottom row.
  void EmitScroll(bool terminal_scrolled);
  void RepaintRow(int row);
  void ForgetTerminalState();
  // The bytes that undo what a child may have set (ResumeAfterChild).
  void TakeBackTerminal();
  // The terminal's cursor to the model's, when it was left behind while
  // hidden.
  void CatchUpCursor();
  // What the terminal shows at a cell, as far as known.
  // No cell of the model has these colours: a cell of the shadow that the
  // terminal's state is not known for.
  static constexpr ScreenCell kUnknownCell{0, 0xFE, 0xFE};
  ScreenCell& Shown(int column, int row) { return shown_[row - 1][column - 1]; }

  // Input.
  void DrainInput();
  bool InputHasBreak() const;
  // Bytes read from from on, while the window is too small: all dropped but
  // a Ctrl-C.
  void DropWhileTooSmall(std::size_t from);
  // Whether a key waits to be read, or comes within milliseconds; false
  // sooner where a signal wakes the wait.
  bool InputReady(int milliseconds);

  // LineInputPort
  ConsoleStatus ReadKey(Key& key) override;
  ConsoleStatus EchoCharacter(uint8_t character) override;
  ConsoleStatus EraseBack() override;
  ConsoleStatus EndLine() override;
  ConsoleStatus BreakLine() override { return TakeBreak(); }

  TextScreen screen_;
  TerminalCapabilities caps_;
  GlyphTable glyphs_;
  KeyDecoder decoder_;
  int fd_ = -1;
  bool open_ = false;
  bool suspended_ = false;
  Refusal refusal_ = Refusal::kNone;
  char refusal_text_[160] = {};

  int window_columns_ = kScreenColumns;
  int window_rows_ = kScreenRows;
  bool too_small_ = false;  // the notice is shown instead of the screen

  // What makes the line-drawing set available to smacs (enacs, or the G1
  // designation that a shift-out smacs needs), or nullptr; sent before the
  // first smacs and again after a child program.
  const char* line_drawing_setup_ = nullptr;
  bool line_drawing_ready_ = false;

  char out_[8192];
  std::size_t out_size_ = 0;
  int write_errno_ = 0;  // the first failed write since the last End

  // Shadow of the terminal; 0 / false / -1 where unknown.
  int shadow_column_ = 0;
  int shadow_row_ = 0;
  bool attributes_known_ = false;
  uint8_t shadow_text_color_ = kDefaultColor;
  uint8_t shadow_background_ = kDefaultColor;
  bool shadow_bold_ = false;
  int shadow_visible_ = 1;
  int shadow_line_drawing_ = 0;
  bool cursor_behind_ = false;  // the model's cursor moved while hidden
  // The cells the terminal shows; kUnknownCell where that is not known (at
  // the start, after a child program or a change of the window's size, where
  // the terminal was left to itself).
  ScreenCell shown_[kScreenRows][kScreenColumns];

  uint8_t in_[512];
  std::size_t in_head_ = 0;
  std::size_t in_tail_ = 0;
  Key keys_[2];
  int key_count_ = 0;
  int key_next_ = 0;
};

#endif  // VELTRASK_CONSOLES_TERMINAL_CONSOLE_H_
