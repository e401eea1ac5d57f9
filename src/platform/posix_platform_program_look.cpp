// SPDX-License-Identifier: MIT
// PosixPlatform, the look of a dry run at how a program would start
// (LookAtProgram): by the rules of execve, and for a DOS program by asking
// the command named for it, where it answers such a question.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dos_names.h"
#include "platform/dos_program.h"
#include "platform/posix_io.h"
#include "platform/posix_program_plan.h"

namespace {

// The errno that starting path with posix_spawn would meet, or 0, by the
// rules of execve: a file that is there, a plain file, executable for this
// process on a mount that allows it; an ELF image, or a script whose
// interpreter (a "#!" line) would start in turn. Anything else is no
// program (ENOEXEC): glibc hands no file to a shell. A program that may be
// run but not read is taken as one that starts.
int LookBeforeStarting(const char* path, int depth = 0) {
  // The kernel follows at most this many interpreters.
  constexpr int kMaxInterpreters = 4;
  struct stat st;
  if (g_system_calls.stat(path, &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EACCES;
  if (g_system_calls.faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0)
    return errno;
  struct statvfs fs;
  if (g_system_calls.statvfs(path, &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0)
    return EACCES;
  const int fd = OpenToLook(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return 0;
  uint8_t head[256];
  const ssize_t got = ReadUpTo(fd, head, sizeof head - 1, 0);
  g_system_calls.close(fd);
  if (got < 0)
    return 0;
  const auto length = static_cast<std::size_t>(got);
  if (length >= 4 && std::memcmp(head,
                                 "\x7f"
                                 "ELF",
                                 4) == 0)
    return 0;
  if (length < 2 || head[0] != '#' || head[1] != '!')
    return ENOEXEC;
  if (depth >= kMaxInterpreters)
    return ELOOP;
  // The interpreter: the first word after "#!", up to a blank or the line's
  // end.
  std::size_t at = 2;
  while (at < length && (head[at] == ' ' || head[at] == '\t'))
    ++at;
  std::size_t end = at;
  while (end < length && head[end] != ' ' && head[end] != '\t' && head[end] != '\n')
    ++end;
  if (end == at)
    return ENOEXEC;
  head[end] = '\0';
  return LookBeforeStarting(reinterpret_cast<const char*>(head + at), depth + 1);
}

// Starts the command argv (its first word the file path) as
// COMMAND-WORD --check MORE-WORDS... PROGRAM ARGUMENTS..., in a session of
// its own with nothing to read, and gives its exit status; -1 when it could
// not be started, was killed, or had not ended after kCheckSeconds (it is
// then killed). Its lines go to the run's standard error, as the command's
// lines of a run do.
int AskCommandToCheck(const char* path, char* const* argv, char* const* envp) {
  constexpr int kCheckSeconds = 30;
  constexpr std::size_t kMaxArguments = DosCommand::kMaxWords + DosCommand::kMaxProgramArguments;
  char* asked[kMaxArguments + 2];
  std::size_t n = 0;
  asked[n++] = argv[0];
  asked[n++] = const_cast<char*>(kCheckOption);
  for (std::size_t i = 1; argv[i] != nullptr && n < kMaxArguments + 1; ++i)
    asked[n++] = argv[i];
  asked[n] = nullptr;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return -1;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ResetChildSignals(attr, {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD});
  (void)posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path, &actions, &attr, asked, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return -1;
  const int64_t deadline = DeadlineIn(int64_t{kCheckSeconds} * 1000);
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid)
      break;
    if (waited < 0 && errno != EINTR)
      return -1;
    if (MonotonicMs() >= deadline) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    const struct timespec pause = {0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

DosError PosixPlatform::LookAtProgram(std::string_view path, std::string_view arguments,
                                      ProgramStart& start, ProgramRun& outcome) {
  start = ProgramStart{};
  outcome = ProgramRun{};
  {
    HostName host;
    ResolveDosName(path, host);
    struct stat st = host.st;
    if (host.valid && host.found && (host.looked || g_system_calls.lstat(host.path, &st) == 0) &&
        S_ISLNK(st.st_mode)) {
      start.link_not_followed = true;
      return kDosOk;
    }
  }
  ProgramPlan plan;
  if (!PlanProgram(path, arguments, plan, outcome))
    return kDosPathNotFound;
  start.dos_program = plan.dos_program;
  start.through_command = plan.through_command;
  std::snprintf(start.file, sizeof start.file, "%s", plan.start_path);
  if (!plan.refused.ok()) {
    outcome.end = plan.start_failure;
    return plan.refused;
  }
  // The codes RunProgram gives for a spawn that fails with this errno.
  if (const int err = LookBeforeStarting(plan.start_path); err != 0) {
    outcome.end = plan.start_failure;
    return plan.through_command ? DosErrorFromErrno(err) : LookupError(plan.host, err);
  }
  if (!plan.through_command || !AnswersCheck(plan.start_path))
    return kDosOk;
  // The command says it may be asked: what it answers is what it would say
  // by its status once started.
  const int status = AskCommandToCheck(plan.start_path, plan.start_argv, plan.envp);
  const DosError not_started = NotStartedError(status);
  if (!not_started.ok()) {
    outcome.end = ProgramRun::End::kCommandRefused;
    outcome.status = status;
  }
  return not_started;
}
