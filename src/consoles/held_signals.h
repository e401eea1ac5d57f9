// SPDX-License-Identifier: MIT
// The signals a console holds, for both console back-ends. Internal to the
// consoles folder.
//
// No signal may end the program inside a file operation. So a console takes
// SIGINT, SIGTERM and SIGHUP (the terminal also SIGWINCH) for itself: the
// handler only notes the signal, and the console gives it as Break (SIGINT)
// or Signal (the others) at its next operation; a console that waits for
// keys asks for a pipe, through which every held signal also wakes a
// blocked read. A signal a console ignores is ignored (the batch console's
// SIGPIPE); a fatal one (the terminal's SIGSEGV, SIGQUIT, ...) runs the
// console's restore, then takes its default course at once.
//
// The handlers reach all of this, so it lives in static storage, every
// function that a handler calls is async-signal-safe, and one console at a
// time holds signals.
#ifndef VELTRASK_CONSOLES_HELD_SIGNALS_H_
#define VELTRASK_CONSOLES_HELD_SIGNALS_H_

#include <cstddef>
#include <cstdint>

// What a console does with a signal it takes.
enum class SignalUse : uint8_t {
  kHeld,     // noted for the console's next operation
  kIgnored,  // nothing at all
  kFatal,    // the console's restore, then the signal's default action
};

struct TakenSignal {
  int number;
  SignalUse use;
};

// From the program's first moment, before any console is open: SIGINT,
// SIGTERM and SIGHUP noted as a console holds them, so that one that
// arrives before the console takes over ends the run as it would later. A
// console that takes them over finds the notes as they are.
void HoldEndingSignalsFromTheStart();

// Makes the signals ready for one console: with wake_pipe, the pipe made.
// The notes stay as they are (cleared when a console releases them).
// Nothing is taken yet. False with errno set
// (EBUSY when another console holds them), and nothing changed, on failure.
bool ReserveSignals(bool wake_pipe);
// Takes over each of the count signals, keeping what it had until
// ReleaseSignals. restore (async-signal-safe, or nullptr) runs before the
// default action of a fatal one.
void TakeSignals(const TakenSignal* signals, std::size_t count, void (*restore)());
// Every signal taken back to what it had, the pipe closed; another console
// may then reserve them. Nothing when none are reserved.
void ReleaseSignals();

// While a child program runs, a signal taken here that is the child's (a
// key's signal from its terminal) is ignored by the program, out of its
// way: the child starts with the default actions. Back as it was taken
// afterwards.
void LeaveSignalToChild(int number);
void TakeSignalBack(int number);

// A SIGINT that arrived since the last call; clears it.
bool TakeHeldBreak();
// A SIGTERM or SIGHUP held (HeldSignal), else SIGINT where a SIGINT is
// held, else 0; clears nothing. What a child that starts now is to be asked
// to end with.
int HeldEndingSignal();
// The number of the first SIGTERM or SIGHUP that arrived, or 0. Stays set:
// the program is to end.
int HeldSignal();
// A SIGWINCH that arrived since the last call; clears it.
bool TakeHeldResize();
// Becomes readable when a signal was held (-1 without a pipe); drain it
// with DrainWakeUps.
int WakeFd();
void DrainWakeUps();

// Writes all of bytes to fd, again after an interruption: 0, or the errno of
// the write that failed (EIO for one that wrote nothing). Async-signal-safe.
int WriteAll(int fd, const char* bytes, std::size_t size);

#endif  // VELTRASK_CONSOLES_HELD_SIGNALS_H_
