// SPDX-License-Identifier: MIT
// Console scripts for the terminal tests: a script runs on a TerminalConsole
// in a child on a pseudo-terminal, and again on the screen model alone; the
// emulated terminal must then show the model, cell for cell, in its top-left
// corner and nothing beyond it.
#ifndef VELTRASK_TESTS_CONSOLES_CONSOLE_SCRIPT_H_
#define VELTRASK_TESTS_CONSOLES_CONSOLE_SCRIPT_H_

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "consoles/terminal_console.h"
#include "support/pty_terminal.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/temp_dir.h"

#define CONSOLE_TRY(operation)                 \
  do {                                         \
    const ConsoleStatus status_ = (operation); \
    if (!status_.ok())                         \
      return status_;                          \
  } while (0)

namespace console_script {

using Script = std::function<ConsoleStatus(Console&)>;

// The child's exit status when Open refused the terminal.
inline constexpr int kRefused = 99;

// What the child runs in besides TERM (which the PtyTerminal sets).
struct ChildEnvironment {
  std::string locale = "C.UTF-8";  // LC_ALL
  std::string locpath;             // LOCPATH, for a generated locale
  std::string terminfo_dir;        // TERMINFO, for a compiled entry
};

// The exit status a script's end gives, as the platform ends the program.
inline int StatusCode(ConsoleStatus status) {
  switch (status.kind) {
    case ConsoleStatus::Kind::kOk:
      return 0;
    case ConsoleStatus::Kind::kBreak:
      return 255;
    case ConsoleStatus::Kind::kSignal:
      return 128 + status.code;
    case ConsoleStatus::Kind::kFailed:
      return status.code & 0xFF;
  }
  return 1;
}

inline void SetUpChild(const ChildEnvironment& environment) {
  setenv("LC_ALL", environment.locale.c_str(), 1);
  if (!environment.locpath.empty())
    setenv("LOCPATH", environment.locpath.c_str(), 1);
  if (!environment.terminfo_dir.empty())
    setenv("TERMINFO", environment.terminfo_dir.c_str(), 1);
}

// Runs script on a TerminalConsole in a child on the terminal; kRefused when
// the console would not open.
inline bool StartScript(PtyTerminal& pty, const Script& script,
                        const ChildEnvironment& environment = {}) {
  return pty.StartFunction([&script, &environment] {
    SetUpChild(environment);
    auto console = std::make_unique<TerminalConsole>();
    if (!console->Open())
      return kRefused;
    const ConsoleStatus status = script(*console);
    console->Shutdown();
    return StatusCode(status);
  });
}

// The same script on the model alone, with the keys that reach it.
inline std::unique_ptr<ScreenConsole> RunOnModel(const Script& script,
                                                 const std::string& keys = "") {
  auto model = std::make_unique<ScreenConsole>();
  model->QueueInput(keys);
  EXPECT_TRUE(script(*model).ok());
  return model;
}

// The terminal shows the picture of the model (as the locale shows it) in
// its top-left corner, its top rows when the window has fewer, and nothing
// beyond it (ScreenPicture::InWindow); the cursor stands where the model's
// is, in the window's last row when the model's is below it.
inline void ExpectShowsModel(const PtyTerminal& pty, const TextScreen& model,
                             const ScreenPicture& shown,
                             TerminalPalette palette = TerminalPalette::kSixteenColors) {
  EXPECT_TRUE(Shows(pty, shown.InWindow(pty.columns(), pty.rows()), palette));
  EXPECT_EQ(pty.cursor_column(), model.cursor_column());
  EXPECT_EQ(pty.cursor_row(), std::min(model.cursor_row(), pty.rows()));
}

inline void ExpectShowsModel(const PtyTerminal& pty, const TextScreen& model,
                             TerminalPalette palette = TerminalPalette::kSixteenColors) {
  ExpectShowsModel(pty, model, ScreenPicture::Of(model), palette);
}

// Handshakes over pipes between a test and its child: the child tells when
// it has reached a point, the test when it has done its part.
struct Handshake {
  int to_child[2] = {-1, -1};
  int to_test[2] = {-1, -1};
  Handshake() {
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(to_test), 0);
  }
  ~Handshake() {
    for (const int fd : {to_child[0], to_child[1], to_test[0], to_test[1]})
      close(fd);
  }
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  void TellTest(char byte) const { Send(to_test[1], byte); }
  char HearFromChild() const { return Receive(to_test[0]); }
  void TellChild(char byte) const { Send(to_child[1], byte); }
  char HearFromTest() const { return Receive(to_child[0]); }

 private:
  static void Send(int fd, char byte) { EXPECT_EQ(write(fd, &byte, 1), 1); }
  static char Receive(int fd) {
    char byte = 0;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
  }
};

// Compiles a terminfo entry from source into dir (for TERMINFO); false when
// tic fails.
inline bool CompileEntry(const std::string& dir, const std::string& source) {
  const std::string file = dir + "/entry.src";
  WriteFileBytes(file, source);
  const std::string command = "tic -x -o '" + dir + "' '" + file + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace console_script

#endif  // VELTRASK_TESTS_CONSOLES_CONSOLE_SCRIPT_H_
