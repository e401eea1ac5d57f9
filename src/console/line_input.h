// SPDX-License-Identifier: MIT
// Line input and the single-key wait, shared by every console.
//
// The editing rules live here once, so the terminal console and the screen
// console of the tests behave alike: printable characters are echoed at the
// cursor in the current colours (at most kLineInputLimit; more are ignored),
// Backspace takes the last one off the screen and out of the text, Enter ends
// the line, Ctrl-C breaks; cursor keys, function keys, Escape and other
// controls do nothing. The console supplies keys and performs the echo.
#ifndef VELTRASK_CONSOLE_LINE_INPUT_H_
#define VELTRASK_CONSOLE_LINE_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "console/key_decoder.h"

inline constexpr std::size_t kLineInputLimit = 126;

// What the line input needs of a console.
class LineInputPort {
 public:
  // Blocks for the next key; a status other than ok (a held signal, a failed
  // read, no more keys) ends the input with that status.
  virtual ConsoleStatus ReadKey(Key& key) = 0;
  // One character at the cursor, as WriteText.
  virtual ConsoleStatus EchoCharacter(uint8_t character) = 0;
  // Takes the last echoed character off the screen (TextScreen::EraseBack).
  virtual ConsoleStatus EraseBack() = 0;
  // Ends the line, as WriteLine.
  virtual ConsoleStatus EndLine() = 0;
  // Ctrl-C was read: "^C" and a line end on the screen, then Break (or the
  // status of a write that failed).
  virtual ConsoleStatus BreakLine() = 0;

 protected:
  ~LineInputPort() = default;
};

// The characters typed before Enter, code page 437.
struct LineText {
  char bytes[kLineInputLimit] = {};
  std::size_t size = 0;
};

// Reads keys until Enter, editing and echoing as above. text, if given,
// receives the line.
ConsoleStatus ReadLineFrom(LineInputPort& port, LineText* text = nullptr);
// Reads one key, no echo; Ctrl-C breaks.
ConsoleStatus WaitForKeyFrom(LineInputPort& port);

#endif  // VELTRASK_CONSOLE_LINE_INPUT_H_
