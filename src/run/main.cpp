// SPDX-License-Identifier: MIT
// The program's entry: the command line, the console's start-up, then the
// run.
//
// Its settings are the PROBOARD, VELTRASK_DOS, VELTRASK_TIME_LIMIT,
// VELTRASK_TIME_LIMIT_PROCFG, VELTRASK_TIME_LIMIT_PBUTIL, VELTRASK_USER,
// VELTRASK_KEEP, VELTRASK_STALE and VELTRASK_WAIT environment variables; it reads no
// configuration file. The command line, the time limits, the user to act as,
// the count of generations, the staleness limit and the wait are read before anything
// else: --help, --version, a usage error and a setting that is none touch no
// file, draw no screen and open no terminal. A dry run is refused the same
// way, as the run it forecasts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "areas/generations.h"
#include "bbs/follow_up.h"
#include "consoles/batch_console.h"
#include "consoles/held_signals.h"
#include "consoles/terminal_console.h"
#include "platform/posix_platform.h"
#include "run/dry_run.h"
#include "run/exit_status.h"
#include "run/in_use_wait.h"
#include "run/options.h"
#include "run/run_sequence.h"

extern char** environ;

namespace {

// The console holds the screen model and the platform the record-file
// buffers, both large and fixed: they live in static storage (the consoles
// here, each platform in the function that runs over it), not on the stack.
TerminalConsole g_console;
BatchConsole g_batch_console;

// One line on standard error, after the program's name; nothing on the
// screen and no file touched.
void SayOnStandardError(std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (write(STDERR_FILENO, part, std::strlen(part)) < 0)
      return;
  }
}

// What failed, then errno's text.
void Complain(const char* what) {
  SayOnStandardError({"veltrask: ", what, ": ", std::strerror(errno), "\n"});
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// --help and --version: 0 once the text is out, 1 when it could not be
// written.
int Print(std::string_view text) {
  if (WriteAll(STDOUT_FILENO, text))
    return 0;
  Complain("standard output");
  return 1;
}

// A usage error's line, as format writes it for what, on standard error;
// the usage status.
int RefuseUsage(std::size_t (*format)(std::string_view, char*, std::size_t),
                std::string_view what) {
  char line[512];
  const std::size_t n = format(what, line, sizeof line - 1);
  line[n] = '\n';
  static_cast<void>(WriteAll(STDERR_FILENO, std::string_view(line, n + 1)));
  return kExitUsage;
}

// The time limit that variable sets, into seconds; seconds unchanged where
// it is not set (or empty, as for every other setting). False, with the
// usage error on standard error, where it is no limit. (The name is a
// literal: data() ends in its terminating zero.)
bool ReadTimeLimitVariable(std::string_view variable, uint32_t& seconds) {
  const char* limit = std::getenv(variable.data());
  if (limit == nullptr || *limit == '\0' || ParseTimeLimit(limit, seconds))
    return true;
  char line[512];
  const std::size_t n = FormatTimeLimitErrorOf(variable, limit, line, sizeof line - 1);
  line[n] = '\n';
  static_cast<void>(WriteAll(STDERR_FILENO, std::string_view(line, n + 1)));
  return false;
}

// False, with the usage error on standard error, where VELTRASK_KEEP is set
// and is no count; the run reads it itself.
bool CheckKeep() {
  const char* keep = std::getenv(kKeepVariable.data());
  uint32_t count = 0;
  if (keep == nullptr || *keep == '\0' || ParseKeep(keep, count))
    return true;
  static_cast<void>(RefuseUsage(FormatKeepError, keep));
  return false;
}

// How old another machine's run lock file must be to be taken over: the
// setting's, or the platform's default. False, with the usage error, where
// the setting is no limit; an empty one is unset.
uint32_t g_stale_lock_seconds = PosixPlatform::kDefaultStaleLockSeconds;

bool ReadStaleLimit() {
  const char* limit = std::getenv(kStaleLimitVariable.data());
  if (limit == nullptr || *limit == '\0' || ParseStaleLimit(limit, g_stale_lock_seconds))
    return true;
  static_cast<void>(RefuseUsage(FormatStaleLimitError, limit));
  return false;
}

// The follow-up programs' time limits: each program's own where it has one,
// else the general setting's, or with nobody at the screen one that fits a
// night. False, said on standard error, where a setting is no limit.
struct TimeLimits {
  uint32_t general = 0;
  uint32_t config = 0;
  uint32_t utility = 0;
};

bool ReadTimeLimits(RunMode mode, TimeLimits& limits) {
  limits.general = mode == RunMode::kBatch ? kBatchTimeLimitSeconds : 0;
  if (!ReadTimeLimitVariable(kTimeLimitVariable, limits.general))
    return false;
  limits.config = limits.general;
  limits.utility = limits.general;
  return ReadTimeLimitVariable(kConfigTimeLimitVariable, limits.config) &&
         ReadTimeLimitVariable(kUtilityTimeLimitVariable, limits.utility);
}

void SetTimeLimits(PosixPlatform& platform, const TimeLimits& limits) {
  platform.SetProgramTimeLimit(limits.general);
  platform.SetProgramTimeLimit(kConfigProgram, limits.config);
  platform.SetProgramTimeLimit(kUtilityProgram, limits.utility);
}

// The platform over the batch console: lines only, no terminal opened, even
// where there is one. nullptr, said on standard error, where the console
// cannot be taken.
PosixPlatform* BatchPlatform() {
  g_batch_console.SetJournalStream(std::getenv("JOURNAL_STREAM"));
  if (!g_batch_console.Open()) {
    Complain("cannot take the console");
    return nullptr;
  }
  static PosixPlatform platform(g_batch_console, environ);
  platform.SetStaleLockLimit(g_stale_lock_seconds);
  return &platform;
}

// Lines only, as with nobody at the screen: no screen drawn and no key
// waited for, whether or not there is one. 1 where it cannot start.
int DryRunInLines(const TimeLimits& limits) {
  PosixPlatform* platform = BatchPlatform();
  if (platform == nullptr)
    return 1;
  const uint32_t each[2] = {limits.config, limits.utility};
  DryRun(*platform, each);
}

// A VELTRASK_USER that names no user is refused before anything is done,
// as a time limit that is none: false, with the usage error on standard
// error.
bool CheckActingUser() {
  const char* user = std::getenv(kUserVariable.data());
  if (user == nullptr || user[0] == '\0' || PosixPlatform::IsKnownUser(user))
    return true;
  static_cast<void>(RefuseUsage(FormatUnknownUserError, user));
  return false;
}

// The run with nobody at the screen; 1 where it cannot start. Quiet, it
// writes only what went wrong.
int RunUnattended(const TimeLimits& limits, bool quiet) {
  g_batch_console.SetQuiet(quiet);
  // Nothing on standard output means the follow-up programs' lines too: they
  // get /dev/null for it, and their standard error stays the run's.
  if (quiet) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
      Complain("/dev/null");
      return 1;
    }
    if (null != STDOUT_FILENO)
      close(null);
  }
  PosixPlatform* platform = BatchPlatform();
  if (platform == nullptr)
    return 1;
  SetTimeLimits(*platform, limits);
  RunSequence(*platform, RunMode::kBatch);
}

// The run on the terminal. No terminal, one that cannot show the screen, or
// a window too small: 1, and the console says which (with errno's text where
// a call failed).
int RunOnTheTerminal(const TimeLimits& limits) {
  if (!g_console.Open()) {
    SayOnStandardError({"veltrask: ", g_console.refusal_text(), "\n"});
    return 1;
  }
  static PosixPlatform platform(g_console, environ);
  SetTimeLimits(platform, limits);
  platform.SetStaleLockLimit(g_stale_lock_seconds);
  RunSequence(platform);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a Ctrl-C, SIGTERM or SIGHUP in the first moments
  // is held for the console, and ends the run as it would later.
  HoldEndingSignalsFromTheStart();
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Action::kHelp:
      return Print(UsageText());
    case CommandLine::Action::kVersion:
      return Print(VersionText());
    case CommandLine::Action::kUsageError:
      return RefuseUsage(FormatUsageError, command.argument);
    case CommandLine::Action::kRun:
      break;
  }
  TimeLimits limits;
  // Only checked here: the run reads the wait itself.
  uint32_t wait_seconds = 0;
  if (!ReadTimeLimits(command.mode, limits) || !CheckActingUser() || !CheckKeep() ||
      !ReadStaleLimit() || !ReadTimeLimitVariable(kWaitVariable, wait_seconds))
    return kExitUsage;
  if (command.dry_run)
    return DryRunInLines(limits);
  if (command.mode == RunMode::kBatch)
    return RunUnattended(limits, command.quiet);
  return RunOnTheTerminal(limits);
}
