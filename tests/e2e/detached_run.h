// SPDX-License-Identifier: MIT
// A program with nobody at the screen, as cron, a systemd timer or a BBS
// event script starts it: in a session of its own with no controlling
// terminal, standard input from /dev/null or a file, standard output and
// error read back from files.
#ifndef VELTRASK_TESTS_E2E_DETACHED_RUN_H_
#define VELTRASK_TESTS_E2E_DETACHED_RUN_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace e2e {

// The report's texts, as strings to build the expected lines from.
inline const std::string kMessageSortLabel = "SORTIERE MESSAGE EINTRÄGE (DISK):";
inline const std::string kFileSortLabel = "SORTIERE FILE EINTRÄGE (DISK)   :";
inline const std::string kConfigAnnouncement(::kConfigAnnouncement);
inline const std::string kSuccessLine(::kSuccessLine);
inline const std::string kUtilityAnnouncement(::kUtilityAnnouncement);
inline const std::string kMessageStepLine(::kMessageStepLine);
inline const std::string kFileStepLine(::kFileStepLine);

// The lines of a batch run in a UTF-8 locale up to the first announcement,
// when both lists are done.
inline const std::string kListsDone = kMessageStepLine + " OK !\n" + kFileStepLine + " OK !\n" +
                                      kMessageSortLabel + " 100%\n" + kFileSortLabel + " 100%\n";

// How a program ended that ran with no terminal, and what it wrote.
struct DetachedRun {
  bool exited = false;  // false: killed by a signal, or still running at the timeout
  int status = -1;      // the exit status when it exited
  std::string out;
  std::string err;
};

// A program started with no terminal, still running: its process (the
// leader of a session of its own) and the files its standard output and
// error go to.
struct StartedRun {
  pid_t pid = -1;
  std::unique_ptr<TempDir> streams;
};

// Starts path with argv in a session of its own (no controlling terminal)
// from working_directory, standard input from input, standard output and
// error into files. pid is -1 when it could not be started.
inline StartedRun StartWithoutTerminal(const std::string& path,
                                       const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       const std::string& working_directory,
                                       const std::string& input = "/dev/null") {
  StartedRun started;
  started.streams = std::make_unique<TempDir>();
  const std::string out = *started.streams / "stdout";
  const std::string err = *started.streams / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const Environment envp(environment);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), envp.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(spawned);
    return started;
  }
  started.pid = pid;
  return started;
}

// Waits for a started run to end. One that has not ended after a minute is
// waiting for something: it is killed and counts as not exited.
inline DetachedRun FinishWithoutTerminal(const StartedRun& started) {
  DetachedRun run;
  if (started.pid < 0)
    return run;
  int status = 0;
  pid_t waited = 0;
  const bool ended = WaitUntil(
      [&] {
        waited = waited != 0 ? waited : waitpid(started.pid, &status, WNOHANG);
        return waited != 0;
      },
      60000, 10);
  if (!ended) {
    kill(started.pid, SIGKILL);
    waitpid(started.pid, &status, 0);
    ADD_FAILURE() << "the program did not end by itself";
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.out = ReadFileBytes(*started.streams / "stdout");
  run.err = ReadFileBytes(*started.streams / "stderr");
  return run;
}

// Runs path with argv as StartWithoutTerminal starts it, until it ends.
inline DetachedRun RunWithoutTerminal(const std::string& path, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment,
                                      const std::string& working_directory,
                                      const std::string& input = "/dev/null") {
  return FinishWithoutTerminal(
      StartWithoutTerminal(path, argv, environment, working_directory, input));
}

using Detached = DetachedRun;

// Runs program with argv with no controlling terminal from the sandbox's
// start directory, standard input from input.
inline Detached SpawnDetached(const Sandbox& sandbox, const char* program,
                              const std::vector<std::string>& argv,
                              const std::vector<std::string>& environment,
                              const std::string& input = "/dev/null") {
  std::vector<std::string> env = environment;
  env.push_back("TERM=xterm-256color");
  return RunWithoutTerminal(program, argv, env, sandbox.start(), input);
}

// The built program with args, as SpawnDetached runs it.
inline Detached RunDetached(const Sandbox& sandbox, const std::vector<std::string>& args,
                            const std::vector<std::string>& environment,
                            const std::string& input = "/dev/null") {
  std::vector<std::string> argv = {"veltrask"};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnDetached(sandbox, VELTRASK_BINARY, argv, environment, input);
}

}  // namespace e2e

#endif  // VELTRASK_TESTS_E2E_DETACHED_RUN_H_
