// SPDX-License-Identifier: MIT
#include "console/key_decoder.h"

#include "base/cp437.h"

namespace {

// Turns terminal input into keys one byte at a time, with state_ remembering how far an escape
// sequence or UTF-8 character has come. Feed hands the byte to the handler for that state and
// returns how many entries of keys it filled, 0 to 2. Two come out when a byte breaks off an
// unfinished sequence: the sequence yields one key and the byte, decoded afresh, the other. A lone
// ESC looks like the start of a sequence, so it stays pending until another byte or Resolve
// settles it.
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kBs = 0x08;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;

constexpr Key kOtherKey{KeyKind::kOther, 0};

// The key of a decoded code point: printable when code page 437 has it.
Key KeyForCodePoint(char32_t cp) {
  const int b = Cp437ByteFor(cp);
  if (b < 0x20 || b == kDel)
    return kOtherKey;
  return {KeyKind::kCharacter, static_cast<uint8_t>(b)};
}

}  // namespace

bool KeyDecoder::Ground(uint8_t byte, Key& key) {
  switch (byte) {
    case kCr:
    case kLf:
      key = {KeyKind::kEnter, 0};
      return true;
    case kBs:
    case kDel:
      key = {KeyKind::kBackspace, 0};
      return true;
    case kCtrlC:
      key = {KeyKind::kBreak, 0};
      return true;
    case kEsc:
      state_ = State::kEscape;
      return false;
    default:
      break;
  }
  if (byte < 0x20) {
    key = kOtherKey;
    return true;
  }
  if (byte < 0x80) {
    key = {KeyKind::kCharacter, byte};
    return true;
  }
  // With a table set, a byte from 80h up is a whole character and UTF-8 is not decoded.
  if (high_bytes_ != nullptr) {
    const uint8_t mapped = (*high_bytes_)[byte - 0x80];
    key = mapped >= 0x80 ? Key{KeyKind::kCharacter, mapped} : kOtherKey;
    return true;
  }
  // A UTF-8 lead byte; C0h, C1h and F5h-FFh never lead a valid character.
  if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1Fu;
    continuation_left_ = 1;
    // The smallest code point that needs this length, so that InCharacter can reject overlong
    // forms: E0h 80h 80h gives 0, below 800h.
    minimum_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0Fu;
    continuation_left_ = 2;
    minimum_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07u;
    continuation_left_ = 3;
    minimum_ = 0x10000;
  } else {
    key = kOtherKey;
    return true;
  }
  state_ = State::kUtf8;
  return false;
}

int KeyDecoder::Feed(uint8_t byte, Key (&keys)[2]) {
  switch (state_) {
    case State::kGround:
      return Ground(byte, keys[0]) ? 1 : 0;
    case State::kEscape:
      return AfterEscape(byte, keys);
    case State::kCsi:
    case State::kSs3:
    case State::kCsiBracket:
      return InSequence(byte, keys);
    case State::kUtf8:
      return InCharacter(byte, keys);
  }
  // Not reached: every state is a case above.
  return CutShort(kOtherKey, byte, keys);
}

int KeyDecoder::AfterEscape(uint8_t byte, Key (&keys)[2]) {
  if (byte == '[') {
    state_ = State::kCsi;
    return 0;
  }
  if (byte == 'O') {
    state_ = State::kSs3;
    return 0;
  }
  // Alt with a key: one key, as the terminal meant it.
  if (byte >= 0x20 && byte < kDel)
    return EndSequence(kOtherKey, keys);
  // ESC ESC, ESC Ctrl-C, ...: the first ESC stood alone.
  return CutShort({KeyKind::kEscape, 0}, byte, keys);
}

int KeyDecoder::InSequence(uint8_t byte, Key (&keys)[2]) {
  // One more byte ends ESC [ [: in ESC [ [ A the plain CSI rule would stop at the second bracket
  // and leave A as typed text.
  if (state_ == State::kCsiBracket)
    return byte >= 0x20 && byte <= 0x7E ? EndSequence(kOtherKey, keys)
                                        : CutShort(kOtherKey, byte, keys);
  if (byte == '[' && state_ == State::kCsi) {
    state_ = State::kCsiBracket;
    return 0;
  }
  if (byte >= 0x20 && byte <= 0x3F)
    return 0;  // parameters and intermediates
  if (byte >= 0x40 && byte <= 0x7E)
    return EndSequence(kOtherKey, keys);
  return CutShort(kOtherKey, byte, keys);
}

int KeyDecoder::InCharacter(uint8_t byte, Key (&keys)[2]) {
  if ((byte & 0xC0) != 0x80)
    return CutShort(kOtherKey, byte, keys);
  // Six bits a byte: E2h 82h ACh goes 2h, 82h, 20ACh.
  code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
  if (--continuation_left_ > 0)
    return 0;
  const bool valid = code_point_ >= minimum_ && code_point_ <= 0x10FFFF &&
                     (code_point_ < 0xD800 || code_point_ > 0xDFFF);
  return EndSequence(valid ? KeyForCodePoint(code_point_) : kOtherKey, keys);
}

int KeyDecoder::EndSequence(Key key, Key (&keys)[2]) {
  state_ = State::kGround;
  keys[0] = key;
  return 1;
}

int KeyDecoder::CutShort(Key key, uint8_t byte, Key (&keys)[2]) {
  // Back to kGround first, since Ground may open a new sequence: ESC ESC gives one kEscape and
  // leaves the second ESC pending.
  EndSequence(key, keys);
  return Ground(byte, keys[1]) ? 2 : 1;
}

bool KeyDecoder::Resolve(Key& key) {
  if (state_ == State::kGround)
    return false;
  key = state_ == State::kEscape ? Key{KeyKind::kEscape, 0} : kOtherKey;
  state_ = State::kGround;
  return true;
}
