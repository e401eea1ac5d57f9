// SPDX-License-Identifier: MIT
// KeyDecoder: the bytes a terminal sends for key presses, turned into keys.
//
// Pure and byte-fed: it never reads a device and never waits. The console
// feeds it one byte at a time and gets zero, one or two finished keys back;
// while a sequence is incomplete (pending()) the console waits a short time
// for more and then calls Resolve, which is how a lone Escape is told apart
// from the start of a cursor key.
//
// A whole escape sequence is one key: ESC [ params intermediates final
// (ECMA-48 CSI, cursor keys, ESC [ 1 5 ~ function keys), ESC [ [ x (the Linux
// console's F1-F5), ESC O x (SS3, with optional parameters) and ESC x (Alt
// with a key). Text arrives in the locale's character set; the decoder turns
// printable characters into their code page 437 bytes: UTF-8 decoded to a
// code point, or a single byte looked up in a table the console builds from
// the locale. A character without a code page 437 byte is an "other" key.
#ifndef VELTRASK_CONSOLE_KEY_DECODER_H_
#define VELTRASK_CONSOLE_KEY_DECODER_H_

#include <cstdint>

enum class KeyKind : uint8_t {
  kCharacter,  // a printable character; Key::character is its code page 437 byte
  kEnter,      // CR or LF
  kBackspace,  // DEL (7Fh) or BS (08h)
  kBreak,      // Ctrl-C (03h)
  kEscape,     // a lone ESC
  kOther,      // a cursor or function key, another control byte, an unknown character
};

struct Key {
  KeyKind kind = KeyKind::kOther;
  uint8_t character = 0;
  friend constexpr bool operator==(Key, Key) = default;
};

class KeyDecoder {
 public:
  // For the bytes 80h-FFh of a single-byte locale: the code page 437 byte of
  // each, or 0 when it has none.
  using HighByteTable = uint8_t[128];

  // UTF-8 input.
  KeyDecoder() = default;
  // Single-byte input; table must outlive the decoder.
  explicit KeyDecoder(const HighByteTable& table) : high_bytes_(&table) {}

  // Feeds one byte; the keys it finishes are stored in keys and counted in
  // the result. Two keys come out when a byte cuts a sequence short: the
  // sequence's key, then the byte's own (so a Ctrl-C is never swallowed).
  int Feed(uint8_t byte, Key (&keys)[2]);
  // True while a sequence or character waits for more bytes.
  bool pending() const { return state_ != State::kGround; }
  // Ends a pending sequence because no more bytes came in time: a lone ESC
  // gives kEscape, any other part sequence kOther. False when nothing was
  // pending.
  bool Resolve(Key& key);
  // Forgets a pending sequence.
  void Reset() { state_ = State::kGround; }

 private:
  enum class State : uint8_t {
    kGround,
    kEscape,      // ESC seen
    kCsi,         // ESC [ seen, in parameters or intermediates
    kCsiBracket,  // ESC [ [ seen: one more byte ends it
    kSs3,         // ESC O seen
    kUtf8,        // inside a multi-byte character
  };

  // A key for a byte in the ground state; false when it starts a sequence.
  bool Ground(uint8_t byte, Key& key);
  // The keys a byte finishes after ESC, inside an escape sequence (CSI and
  // SS3 up to their final byte, ESC [ [ one byte more) and inside a UTF-8
  // character, stored and counted as Feed gives them.
  int AfterEscape(uint8_t byte, Key (&keys)[2]);
  int InSequence(uint8_t byte, Key (&keys)[2]);
  int InCharacter(uint8_t byte, Key (&keys)[2]);
  // The pending sequence ends as key: one key finished.
  int EndSequence(Key key, Key (&keys)[2]);
  // A byte that cannot continue the pending sequence ends it as key and
  // counts on its own.
  int CutShort(Key key, uint8_t byte, Key (&keys)[2]);

  const HighByteTable* high_bytes_ = nullptr;
  State state_ = State::kGround;
  char32_t code_point_ = 0;
  int continuation_left_ = 0;
  char32_t minimum_ = 0;  // the smallest code point the lead byte allows
};

#endif  // VELTRASK_CONSOLE_KEY_DECODER_H_
