// SPDX-License-Identifier: MIT
// How PosixPlatform starts a program, shared by the run (RunProgram) and the
// look at it (LookAtProgram): the plan of the start, and what both ask of
// the clock and of a child's signals. Internal to the platform folder.
#ifndef VELTRASK_PLATFORM_POSIX_PROGRAM_PLAN_H_
#define VELTRASK_PLATFORM_POSIX_PROGRAM_PLAN_H_

#include <spawn.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/dos_names.h"
#include "platform/dos_program.h"
#include "platform/posix_platform.h"

// The command tail holds 126 characters; split at blanks it gives at most
// 63 arguments.
inline constexpr std::size_t kTailLength = 126;

struct PosixPlatform::ProgramPlan {
  HostName host;
  char tail[kTailLength + 1];
  char* argv[kTailLength / 2 + 3];
  DosCommand dos;
  char* empty_environment[1] = {nullptr};
  char* const* envp = nullptr;
  // The file started and its argument vector: the program's, or the
  // command's for a DOS program.
  const char* start_path = nullptr;
  char* const* start_argv = nullptr;
  bool dos_program = false;
  bool through_command = false;
  DosError refused;  // the command cannot be built: the start error
  ProgramRun::End start_failure = ProgramRun::End::kNotStarted;
};

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

// The moment of the monotonic clock at least ms after now, a reading of it.
// The clock is read in whole milliseconds, cut down, so one more keeps a
// time limit or a grace from ending before its full time.
int64_t DeadlineAfter(int64_t now, int64_t ms);
// The same from the clock's reading at the call.
int64_t DeadlineIn(int64_t ms);

// The child starts as from a shell: each of signals at its default action
// (whatever this program does with it), and none blocked.
void ResetChildSignals(posix_spawnattr_t& attr, std::initializer_list<int> signals);

#endif  // VELTRASK_PLATFORM_POSIX_PROGRAM_PLAN_H_
