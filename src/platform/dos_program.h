// SPDX-License-Identifier: MIT
// DOS programs among the programs the run starts. Internal to the platform
// folder.
//
// The BBS's own follow-up programs are MS-DOS executables. This system cannot
// load one itself, so it starts the command that the sysop names in the
// environment (kDosCommandVariable), an emulator or a runner for one, with
// the program and its arguments after that command's own words:
//   COMMAND-WORD... PROGRAM [ARGUMENTS...]
// Everything else, native executables and scripts, is started directly.
#ifndef VELTRASK_PLATFORM_DOS_PROGRAM_H_
#define VELTRASK_PLATFORM_DOS_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/dos_error.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

// The environment entry that names the command for DOS programs.
inline constexpr std::string_view kDosCommandVariable = "VELTRASK_DOS";

// The exit statuses by which the command for DOS programs says that it did
// not start the program, each with the start error it stands for. 127 and
// 126 are the shell's own for a command that is not there and one that may
// not be run, so a script put in between whose emulator is missing says
// the same without being written for it. Any other status of the command
// is the DOS program's run and is not examined.
struct NotStartedStatus {
  int status;
  DosError error;
};
inline constexpr NotStartedStatus kNotStartedStatuses[] = {
    {127, kDosFileNotFound},  // the program, or what runs it, is not there
    {126, kDosAccessDenied},  // the command's settings do not allow it to run
    {125, kDosBadFormat},     // the file is no program DOS can start
};

// The start error a status of the command stands for; kDosOk for a status
// that says the program ran.
DosError NotStartedError(int status);

// A command may let a dry run ask it whether it would start a program, by
// carrying this text among its first kCheckHeadLength bytes (a comment of a
// script). Asked, it is started as
//   COMMAND-WORD --check [MORE-WORDS...] PROGRAM [ARGUMENTS...]
// and makes its own checks only: it starts nothing and writes nothing, and
// ends with 0 when it would start the program, else with one of the
// statuses above. No other command is ever started by a dry run.
inline constexpr std::string_view kCheckMarker = "veltrask --dry-run may ask this runner: --check";
inline constexpr const char* kCheckOption = "--check";
inline constexpr std::size_t kCheckHeadLength = 4096;

// Whether the file at path carries kCheckMarker in its head. Reading it
// leaves its access time as it was where the process may.
bool AnswersCheck(const char* path);

// The bytes of a file's start that decide what it is.
inline constexpr std::size_t kProgramHeadLength = 4;

// Whether the program file at path (as given, so its name ends the path),
// whose first bytes are head (fewer than kProgramHeadLength for a shorter
// file), is a DOS program: it begins with the signature "MZ" or "ZM", or its
// name ends in .EXE or .COM in any case and it is neither an ELF file nor a
// "#!" script. A file without the signature is what DOS loads as a .COM image.
bool IsDosProgram(std::string_view path, const uint8_t* head, std::size_t length);

// IsDosProgram for the file at path, its head read from the file. Only a
// regular file that can be read can be one; anything else is started
// directly, and fails there as it would have.
bool IsDosProgramFile(const char* path);

// The whole value of the first entry "NAME=..." of environment, compared
// exactly; empty when there is none. For PATH, which may be longer than any
// DOS value.
std::string_view FindEnvironmentEntry(char* const* environment, std::string_view name);

// The start of a DOS program through a command: the file to start, and the
// argument vector (the command's words, then the program's own vector).
struct DosCommand {
  // A command of EnvironmentValue::kMaxLength characters has at most half as
  // many words, plus one; the program's vector has its name and the 63
  // arguments that a command tail of 126 characters can hold.
  static constexpr std::size_t kMaxWords = EnvironmentValue::kMaxLength / 2 + 1;
  static constexpr std::size_t kMaxProgramArguments = 64;

  char path[kPathCapacity] = {};
  char words[EnvironmentValue::kMaxLength + 1] = {};
  char* argv[kMaxWords + kMaxProgramArguments + 1] = {};
};

// Whether command has a word, that is, names a command at all. A DOS program
// is started through the command only then; a variable that is missing,
// empty or blank leaves it to be started itself, as any other file.
bool NamesACommand(std::string_view command);

// Builds in out the start of the program whose argument vector is
// program_argv (null-terminated; its first element names the program) by
// command, split at blanks: no shell, no quoting. The first word names the
// file to start: a word with a slash as it is, relative to the current
// directory; one without is looked for in the directories of search_path
// (the run's PATH; an empty element is the current directory, an empty or
// missing PATH has none), the first regular file there with an execute bit,
// as a shell finds a command.
// 11 when command has no word (nothing that could load the program: "not a
// loadable program"); 2 when a word without a slash is found nowhere; 8 when
// program_argv has more than kMaxProgramArguments elements.
DosError BuildDosCommand(std::string_view command, std::string_view search_path,
                         char* const* program_argv, DosCommand& out);

#endif  // VELTRASK_PLATFORM_DOS_PROGRAM_H_
