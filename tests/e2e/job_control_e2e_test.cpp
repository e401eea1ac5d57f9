// SPDX-License-Identifier: MIT
// The run as a job of an interactive shell while a follow-up program has the
// terminal: Ctrl-Z stops the run with its program, bg continues both in the
// background (where the program, reading the terminal, stops the job again)
// and fg gives both the terminal back; the program then reads its line and
// the run ends as ever. The shell is bash with job control, on a real
// pseudo-terminal read back through libvterm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/e2e_session.h"

namespace e2e {
namespace {

TEST(JobControlTest, CtrlZThenBgThenFgContinuesTheRunAndItsProgram) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\necho reading >> '" + sandbox.log() +
                                                    "'\nread x\necho \"read $x\" >> '" +
                                                    sandbox.log() + "'\n");
  WriteFileBytes(sandbox.BbsPath("PBUTIL.EXE"),
                 "#!/bin/sh\necho PBUTIL >> '" + sandbox.log() + "'\n");
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"})
    ASSERT_EQ(chmod(sandbox.BbsPath(name).c_str(), 0755), 0);

  std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
  environment.push_back("PS1=$ ");
  PtyTerminal terminal;
  ASSERT_TRUE(terminal.StartProgram("/bin/bash", {"bash", "--norc", "--noprofile", "-i"},
                                    environment, sandbox.start()));
  ASSERT_TRUE(terminal.WaitForText("$ "));
  // Job changes reported at once, not at the next prompt.
  terminal.SendKeys(std::string("set -b; '") + VELTRASK_BINARY + "'\r");
  ASSERT_TRUE(terminal.WaitFor([&] {
    return ReadFileBytes(sandbox.log()) == "reading\n" &&
           terminal.ScreenContains(kConfigAnnouncement);
  })) << terminal.transcript();
  terminal.RunUntilQuiet();

  terminal.SendKeys("\x1a");  // Ctrl-Z
  ASSERT_TRUE(terminal.WaitForText("Stopped")) << terminal.transcript();
  terminal.RunUntilQuiet();
  // In the background the program reads the terminal: the job stops again.
  terminal.SendKeys("bg\r");
  ASSERT_TRUE(terminal.WaitFor([&] {
    const std::string& all = terminal.transcript();
    return all.find("Stopped", all.find("bg\r")) != std::string::npos;
  })) << terminal.transcript();
  terminal.RunUntilQuiet();
  terminal.SendKeys("fg\r");
  // The shell names the job as it gives it the terminal; keys typed after
  // that are the program's, not the shell's.
  ASSERT_TRUE(terminal.WaitFor([&] {
    const std::string& all = terminal.transcript();
    return all.find(VELTRASK_BINARY, all.find("fg\r")) != std::string::npos;
  })) << terminal.transcript();
  terminal.RunUntilQuiet();
  terminal.SendKeys("weiter\r");
  ASSERT_TRUE(terminal.WaitFor([&] {
    return ReadFileBytes(sandbox.log()) == "reading\nread weiter\nPBUTIL\n";
  })) << terminal.transcript();
  // The shell's prompt once the run has ended: keys typed before it would
  // be the run's, which reads what is typed ahead.
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.transcript().ends_with("$ "); }))
      << terminal.transcript();
  terminal.SendKeys("echo status=$?\r");
  EXPECT_TRUE(terminal.WaitForText("status=0")) << terminal.transcript();
  terminal.SendKeys("exit\r");
  terminal.WaitForExit();
}

}  // namespace
}  // namespace e2e
