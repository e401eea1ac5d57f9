// SPDX-License-Identifier: MIT
// The terminal taken back whole after every follow-up program: a program
// may end with the line-drawing set in G0, shift-out with it in G1, a scroll
// region, origin mode, autowrap off, insert mode, attributes or a hidden
// cursor in force. The screen drawn after it (the next program's
// announcement) is then the one a well-behaved program leaves, cell for
// cell, and after the run the terminal writes plain text where it is told
// to, as the shell's next lines need: under the terminal types the program
// meets most, in a UTF-8 locale and in the POSIX one, read back through
// libvterm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_session.h"
#include "support/case_table.h"

namespace e2e {
namespace {

// What a program leaves set, as the bytes it writes last.
struct Leftover {
  const char* name;
  const char* bytes;  // printf(1) format
};

const Leftover kLeftovers[] = {
    {"WellBehaved", ""},
    {"LineDrawingInG0", "\\033(0"},
    {"ShiftOutWithLineDrawingInG1", "\\033)0\\016"},
    {"ScrollRegion", "\\033[5;20r"},
    {"ScrollRegionAndOriginMode", "\\033[5;20r\\033[?6h"},
    {"NoAutowrap", "\\033[?7l"},
    {"InsertMode", "\\033[4h"},
    {"Attributes", "\\033[1;4;5;7;31;44m"},
    {"HiddenCursor", "\\033[?25l"},
    {"AllOfThem", "\\033(0\\033)0\\016\\033[5;20r\\033[?6h\\033[?7l\\033[4h\\033[1;7m\\033[?25l"},
};

struct Terminal {
  const char* name;
  const char* term;
  bool utf8;  // C.UTF-8, else the POSIX locale (LANG and LC_ALL unset)
};

const Terminal kTerminals[] = {
    {"Xterm256colorUtf8", "xterm-256color", true},
    {"Xterm256colorPosix", "xterm-256color", false},
    {"ScreenUtf8", "screen", true},
    {"ScreenPosix", "screen", false},
    {"LinuxUtf8", "linux", true},
    {"LinuxPosix", "linux", false},
    {"Tmux256colorUtf8", "tmux-256color", true},
    {"Tmux256colorPosix", "tmux-256color", false},
};

struct LeftoverCase {
  std::string name;
  Leftover leftover;
  Terminal terminal;
  friend void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<LeftoverCase> LeftoverCases() {
  std::vector<LeftoverCase> cases;
  for (const Leftover& leftover : kLeftovers) {
    for (const Terminal& terminal : kTerminals)
      cases.push_back({std::string(leftover.name) + terminal.name, leftover, terminal});
  }
  return cases;
}

class ChildLeftoversTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(ChildLeftoversTest, AreUndoneBeforeTheNextScreenAndAfterTheRun) {
  const LeftoverCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  // PROCFG.EXE leaves the terminal so at once; PBUTIL.EXE waits for Enter,
  // then leaves it so too, as the last thing before the run ends.
  const std::string leave = std::string("printf '") + c.leftover.bytes + "'\n";
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\n" + leave);
  WriteFileBytes(sandbox.BbsPath("PBUTIL.EXE"),
                 "#!/bin/sh\necho waiting >> '" + sandbox.log() + "'\nread x\n" + leave);
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"})
    ASSERT_EQ(chmod(sandbox.BbsPath(name).c_str(), 0755), 0);

  std::vector<std::string> entries = Sandbox::EnvironmentEntries(sandbox.bbs());
  if (!c.terminal.utf8) {
    std::erase_if(entries, [](const std::string& e) {
      return e.starts_with("LANG=") || e.starts_with("LC_ALL=");
    });
  }
  PtyTerminal terminal;
  terminal.SetTerm(c.terminal.term);
  ASSERT_TRUE(terminal.StartProgram(VELTRASK_BINARY, {"veltrask"}, entries, sandbox.start()));
  ASSERT_TRUE(terminal.WaitFor([&] {
    return PathExists(sandbox.log()) && terminal.ScreenContains(kUtilityAnnouncement);
  })) << terminal.transcript();
  terminal.RunUntilQuiet();
  // The screen after PROCFG.EXE, as a well-behaved one leaves it: the
  // banner and the announcement in their places and colours, nothing shifted
  // or drawn in lines; the cursor visible below them.
  EXPECT_TRUE(Shows(terminal, AnnouncementPicture(kUtilityAnnouncement)));
  EXPECT_EQ(terminal.cursor_column(), 1);
  EXPECT_EQ(terminal.cursor_row(), 5);
  EXPECT_TRUE(terminal.cursor_visible());

  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(Shows(terminal, ScreenPicture(kGreyOnBlack)));
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);

  // What the shell writes next: letters that are line glyphs in the
  // line-drawing set, a line longer than the window, and a letter written
  // over the start of a line, each where it is sent.
  terminal.Replay("\x1b[10;1H" + std::string(85, 'w') + "\x1b[23;1Hlqkx\x1b[24;1Habcdefgh\rXY");
  EXPECT_EQ(terminal.RowText(10), std::string(80, 'w'));
  EXPECT_EQ(TrimmedRow(terminal, 11), "wwwww");
  EXPECT_EQ(TrimmedRow(terminal, 23), "lqkx");
  EXPECT_EQ(TrimmedRow(terminal, 24), "XYcdefgh");
  EXPECT_EQ(terminal.CellForeground(1, 24), PtyTerminal::kDefaultColor);
  EXPECT_EQ(terminal.CellBackground(1, 24), PtyTerminal::kDefaultColor);
  EXPECT_FALSE(terminal.CellBold(1, 24));
  // A program that sets a scroll region and homes the cursor writes at the
  // top of the window, not at the top of the region: origin mode is off.
  terminal.Replay("\x1b[5;20r\x1b[HZ\x1b[r");
  EXPECT_EQ(terminal.CellText(1, 1), "Z");
}

INSTANTIATE_TEST_SUITE_P(EachLeftoverOnEachTerminal, ChildLeftoversTest,
                         ::testing::ValuesIn(LeftoverCases()),
                         [](const ::testing::TestParamInfo<LeftoverCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace e2e
