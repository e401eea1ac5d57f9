// SPDX-License-Identifier: MIT
// Console: the PC colour text screen and keyboard, as one interface.
//
// Two consoles implement it over the same TextScreen model: the terminal
// console of the product (the model mirrored to the controlling terminal) and
// the screen console of the tests (the model alone, keys from a script). The
// steps of the run never call a console directly; they go through the
// Platform, which turns a console operation that did not complete into the end
// of the program.
#ifndef VELTRASK_CONSOLE_CONSOLE_H_
#define VELTRASK_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string_view>

// The text cursor's shape as the PC video BIOS reports and takes it: first and
// last scan line of the cursor block. Bit 5 of the start line hides it.
struct CursorShape {
  uint8_t start_line = 0;
  uint8_t end_line = 0;
  friend constexpr bool operator==(CursorShape a, CursorShape b) = default;
};

inline constexpr uint8_t kCursorHiddenBit = 0x20;

constexpr bool IsCursorHidden(CursorShape shape) {
  return (shape.start_line & kCursorHiddenBit) != 0;
}

// How a console operation ended. Anything but kOk ends the program: Ctrl-Break
// (the console has already written "^C" and a line end) with status 255, a held
// termination signal with 128 + its number, a failed read or write (the
// terminal went away) through the immediate end with the DOS code.
struct [[nodiscard]] ConsoleStatus {
  enum class Kind : uint8_t { kOk, kBreak, kSignal, kFailed };

  Kind kind = Kind::kOk;
  uint16_t code = 0;  // the signal number for kSignal, the DOS code for kFailed

  constexpr bool ok() const { return kind == Kind::kOk; }
  static constexpr ConsoleStatus Ok() { return {}; }
  static constexpr ConsoleStatus Break() { return {Kind::kBreak, 0}; }
  static constexpr ConsoleStatus Signal(uint16_t number) { return {Kind::kSignal, number}; }
  static constexpr ConsoleStatus Failed(uint16_t dos_code) { return {Kind::kFailed, dos_code}; }
};

// Where a line of the run's report goes: the account of a run with nobody at
// the screen, on the standard streams.
// Each kind carries its own priority for a journal that reads it (syslog's
// numbers: 6 info, 4 warning, 3 err); a new line declares what it is by the
// kind it is reported as, and --quiet leaves out the kOutput lines alone.
enum class ReportStream : uint8_t {
  kOutput,   // what the screen would have shown: standard output, info
  kError,    // what went wrong: standard error, err
  kWarning,  // what the run went on past but the sysop should know of:
             // standard error, warning
};

// What a console gives a child program for as long as it runs.
struct ChildHandoff {
  // The descriptor of the terminal whose foreground the child takes, as a
  // job of a shell does, so that Ctrl-C and the keys are its own; -1 when
  // the child is to have no terminal at all: it runs in a session of its
  // own, and its standard input is not a terminal.
  int terminal = -1;
  // SIGINT stays the run's while the child runs (nobody at the screen: an
  // interrupt sent to the run is meant for it); otherwise it is the child's.
  bool run_keeps_interrupt = true;
  // A SIGTERM, SIGHUP or SIGINT that the console holds already, for the
  // program's end, and that arrived after its last operation looked: the
  // child is asked to end with it as soon as it has started. 0 for none.
  int held_signal = 0;
};

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Text colour 0-15, background kept.
  virtual ConsoleStatus SetTextColor(uint8_t color) = 0;
  // Background 0-7, text colour kept.
  virtual ConsoleStatus SetBackgroundColor(uint8_t color) = 0;
  // Every cell blank in the current colours; cursor to (1, 1).
  virtual ConsoleStatus ClearScreen() = 0;
  // Cursor to (column, row), 1-based; a place outside the screen is ignored.
  virtual ConsoleStatus MoveCursor(int column, int row) = 0;
  // Each byte is one cell at the cursor in the current colours, code page 437,
  // control bytes included (they show as their glyphs). After the last column
  // the cursor moves to column 1 of the next row at once; in the last row that
  // scrolls the screen up one row.
  virtual ConsoleStatus WriteText(std::string_view text) = 0;
  // Cursor to column 1 of the next row, scrolling in the last row.
  virtual ConsoleStatus WriteLine() = 0;
  // Waits for Enter, echoing up to 126 printable characters (Backspace removes
  // the last), then ends the line. Cursor and function keys do nothing. The
  // text is discarded.
  virtual ConsoleStatus ReadLine() = 0;
  // Waits for one key press, a whole escape sequence being one key; no echo.
  virtual ConsoleStatus WaitForKey() = 0;
  // Waits up to milliseconds for one key press, taken as WaitForKey takes it
  // (pressed true); may end sooner without one (a signal's wake-up), and a
  // console without keys only waits. A held signal ends the wait as any
  // operation.
  virtual ConsoleStatus PauseForKey(int milliseconds, bool& pressed) = 0;
  // The shape last set (a visible one at start).
  virtual ConsoleStatus GetCursorShape(CursorShape& shape) = 0;
  // Bit 5 of the start line hides the cursor; any other shape shows it.
  virtual ConsoleStatus SetCursorShape(CursorShape shape) = 0;

  // One line of the report, code page 437, without its line end. A console
  // with a screen reports nothing: the screen itself is the account. A
  // console for nobody at the screen writes the line, and a held signal
  // takes effect here as at any other console operation.
  virtual ConsoleStatus ReportLine(ReportStream stream, std::string_view text) {
    static_cast<void>(stream);
    static_cast<void>(text);
    return ConsoleStatus::Ok();
  }

  // What goes before the one-line report of an immediate end on standard
  // error: a failure's priority where that stream is the journal, else
  // nothing.
  virtual std::string_view ImmediateEndPrefix() const { return {}; }

  // While a child program runs, the terminal is in its normal mode and
  // Ctrl-C belongs to the child; afterwards the console takes both back,
  // and puts right whatever the child left set on the terminal before
  // anything is shown again.
  virtual ChildHandoff SuspendForChild() = 0;
  virtual void ResumeAfterChild() = 0;

  // The program ends: the screen stays as it is, the colour attributes are
  // reset and the terminal's modes restored. Safe to call more than once.
  virtual void Shutdown() = 0;
};

#endif  // VELTRASK_CONSOLE_CONSOLE_H_
