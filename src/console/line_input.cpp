// SPDX-License-Identifier: MIT
#include "console/line_input.h"

// Turns the port's keys into an edited line or a one-key wait. The line grows in a local copy that
// reaches text only once EndLine succeeds, so a break or failure leaves the caller's text
// untouched. Any status other than ok ends the input at once.
ConsoleStatus ReadLineFrom(LineInputPort& port, LineText* text) {
  LineText line;
  for (;;) {
    Key key;
    ConsoleStatus status = port.ReadKey(key);
    if (!status.ok())
      return status;
    switch (key.kind) {
      case KeyKind::kCharacter:
        if (line.size == kLineInputLimit)
          break;  // the DOS buffer is full
        status = port.EchoCharacter(key.character);
        if (!status.ok())
          return status;
        // Stored only after the echo succeeded, so screen and text stay in step; size is at most
        // 125 here.
        line.bytes[line.size++] = static_cast<char>(key.character);
        break;
      case KeyKind::kBackspace:
        if (line.size == 0)
          break;
        status = port.EraseBack();
        if (!status.ok())
          return status;
        --line.size;
        break;
      case KeyKind::kEnter:
        status = port.EndLine();
        if (status.ok() && text != nullptr)
          *text = line;
        return status;
      case KeyKind::kBreak:
        return port.BreakLine();
      case KeyKind::kEscape:
      case KeyKind::kOther:
        break;
    }
  }
}

ConsoleStatus WaitForKeyFrom(LineInputPort& port) {
  Key key;
  const ConsoleStatus status = port.ReadKey(key);
  if (!status.ok())
    return status;
  if (key.kind == KeyKind::kBreak)
    return port.BreakLine();
  return ConsoleStatus::Ok();
}
