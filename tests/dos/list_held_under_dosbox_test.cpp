// SPDX-License-Identifier: MIT
// A list that a DOS program holds under the real DOSBox, started by the
// shipped runner as a BBS would be: the program opens MSGAREAS.PB denying
// every other program and asks for a record lock. DOSBox 0.74 refuses the
// record lock and turns the sharing mode into nothing on the Linux file, so
// the list shows no lock at all; but DOSBox keeps the file open while the
// DOS program has it, and a --batch run of the built program sees that: it
// ends with 75, names DOSBox and its pid, and leaves the BBS directory as it
// was, inodes and times included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// Starts argv from the current directory with env, standard input from
// /dev/null, standard output and error into out; -1 when it cannot.
pid_t Start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& out,
            const std::string& err) {
  std::vector<char*> args;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int WaitFor(pid_t pid) {
  int status = -1;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ListHeldUnderDosbox, ADosProgramHoldingTheListIsSeenAndTheBatchRunEndsWith75) {
  TempDir root;
  const std::string drive_c = root / "dos";
  const std::string bbs = drive_c + "/PB";
  const std::string home = root / "home";
  for (const std::string& dir : {drive_c, bbs, home})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  WriteFileBytes(bbs + "/HOLDLIST.COM", ReadFileBytes(VELTRASK_DOS_HOLDLIST));
  const std::string list(600, 'M');
  WriteFileBytes(bbs + "/MSGAREAS.PB", list);
  WriteFileBytes(bbs + "/FILECFG.PRO", std::string(266, 'F'));

  // The runner from the BBS directory, as veltrask would start a DOS
  // follow-up program.
  const ScopedCurrentDirectory in_bbs(bbs);
  const pid_t runner = Start({VELTRASK_DOSBOX_RUNNER, "HOLDLIST.COM"},
                             {"PATH=/usr/bin:/bin", "HOME=" + home, "TMPDIR=" + root.path()},
                             root / "runner.out", root / "runner.out");
  ASSERT_GT(runner, 0);

  // Until the DOS program says it holds the list (DOSBox starts in about a
  // second).
  for (int i = 0; i < 300 && !PathExists(bbs + "/HELD.TXT"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(PathExists(bbs + "/HELD.TXT")) << ReadFileBytes(root / "runner.out");

  // No lock on the list: DOSBox takes none.
  ScreenConsole console;
  TestPlatform platform(console);
  const DosError locks = platform.CheckFileUnlocked("MSGAREAS.PB");

  const DirectorySnapshot before = SnapshotDirectory(bbs, SnapshotDepth::kInFull);
  const pid_t run =
      Start({VELTRASK_BINARY, "--batch"}, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "PROBOARD=" + bbs},
            root / "run.out", root / "run.err");
  ASSERT_GT(run, 0);
  const int run_status = WaitFor(run);
  const DirectorySnapshot after = SnapshotDirectory(bbs, SnapshotDepth::kInFull);
  // Still held while the run looked: the DOS program writes DONE.TXT before
  // it lets go of the list.
  const bool still_held = !PathExists(bbs + "/DONE.TXT");
  const std::string err = ReadFileBytes(root / "run.err");
  std::smatch found;
  const bool named = std::regex_search(
      err, found,
      std::regex("veltrask: MSGAREAS\\.PB in " + bbs +
                 " is open in dosbox \\(pid ([0-9]+)\\): run again when it is done\n"));
  // The pid is DOSBox's: a process of the runner's, named dosbox.
  const std::string comm =
      named ? ReadFileBytes("/proc/" + found[1].str() + "/comm") : std::string();

  EXPECT_EQ(WaitFor(runner), 0) << ReadFileBytes(root / "runner.out");
  EXPECT_TRUE(still_held) << "the DOS program ended before the run";
  EXPECT_EQ(ReadFileBytes(bbs + "/HELD.TXT"), "NOLOCK") << "DOSBox granted a record lock";
  EXPECT_EQ(locks, kDosOk) << "DOSBox now takes locks: the README may say so";
  EXPECT_EQ(run_status, 75) << err;
  EXPECT_TRUE(named) << err;
  EXPECT_EQ(comm, "dosbox\n");
  EXPECT_EQ(SnapshotChanges(before, after), "");
  EXPECT_EQ(ReadFileBytes(bbs + "/MSGAREAS.PB"), list);
}

}  // namespace
