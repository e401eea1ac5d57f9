// SPDX-License-Identifier: MIT
// Whether a follow-up program will have no screen of its own: a DOS program
// that the DOSBox runner starts where DOSBox has no display to open a window
// on, as the runner itself decides it (SDL's video driver as set, else
// DISPLAY or WAYLAND_DISPLAY).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/environment.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

struct NoScreenCase {
  const char* name;
  const char* program;  // the file PROCFG.EXE: a DOS program or a script
  const char* command;  // the command's file name in the directory; "" for none there
  std::vector<std::string> display;
  bool without_screen;
  friend void PrintTo(const NoScreenCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class NoScreenTest : public ::testing::TestWithParam<NoScreenCase> {};

TEST_P(NoScreenTest, IsToldAsTheRunnerDecidesIt) {
  const NoScreenCase& c = GetParam();
  TempDir dir;
  ScopedCurrentDirectory cwd(dir.path());
  WriteFileBytes(dir / "PROCFG.EXE", c.program);
  std::vector<std::string> entries = {"PATH=/usr/bin:/bin"};
  if (*c.command != '\0') {
    WriteFileBytes(dir / c.command, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod((dir / c.command).c_str(), 0755), 0);
    entries.push_back("VELTRASK_DOS=" + (dir / c.command));
  } else {
    entries.push_back("VELTRASK_DOS=" + (dir / "missing/veltrask-dosbox"));
  }
  entries.insert(entries.end(), c.display.begin(), c.display.end());
  Environment environment(entries);
  ScreenConsole console;
  TestPlatform platform(console, environment.get());
  EXPECT_EQ(platform.RunsWithoutScreen("PROCFG.EXE"), c.without_screen);
  EXPECT_EQ(console.suspensions(), 0) << "something was started";
}

constexpr char kDos[] = "MZ\x90 a DOS program\n";
constexpr char kScript[] = "#!/bin/sh\nexit 0\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoScreenTest,
    ::testing::Values(NoScreenCase{"NoDisplay", kDos, "veltrask-dosbox", {}, true},
                      NoScreenCase{"X11", kDos, "veltrask-dosbox", {"DISPLAY=:0"}, false},
                      NoScreenCase{
                          "Wayland", kDos, "veltrask-dosbox", {"WAYLAND_DISPLAY=wayland-0"}, false},
                      NoScreenCase{"DummyDriverOverADisplay",
                                   kDos,
                                   "veltrask-dosbox",
                                   {"DISPLAY=:0", "SDL_VIDEODRIVER=dummy"},
                                   true},
                      NoScreenCase{"OwnDriver", kDos, "dosbox", {"SDL_VIDEODRIVER=x11"}, false},
                      NoScreenCase{"DosboxItself", kDos, "dosbox", {}, true},
                      NoScreenCase{"AnotherEmulator", kDos, "dosemu", {}, false},
                      NoScreenCase{"NotADosProgram", kScript, "veltrask-dosbox", {}, false},
                      NoScreenCase{"RunnerMissing", kDos, "", {}, false}),
    CaseName());

}  // namespace
