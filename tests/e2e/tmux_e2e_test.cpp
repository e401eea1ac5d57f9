// The built program in tmux, the emulator where a fresh machine most often
// runs it with LANG unset: tmux starts with ASCII in G1, so the boxes show as
// lines only when the program has designated the line-drawing set itself.
// The pane, read back with capture-pane, shows the main screen with its boxes
// as line glyphs in the POSIX locale, blue to column 80 and row 25 and
// nothing beyond, in a window of the PC's size and in a larger one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/cp437.h"
#include "e2e/e2e_session.h"
#include "support/case_table.h"
#include "support/utf8.h"

namespace e2e {
namespace {

// The terminal's colour index for each of the eight PC colours.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Runs a shell command; its standard output, and its exit status in status.
std::string RunShell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

// One cell of a captured pane.
struct PaneCell {
  std::string text = " ";
  int background = -1;  // colour index, -1 for the default
};

// What capture-pane -p -e -N prints, as rows of cells: SGR sequences set the
// background (the only attribute looked at), SO and SI switch to and from
// the line-drawing set, whose letters are shown as the glyphs they stand
// for. Attributes carry over from row to row, as tmux prints them.
std::vector<std::vector<PaneCell>> DecodePane(const std::string& captured) {
  std::vector<std::vector<PaneCell>> rows(1);
  int background = -1;
  bool line_drawing = false;
  for (std::size_t at = 0; at < captured.size();) {
    const char c = captured[at];
    if (c == '\n') {
      rows.emplace_back();
      ++at;
    } else if (c == '\x0e' || c == '\x0f') {
      line_drawing = c == '\x0e';
      ++at;
    } else if (c == '\x1b' && at + 1 < captured.size() && captured[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E))
        ++end;
      if (end < captured.size() && captured[end] == 'm') {
        std::vector<int> params{0};
        for (std::size_t p = at + 2; p < end; ++p) {
          if (captured[p] == ';')
            params.push_back(0);
          else
            params.back() = params.back() * 10 + (captured[p] - '0');
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
          const int v = params[i];
          if (v == 0 || v == 49)
            background = -1;
          else if (v >= 40 && v <= 47)
            background = v - 40;
          else if (v >= 100 && v <= 107)
            background = v - 100 + 8;
          else if ((v == 38 || v == 48) && i + 2 < params.size() && params[i + 1] == 5) {
            if (v == 48)
              background = params[i + 2];
            i += 2;
          }
        }
      }
      at = end + 1;
    } else {
      const auto lead = static_cast<unsigned char>(c);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      std::string text = captured.substr(at, length);
      if (line_drawing) {
        static const std::string kLetters = "lqkxmja";
        static const char* const kGlyphs[] = {"┌", "─", "┐", "│", "└", "┘", "▒"};
        const std::size_t k = kLetters.find(text[0]);
        text = k == std::string::npos ? "?" + text : kGlyphs[k];
      }
      rows.back().push_back({text, background});
      at += length;
    }
  }
  return rows;
}

class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_(dir / "tmux.sock") {}
  // The server and the program in its pane go with the test.
  ~Tmux() {
    int status = 0;
    for (int tries = 0; tries < 100; ++tries) {
      RunShell(Command("kill-server") + " 2>/dev/null", status);
      RunShell(Command("has-session") + " 2>/dev/null", status);
      if (status != 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // tmux with its own server on a socket of the test's, whatever the
  // environment the tests run in.
  std::string Command(const std::string& arguments) const {
    return "env -u TMUX tmux -S '" + socket_ + "' -f /dev/null " + arguments;
  }
  std::string Capture() const {
    int status = 0;
    return RunShell(Command("capture-pane -p -e -N"), status);
  }

 private:
  std::string socket_;
};

struct TmuxCase {
  const char* name;
  const char* term;
  int columns;
  int rows;

  friend void PrintTo(const TmuxCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class TmuxTest : public ::testing::TestWithParam<TmuxCase> {};

TEST_P(TmuxTest, MainScreenBoxesAreLinesInThePosixLocale) {
  const TmuxCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
  TempDir dir;
  Tmux tmux(dir);
  // As on a fresh machine: no LANG, no LC_ALL; the program waits at
  // message #2 under its main screen.
  const std::string program = "env -i PATH=/usr/bin:/bin TERM=" + std::string(c.term) +
                              " PROBOARD='" + sandbox.bbs() + "' '" + VELTRASK_BINARY + "'";
  int status = 0;
  const std::string started =
      RunShell(tmux.Command("new-session -d -x " + std::to_string(c.columns) + " -y " +
                            std::to_string(c.rows) + " -c '" + sandbox.start() + "' \"" + program +
                            "\" 2>&1"),
               status);
  ASSERT_EQ(status, 0) << "tmux (scripts/setup.sh installs it): " << started;
  std::string captured;
  for (int tries = 0; tries < 200; ++tries) {
    captured = tmux.Capture();
    if (captured.find(kMessageRenameFailure) != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(captured.find(kMessageRenameFailure), std::string::npos) << captured;

  // Ä has no ASCII form: the bare letter.
  ScreenPicture screen = MessageRenameFailurePicture();
  const ScreenPicture expected = screen.ShowByteAs(0x8E, 'A').InWindow(c.columns, c.rows);
  const auto pane = DecodePane(captured);
  for (int row = 1; row <= c.rows; ++row) {
    std::string shown;
    std::string wanted;
    for (int column = 1; column <= c.columns; ++column) {
      const std::size_t r = static_cast<std::size_t>(row - 1);
      const std::size_t k = static_cast<std::size_t>(column - 1);
      const PaneCell cell = r < pane.size() && k < pane[r].size() ? pane[r][k] : PaneCell{};
      const ScreenCell& want = expected.cell(column, row);
      shown += cell.text;
      wanted += Utf8(kCp437ToUnicode[want.character]);
      const int background = want.background == kDefaultColor ? -1 : kPcToAnsi[want.background & 7];
      EXPECT_EQ(cell.background, background) << "background at " << column << "," << row;
    }
    EXPECT_EQ(TrimTrailingBlanks(shown), TrimTrailingBlanks(wanted)) << "row " << row;
  }
}

const TmuxCase kTmuxCases[] = {
    {.name = "Tmux256color80x25", .term = "tmux-256color", .columns = 80, .rows = 25},
    {.name = "Screen132x43", .term = "screen", .columns = 132, .rows = 43},
};

INSTANTIATE_TEST_SUITE_P(Windows, TmuxTest, ::testing::ValuesIn(kTmuxCases), CaseName());

}  // namespace
}  // namespace e2e
