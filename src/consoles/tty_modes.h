// SPDX-License-Identifier: MIT
// The process-wide side of the controlling terminal: its saved modes, raw
// mode, the signals the terminal takes (held in consoles/held_signals.h),
// and the way back to the terminal's own state however the program ends.
// Internal to the consoles folder.
//
// Signal handlers reach all of this, so it lives in static storage, every
// function that a handler calls is async-signal-safe, and one terminal at a
// time can be held. The per-object renderer (TerminalConsole) draws; this
// only switches modes and keeps the flags.
//
// Raw mode clears every flag that would let the terminal act on its own: no
// echo, no line editing, no CR/LF translation, no output processing, no
// flow control, and no signals from keys (Ctrl-C arrives as byte 03h and is
// handled in band). SIGINT, SIGTERM, SIGHUP and SIGWINCH (the window changed
// size) are held, and wake a blocked read; the console acts on them at its
// next operation, never inside a file operation. The fatal signals restore
// the terminal, then take their default course.
//
// Every return to the terminal's own modes (the end, however it comes, and
// the start of a child program) first sends the reset bytes: the normal
// character set, the cursor visible, the attributes off. The screen's
// content and the cursor's place stay.
#ifndef VELTRASK_CONSOLES_TTY_MODES_H_
#define VELTRASK_CONSOLES_TTY_MODES_H_

#include <cstddef>

// Takes fd, an open terminal, as the held terminal: saves its modes and
// reserves the signals with their wake-up pipe. Nothing else changes yet.
// False with errno set (EBUSY when a terminal is held already, or another
// console holds the signals), and nothing held, on failure.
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
// While a child program runs, Ctrl-C and Ctrl-\ belong to it: the terminal
// sends their signals to its group. SIGQUIT is ignored by the run for as
// long; SIGINT stays held, as the wait for the child takes it.
void TtyLeaveKeySignalsToChild();
void TtyTakeKeySignalsBack();

#endif  // VELTRASK_CONSOLES_TTY_MODES_H_
