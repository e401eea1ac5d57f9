#include "run/options.h"

#ifndef VELTRASK_VERSION
#error "the build names the version (VELTRASK_VERSION)"
#endif

namespace {

constexpr std::string_view kVersionText = "veltrask " VELTRASK_VERSION "\n";

constexpr std::string_view kUsageText =
    "Usage: veltrask [--batch]\n"
    "       veltrask --help | --version\n"
    "\n"
    "Compacts and sorts the message-area list MSGAREAS.PB and the file-area\n"
    "list FILECFG.PRO in the BBS directory that the environment variable\n"
    "PROBOARD names, then runs PROCFG.EXE and PBUTIL.EXE FI there.\n"
    "Without an option it runs on the terminal, with its screens and waits.\n"
    "\n"
    "  --batch        run with nobody at the screen (cron, systemd timers, BBS\n"
    "                 events): no terminal and no waits; the screens' texts as\n"
    "                 lines on standard output, failures on standard error\n"
    "  -h, --help     print this text and end\n"
    "  -V, --version  print the version and end\n"
    "\n"
    "Exit status with --batch:\n"
    "  0    complete run\n"
    "  2    usage error (nothing was done; also without --batch)\n"
    "  66   PROBOARD names a directory that cannot be entered\n"
    "  69   a follow-up program could not be started (the lists are done)\n"
    "  74   a step on the area lists failed (its numbered message)\n"
    "  75   another run or program is using the BBS directory or a list\n"
    "       (nothing was touched)\n"
    "  77   the BBS directory cannot be locked: no permission to read it, or\n"
    "       the lock failed (nothing was touched)\n"
    "  78   PROBOARD is missing or empty\n"
    "  255  SIGINT (Ctrl-C); 128+n signal n; any other: the DOS error number of\n"
    "       an operation that could not go on (a one-line report says which)\n"
    "Without --batch every end of the run's own gives 0.\n"
    "\n"
    "See veltrask(1).\n";

struct OptionName {
  std::string_view long_name;
  std::string_view short_name;
  CommandLine::Action action;
};

constexpr OptionName kEndingOptions[] = {
    {"--help", "-h", CommandLine::Action::kHelp},
    {"--version", "-V", CommandLine::Action::kVersion},
};

constexpr std::string_view kBatchOption = "--batch";

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine command;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == kBatchOption) {
      command.mode = RunMode::kBatch;
      continue;
    }
    for (const OptionName& option : kEndingOptions) {
      if (argument == option.long_name || argument == option.short_name) {
        command.action = option.action;
        return command;
      }
    }
    command.action = CommandLine::Action::kUsageError;
    command.argument = argument;
    return command;
  }
  return command;
}

std::string_view UsageText() {
  return kUsageText;
}

std::string_view VersionText() {
  return kVersionText;
}

std::size_t FormatUsageError(std::string_view argument, char* buffer, std::size_t size) {
  if (size == 0)
    return 0;
  const bool looks_like_option = !argument.empty() && argument.front() == '-';
  const std::string_view parts[] = {
      "veltrask: ",
      looks_like_option ? "unknown option '" : "unexpected argument '",
      argument,
      "'; try 'veltrask --help'",
  };
  std::size_t n = 0;
  for (const std::string_view part : parts) {
    for (const char c : part) {
      if (n + 1 >= size)
        break;
      const auto byte = static_cast<unsigned char>(c);
      // An argument may hold anything; the terminal gets no command from it.
      buffer[n++] = byte < 0x20 || byte == 0x7F ? '?' : c;
    }
  }
  buffer[n] = '\0';
  return n;
}
