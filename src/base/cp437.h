// SPDX-License-Identifier: MIT
// Code page 437, the character set of the PC text screen.
//
// Every text of the program is a string of code page 437 bytes. The source
// keeps the German texts readable: Cp437Text converts a UTF-8 literal to its
// code page 437 bytes at compile time, and a character without a code page 437
// byte stops the build. kCp437ToUnicode gives the glyph of every byte as the
// PC screen shows it, including 01h-1Fh and 7Fh.
#ifndef VELTRASK_BASE_CP437_H_
#define VELTRASK_BASE_CP437_H_

#include <cstddef>
#include <string_view>

// The glyph that the PC screen shows for each byte. Byte 00h shows as a blank.
// The table keeps its rows as the code page is drawn.
// clang-format off
inline constexpr char32_t kCp437ToUnicode[256] = {
    // 00h-0Fh
    U' ', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    // 10h-1Fh
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 20h-7Fh: ASCII, and the house at 7Fh
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',
    // 80h-8Fh
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 90h-9Fh
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // A0h-AFh
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // B0h-BFh
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // C0h-CFh
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // D0h-DFh
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // E0h-EFh
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // F0h-FFh
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// The code page 437 byte of a code point, or -1. ASCII maps to itself,
// controls included; the glyphs of 01h-1Fh are only for display.
constexpr int Cp437ByteFor(char32_t code_point) {
  if (code_point < 0x80)
    return static_cast<int>(code_point);
  for (int b = 0x80; b < 0x100; ++b) {
    if (kCp437ToUnicode[b] == code_point)
      return b;
  }
  return -1;
}

// Converts UTF-8 text to code page 437 bytes into out (room for capacity
// bytes). Gives the number of bytes, or -1 for invalid UTF-8, a character
// without a code page 437 byte, or too little room.
constexpr long Utf8ToCp437(std::u8string_view utf8, char* out, std::size_t capacity) {
  std::size_t size = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned lead = utf8[i++];
    char32_t cp = 0;
    int extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      return -1;
    }
    for (int k = 0; k < extra; ++k) {
      if (i >= utf8.size() || (static_cast<unsigned>(utf8[i]) & 0xC0) != 0x80)
        return -1;
      cp = (cp << 6) | (static_cast<unsigned>(utf8[i++]) & 0x3F);
    }
    const int b = Cp437ByteFor(cp);
    if (b < 0 || size >= capacity)
      return -1;
    out[size++] = static_cast<char>(static_cast<unsigned char>(b));
  }
  return static_cast<long>(size);
}

// A text as code page 437 bytes, converted from a UTF-8 literal at compile
// time:  constexpr Cp437Text kLabel{u8"SORTIERE MESSAGE EINTRÄGE (DISK):"};
// A character that code page 437 lacks makes the conversion fail to compile.
template <std::size_t N>
struct Cp437Text {
  char bytes[N] = {};
  std::size_t size = 0;

  consteval Cp437Text(const char8_t (&utf8)[N]) {
    // The literal's terminating zero is not part of the text.
    const long n = Utf8ToCp437(std::u8string_view(utf8, N - 1), bytes, N);
    if (n < 0)
      throw "not a code page 437 text";
    size = static_cast<std::size_t>(n);
  }

  constexpr std::string_view view() const { return {bytes, size}; }
  constexpr operator std::string_view() const { return view(); }
};

// The bytes of a UTF-8 literal as a view, for the rows of a table:
//   {AreaFailure::kListOpen, "...", Cp437View<u8"... geöffnet ...">}
template <Cp437Text kText>
inline constexpr std::string_view Cp437View = kText.view();

#endif  // VELTRASK_BASE_CP437_H_
