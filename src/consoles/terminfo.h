// SPDX-License-Identifier: MIT
// TerminalCapabilities: what the terminal's terminfo entry says, read once
// through libtinfo into a table indexed by capability.
//
// Kept apart because <term.h> defines a macro for every capability name
// (columns, lines, clear_screen, ...) that would collide with ordinary
// identifiers. A missing entry (no TERM, an unknown name, no database) is not
// fatal: every string is then missing, and the numbers and flags are those of
// the ECMA-48 terminal the console falls back to, which wraps as a VT100 does.
#ifndef VELTRASK_CONSOLES_TERMINFO_H_
#define VELTRASK_CONSOLES_TERMINFO_H_

#include <cstddef>
#include <cstdint>

// The string capabilities the console uses, by their terminfo names.
enum class TermString : uint8_t {
  kCup,    // cursor to row, column
  kSetaf,  // foreground, ANSI colour order
  kSetab,  // background, ANSI colour order
  kSetf,   // foreground, PC colour order
  kSetb,   // background, PC colour order
  kSgr0,   // all attributes off
  kBold,
  kCivis,  // cursor invisible
  kCnorm,  // cursor normal
  kClear,  // clear screen, cursor home
  kInd,    // scroll up one line (at the bottom)
  kSmacs,  // line-drawing set on
  kRmacs,  // line-drawing set off
  kAcsc,   // which terminal character draws each VT100 line glyph
  kEnacs,  // makes the line-drawing set available to smacs
  kRmam,   // auto-margins off
  kSmam,   // auto-margins on
  kCsr,    // scroll region from row to row
  kRmir,   // insert mode off
  kRmcup,  // the normal screen again, after a full-screen program's own
  kRmkx,   // cursor keys and keypad send their normal sequences
  kCount,
};

class TerminalCapabilities {
 public:
  // Reads the entry named by $TERM for the terminal on fd. False when there
  // is none. An entry without cup (dumb) loads: the console refuses it.
  bool Load(int fd);

  // The capability without its padding, or nullptr when it is missing or
  // empty. The text lives as long as the process.
  const char* Get(TermString capability) const {
    return strings_[static_cast<std::size_t>(capability)];
  }
  // The same, or where it is missing the plain ECMA-48 (DEC for cursor
  // visibility) sequence; nullptr only for those without one (cup, setaf,
  // setab, setf, setb, the line-drawing set, auto-margins and the scroll
  // region, whose fallbacks need parameters or are a choice).
  const char* GetOrFallback(TermString capability) const;

  // The entry's name as TERM gives it; empty when TERM is not set.
  const char* name() const { return name_; }
  int colors() const { return colors_; }  // at least 8
  bool bce() const { return bce_; }       // erasing paints the current background
  bool am() const { return am_; }         // writing the last column wraps
  bool xenl() const { return xenl_; }     // ... only with the next character
  // The terminal keeps a stack of window titles (CSI 22 t pushes, CSI 23 t
  // pops): the xterm family (its entry's XT flag), tmux, and the screen
  // entry tmux runs under.
  bool title_stack() const { return title_stack_; }

 private:
  const char* strings_[static_cast<std::size_t>(TermString::kCount)] = {};
  char name_[64] = {};
  int colors_ = 8;
  bool bce_ = false;
  bool am_ = true;
  bool xenl_ = true;
  bool title_stack_ = false;
};

// A capability string with parameters substituted (tparm), without padding;
// nullptr when capability is nullptr. The result is only valid until the
// next call.
const char* FormatCapability(const char* capability, int p1, int p2 = 0);

#endif  // VELTRASK_CONSOLES_TERMINFO_H_
