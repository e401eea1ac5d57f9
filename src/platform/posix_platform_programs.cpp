// SPDX-License-Identifier: MIT
// PosixPlatform, its programs and environment: the environment given at
// construction with its DOS-style lookup; posix_spawn by exact name (a DOS
// program through the command named for it) into a process group of its
// own, the wait with its time limit and the signals passed on.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/dos_names.h"
#include "platform/dos_program.h"
#include "platform/posix_program_plan.h"

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int64_t DeadlineAfter(int64_t now, int64_t ms) {
  return now + ms + 1;
}

int64_t DeadlineIn(int64_t ms) {
  return DeadlineAfter(MonotonicMs(), ms);
}

void ResetChildSignals(posix_spawnattr_t& attr, std::initializer_list<int> signals) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : signals)
    sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  (void)posix_spawnattr_setsigmask(&attr, &none);
}

void PosixPlatform::GetEnvironmentValue(std::string_view name, EnvironmentValue& value) {
  value.length = 0;
  value.text[0] = '\0';
  // NAME= as DOS compares it: at most 31 characters, a-z in capitals.
  char key[32 + 1];
  std::size_t key_length = 0;
  for (std::size_t i = 0; i < name.size() && i < 31; ++i)
    key[key_length++] = UpperAscii(name[i]);
  key[key_length++] = '=';
  if (environment_ == nullptr)
    return;
  for (char* const* entry = environment_; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, key, key_length) != 0)
      continue;
    const char* rest = *entry + key_length;
    std::size_t n = 0;
    while (rest[n] != '\0' && n < EnvironmentValue::kMaxLength) {
      value.text[n] = rest[n];
      ++n;
    }
    value.text[n] = '\0';
    value.length = n;
    return;
  }
}

namespace {

// The signals that end a run: while a child runs they are taken here, not by
// the console's handlers, so that they can be passed on to the child.
constexpr int kPassedSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Asks every process of the child's group to end with signal, and lets a
// stopped one run so that it can.
void AskGroupToEnd(pid_t group, int signal) {
  kill(-group, signal);
  kill(-group, SIGCONT);
}

// The terminal's foreground for the child's group, as a shell gives it to a
// job; only when the run has it itself. True when given.
bool GiveTerminal(int terminal, pid_t group) {
  if (terminal < 0 || tcgetpgrp(terminal) != getpgrp())
    return false;
  if (tcsetpgrp(terminal, group) != 0)
    return false;
  // A child that touched the terminal before it was its own was stopped for
  // it (SIGTTIN, SIGTTOU); its call is made again once it runs.
  kill(-group, SIGCONT);
  return true;
}

// The foreground back for the run. The run is in the background until then,
// and the terminal would stop it for asking (SIGTTOU).
void TakeTerminal(int terminal) {
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(terminal, getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// How the wait for a child ended.
struct ChildWait {
  int status = 0;                 // as waitpid gives it
  bool stopped_at_limit = false;  // it ran into the time limit
  int passed_signal = 0;          // the first SIGTERM or SIGHUP passed on to it
  bool interrupt_held = false;    // a SIGINT for the run arrived
};

// The child being waited for, and what the wait counts time by.
struct Watched {
  pid_t pid;                   // the child, the leader of its own group
  int terminal;                // the terminal it was given, or -1
  bool terminal_given;         // it had the terminal's foreground
  bool run_keeps_interrupt;    // a SIGINT from the terminal is the run's too
  PosixPlatform::Clock clock;  // milliseconds, monotonic
};

// Where the wait for a child stands. Its group is asked to end at the time
// limit or at a signal passed on, killed once the grace is over, and left
// once as long again is over; after the child itself has ended, what is
// still there of a group asked to end is waited for, and reaped as it ends.
enum class WaitState : uint8_t {
  kChildRuns,        // nobody asked it to end: the deadline is the time limit, or none
  kChildAskedToEnd,  // its group asked to end: killed at the deadline
  kChildKilled,      // its group killed: the wait gives up at the deadline
  kGroupAskedToEnd,  // the child has ended, the rest of its group asked to end: killed at the
                     // deadline
  kGroupKilled,      // the child has ended, the rest of its group killed: the wait gives up at
                     // the deadline
  kEnded,            // nothing more to wait for
};

// The wait's state, its next deadline, and a child left stopped.
struct Stopping {
  static constexpr int64_t kNoDeadline = -1;
  WaitState state = WaitState::kChildRuns;
  int64_t deadline = kNoDeadline;
  // Left stopped: it stopped for the terminal while another job had it,
  // and goes on once the run has the terminal again.
  bool held_stopped = false;
};

// Whether the job of the run and its child is in the terminal's
// foreground: the run's group or the child's has it.
bool JobInForeground(const Watched& watched) {
  const pid_t foreground = tcgetpgrp(watched.terminal);
  return foreground == getpgrp() || foreground == watched.pid;
}

// The run and its child stop as one job (the shell shows it stopped); when
// the run is continued, with fg or bg, so is the child, with the terminal's
// foreground where the run has it again. The milliseconds the run was
// stopped, which the time limit does not count.
int64_t StopWithTheChild(const Watched& watched, Stopping& stopping, int stop_signal) {
  if (tcgetpgrp(watched.terminal) == watched.pid)
    TakeTerminal(watched.terminal);
  const int64_t stopped_at = watched.clock();
  // The default action stops the run; where it does not (an orphaned
  // process group, or the signal ignored by whoever started the run) there
  // is nobody to continue it, and it goes on at once.
  raise(stop_signal);
  const int64_t stopped_for = watched.clock() - stopped_at;
  const bool given = GiveTerminal(watched.terminal, watched.pid);
  // Continued in the background: a child that touches the terminal there
  // stops again, and waits for the foreground.
  stopping.held_stopped = !given && stop_signal != SIGTSTP && !JobInForeground(watched);
  if (!given && !stopping.held_stopped)
    kill(-watched.pid, SIGCONT);
  return stopped_for;
}

// A child stopped by a key of the terminal (Ctrl-Z) stops the run with it,
// as one job. One stopped for touching the terminal goes on at once when
// the job has the terminal (it touched it before it was its own), and stops
// the run with it when another job has it. One stopped by anybody else
// stays so. The milliseconds the run itself was stopped.
int64_t OnChildStopped(const Watched& watched, Stopping& stopping, int stop_signal) {
  const bool for_terminal = stop_signal == SIGTTIN || stop_signal == SIGTTOU;
  if (watched.terminal < 0 || !watched.terminal_given)
    return 0;
  if (stop_signal == SIGTSTP)
    return StopWithTheChild(watched, stopping, SIGTSTP);
  if (!for_terminal)
    return 0;
  if (JobInForeground(watched)) {
    if (!GiveTerminal(watched.terminal, watched.pid))
      kill(-watched.pid, SIGCONT);
    return 0;
  }
  return StopWithTheChild(watched, stopping, stop_signal);
}

// The run was continued (SIGCONT) while its child was left stopped for the
// terminal: with the foreground back, the child goes on.
void OnRunContinued(const Watched& watched, Stopping& stopping) {
  if (!stopping.held_stopped || !JobInForeground(watched))
    return;
  stopping.held_stopped = false;
  if (!GiveTerminal(watched.terminal, watched.pid))
    kill(-watched.pid, SIGCONT);
}

constexpr int64_t kGraceMs = PosixPlatform::kStopGraceSeconds * 1000;

// At the deadline: the time limit asks the group to end; the grace over,
// it is killed; once more as long, the wait gives up.
void StepAtDeadline(const Watched& watched, int64_t now, Stopping& stopping, ChildWait& out) {
  switch (stopping.state) {
    case WaitState::kChildRuns:
      out.stopped_at_limit = true;
      AskGroupToEnd(watched.pid, SIGTERM);
      stopping.state = WaitState::kChildAskedToEnd;
      break;
    // Killed, they go at once; one that the kernel holds up is given as
    // long again to be reaped, and then left.
    case WaitState::kChildAskedToEnd:
      kill(-watched.pid, SIGKILL);
      stopping.state = WaitState::kChildKilled;
      break;
    case WaitState::kGroupAskedToEnd:
      kill(-watched.pid, SIGKILL);
      stopping.state = WaitState::kGroupKilled;
      break;
    case WaitState::kChildKilled:
    case WaitState::kGroupKilled:
    case WaitState::kEnded:
      stopping.state = WaitState::kEnded;
      return;
  }
  stopping.deadline = DeadlineAfter(now, kGraceMs);
}

// One of waited, or none after wait_ms (-1: no limit): its number, or -1,
// with where it came from in info.
int WaitForSignal(const sigset_t& waited, int64_t wait_ms, siginfo_t& info) {
  info = siginfo_t{};
  if (wait_ms < 0)
    return sigwaitinfo(&waited, &info);
  const struct timespec pause = {static_cast<time_t>(wait_ms / 1000),
                                 static_cast<long>(wait_ms % 1000) * 1'000'000};
  return sigtimedwait(&waited, &info, &pause);
}

// A signal taken while the child runs, or held by the console when it
// started: SIGTERM, SIGHUP and SIGINT are passed on to its group, which
// then has the grace to end. A SIGINT is also the run's, but for one that
// the terminal sent (Ctrl-C) where the child has the terminal's keys.
void OnEndingSignal(const Watched& watched, int signal, bool from_terminal, Stopping& stopping,
                    ChildWait& out) {
  if (signal == SIGINT) {
    if (!from_terminal || watched.run_keeps_interrupt)
      out.interrupt_held = true;
  } else if (out.passed_signal == 0) {
    out.passed_signal = signal;
  }
  AskGroupToEnd(watched.pid, signal);
  if (stopping.state == WaitState::kChildRuns) {
    stopping.state = WaitState::kChildAskedToEnd;
    stopping.deadline = DeadlineAfter(watched.clock(), kGraceMs);
  }
}

void OnWaitedSignal(const Watched& watched, int signal, const siginfo_t& info, Stopping& stopping,
                    ChildWait& out) {
  if (signal == SIGTERM || signal == SIGHUP || signal == SIGINT) {
    OnEndingSignal(watched, signal, info.si_code == SI_KERNEL, stopping, out);
  } else if (signal == SIGCONT) {
    OnRunContinued(watched, stopping);
  }
}

// Every child of the run that has ended or stopped, as waitpid gives it:
// the child itself (its status into out; stops handed to OnChildStopped,
// which gives the milliseconds the run was stopped with it, added to
// stopped_ms), and whatever else has come to the run, an orphan of a child
// whose parent ended, which is reaped as it ends. True when the child
// itself has ended.
bool ReapChildren(const Watched& watched, Stopping& stopping, ChildWait& out, int64_t& stopped_ms) {
  bool ended = false;
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, WNOHANG | WUNTRACED);
    if (reaped == 0 || (reaped < 0 && errno == EINTR))
      return ended;
    if (reaped < 0)
      return true;  // no child at all: nothing left to wait for
    if (reaped != watched.pid)
      continue;  // an orphan's end, or some process's stop: not the run's to act on
    if (WIFSTOPPED(status)) {
      stopped_ms += OnChildStopped(watched, stopping, WSTOPSIG(status));
      continue;
    }
    out.status = status;
    ended = true;
  }
}

// What has come to the run since the last look: the child's end takes the
// wait from the child to what is left of its group, or ends it for a child
// that ended by itself, which leaves its group to itself; the rest of the
// group, orphaned, is the run's to reap (it is their subreaper while the
// child runs), and once none of it is there the wait ends. The
// milliseconds the run was stopped with the child are added to stopped_ms.
void LookAtWhatEnded(const Watched& watched, Stopping& stopping, ChildWait& out,
                     int64_t& stopped_ms) {
  switch (stopping.state) {
    case WaitState::kChildRuns:
      if (ReapChildren(watched, stopping, out, stopped_ms))
        stopping.state = WaitState::kEnded;
      return;
    case WaitState::kChildAskedToEnd:
    case WaitState::kChildKilled:
      if (!ReapChildren(watched, stopping, out, stopped_ms))
        return;
      stopping.state = stopping.state == WaitState::kChildKilled ? WaitState::kGroupKilled
                                                                 : WaitState::kGroupAskedToEnd;
      [[fallthrough]];
    case WaitState::kGroupAskedToEnd:
    case WaitState::kGroupKilled:
      // An ended one of the group is gone at once.
      ReapChildren(watched, stopping, out, stopped_ms);
      if (kill(-watched.pid, 0) != 0)
        stopping.state = WaitState::kEnded;
      return;
    case WaitState::kEnded:
      return;
  }
}

// Waits for the child, with the signals of waited blocked: each is taken
// here as it comes. At the time limit (0: none), and at a SIGTERM, SIGHUP
// or SIGINT, the group is asked to end; whatever of it is still there after
// the grace is killed. The time limit counts while the child runs, not
// while the run is stopped with it, and is looked at after every stop and
// continue.
void WaitForChild(const Watched& watched, uint32_t limit_seconds, int held_signal,
                  const sigset_t& waited, ChildWait& out) {
  // The rest of a group whose leader has ended is no child of the run: it
  // is looked at again after this long.
  constexpr int64_t kGroupLookMs = 20;
  Stopping stopping;
  if (limit_seconds > 0)
    stopping.deadline = DeadlineAfter(watched.clock(), int64_t{limit_seconds} * 1000);
  // A signal that came after the console's last look and before the start.
  if (held_signal != 0)
    OnEndingSignal(watched, held_signal, false, stopping, out);
  for (;;) {
    int64_t stopped_ms = 0;
    LookAtWhatEnded(watched, stopping, out, stopped_ms);
    if (stopping.state == WaitState::kEnded)
      return;
    if (stopping.deadline != Stopping::kNoDeadline)
      stopping.deadline += stopped_ms;

    const int64_t now = watched.clock();
    if (stopping.deadline != Stopping::kNoDeadline && now >= stopping.deadline) {
      StepAtDeadline(watched, now, stopping, out);
    } else {
      int64_t wait_ms = stopping.deadline == Stopping::kNoDeadline ? -1 : stopping.deadline - now;
      const bool group_left = stopping.state == WaitState::kGroupAskedToEnd ||
                              stopping.state == WaitState::kGroupKilled;
      if (group_left && (wait_ms < 0 || wait_ms > kGroupLookMs))
        wait_ms = kGroupLookMs;
      // SIGCHLD, the end of a pause, or another signal's handler: look again.
      siginfo_t info;
      const int signal = WaitForSignal(waited, wait_ms, info);
      OnWaitedSignal(watched, signal, info, stopping, out);
    }
  }
}

// Copies the first word of command into out, for the line that names it.
void CopyFirstWord(std::string_view command, char* out, std::size_t size) {
  std::size_t at = 0;
  while (at < command.size() && (command[at] == ' ' || command[at] == '\t'))
    ++at;
  std::size_t n = 0;
  while (at < command.size() && command[at] != ' ' && command[at] != '\t' && n + 1 < size)
    out[n++] = command[at++];
  out[n] = '\0';
}

}  // namespace

bool PosixPlatform::PlanProgram(std::string_view path, std::string_view arguments,
                                ProgramPlan& plan, ProgramRun& outcome) {
  ResolveDosName(path, plan.host);
  if (!plan.host.valid) {
    outcome.end = ProgramRun::End::kNotStarted;
    return false;
  }

  const std::size_t tail_length = arguments.size() < kTailLength ? arguments.size() : kTailLength;
  // An empty view may have no data at all.
  if (tail_length > 0)
    std::memcpy(plan.tail, arguments.data(), tail_length);
  plan.tail[tail_length] = '\0';
  std::size_t argc = 0;
  plan.argv[argc++] = plan.host.path;
  for (std::size_t i = 0; i < tail_length;) {
    if (plan.tail[i] == ' ' || plan.tail[i] == '\t' || plan.tail[i] == '\0') {
      plan.tail[i++] = '\0';
      continue;
    }
    plan.argv[argc++] = plan.tail + i;
    while (i < tail_length && plan.tail[i] != ' ' && plan.tail[i] != '\t' && plan.tail[i] != '\0')
      ++i;
  }
  plan.argv[argc] = nullptr;

  plan.envp = environment_ ? environment_ : plan.empty_environment;

  // A DOS program is started through the command the environment names for
  // it (dos_program.h); it needs no execute bit of its own. With no command
  // named it is started itself, and fails as such a file always has: 5
  // without an execute bit, 11 with one.
  plan.start_path = plan.host.path;
  plan.start_argv = plan.argv;
  plan.dos_program = IsDosProgramFile(plan.host.path);
  if (plan.dos_program) {
    EnvironmentValue command;
    GetEnvironmentValue(kDosCommandVariable, command);
    plan.through_command = NamesACommand(command.view());
    if (plan.through_command) {
      CopyFirstWord(command.view(), outcome.command, sizeof outcome.command);
      plan.refused = BuildDosCommand(command.view(), FindEnvironmentEntry(plan.envp, "PATH"),
                                     plan.argv, plan.dos);
      plan.start_path = plan.dos.path;
      plan.start_argv = plan.dos.argv;
    }
  }
  plan.start_failure = plan.through_command ? ProgramRun::End::kCommandNotStarted
                       : plan.dos_program   ? ProgramRun::End::kDosWithoutCommand
                                            : ProgramRun::End::kNotStarted;
  return true;
}

namespace {

// The signals that arrive while the child runs are taken by the wait, so
// that none is lost between a look and the wait: SIGCHLD, the signals passed
// on, and SIGCONT (the run continued after a stop). They are blocked from
// before the console hands the terminal over to after it has it back: one
// that comes earlier is held by the console, and the handoff says so.
sigset_t WaitedSignals() {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGCONT);
  for (const int sig : kPassedSignals)
    sigaddset(&waited, sig);
  return waited;
}

// Where the child runs: with a terminal, in a process group of its own, so
// that it can be asked to end as a whole; with none at all, in a session of
// its own, so that it cannot open one, and with standard input that is none
// either.
void PlaceChild(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions, int terminal) {
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (terminal >= 0) {
    (void)posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else {
    flags |= POSIX_SPAWN_SETSID;
    if (isatty(STDIN_FILENO))
      (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  (void)posix_spawnattr_setflags(&attr, flags);
}

// Starts the plan's file and waits for it, then gives the console back its
// terminal; the posix_spawn error, or 0.
int SpawnAndWait(const PosixPlatform::ProgramPlan& plan, const posix_spawnattr_t& attr,
                 const posix_spawn_file_actions_t& actions, const ChildHandoff& handoff,
                 PosixPlatform::Clock clock, uint32_t limit_seconds, const sigset_t& waited,
                 ChildWait& wait) {
  // What the child leaves behind when it ends comes to the run, not to
  // init, so that a group asked to end is seen to have ended as soon as it
  // has.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: no PATH search. glibc reports a failed
  // exec here, and does not hand a file without #! to a shell.
  const int rc = posix_spawn(&pid, plan.start_path, &actions, &attr, plan.start_argv, plan.envp);
  if (rc == 0) {
    const Watched watched = {.pid = pid,
                             .terminal = handoff.terminal,
                             .terminal_given = GiveTerminal(handoff.terminal, pid),
                             .run_keeps_interrupt = handoff.run_keeps_interrupt,
                             .clock = clock};
    WaitForChild(watched, limit_seconds, handoff.held_signal, waited, wait);
    if (watched.terminal_given)
      TakeTerminal(handoff.terminal);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  return rc;
}

// What RunProgram gives once the child has ended, or not started.
DosError ProgramOutcome(const PosixPlatform::ProgramPlan& plan, int spawn_error,
                        const ChildWait& wait, uint32_t limit_seconds, ProgramRun& outcome) {
  if (!plan.refused.ok()) {
    outcome.end = plan.start_failure;
    return plan.refused;
  }
  if (spawn_error != 0) {
    outcome.end = plan.start_failure;
    return plan.through_command ? DosErrorFromErrno(spawn_error)
                                : LookupError(plan.host, spawn_error);
  }
  if (wait.stopped_at_limit) {
    outcome.end = ProgramRun::End::kStopped;
    outcome.limit_seconds = limit_seconds;
    return kDosOk;
  }
  // Ended by a signal nobody asked the run to pass on: a Ctrl-C of the
  // terminal's, or a kill from outside.
  if (WIFSIGNALED(wait.status) && wait.passed_signal == 0 && !wait.interrupt_held) {
    outcome.end = ProgramRun::End::kInterrupted;
    outcome.signal = WTERMSIG(wait.status);
    return kDosOk;
  }
  // The command says so when it did not start the program; any other
  // status, of the command or of any other child, is not examined.
  if (plan.through_command && WIFEXITED(wait.status)) {
    const DosError not_started = NotStartedError(WEXITSTATUS(wait.status));
    if (!not_started.ok()) {
      outcome.end = ProgramRun::End::kCommandRefused;
      outcome.status = WEXITSTATUS(wait.status);
      return not_started;
    }
  }
  return kDosOk;
}

}  // namespace

bool PosixPlatform::RunsWithoutScreen(std::string_view path) {
  ProgramPlan plan;
  ProgramRun outcome;
  if (!PlanProgram(path, "", plan, outcome) || !plan.through_command || !plan.refused.ok() ||
      access(plan.start_path, X_OK) != 0)
    return false;
  // DOSBox as its runner decides it: SDL's video driver as set, else a
  // window where there is a display to open one on.
  const std::string_view command = outcome.command_view();
  const std::size_t slash = command.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? command : command.substr(slash + 1);
  if (name.find("dosbox") == std::string_view::npos)
    return false;
  EnvironmentValue driver;
  GetEnvironmentValue("SDL_VIDEODRIVER", driver);
  if (driver.length > 0)
    return driver.view() == "dummy";
  EnvironmentValue display;
  GetEnvironmentValue("DISPLAY", display);
  EnvironmentValue wayland;
  GetEnvironmentValue("WAYLAND_DISPLAY", wayland);
  return display.length == 0 && wayland.length == 0;
}

void PosixPlatform::SetProgramTimeLimit(std::string_view program, uint32_t seconds) {
  NamedLimit* limit = nullptr;
  for (std::size_t i = 0; i < named_limit_count_; ++i) {
    if (program == named_limits_[i].program)
      limit = &named_limits_[i];
  }
  if (limit == nullptr) {
    if (named_limit_count_ == std::size(named_limits_) ||
        program.size() >= sizeof named_limits_[0].program)
      return;
    limit = &named_limits_[named_limit_count_++];
    std::memcpy(limit->program, program.data(), program.size());
    limit->program[program.size()] = '\0';
  }
  limit->seconds = seconds;
}

DosError PosixPlatform::RunProgram(std::string_view path, std::string_view arguments,
                                   ProgramRun* run) {
  // The program may make or change any name in the directory.
  alone_.Forget();
  ProgramRun ignored;
  ProgramRun& outcome = run != nullptr ? *run : ignored;
  outcome = ProgramRun{};
  uint32_t limit_seconds = program_limit_seconds_;
  for (std::size_t i = 0; i < named_limit_count_; ++i) {
    if (path == named_limits_[i].program)
      limit_seconds = named_limits_[i].seconds;
  }
  ProgramPlan plan;
  if (!PlanProgram(path, arguments, plan, outcome))
    return kDosPathNotFound;

  // The child starts as from a shell: the signals the program handles or
  // ignores are back at their defaults, none blocked.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    outcome.end = plan.start_failure;
    return kDosNotEnoughMemory;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    outcome.end = plan.start_failure;
    return kDosNotEnoughMemory;
  }
  ResetChildSignals(
      attr, {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD});

  // The waited signals blocked, and SIGCHLD at its default (ignored, it
  // would leave nothing to wait for), from before the handoff to after the
  // console has the terminal back.
  const sigset_t waited = WaitedSignals();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &waited, &old_mask);
  struct sigaction default_child = {};
  default_child.sa_handler = SIG_DFL;
  sigemptyset(&default_child.sa_mask);
  struct sigaction old_child;
  sigaction(SIGCHLD, &default_child, &old_child);

  const ChildHandoff handoff = console_.SuspendForChild();
  PlaceChild(attr, actions, handoff.terminal);
  ChildWait wait;
  int rc = 0;
  if (plan.refused.ok()) {
    rc = SpawnAndWait(plan, attr, actions, handoff, clock_ != nullptr ? clock_ : MonotonicMs,
                      limit_seconds, waited, wait);
  }
  console_.ResumeAfterChild();
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGCHLD, &old_child, nullptr);
  // What the wait took for the run reaches the console's own handlers now:
  // the run ends at its next console operation, as always.
  if (wait.passed_signal != 0)
    raise(wait.passed_signal);
  if (wait.interrupt_held)
    raise(SIGINT);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return ProgramOutcome(plan, rc, wait, limit_seconds, outcome);
}
