// SPDX-License-Identifier: MIT
#include "support/screen_console.h"

#include "base/dos_error.h"

// Implements the console on an in-memory screen model and a queue of scripted key bytes, so
// console code can run without a terminal. Output calls change the model and report success.
// ReadLine and WaitForKey pass this object to the shared input functions as their port; ReadKey
// supplies the keys, and the echo and erase methods draw on the same model.
ScreenConsole::ScreenConsole(int columns, int rows) : screen_(columns, rows) {}

ConsoleStatus ScreenConsole::SetTextColor(uint8_t color) {
  screen_.SetTextColor(color);
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::SetBackgroundColor(uint8_t color) {
  screen_.SetBackgroundColor(color);
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::ClearScreen() {
  screen_.Clear();
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::MoveCursor(int column, int row) {
  screen_.MoveCursor(column, row);
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::WriteText(std::string_view text) {
  for (const char c : text)
    screen_.Put(static_cast<uint8_t>(c));
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::WriteLine() {
  screen_.LineFeed();
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::ReadLine() {
  return ReadLineFrom(*this, &last_line_);
}

ConsoleStatus ScreenConsole::WaitForKey() {
  return WaitForKeyFrom(*this);
}

// No time passes on this console: a key queued ends the pause, else it ends
// at once without one.
ConsoleStatus ScreenConsole::PauseForKey(int milliseconds, bool& pressed) {
  static_cast<void>(milliseconds);
  // Input can wait in two places: bytes not yet decoded, and keys already decoded from an earlier
  // byte but not yet delivered.
  pressed = pending_input() > 0 || decoded_next_ < decoded_count_;
  if (!pressed)
    return ConsoleStatus::Ok();
  return WaitForKeyFrom(*this);
}

ConsoleStatus ScreenConsole::GetCursorShape(CursorShape& shape) {
  shape = screen_.cursor_shape();
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::SetCursorShape(CursorShape shape) {
  screen_.SetCursorShape(shape);
  return ConsoleStatus::Ok();
}

ChildHandoff ScreenConsole::SuspendForChild() {
  ++suspensions_;
  suspended_ = true;
  return {};
}

void ScreenConsole::ResumeAfterChild() {
  suspended_ = false;
}

ConsoleStatus ScreenConsole::ReadKey(Key& key) {
  // One byte may complete no key, as with the first bytes of "\x1b[A", or leave more than one in
  // decoded_. The loop feeds bytes until a key is there, and leftover keys are delivered before
  // more input is read.
  while (decoded_next_ == decoded_count_) {
    decoded_next_ = 0;
    decoded_count_ = 0;
    if (input_read_ == input_.size()) {
      // The end of the script stands for the pause after a lone ESC; after
      // that, nobody is left to type.
      if (decoder_.Resolve(decoded_[0])) {
        // decoded_next_ is 0 here, so the key just resolved is the one delivered below.
        decoded_count_ = 1;
        break;
      }
      return ConsoleStatus::Failed(kDosGeneralFailure.code());
    }
    decoded_count_ = decoder_.Feed(static_cast<uint8_t>(input_[input_read_++]), decoded_);
  }
  key = decoded_[decoded_next_++];
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::EchoCharacter(uint8_t character) {
  screen_.Put(character);
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::EraseBack() {
  screen_.EraseBack();
  return ConsoleStatus::Ok();
}

ConsoleStatus ScreenConsole::EndLine() {
  return WriteLine();
}

ConsoleStatus ScreenConsole::BreakLine() {
  screen_.Put('^');
  screen_.Put('C');
  screen_.LineFeed();
  // The Break status, rather than Ok, tells the caller that the line was abandoned.
  return ConsoleStatus::Break();
}
