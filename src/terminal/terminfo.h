// Terminfo: the terminal's capability entry through libtinfo, kept apart
// because <term.h> defines a macro for every capability name (columns,
// lines, clear_screen, ...) that would collide with ordinary identifiers.
#ifndef VELTRASK_TERMINAL_TERMINFO_H_
#define VELTRASK_TERMINAL_TERMINFO_H_

// Loads the entry named by $TERM for the terminal on fd. False when there is
// none (no TERM, no entry, no database); the capability calls then report
// every capability missing.
bool LoadTerminfo(int fd);
// The string capability, or nullptr when missing or empty. The text lives as
// long as the process.
const char* TerminfoString(const char* name);
// The numeric capability, or -1 when missing.
int TerminfoNumber(const char* name);
// The boolean capability.
bool TerminfoFlag(const char* name);
// A capability string with parameters substituted (tparm), or nullptr. The
// result is only valid until the next call.
const char* TerminfoFormat(const char* capability, int p1, int p2 = 0);

#endif  // VELTRASK_TERMINAL_TERMINFO_H_
