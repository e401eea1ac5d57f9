// SPDX-License-Identifier: MIT
// ScreenConsole: the console of the tests, a TextScreen model and a script
// of keys.
//
// Every console operation changes the model exactly as the terminal console
// changes its own; ReadLine and WaitForKey take the queued bytes through the
// same key decoder and line editing (console/line_input.h). Input is given as a
// terminal sends it: "abc\r", "\x1b[A" for an arrow key, "\x03" for Ctrl-C.
// When the queue runs dry a read fails with 162 instead of waiting, so a test
// whose program waits for more keys than it was given ends.
#ifndef VELTRASK_TESTS_SUPPORT_SCREEN_CONSOLE_H_
#define VELTRASK_TESTS_SUPPORT_SCREEN_CONSOLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/line_input.h"
#include "console/text_screen.h"

class ScreenConsole : public Console, private LineInputPort {
 public:
  explicit ScreenConsole(int columns = 80, int rows = 25);

  TextScreen& screen() { return screen_; }
  const TextScreen& screen() const { return screen_; }

  // Appends key presses to the input.
  void QueueInput(std::string_view bytes) { input_.append(bytes); }
  std::size_t pending_input() const { return input_.size() - input_read_; }
  // The text of the last line that ReadLine completed.
  std::string last_line() const { return std::string(last_line_.bytes, last_line_.size); }

  int suspensions() const { return suspensions_; }
  bool suspended() const { return suspended_; }
  bool shut_down() const { return shut_down_; }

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
  // The child gets no terminal, as with nobody at the screen.
  ChildHandoff SuspendForChild() override;
  void ResumeAfterChild() override;
  void Shutdown() override { shut_down_ = true; }

 private:
  ConsoleStatus ReadKey(Key& key) override;
  ConsoleStatus EchoCharacter(uint8_t character) override;
  ConsoleStatus EraseBack() override;
  ConsoleStatus EndLine() override;
  ConsoleStatus BreakLine() override;

  TextScreen screen_;
  KeyDecoder decoder_;
  std::string input_;
  std::size_t input_read_ = 0;
  Key decoded_[2];
  int decoded_count_ = 0;
  int decoded_next_ = 0;
  LineText last_line_;
  int suspensions_ = 0;
  bool suspended_ = false;
  bool shut_down_ = false;
};

#endif  // VELTRASK_TESTS_SUPPORT_SCREEN_CONSOLE_H_
