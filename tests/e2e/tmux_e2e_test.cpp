// SPDX-License-Identifier: MIT
// The built program in tmux, the emulator where a fresh machine most often
// runs it with LANG unset: tmux starts with ASCII in G1, so the boxes show as
// lines only when the program has designated the line-drawing set itself.
// The pane, read back with capture-pane, shows the main screen with its boxes
// as line glyphs in the POSIX locale, blue to column 80 and row 25 and
// nothing beyond, in a window of the PC's size and in a larger one. And what
// a follow-up program leaves set on the terminal is undone after it.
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

// The captured pane shows expected: each row's glyphs and each cell's
// background. black_is_default: black and the terminal's default background
// count alike; whether a clear shows one or the other depends on the
// terminal type's bce.
void ExpectPaneShows(const std::string& captured, const ScreenPicture& expected, int columns,
                     int rows, bool black_is_default = false) {
  const auto pane = DecodePane(captured);
  for (int row = 1; row <= rows; ++row) {
    std::string shown;
    std::string wanted;
    for (int column = 1; column <= columns; ++column) {
      const std::size_t r = static_cast<std::size_t>(row - 1);
      const std::size_t k = static_cast<std::size_t>(column - 1);
      PaneCell cell = r < pane.size() && k < pane[r].size() ? pane[r][k] : PaneCell{};
      if (black_is_default && cell.background == 0)
        cell.background = -1;
      const ScreenCell& want = expected.cell(column, row);
      shown += cell.text;
      wanted += Utf8(kCp437ToUnicode[want.character]);
      int background = want.background == kDefaultColor ? -1 : kPcToAnsi[want.background & 7];
      if (black_is_default && background == 0)
        background = -1;
      EXPECT_EQ(cell.background, background) << "background at " << column << "," << row;
    }
    EXPECT_EQ(TrimTrailingBlanks(shown), TrimTrailingBlanks(wanted)) << "row " << row;
  }
}

// The text of a captured pane's row, its line-drawing letters as the glyphs
// they stand for, without trailing blanks.
std::string PaneRow(const std::string& captured, int row) {
  const auto pane = DecodePane(captured);
  std::string text;
  if (static_cast<std::size_t>(row - 1) < pane.size()) {
    for (const PaneCell& cell : pane[static_cast<std::size_t>(row - 1)])
      text += cell.text;
  }
  return TrimTrailingBlanks(text);
}

class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_(dir / "tmux.sock") {}
  // The server and the program in its pane go with the test.
  ~Tmux() {
    WaitUntil(
        [this] {
          int status = 0;
          RunShell(Command("kill-server") + " 2>/dev/null", status);
          RunShell(Command("has-session") + " 2>/dev/null", status);
          return status != 0;
        },
        2000);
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
                              " PROBOARD=../bbs '" + VELTRASK_BINARY + "'";
  int status = 0;
  const std::string started =
      RunShell(tmux.Command("new-session -d -x " + std::to_string(c.columns) + " -y " +
                            std::to_string(c.rows) + " -c '" + sandbox.start() + "' \"" + program +
                            "\" 2>&1"),
               status);
  ASSERT_EQ(status, 0) << "tmux (scripts/setup.sh installs it): " << started;
  std::string captured;
  WaitUntil(
      [&] {
        captured = tmux.Capture();
        return captured.find(kMessageRenameFailure) != std::string::npos;
      },
      10000, 50);
  ASSERT_NE(captured.find(kMessageRenameFailure), std::string::npos) << captured;

  // Ä has no ASCII form: the bare letter.
  ScreenPicture screen = MessageRenameFailurePicture();
  ExpectPaneShows(captured, screen.ShowByteAs(0x8E, 'A').InWindow(c.columns, c.rows), c.columns,
                  c.rows);
}

const TmuxCase kTmuxCases[] = {
    {.name = "Tmux256color80x25", .term = "tmux-256color", .columns = 80, .rows = 25},
    {.name = "Screen132x43", .term = "screen", .columns = 132, .rows = 43},
};

INSTANTIATE_TEST_SUITE_P(Windows, TmuxTest, ::testing::ValuesIn(kTmuxCases), CaseName());

// ---- what a follow-up program leaves set ---------------------------------------

struct LeftoverCase {
  const char* name;
  const char* term;
  bool utf8;  // C.UTF-8, else the POSIX locale
  friend void PrintTo(const LeftoverCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class TmuxLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// Both programs end with the line-drawing set in G0 and shifted out in G1, a
// scroll region with origin mode, no autowrap, insert mode, attributes and a
// hidden cursor. In tmux the next screen is the announcement as ever, and
// the shell's next lines after the run are plain text where they are sent.
TEST_P(TmuxLeftoverTest, IsUndoneBeforeTheNextScreenAndAfterTheRun) {
  const LeftoverCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  const std::string leave =
      "printf '\\033(0\\033)0\\016\\033[5;20r\\033[?6h\\033[?7l\\033[4h\\033[1;7m\\033[?25l'\n";
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\n" + leave);
  WriteFileBytes(sandbox.BbsPath("PBUTIL.EXE"),
                 "#!/bin/sh\necho waiting >> '" + sandbox.log() + "'\nread x\n" + leave);
  const std::string done = sandbox.root("done");
  const std::string script = sandbox.root("run.sh");
  WriteFileBytes(script, "#!/bin/sh\nenv -i PATH=/usr/bin:/bin TERM=" + std::string(c.term) +
                             (c.utf8 ? " LANG=C.UTF-8 LC_ALL=C.UTF-8" : "") + " PROBOARD='" +
                             sandbox.bbs() + "' '" + VELTRASK_BINARY + "'\n" +
                             "printf '\\033[23;1Hlqkx\\033[24;1Habcdefgh\\rXY'\n" +
                             "echo done > '" + done + "'\nsleep 60\n");
  for (const std::string& path :
       {sandbox.BbsPath("PROCFG.EXE"), sandbox.BbsPath("PBUTIL.EXE"), script})
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  TempDir dir;
  Tmux tmux(dir);
  int status = 0;
  const std::string started = RunShell(
      tmux.Command("new-session -d -x 80 -y 25 -c '" + sandbox.start() + "' '" + script + "' 2>&1"),
      status);
  ASSERT_EQ(status, 0) << "tmux (scripts/setup.sh installs it): " << started;
  std::string captured;
  WaitUntil(
      [&] {
        captured = tmux.Capture();
        return PathExists(sandbox.log()) &&
               captured.find(kUtilityAnnouncement) != std::string::npos;
      },
      10000, 50);
  ASSERT_NE(captured.find(kUtilityAnnouncement), std::string::npos) << captured;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  captured = tmux.Capture();
  ExpectPaneShows(captured, AnnouncementPicture(kUtilityAnnouncement), 80, 25, true);

  RunShell(tmux.Command("send-keys Enter"), status);
  WaitUntil([&] { return PathExists(done); }, 10000, 50);
  ASSERT_TRUE(PathExists(done)) << tmux.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  captured = tmux.Capture();
  EXPECT_EQ(PaneRow(captured, 23), "lqkx") << captured;
  EXPECT_EQ(PaneRow(captured, 24), "XYcdefgh") << captured;
}

const LeftoverCase kLeftoverCases[] = {
    {.name = "Tmux256colorUtf8", .term = "tmux-256color", .utf8 = true},
    {.name = "Tmux256colorPosix", .term = "tmux-256color", .utf8 = false},
    {.name = "ScreenUtf8", .term = "screen", .utf8 = true},
    {.name = "ScreenPosix", .term = "screen", .utf8 = false},
    {.name = "Xterm256colorUtf8", .term = "xterm-256color", .utf8 = true},
    {.name = "Xterm256colorPosix", .term = "xterm-256color", .utf8 = false},
    {.name = "LinuxUtf8", .term = "linux", .utf8 = true},
    {.name = "LinuxPosix", .term = "linux", .utf8 = false},
};

INSTANTIATE_TEST_SUITE_P(Terminals, TmuxLeftoverTest, ::testing::ValuesIn(kLeftoverCases),
                         CaseName());

// ---- the modes a full-screen follow-up program leaves on ---------------------

struct ModeCase {
  const char* name;
  const char* bytes;   // what the program writes last (printf(1) format)
  const char* format;  // the tmux format that shows the mode, "0" when off;
                       // nullptr: a paste, which must come without its brackets
  const char* off;     // what the format shows when the mode is off
  friend void PrintTo(const ModeCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class TmuxModeTest : public ::testing::TestWithParam<ModeCase> {};

// The pane's shell sets the title "vorher" and runs the program; PROCFG.EXE
// sets the mode and ends; PBUTIL.EXE reads a line, then sets it too, the
// last thing before the run ends; the shell then reads a line. While
// PBUTIL.EXE waits, and after the run, the mode is off (the title is the
// shell's again): a paste arrives as its bare text.
TEST_P(TmuxModeTest, IsTakenBackAfterEachProgramAndAtTheEnd) {
  const ModeCase& c = GetParam();
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  const std::string leave = std::string("printf '") + c.bytes + "'\n";
  const std::string pasted = sandbox.root("pasted");
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\n" + leave);
  WriteFileBytes(sandbox.BbsPath("PBUTIL.EXE"), "#!/bin/sh\necho waiting >> '" + sandbox.log() +
                                                    "'\nIFS= read -r x\nprintf '%s' \"$x\" > '" +
                                                    pasted + "1'\n" + leave);
  const std::string done = sandbox.root("done");
  const std::string script = sandbox.root("run.sh");
  WriteFileBytes(script,
                 "#!/bin/sh\nprintf '\\033]2;vorher\\007'\nenv -i PATH=/usr/bin:/bin "
                 "TERM=tmux-256color LANG=C.UTF-8 PROBOARD='" +
                     sandbox.bbs() + "' '" + VELTRASK_BINARY + "'\necho done > '" + done +
                     "'\nstty -echo\nIFS= read -r x\nprintf '%s' \"$x\" > '" + pasted +
                     "2'\nsleep 60\n");
  for (const std::string& path :
       {sandbox.BbsPath("PROCFG.EXE"), sandbox.BbsPath("PBUTIL.EXE"), script})
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  TempDir dir;
  Tmux tmux(dir);
  int status = 0;
  const std::string started = RunShell(
      tmux.Command("new-session -d -x 80 -y 25 -c '" + sandbox.start() + "' '" + script + "' 2>&1"),
      status);
  ASSERT_EQ(status, 0) << "tmux (scripts/setup.sh installs it): " << started;
  // The mode as tmux shows it now, or the line a paste gave the reader.
  const auto shown = [&](const std::string& reader) {
    if (c.format != nullptr) {
      int shown_status = 0;
      std::string value =
          RunShell(tmux.Command(std::string("display -p '") + c.format + "'"), shown_status);
      if (!value.empty() && value.back() == '\n')
        value.pop_back();
      return value;
    }
    RunShell(tmux.Command("set-buffer abc"), status);
    RunShell(tmux.Command("paste-buffer -p"), status);
    RunShell(tmux.Command("send-keys Enter"), status);
    WaitUntil([&] { return PathExists(reader); }, 10000, 50);
    return ReadFileBytes(reader);
  };

  WaitUntil(
      [&] {
        return PathExists(sandbox.log()) &&
               tmux.Capture().find(kUtilityAnnouncement) != std::string::npos;
      },
      10000, 50);
  ASSERT_TRUE(PathExists(sandbox.log())) << tmux.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(shown(pasted + "1"), c.off) << "after PROCFG.EXE";
  if (c.format != nullptr)
    RunShell(tmux.Command("send-keys Enter"), status);
  WaitUntil([&] { return PathExists(done); }, 10000, 50);
  ASSERT_TRUE(PathExists(done)) << tmux.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(shown(pasted + "2"), c.off) << "after the run";
}

const ModeCase kModeCases[] = {
    {"AlternateScreen", "\\033[?1049h", "#{alternate_on}", "0"},
    {"BracketedPaste", "\\033[?2004h", nullptr, "abc"},
    {"MouseClicks", "\\033[?1000h", "#{mouse_standard_flag}", "0"},
    {"MouseButtonMotion", "\\033[?1002h", "#{mouse_button_flag}", "0"},
    {"MouseAnyMotion", "\\033[?1003h", "#{mouse_any_flag}", "0"},
    {"MouseUtf8", "\\033[?1005h", "#{mouse_utf8_flag}", "0"},
    {"MouseSgr", "\\033[?1006h", "#{mouse_sgr_flag}", "0"},
    {"ApplicationCursorKeys", "\\033[?1h", "#{keypad_cursor_flag}", "0"},
    {"ApplicationKeypad", "\\033=", "#{keypad_flag}", "0"},
    {"Title", "\\033]2;PROGRAMM\\007", "#{pane_title}", "vorher"},
};

INSTANTIATE_TEST_SUITE_P(Modes, TmuxModeTest, ::testing::ValuesIn(kModeCases), CaseName());

}  // namespace
}  // namespace e2e
