// SPDX-License-Identifier: MIT
// What the run can see of a list that a DOS program holds under the real
// DOSBox, started by the shipped runner as a BBS would be: the program opens
// MSGAREAS.PB denying every other program and asks for a record lock. DOSBox
// 0.74 refuses the record lock and turns the sharing mode into nothing on
// the Linux file, so the look at the list's locks finds none while the DOS
// program holds it. This is the limit the README states (a BBS under such an
// emulator cannot be seen; run the program while it is down); the test fails
// when DOSBox starts taking locks, and the README must then say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/printers.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

TEST(ListHeldUnderDosbox, ASharingModeAndARecordLockUnderDosboxShowNoLockOnTheFile) {
  TempDir root;
  const std::string drive_c = root / "dos";
  const std::string bbs = drive_c + "/PB";
  const std::string home = root / "home";
  for (const std::string& dir : {drive_c, bbs, home})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  WriteFileBytes(bbs + "/HOLDLIST.COM", ReadFileBytes(VELTRASK_DOS_HOLDLIST));
  WriteFileBytes(bbs + "/MSGAREAS.PB", std::string(600, 'M'));

  // The runner from the BBS directory, its output to a file, as veltrask
  // would start a DOS follow-up program.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=" + home,
                                       "TMPDIR=" + root.path()};
  std::vector<char*> envp;
  for (std::string& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string runner = VELTRASK_DOSBOX_RUNNER;
  std::string program = "HOLDLIST.COM";
  char* argv[] = {runner.data(), program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (root / "runner.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const ScopedCurrentDirectory in_bbs(bbs);
  pid_t runner_pid = -1;
  ASSERT_EQ(posix_spawn(&runner_pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Until the DOS program says it holds the list (DOSBox starts in about a
  // second).
  for (int i = 0; i < 300 && !PathExists(bbs + "/HELD.TXT"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(PathExists(bbs + "/HELD.TXT")) << ReadFileBytes(root / "runner.out");

  ScreenConsole console;
  TestPlatform platform(console);
  const DosError look = platform.CheckFileUnlocked("MSGAREAS.PB");
  // Still held while the platform looked: the DOS program writes DONE.TXT
  // before it lets go of the list.
  const bool still_held = !PathExists(bbs + "/DONE.TXT");

  int status = -1;
  ASSERT_EQ(waitpid(runner_pid, &status, 0), runner_pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(root / "runner.out");
  EXPECT_TRUE(still_held) << "the DOS program ended before the look";
  EXPECT_EQ(ReadFileBytes(bbs + "/HELD.TXT"), "NOLOCK") << "DOSBox granted a record lock";
  EXPECT_EQ(ReadFileBytes(bbs + "/DONE.TXT"), "DONE");
  EXPECT_EQ(look, kDosOk) << "DOSBox now shows a held list: say so in the README";
  EXPECT_EQ(ReadFileBytes(bbs + "/MSGAREAS.PB"), std::string(600, 'M'));
}

}  // namespace
