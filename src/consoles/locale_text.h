// SPDX-License-Identifier: MIT
// LocaleText: code page 437 in the locale's character set, for text that goes
// to a file, a pipe or a log rather than to a screen of cells.
//
// Built once for the LC_CTYPE locale in force: each byte's PC glyph
// (kCp437ToUnicode, the control range included) in that set (Cp437ToLocale). A
// glyph that the character set lacks gets a stand-in that a reader of German
// expects: the umlauts and sharp s written out (Ä as Ae, and as AE among
// capitals; ü as ue; ß as ss), anything else as a question mark. No entry holds a control byte, so
// no text can send a terminal or a log viewer a command.
#ifndef VELTRASK_CONSOLES_LOCALE_TEXT_H_
#define VELTRASK_CONSOLES_LOCALE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

class LocaleText {
 public:
  // The longest entry: a glyph in any character set iconv knows.
  static constexpr int kMaxBytes = 8;

  void Build();

  // The bytes for the code page 437 byte text[i]. Only a capital umlaut
  // written out depends on its neighbours: "EINTRAEGE", but "Aerger".
  std::string_view At(std::string_view text, std::size_t i) const;

 private:
  struct Entry {
    char bytes[kMaxBytes] = {};
    uint8_t size = 0;
    bool among_capitals = false;  // a stand-in with a form for a word in capitals
  };
  Entry entries_[256];
};

#endif  // VELTRASK_CONSOLES_LOCALE_TEXT_H_
