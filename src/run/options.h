// SPDX-License-Identifier: MIT
// The command line: --help and -h, --version and -V, --batch, --quiet and
// -q, --dry-run and -n. Anything else is a usage error, found before anything is done, so
// that a typo never starts a run.
#ifndef VELTRASK_RUN_OPTIONS_H_
#define VELTRASK_RUN_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/exit_status.h"

struct CommandLine {
  enum class Action : uint8_t {
    kRun,         // the run, in mode
    kHelp,        // UsageText on standard output, status 0
    kVersion,     // VersionText on standard output, status 0
    kUsageError,  // FormatUsageError on standard error, status kExitUsage
  };

  Action action = Action::kRun;
  RunMode mode = RunMode::kInteractive;
  bool dry_run = false;       // say what the run would do, and change nothing
  bool quiet = false;         // with --batch: no line on standard output
  std::string_view argument;  // the argument a usage error names
};

// Reads the arguments in order (argv[0] is the program's name): --help or
// --version ends the reading and is done, whatever follows; the first
// argument that is none of the options is the usage error. Options are
// written out whole: no abbreviations, no bundling, no values. --quiet
// without --batch, or with --dry-run, is a usage error too (it names
// --quiet): on the terminal the screen is the account, and a dry run is
// its lines.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The environment entry that limits how long each follow-up program may run.
inline constexpr std::string_view kTimeLimitVariable = "VELTRASK_TIME_LIMIT";
// The limit of a run with nobody at the screen when the entry is not set:
// long enough for any night's work of the BBS's programs, short enough that
// a program waiting for a key that never comes does not hold the next night.
inline constexpr uint32_t kBatchTimeLimitSeconds = 60 * 60;

// A time limit as the entry gives it: a whole number of seconds, or one with
// the unit s, m or h ("600", "30m", "2h"); 0 is no limit. False, and seconds
// unchanged, for anything else, a limit beyond 24 hours included.
bool ParseTimeLimit(std::string_view text, uint32_t& seconds);

// The one line for an entry that is no time limit, without its line end; as
// FormatUsageError. The second names the entry (one program's own).
std::size_t FormatTimeLimitError(std::string_view value, char* buffer, std::size_t size);
std::size_t FormatTimeLimitErrorOf(std::string_view variable, std::string_view value, char* buffer,
                                   std::size_t size);

// The environment entry that names the user a run started as root acts as
// in the BBS directory, in place of the directory's owner.
inline constexpr std::string_view kUserVariable = "VELTRASK_USER";

// The one line for a VELTRASK_USER that names no user here, without its
// line end; as FormatUsageError.
std::size_t FormatUnknownUserError(std::string_view name, char* buffer, std::size_t size);

// The one line for a VELTRASK_KEEP that is no count (ParseKeep), without its
// line end; as FormatUsageError.
std::size_t FormatKeepError(std::string_view value, char* buffer, std::size_t size);

// The environment entry that says how old the run lock file of a run on
// another machine must be to be taken for one left by a machine that is
// gone: as a time limit, up to 720 hours; 0 for never.
inline constexpr std::string_view kStaleLimitVariable = "VELTRASK_STALE";
bool ParseStaleLimit(std::string_view text, uint32_t& seconds);
std::size_t FormatStaleLimitError(std::string_view value, char* buffer, std::size_t size);

// The text of --help and of --version, each ending in a line end; the first
// line of --version is "veltrask VERSION" and nothing else.
std::string_view UsageText();
std::string_view VersionText();

// The one line of a usage error, without its line end: the argument (control
// characters shown as '?') and the way to the help. Writes at most size - 1
// bytes and a terminating zero; gives the length.
std::size_t FormatUsageError(std::string_view argument, char* buffer, std::size_t size);

#endif  // VELTRASK_RUN_OPTIONS_H_
