// SPDX-License-Identifier: MIT
// GlyphTable: what the terminal is sent for each code page 437 byte.
//
// Built once at start for the locale's character set: each byte's PC glyph
// (kCp437ToUnicode, the control range included) in that set (Cp437ToLocale). A
// glyph the character set lacks gets a readable stand-in of one cell: the
// terminal's line-drawing set for box lines and shades when its entry has one
// (acsc), else ASCII (+ - = | for lines, # for shades and blocks, the bare
// letter for an accented one). No entry ever holds a control byte, so no text
// can reach the terminal as a command.
//
// The reverse direction is here too: for a single-byte locale, which code
// page 437 byte each typed byte 80h-FFh stands for. A locale of ASCII alone
// (C, POSIX) has no such bytes; typed text is then read as UTF-8, which is
// what a terminal sends when LANG is merely unset, so umlauts typed there
// still reach line input as their code page 437 bytes.
#ifndef VELTRASK_CONSOLES_GLYPH_TABLE_H_
#define VELTRASK_CONSOLES_GLYPH_TABLE_H_

#include <cstdint>
#include <string_view>

#include "console/key_decoder.h"

struct Glyph {
  char bytes[8] = {};
  uint8_t size = 0;
  bool line_drawing = false;  // send between smacs and rmacs
  std::string_view view() const { return {bytes, size}; }
};

class GlyphTable {
 public:
  // Fills the table for the LC_CTYPE locale in force. acsc is the terminal's
  // line-drawing map (pairs of VT100 character and terminal character), or
  // nullptr when it has none.
  void Build(const char* acsc);

  const Glyph& operator[](uint8_t byte) const { return glyphs_[byte]; }
  // True when typed text is to be read as UTF-8: a UTF-8 or ASCII locale.
  bool reads_utf8() const { return utf8_ || ascii_; }
  // True when some glyph uses the line-drawing set.
  bool uses_line_drawing() const { return uses_line_drawing_; }
  // For a single-byte locale: the code page 437 byte of each byte 80h-FFh
  // (0 for none). All zero for UTF-8, whose input the key decoder reads
  // itself.
  const KeyDecoder::HighByteTable& input_table() const { return input_; }

 private:
  Glyph glyphs_[256];
  KeyDecoder::HighByteTable input_ = {};
  bool utf8_ = false;
  bool ascii_ = false;
  bool uses_line_drawing_ = false;
};

// The one-cell ASCII stand-in for a code page 437 byte.
char AsciiStandIn(uint8_t byte);

#endif  // VELTRASK_CONSOLES_GLYPH_TABLE_H_
