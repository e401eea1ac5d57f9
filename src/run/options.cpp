// SPDX-License-Identifier: MIT
#include "run/options.h"

#include <initializer_list>

#include "areas/generations.h"
#include "base/decimal.h"

#ifndef VELTRASK_VERSION
#error "the build names the version (VELTRASK_VERSION)"
#endif
#ifndef VELTRASK_COPYRIGHT
#error "the build names the copyright holder from LICENSE (VELTRASK_COPYRIGHT)"
#endif

namespace {

// The version alone on the first line, which scripts read; then the
// copyright and the licence, as the GNU tools print them.
constexpr std::string_view kVersionText =
    "veltrask " VELTRASK_VERSION
    "\n"
    "Copyright (c) " VELTRASK_COPYRIGHT
    "\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The limits, defaults and exit statuses stand here as plain text, tied to no constant. A change
// to kMaxStaleLimitSeconds, for instance, has to be made by hand in the 720h here and in the text
// of FormatStaleLimitError.
constexpr std::string_view kUsageText =
    "Usage: veltrask [--batch [--quiet]] [--dry-run]\n"
    "       veltrask --help | --version\n"
    "\n"
    "Compacts and sorts the message-area list MSGAREAS.PB and the file-area\n"
    "list FILECFG.PRO in the BBS directory that the environment variable\n"
    "PROBOARD names, then runs PROCFG.EXE and PBUTIL.EXE FI there.\n"
    "Without an option it runs on the terminal, with its screens and waits.\n"
    "\n"
    "  --batch        run with nobody at the screen (cron, systemd timers, BBS\n"
    "                 events): no terminal and no waits; the screens' texts as\n"
    "                 lines on standard output, failures on standard error,\n"
    "                 each followed by a line that says why in plain words\n"
    "  -q, --quiet    with --batch: nothing on standard output; warnings and\n"
    "                 failures on standard error as without it\n"
    "  -n, --dry-run  say what a run would do now, in lines on standard output,\n"
    "                 and change nothing: no file written, created, renamed or\n"
    "                 deleted, no lock held, no program started, no screen and\n"
    "                 no wait; it ends with the status the run would end with\n"
    "                 under --batch (0: it would complete)\n"
    "  -h, --help     print this text and end\n"
    "  -V, --version  print the version, the copyright and the licence and end\n"
    "\n"
    "Environment:\n"
    "  PROBOARD             the BBS directory\n"
    "  VELTRASK_DOS         the command that runs a follow-up program that is a\n"
    "                       DOS program, such as veltrask-dosbox (its words, then\n"
    "                       the program and its arguments; found on PATH)\n"
    "  VELTRASK_TIME_LIMIT  how long each follow-up program may run before it is\n"
    "                       stopped: seconds, or with s, m or h (600, 30m, 2h);\n"
    "                       0 for no limit. Default: 1h with --batch, none\n"
    "                       without\n"
    "  VELTRASK_USER        started as root, the user the run acts as in the BBS\n"
    "                       directory, in place of the directory's owner (whose\n"
    "                       identity it takes otherwise); a directory of root's\n"
    "                       that another user can write is refused\n"
    "  VELTRASK_KEEP        how many earlier backups of each list are kept in\n"
    "                       the subdirectory VELTRASK.BAK of the BBS directory,\n"
    "                       0 to 999; 0 keeps none. Default: 7\n"
    "  VELTRASK_STALE       how old the lock file VELTRASK.BSY of a run on another\n"
    "                       machine must be to be taken over: as above, at most\n"
    "                       720h; 0 for never. Default: 49h\n"
    "  VELTRASK_WAIT        how long a run that finds the BBS directory or a list\n"
    "                       in use waits for it, looking again every second: as\n"
    "                       VELTRASK_TIME_LIMIT; 0 for no wait. Default: none (15m\n"
    "                       suits a timer at the time the BBS goes down)\n"
    "  VELTRASK_TIME_LIMIT_PROCFG, VELTRASK_TIME_LIMIT_PBUTIL\n"
    "                       the same for PROCFG.EXE or PBUTIL.EXE alone, over\n"
    "                       VELTRASK_TIME_LIMIT\n"
    "  PATH                 where the command of VELTRASK_DOS is looked for\n"
    "  TERM                 the terminal type (not read with --batch)\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "                       the character set of the screen and of the lines\n"
    "The DOSBox runner veltrask-dosbox reads besides:\n"
    "  VELTRASK_DOSBOX_C     the Linux directory that is drive C:\n"
    "  VELTRASK_DOSBOX_DIR   the BBS directory as DOS names it, such as C:\\PB\n"
    "  VELTRASK_DOSBOX_CONF  a DOSBox configuration file of your own\n"
    "  DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER, SDL_AUDIODRIVER\n"
    "                        a window, or none (headless)\n"
    "  TMPDIR                where it keeps its work files for one run\n"
    "\n"
    "Exit status with --batch:\n"
    "  0    complete run\n"
    "  2    usage error, a VELTRASK_TIME_LIMIT, VELTRASK_STALE or VELTRASK_WAIT\n"
    "       that is no time limit, a VELTRASK_USER that is no user or a\n"
    "       VELTRASK_KEEP that is no count\n"
    "       (nothing was done; also without --batch)\n"
    "  66   PROBOARD names a directory that cannot be entered\n"
    "  69   a follow-up program that is there could not be started (found before\n"
    "       the first step: nothing was touched); or one that is not there, or\n"
    "       one stopped at the time limit (the lists are done)\n"
    "  74   a step on the area lists failed (its numbered message)\n"
    "  75   another run or program is using the BBS directory or a list\n"
    "       (nothing was touched)\n"
    "  77   the BBS directory cannot be locked: no permission to read it, or\n"
    "       the lock failed; or, started as root, the directory is root's and\n"
    "       another user can write in it, or the run could not take its owner's\n"
    "       identity (nothing was touched)\n"
    "  78   PROBOARD is missing or empty, or names a directory with neither list\n"
    "       (nothing was touched)\n"
    "  255  SIGINT (Ctrl-C); 128+n signal n; any other: the DOS error number of\n"
    "       an operation that could not go on (a one-line report says which)\n"
    "Without --batch every end of the run's own gives 0. --dry-run ends with\n"
    "the status the run would end with under --batch (2 for a usage error).\n"
    "\n"
    "See veltrask(1) and veltrask-dosbox(1).\n";

// The most a limit may be: a day, which no night's work needs.
constexpr uint32_t kMaxTimeLimitSeconds = 24 * 60 * 60;
// The most a lock file may be trusted: a month.
constexpr uint32_t kMaxStaleLimitSeconds = 720 * 60 * 60;

// An option that settles the whole command line: either spelling makes the parser return action at
// once, without reading the arguments after it.
struct OptionName {
  std::string_view long_name;
  std::string_view short_name;
  CommandLine::Action action;
};

// The first argument that settles the matter wins: "--help --bogus" prints the help, while
// "--bogus --help" is a usage error, because the unknown word is met first.
constexpr OptionName kEndingOptions[] = {
    {"--help", "-h", CommandLine::Action::kHelp},
    {"--version", "-V", CommandLine::Action::kVersion},
};

// These options only set a field and let parsing go on. They are compared with the whole argument,
// so short forms cannot be joined: "-nq" matches neither -n nor -q and is refused.
constexpr std::string_view kBatchOption = "--batch";
constexpr std::string_view kDryRunOption = "--dry-run";
constexpr std::string_view kDryRunShortOption = "-n";
constexpr std::string_view kQuietOption = "--quiet";
constexpr std::string_view kQuietShortOption = "-q";

}  // namespace

// Walks the arguments once from left to right. Run options may stand in any order and be repeated;
// an ending option or an unknown argument returns from inside the loop, so the check of
// combinations below it sees only command lines made up of run options.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine command;
  // The first entry is the program's name, so the arguments start at 1; with no arguments the
  // command keeps its defaults.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == kBatchOption) {
      command.mode = RunMode::kBatch;
      continue;
    }
    if (argument == kDryRunOption || argument == kDryRunShortOption) {
      command.dry_run = true;
      continue;
    }
    if (argument == kQuietOption || argument == kQuietShortOption) {
      command.quiet = true;
      continue;
    }
    for (const OptionName& option : kEndingOptions) {
      if (argument == option.long_name || argument == option.short_name) {
        command.action = option.action;
        return command;
      }
    }
    // Whatever matched nothing ends here, an empty argument included, and is kept for the error
    // line.
    command.action = CommandLine::Action::kUsageError;
    command.argument = argument;
    return command;
  }
  // This waits until the loop is done, so that "--quiet --batch" is accepted as well as "--batch
  // --quiet". With --dry-run, --quiet is refused even beside --batch.
  if (command.quiet && (command.mode != RunMode::kBatch || command.dry_run)) {
    command.action = CommandLine::Action::kUsageError;
    // The long name is stored even if -q was typed, because FormatUsageError knows the refused
    // combination by exactly this text.
    command.argument = kQuietOption;
  }
  return command;
}

// The text is a string literal, so the view stays valid for as long as the program runs.
std::string_view UsageText() {
  return kUsageText;
}

std::string_view VersionText() {
  return kVersionText;
}

namespace {

// The parts one after the other into buffer, each control character a '?':
// an argument or a setting may hold anything, and the terminal gets no
// command from it. At most size - 1 bytes and a terminating zero; the length.
std::size_t FormatLine(std::initializer_list<std::string_view> parts, char* buffer,
                       std::size_t size) {
  // With no room even for the terminating zero, nothing may be written; without this return the
  // zero below would land outside the buffer.
  if (size == 0)
    return 0;
  std::size_t n = 0;
  for (const std::string_view part : parts) {
    for (const char c : part) {
      // One byte is held back for the terminating zero: a size of 8 takes 7 characters. The break
      // leaves only the inner loop, but each later part meets the same test at its first
      // character, so nothing is added after the cut.
      if (n + 1 >= size)
        break;
      // Where char is signed, a byte such as 0xE4 is negative and would pass for a control
      // character; as unsigned it stays as it is, so names beyond ASCII come through.
      const auto byte = static_cast<unsigned char>(c);
      buffer[n++] = byte < 0x20 || byte == 0x7F ? '?' : c;
    }
  }
  buffer[n] = '\0';
  // The length leaves out the terminating zero. The callers in main.cpp put a newline over that
  // zero and pass one byte less than their array holds.
  return n;
}

}  // namespace

std::size_t FormatUsageError(std::string_view argument, char* buffer, std::size_t size) {
  // The parser takes --quiet wherever it stands, so as a refused argument it can only mean a wrong
  // combination, never an unknown option.
  if (argument == kQuietOption)
    return FormatLine({"veltrask: --quiet goes with --batch, and not with --dry-run; try "
                       "'veltrask --help'"},
                      buffer, size);
  // The test for empty comes first because front() on an empty view is undefined. "-x" is then
  // called an unknown option, "night" or an empty argument an unexpected one.
  const bool looks_like_option = !argument.empty() && argument.front() == '-';
  return FormatLine({"veltrask: ", looks_like_option ? "unknown option '" : "unexpected argument '",
                     argument, "'; try 'veltrask --help'"},
                    buffer, size);
}

std::size_t FormatUnknownUserError(std::string_view name, char* buffer, std::size_t size) {
  return FormatLine({"veltrask: ", kUserVariable, ": '", name,
                     "' is no user here (a name of the password database, such as the user the "
                     "BBS runs as)"},
                    buffer, size);
}

namespace {

// Seconds, or a count with the unit s, m or h, up to most.
bool ParseDuration(std::string_view text, uint32_t most, uint32_t& seconds) {
  // A text without a unit letter counts in seconds.
  uint32_t unit = 1;
  // back() needs at least one character, so an empty text goes to ParseDecimal as it is.
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        text.remove_suffix(1);
        break;
      // "30m" becomes the count 30 with the unit 60, which gives 1800 seconds.
      case 'm':
        unit = 60;
        text.remove_suffix(1);
        break;
      case 'h':
        unit = 60 * 60;
        text.remove_suffix(1);
        break;
      // Any other last character, a digit as in "600" included, stays in the text for ParseDecimal
      // to judge. Only one letter is ever taken off, so "1h30m" leaves "1h30".
      default:
        break;
    }
  }
  uint32_t count = 0;
  if (!ParseDecimal(text, most, count))
    return false;
  // The limit holds for the product, not just for the count: "25h" has a small count but gives
  // 90000 seconds, over the 86400 of a day. The product is taken in 64 bits because 1193047 hours,
  // a count below the stale limit's 2592000, would wrap round to 1904 in 32 bits and pass.
  if (uint64_t{count} * unit > most)
    return false;
  // The result is written only after both checks, so a refused text leaves the caller's value as
  // it was.
  seconds = count * unit;
  return true;
}

}  // namespace

// The cap is inclusive: "24h", "1440m" and "86400" all give 86400. VELTRASK_WAIT is read through
// this function too, so it shares the cap.
bool ParseTimeLimit(std::string_view text, uint32_t& seconds) {
  return ParseDuration(text, kMaxTimeLimitSeconds, seconds);
}

// Has a cap of its own, 2592000 seconds, because the usual 49h, 176400 seconds, would already be
// over the cap for time limits.
bool ParseStaleLimit(std::string_view text, uint32_t& seconds) {
  return ParseDuration(text, kMaxStaleLimitSeconds, seconds);
}

// The value is quoted as it was set, apart from control characters, which FormatLine replaces.
std::size_t FormatStaleLimitError(std::string_view value, char* buffer, std::size_t size) {
  return FormatLine({"veltrask: ", kStaleLimitVariable, ": '", value,
                     "' is no time limit (seconds, or with s, m or h, such as 600, 30m or 49h, at "
                     "most 720h; 0 for never)"},
                    buffer, size);
}

// The range 0 to 999 is written out here and in the usage text; both have to follow what ParseKeep
// accepts.
std::size_t FormatKeepError(std::string_view value, char* buffer, std::size_t size) {
  return FormatLine({"veltrask: ", kKeepVariable, ": '", value,
                     "' is no count of earlier backups to keep (0 to 999; 0 keeps none)"},
                    buffer, size);
}

// The shorthand for the general setting; the wording stays in one place, in
// FormatTimeLimitErrorOf.
std::size_t FormatTimeLimitError(std::string_view value, char* buffer, std::size_t size) {
  return FormatTimeLimitErrorOf(kTimeLimitVariable, value, buffer, size);
}

// Takes the variable's name because several settings share this syntax: the general limit, the two
// programs' own limits and VELTRASK_WAIT, each named in its own error. The 24h in the text has to
// agree with kMaxTimeLimitSeconds.
std::size_t FormatTimeLimitErrorOf(std::string_view variable, std::string_view value, char* buffer,
                                   std::size_t size) {
  return FormatLine({"veltrask: ", variable, ": '", value,
                     "' is no time limit (seconds, or with s, m or h, such as 600, 30m or 2h, at "
                     "most 24h; 0 for none)"},
                    buffer, size);
}
