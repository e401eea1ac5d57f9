// SPDX-License-Identifier: MIT
// Whatever way the program ends, it hands the terminal back with the cursor
// visible, though the run had hidden it, and with its screen as it was:
// the end of the run, Ctrl-C, SIGTERM, SIGHUP, a fatal operation that
// failed (the immediate end) and a fatal signal. The child runs the real
// POSIX platform over the terminal console, so each end takes the program's
// own path.
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/dos_error.h"
#include "consoles/console_script.h"
#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/fault_platform.h"
#include "support/pty_terminal.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

enum class EndBy : uint8_t {
  kRunsToItsEnd,   // ExitProgram(0), the cursor still hidden
  kCtrlC,          // typed at a line wait
  kSigterm,        // at a line wait
  kSighup,         // sent while the terminal stays
  kFailedFatalOp,  // a record file close that fails
  kFatalSignal,    // SIGSEGV at a line wait
};

struct EndCase {
  const char* name;
  EndBy end;
  int status;  // the exit status, or 128 + the signal that ended it

  friend void PrintTo(const EndCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class CursorAtTheEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(CursorAtTheEndTest, IsVisibleAndTheScreenStays) {
  const EndCase& c = GetParam();
  TempDir dir;
  PtyTerminal pty;
  ASSERT_TRUE(pty.StartFunction([&c, &dir] {
    setenv("LC_ALL", "C.UTF-8", 1);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    auto console = std::make_unique<TerminalConsole>();
    if (!console->Open())
      return console_script::kRefused;
    auto posix = std::make_unique<PosixPlatform>(*console, environ);
    auto faults = std::make_unique<FaultPlatform>(*posix);
    Platform& p = *faults;
    p.SetCursorShape({0x20, 0});  // hidden, as the run has it
    p.SetTextColor(14);
    p.SetBackgroundColor(1);
    p.ClearScreen();
    p.WriteText("Sortiere");
    if (c.end == EndBy::kRunsToItsEnd)
      p.ExitProgram(0);
    if (c.end == EndBy::kFailedFatalOp) {
      ScopedCurrentDirectory in_dir(dir.path());
      RecordFile file;
      if (!p.CreateRecordFile(file, "MSGAREAS.TMP", 300).ok())
        return 1;
      faults->Arm(PlatformOp::kCloseRecordFile, 1, DosError(29));
      p.CloseRecordFile(file);
      return 2;  // not reached
    }
    p.WriteText(" Weiter mit Enter");
    p.ReadLine();
    return 3;  // not reached
  }));

  if (c.end != EndBy::kRunsToItsEnd && c.end != EndBy::kFailedFatalOp) {
    ASSERT_TRUE(pty.WaitForText("Weiter mit Enter"));
    pty.RunUntilQuiet();
    ASSERT_FALSE(pty.cursor_visible()) << "the run hides the cursor";
  }
  switch (c.end) {
    case EndBy::kCtrlC:
      pty.SendKeys("\x03");
      break;
    case EndBy::kSigterm:
      kill(pty.pid(), SIGTERM);
      break;
    case EndBy::kSighup:
      kill(pty.pid(), SIGHUP);
      break;
    case EndBy::kFatalSignal:
      kill(pty.pid(), SIGSEGV);
      break;
    default:
      break;
  }
  const PtyTerminal::Exit exit = pty.WaitForExit();
  EXPECT_EQ(exit.status, c.status);
  EXPECT_TRUE(pty.cursor_visible());
  // Still the program's screen: its text in its colours.
  EXPECT_EQ(pty.RowText(1).rfind("Sortiere", 0), 0u) << pty.RowText(1);
  EXPECT_EQ(pty.CellForeground(1, 1), 11);
  EXPECT_EQ(pty.CellBackground(40, 20), 4);
  struct termios modes;
  ASSERT_TRUE(pty.Modes(modes));
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
  if (c.end == EndBy::kFailedFatalOp) {
    EXPECT_TRUE(pty.ScreenContains("veltrask: CloseRecordFile failed: DOS error 29"))
        << pty.transcript();
  }
}

const EndCase kEndCases[] = {
    {.name = "RunsToItsEnd", .end = EndBy::kRunsToItsEnd, .status = 0},
    {.name = "CtrlC", .end = EndBy::kCtrlC, .status = 255},
    {.name = "Sigterm", .end = EndBy::kSigterm, .status = 128 + SIGTERM},
    {.name = "Sighup", .end = EndBy::kSighup, .status = 128 + SIGHUP},
    {.name = "FailedFatalOperation", .end = EndBy::kFailedFatalOp, .status = 29},
    {.name = "FatalSignal", .end = EndBy::kFatalSignal, .status = 128 + SIGSEGV},
};

INSTANTIATE_TEST_SUITE_P(EachKindOfEnd, CursorAtTheEndTest, testing::ValuesIn(kEndCases),
                         CaseName());

// A child program gets the terminal with its cursor visible too, and the
// run's hidden cursor is hidden again when it comes back.
TEST(CursorAroundAChild, VisibleForTheChildHiddenAgainAfter) {
  console_script::Handshake handshake;
  PtyTerminal pty;
  ASSERT_TRUE(console_script::StartScript(pty, [&handshake](Console& c) {
    CONSOLE_TRY(c.SetCursorShape({0x20, 0}));
    CONSOLE_TRY(c.WriteText("vorher"));
    c.SuspendForChild();
    handshake.TellTest('s');
    handshake.HearFromTest();
    c.ResumeAfterChild();
    CONSOLE_TRY(c.WriteText(" nachher"));
    handshake.TellTest('r');
    handshake.HearFromTest();
    return ConsoleStatus::Ok();
  }));
  ASSERT_EQ(handshake.HearFromChild(), 's');
  pty.RunUntilQuiet();
  EXPECT_TRUE(pty.cursor_visible()) << "while the child runs";
  handshake.TellChild('g');
  ASSERT_EQ(handshake.HearFromChild(), 'r');
  ASSERT_TRUE(pty.WaitForText("vorher nachher"));
  pty.RunUntilQuiet();
  EXPECT_FALSE(pty.cursor_visible()) << "back in the run";
  handshake.TellChild('g');
  ASSERT_EQ(pty.WaitForExit().status, 0);
  EXPECT_TRUE(pty.cursor_visible());
}

}  // namespace
