// The program's entry: the console's start-up, then the run.
//
// The program takes no arguments (any given are ignored) and reads no
// configuration; its only setting is the PROBOARD environment variable.
#include <unistd.h>

#include <cstring>

#include "platform/posix_platform.h"
#include "run/run_sequence.h"
#include "terminal/terminal_console.h"

extern char** environ;

namespace {

// The console holds the screen model and the platform the record-file
// buffers, both large and fixed: they live in static storage (the console
// here, the platform in main), not on the stack.
TerminalConsole g_console;

void Complain(const char* what) {
  // One line on standard error; nothing on the screen and no file touched.
  const char* parts[] = {"veltrask: ", what, "\n"};
  for (const char* part : parts) {
    if (write(STDERR_FILENO, part, std::strlen(part)) < 0)
      return;
  }
}

}  // namespace

int main() {
  // No terminal, one that cannot show the screen, or a window too small.
  if (!g_console.Open()) {
    Complain(g_console.refusal_text());
    return 1;
  }
  static PosixPlatform platform(g_console, environ);
  RunSequence(platform);
}
