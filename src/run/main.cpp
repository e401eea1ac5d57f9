// SPDX-License-Identifier: MIT
// The program's entry: the command line, the console's start-up, then the
// run.
//
// Its settings are the PROBOARD, VELTRASK_DOS and VELTRASK_TIME_LIMIT
// environment variables; it reads no configuration file. The command line and
// the time limit are read before anything else: --help, --version, a usage
// error and a limit that is none touch no file, draw no screen and open no
// terminal. A dry run is refused the same way, as the run it forecasts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "consoles/batch_console.h"
#include "consoles/terminal_console.h"
#include "platform/posix_platform.h"
#include "run/dry_run.h"
#include "run/exit_status.h"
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

// Each follow-up program's time limit, into seconds: the setting's, or with
// nobody at the screen one that fits a night. False, with the usage error
// on standard error, where the setting is no limit. (The name is a literal:
// data() ends in its terminating zero.)
bool ReadTimeLimit(RunMode mode, uint32_t& seconds) {
  seconds = mode == RunMode::kBatch ? kBatchTimeLimitSeconds : 0;
  const char* limit = std::getenv(kTimeLimitVariable.data());
  if (limit == nullptr || ParseTimeLimit(limit, seconds))
    return true;
  static_cast<void>(RefuseUsage(FormatTimeLimitError, limit));
  return false;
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
  return &platform;
}

// Lines only, as with nobody at the screen: no screen drawn and no key
// waited for, whether or not there is one. 1 where it cannot start.
int DryRunInLines(uint32_t time_limit) {
  PosixPlatform* platform = BatchPlatform();
  if (platform == nullptr)
    return 1;
  DryRun(*platform, time_limit);
}

// The run with nobody at the screen; 1 where it cannot start. Quiet, it
// writes only what went wrong.
int RunUnattended(uint32_t time_limit, bool quiet) {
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
  platform->SetProgramTimeLimit(time_limit);
  RunSequence(*platform, RunMode::kBatch);
}

// The run on the terminal. No terminal, one that cannot show the screen, or
// a window too small: 1, and the console says which (with errno's text where
// a call failed).
int RunOnTheTerminal(uint32_t time_limit) {
  if (!g_console.Open()) {
    SayOnStandardError({"veltrask: ", g_console.refusal_text(), "\n"});
    return 1;
  }
  static PosixPlatform platform(g_console, environ);
  platform.SetProgramTimeLimit(time_limit);
  RunSequence(platform);
}

}  // namespace

int main(int argc, char** argv) {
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
  uint32_t time_limit = 0;
  if (!ReadTimeLimit(command.mode, time_limit))
    return kExitUsage;
  if (command.dry_run)
    return DryRunInLines(time_limit);
  if (command.mode == RunMode::kBatch)
    return RunUnattended(time_limit, command.quiet);
  return RunOnTheTerminal(time_limit);
}
