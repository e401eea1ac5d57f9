// SPDX-License-Identifier: MIT
// The program's value types in test failures: in words, not as the bytes of
// the object. A failing EXPECT_EQ on two DOS codes reads "5 (access denied)"
// and "2 (file not found)".
//
// gtest finds a PrintTo in the namespace of the type it prints, which for
// these types is the global one. A test that compares one of them includes
// this header; a test program in which one file prints a type with these and
// another without would print it either way.
#ifndef VELTRASK_TESTS_SUPPORT_PRINTERS_H_
#define VELTRASK_TESTS_SUPPORT_PRINTERS_H_

#include <ostream>

#include "base/dos_error.h"
#include "console/console.h"
#include "console/key_decoder.h"
#include "console/text_screen.h"
#include "platform/platform.h"

// "5 (access denied)"; "0 (no error)"; "300 (error)".
void PrintTo(const DosError& error, std::ostream* os);
// The byte as its glyph (and its value where that is not plain ASCII) and
// the colours: "'A' in 14 on 1", "'Ä' (8Eh) in 4 on default".
void PrintTo(const ScreenCell& cell, std::ostream* os);
// "'a'", "'Ä' (8Eh)", "Enter", "Backspace", "Break", "Escape", "Other".
void PrintTo(const Key& key, std::ostream* os);
// "Ok", "Break", "Signal 15", "Failed 162 (general failure)".
void PrintTo(const ConsoleStatus& status, std::ostream* os);
void PrintTo(ConsoleStatus::Kind kind, std::ostream* os);
// The scan lines and what they mean: "6 to 7, shown", "32 to 0, hidden".
void PrintTo(const CursorShape& shape, std::ostream* os);
// The operation's name: "RenameFile".
void PrintTo(PlatformOp op, std::ostream* os);
// What answers to a name: "file", "link", "ambiguous", ...
void PrintTo(EntryKind kind, std::ostream* os);

#endif  // VELTRASK_TESTS_SUPPORT_PRINTERS_H_
