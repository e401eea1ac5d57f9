// SPDX-License-Identifier: MIT
#include "support/printers.h"

#include <cstdio>

#include "base/cp437.h"
#include "support/utf8.h"

namespace {

// A code page 437 byte as its glyph in quotes, with its value where the
// glyph alone could be mistaken (anything but printable ASCII).
void PrintByte(uint8_t byte, std::ostream* os) {
  *os << '\'' << Utf8(kCp437ToUnicode[byte]) << '\'';
  // DEL (7Fh) is outside printable ASCII, so it gets its value like the bytes from 80h up: 41h
  // prints as 'A' alone, 8Eh as 'Ä' (8Eh). A space is inside the range and shows only as a blank
  // between the quotes.
  if (byte < 0x20 || byte >= 0x7F) {
    // The longest text, such as " (8Eh)", is six characters and the terminating null, so seven of
    // the eight bytes are used.
    char hex[8];
    std::snprintf(hex, sizeof hex, " (%02Xh)", byte);
    *os << hex;
  }
}

// Without the cast the stream would take the uint8_t for a character and write colour 14 as a
// control byte instead of the digits.
void PrintColor(uint8_t color, std::ostream* os) {
  if (color == kDefaultColor) {
    *os << "default";
  } else {
    *os << static_cast<int>(color);
  }
}

}  // namespace

void PrintTo(const DosError& error, std::ostream* os) {
  *os << error.code() << " (" << DosErrorName(error) << ")";
}

void PrintTo(const ScreenCell& cell, std::ostream* os) {
  PrintByte(cell.character, os);
  *os << " in ";
  PrintColor(cell.text_color, os);
  *os << " on ";
  PrintColor(cell.background, os);
}

// A character key returns at once, since its byte is already printed. The other kinds must leave
// the switch by break, not return, to reach the check for a stray byte below it.
void PrintTo(const Key& key, std::ostream* os) {
  switch (key.kind) {
    case KeyKind::kCharacter:
      PrintByte(key.character, os);
      return;
    case KeyKind::kEnter:
      *os << "Enter";
      break;
    case KeyKind::kBackspace:
      *os << "Backspace";
      break;
    case KeyKind::kBreak:
      *os << "Break";
      break;
    case KeyKind::kEscape:
      *os << "Escape";
      break;
    case KeyKind::kOther:
      *os << "Other";
      break;
  }
  // Only a character key carries a byte; one anywhere else is a fault worth
  // seeing.
  if (key.character != 0)
    *os << " with byte " << static_cast<int>(key.character);
}

// A value that is none of the enumerators matches no case and is printed as its number by the last
// line, so a corrupt kind still shows up in the failure text.
void PrintTo(ConsoleStatus::Kind kind, std::ostream* os) {
  switch (kind) {
    case ConsoleStatus::Kind::kOk:
      *os << "Ok";
      return;
    case ConsoleStatus::Kind::kBreak:
      *os << "Break";
      return;
    case ConsoleStatus::Kind::kSignal:
      *os << "Signal";
      return;
    case ConsoleStatus::Kind::kFailed:
      *os << "Failed";
      return;
  }
  *os << "kind " << static_cast<int>(kind);
}

// The kind decides how the code reads: a signal's is a plain number, a failure's goes through the
// DosError printer, so 162 comes out as "Failed 162 (general failure)".
void PrintTo(const ConsoleStatus& status, std::ostream* os) {
  PrintTo(status.kind, os);
  switch (status.kind) {
    case ConsoleStatus::Kind::kSignal:
      *os << ' ' << status.code;
      break;
    case ConsoleStatus::Kind::kFailed:
      *os << ' ';
      PrintTo(DosError(status.code), os);
      break;
    // Ok and Break normally carry no code, so zero adds nothing. Any other value is printed,
    // because two statuses that differ only in it would otherwise look the same in a failed
    // comparison.
    default:
      if (status.code != 0)
        *os << " with code " << status.code;
      break;
  }
}

void PrintTo(const CursorShape& shape, std::ostream* os) {
  *os << static_cast<int>(shape.start_line) << " to " << static_cast<int>(shape.end_line)
      << (IsCursorHidden(shape) ? ", hidden" : ", shown");
}

void PrintTo(PlatformOp op, std::ostream* os) {
  *os << PlatformOpName(op);
}

// As with the console status kinds, each known value returns from its case, and only an unknown
// one reaches the number at the end.
void PrintTo(EntryKind kind, std::ostream* os) {
  switch (kind) {
    case EntryKind::kMissing:
      *os << "missing";
      return;
    case EntryKind::kFile:
      *os << "file";
      return;
    case EntryKind::kLink:
      *os << "link";
      return;
    case EntryKind::kOther:
      *os << "other";
      return;
    case EntryKind::kAmbiguous:
      *os << "ambiguous";
      return;
  }
  *os << "entry kind " << static_cast<int>(kind);
}
