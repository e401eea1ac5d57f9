// SPDX-License-Identifier: MIT
// Cp437ToLocale: the one conversion of code page 437 into the character set
// of the LC_CTYPE locale in force, for both console back-ends (the glyphs
// the terminal is sent, the report lines of a batch run). Internal to the
// consoles folder.
//
// Each byte stands for its PC glyph (kCp437ToUnicode, the control range
// included), converted with iconv. What a character set lacks, each
// back-end stands in for in its own way; a result holding a control byte
// counts as lacking, so that no text can send a terminal or a log viewer a
// command.
#ifndef VELTRASK_CONSOLES_CP437_TO_LOCALE_H_
#define VELTRASK_CONSOLES_CP437_TO_LOCALE_H_

#include <iconv.h>

#include <cstddef>
#include <cstdint>

class Cp437ToLocale {
 public:
  // Opens the conversion for the locale's character set.
  Cp437ToLocale();
  ~Cp437ToLocale();
  Cp437ToLocale(const Cp437ToLocale&) = delete;
  Cp437ToLocale& operator=(const Cp437ToLocale&) = delete;

  // The locale's character set, as nl_langinfo names it.
  const char* codeset() const { return codeset_; }

  // The glyph of byte in the locale's character set, into out (room bytes):
  // the byte count, or 0 when the set has no such character, it does not
  // fit, or it would hold a control byte.
  std::size_t Convert(uint8_t byte, char* out, std::size_t room);

 private:
  const char* codeset_;
  iconv_t cd_;
};

// True for the bytes that a terminal takes as a command.
inline bool IsControlByte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

#endif  // VELTRASK_CONSOLES_CP437_TO_LOCALE_H_
