// SPDX-License-Identifier: MIT
// The process-wide side of the controlling terminal: its saved modes, raw
// mode, the signals the console holds, and the way back to the terminal's
// own state however the program ends.
//
// Signal handlers reach all of this, so it lives in static storage, every
// function that a handler calls is async-signal-safe, and one terminal at a
// time can be held. The per-object renderer (TerminalConsole) draws; this
// only switches modes and keeps the flags.
//
// Raw mode clears every flag that would let the terminal act on its own: no
// echo, no line editing, no CR/LF translation, no output processing, no
// flow control, and no signals from keys (Ctrl-C arrives as byte 03h and is
// handled in band). SIGINT, SIGTERM and SIGHUP are held: the handler notes
// them and wakes a blocked read through a pipe; the console acts on them at
// its next operation, never inside a file operation. SIGWINCH (the window
// changed size) is noted and wakes a read the same way. The fatal signals
// restore the terminal, then take their default course.
//
// Every return to the terminal's own modes (the end, however it comes, and
// the start of a child program) first sends the reset bytes: the normal
// character set, the cursor visible, the attributes off. The screen's
// content and the cursor's place stay.
#ifndef VELTRASK_CONSOLES_TTY_MODES_H_
#define VELTRASK_CONSOLES_TTY_MODES_H_

#include <cstddef>

// Takes fd, an open terminal, as the held terminal: saves its modes and
// makes the wake-up pipe. Nothing else changes yet. False with errno set
// (EBUSY when a terminal is held already), and nothing held, on failure.
bool TtyHold(int fd);
// Gives the held terminal up: signal dispositions back, pipe closed. Leaves
// raw mode first if needed. fd itself is the caller's to close.
void TtyRelease();

// What gives the terminal back its own state (rmacs, cnorm, sgr0); sent
// with every return to the terminal's own modes. A piece that does not fit
// in the room left is dropped whole.
void TtyClearResetBytes();
void TtyAddResetBytes(const char* bytes);

// Raw mode from the saved modes. Keys typed ahead stay for the next read.
void TtyEnterRawMode();
// Back to the saved modes after sending the reset bytes; nothing when not in
// raw mode. Async-signal-safe; usable after a hang-up.
void TtyRestoreModes();

// The handlers for the held and the fatal signals, and an atexit restore.
void TtyInstallSignalHandlers();
// While a child program runs, Ctrl-C and Ctrl-\ belong to it.
void TtyLeaveKeySignalsToChild();
void TtyTakeKeySignalsBack();

// A SIGINT that arrived since the last call; clears it.
bool TtyTakeHeldBreak();
// The number of the first SIGTERM or SIGHUP that arrived, or 0. Stays set:
// the program is to end.
int TtyHeldSignal();
// A SIGWINCH that arrived since the last call; clears it.
bool TtyTakeResize();
// Becomes readable when a signal was held; drain it with TtyDrainWakeUps.
int TtyWakeFd();
void TtyDrainWakeUps();

#endif  // VELTRASK_CONSOLES_TTY_MODES_H_
