// SPDX-License-Identifier: MIT
// The modes a full-screen follow-up program sets and may leave on, taken
// back after it and at the run's end: the alternate screen, bracketed
// paste, mouse reporting, and application cursor keys and keypad. Read back
// through libvterm as its state and as the keys and pastes the terminal
// sends next, under the terminal types that have each. (libvterm keeps no
// title stack, and its mouse encodings are not read back here: the tmux
// test looks at both.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"
#include "support/case_table.h"

namespace e2e {
namespace {

using Input = PtyTerminal::Input;

// What a program leaves set, as the bytes it writes last (printf(1)
// format), and how the terminal shows that it is off.
struct Mode {
  const char* name;
  const char* bytes;
  // Whether the terminal is as if the program had never set it.
  bool (*off)(PtyTerminal& terminal);
};

const Mode kModes[] = {
    {"AlternateScreen", "\\033[?1049h", [](PtyTerminal& t) { return !t.alternate_screen(); }},
    {"BracketedPaste", "\\033[?2004h",
     [](PtyTerminal& t) { return t.BytesFor(Input::kPasteStart).empty(); }},
    {"MouseClicks", "\\033[?1000h", [](PtyTerminal& t) { return !t.mouse_reporting(); }},
    {"MouseButtonMotion", "\\033[?1002h", [](PtyTerminal& t) { return !t.mouse_reporting(); }},
    {"MouseAnyMotion", "\\033[?1003h", [](PtyTerminal& t) { return !t.mouse_reporting(); }},
    {"ApplicationCursorKeys", "\\033[?1h",
     [](PtyTerminal& t) { return t.BytesFor(Input::kUpArrow) == "\x1b[A"; }},
    {"ApplicationKeypad",
     "\\033=", [](PtyTerminal& t) { return t.BytesFor(Input::kKeypadEnter) == "\n"; }},
};

// Terminal types whose entries have rmcup, so that the alternate screen is
// theirs to leave.
const char* const kTerms[] = {"xterm-256color", "screen", "tmux-256color"};

struct ModeCase {
  std::string name;
  Mode mode;
  const char* term;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<ModeCase> ModeCases() {
  std::vector<ModeCase> cases;
  for (const Mode& mode : kModes) {
    for (const char* term : kTerms) {
      std::string name = std::string(mode.name) + "On" + term;
      std::erase(name, '-');
      cases.push_back({name, mode, term});
    }
  }
  return cases;
}

class ChildModesTest : public ::testing::TestWithParam<ModeCase> {};

// PROCFG.EXE sets the mode and ends; PBUTIL.EXE waits for Enter, then sets
// it and ends, the last thing before the run ends. While PBUTIL.EXE waits
// the mode is off again, and it is after the run.
TEST_P(ChildModesTest, IsTakenBackAfterEachProgramAndAtTheEnd) {
  const ModeCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  const std::string leave = std::string("printf '") + c.mode.bytes + "'\n";
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\n" + leave);
  WriteFileBytes(sandbox.BbsPath("PBUTIL.EXE"),
                 "#!/bin/sh\necho waiting >> '" + sandbox.log() + "'\nread x\n" + leave);
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"})
    ASSERT_EQ(chmod(sandbox.BbsPath(name).c_str(), 0755), 0);

  PtyTerminal terminal;
  terminal.SetTerm(c.term);
  ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask"},
                                    Sandbox::EnvironmentEntries(sandbox.bbs()), sandbox.start()));
  ASSERT_TRUE(terminal.WaitFor([&] {
    return PathExists(sandbox.log()) && terminal.ScreenContains(kUtilityAnnouncement);
  })) << terminal.transcript();
  terminal.RunUntilQuiet();
  EXPECT_TRUE(c.mode.off(terminal)) << "after PROCFG.EXE";
  EXPECT_TRUE(Shows(terminal, AnnouncementPicture(kUtilityAnnouncement)));

  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(c.mode.off(terminal)) << "after the run";
}

INSTANTIATE_TEST_SUITE_P(EachModeOnEachTerminal, ChildModesTest, ::testing::ValuesIn(ModeCases()),
                         [](const ::testing::TestParamInfo<ModeCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace e2e
