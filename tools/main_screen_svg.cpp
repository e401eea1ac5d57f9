// SPDX-License-Identifier: MIT
// veltrask-screen-svg: the picture of the main screen in the README, made
// from a real run.
//
//   veltrask-screen-svg FILE           writes the picture to FILE
//   veltrask-screen-svg --check FILE   fails when FILE is not the picture
//                                      this build makes
//
// The built program runs on a pseudo-terminal (the end-to-end harness, read
// back through libvterm) on a demo BBS directory, to its end. Its transcript
// is then replayed up to the moment that shows the main screen best: the
// message areas sorted (100%, a full bar) and the file areas half-way, the
// bar of a pass complete. Those 80 x 25 cells, each glyph in its PC colours,
// become an SVG: backgrounds as rectangles, text at fixed cell places, box
// lines and the shade drawn as shapes so that they join whatever the font.
// The run and so the picture are the same on every machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_terminal.h"
#include "support/run_to_end.h"
#include "support/temp_dir.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellWidth = 9;  // the VGA text cell
constexpr int kCellHeight = 16;

// Where the main screen shows the file areas' percentage.
constexpr int kFilePercentRow = 18;
constexpr int kPercentColumn = 56;

// The PC's sixteen text colours.
constexpr const char* kPcPalette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

struct Cell {
  std::string glyph;  // UTF-8
  int foreground;     // PC colour 0-15
  int background;
};

using Screen = std::vector<Cell>;  // row by row

// The terminal's colour index back to the PC colour the program asked for:
// the terminal numbers red 1 and blue 4, the PC the other way round.
int PcColor(int index, bool bold, bool foreground) {
  if (index == PtyTerminal::kDefaultColor)
    return foreground ? 7 : 0;
  if (index < 0 || index > 15) {
    std::fprintf(stderr, "veltrask-screen-svg: colour %d is not one of the sixteen\n", index);
    std::exit(1);
  }
  int pc = (index & 8) | ((index & 1) << 2) | (index & 2) | ((index & 4) >> 2);
  if (foreground && bold)
    pc |= 8;  // a terminal of eight colours shows the bright ones as bold
  return pc;
}

Screen Capture(const PtyTerminal& terminal) {
  Screen screen;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const bool bold = terminal.CellBold(column, row);
      screen.push_back({terminal.CellText(column, row),
                        PcColor(terminal.CellForeground(column, row), bold, true),
                        PcColor(terminal.CellBackground(column, row), false, false)});
    }
  }
  return screen;
}

[[noreturn]] void Fail(const std::string& why, const PtyTerminal* terminal = nullptr) {
  std::fprintf(stderr, "veltrask-screen-svg: %s\n", why.c_str());
  if (terminal != nullptr) {
    for (int row = 1; row <= kRows; ++row)
      std::fprintf(stderr, "  |%s|\n", terminal->RowText(row).c_str());
  }
  std::exit(1);
}

// A complete run on the demo lists; what it wrote to the terminal. The
// file areas are more than one buffer of the sort holds and fewer than
// two, so their sort takes two passes: the first ends half-way.
std::string RunTranscript() {
  TempDir dir;
  const std::string bbs = dir / "bbs";
  if (RunToEnd({VELTRASK_DEMO_BBS, bbs, "120", "1200"}) != 0)
    Fail("the demo BBS generator failed");
  PtyTerminal terminal(kColumns, kRows);
  if (!terminal.StartProgram(
          VELTRASK_BINARY, {"veltrask"},
          {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PROBOARD=" + bbs},
          dir.path())) {
    Fail("the program could not be started");
  }
  // The demo's stand-ins for the BBS's programs each wait for Enter.
  for (const char* program : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    if (!terminal.WaitForText(std::string(program) + " (Demo-Ersatz)"))
      Fail(std::string("the run did not reach ") + program, &terminal);
    terminal.SendKeys("\r");
  }
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  if (exit.status != 0)
    Fail("the run ended with status " + std::to_string(exit.status), &terminal);
  return terminal.transcript();
}

// The transcript in pieces that each begin with an escape, so that a piece
// never ends inside a character or a control sequence is never split in
// the middle of a text.
std::vector<std::string_view> Pieces(std::string_view transcript) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 1; at <= transcript.size(); ++at) {
    if (at == transcript.size() || transcript[at] == '\x1b') {
      pieces.push_back(transcript.substr(start, at - start));
      start = at;
    }
  }
  return pieces;
}

std::string PercentText(const PtyTerminal& terminal) {
  std::string text;
  for (int column = kPercentColumn; column < kPercentColumn + 4; ++column)
    text += terminal.CellText(column, kFilePercentRow);
  return text;
}

bool ShowsMainScreen(const PtyTerminal& terminal) {
  return terminal.RowText(1).rfind(" VELTRASK V2.1", 0) == 0 &&
         terminal.RowText(16).find("SORTIERE MESSAGE") != std::string::npos;
}

// The screen once the first file-area pass at 50% or more has drawn its
// bar: just before the next pass writes its percentage, or the screen is
// cleared.
Screen MainScreenHalfWay(std::string_view transcript) {
  const std::vector<std::string_view> pieces = Pieces(transcript);
  PtyTerminal scan(kColumns, kRows);
  std::size_t cut = 0;
  std::string chosen;  // the percentage of the chosen pass, once seen
  for (std::size_t i = 0; i < pieces.size() && cut == 0; ++i) {
    scan.Replay(pieces[i]);
    const std::string percent = PercentText(scan);
    if (chosen.empty()) {
      if (ShowsMainScreen(scan) && std::atoi(percent.c_str()) >= 50)
        chosen = percent;
    } else if (percent != chosen || !ShowsMainScreen(scan)) {
      cut = i;
    }
  }
  if (cut == 0)
    Fail("the file areas' progress never passed 50% on the main screen", &scan);
  PtyTerminal replay(kColumns, kRows);
  for (std::size_t i = 0; i < cut; ++i)
    replay.Replay(pieces[i]);
  return Capture(replay);
}

// ---- the picture -------------------------------------------------------------

// The arms of a light box-drawing character: left, right, up, down.
struct Arms {
  bool left, right, up, down;
};

bool LightBoxArms(std::string_view glyph, Arms& arms) {
  static const std::map<std::string_view, Arms> kArms = {
      {"─", {true, true, false, false}}, {"│", {false, false, true, true}},
      {"┌", {false, true, false, true}}, {"┐", {true, false, false, true}},
      {"└", {false, true, true, false}}, {"┘", {true, false, true, false}},
      {"├", {false, true, true, true}},  {"┤", {true, false, true, true}},
      {"┬", {true, true, false, true}},  {"┴", {true, true, true, false}},
      {"┼", {true, true, true, true}},
  };
  const auto found = kArms.find(glyph);
  if (found == kArms.end())
    return false;
  arms = found->second;
  return true;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Svg(const Screen& screen) {
  const auto at = [&](int column, int row) -> const Cell& {
    return screen[static_cast<std::size_t>(row * kColumns + column)];
  };
  std::string svg;
  const auto add = [&svg](const std::string& text) { svg += text; };
  add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kColumns * kCellWidth) +
      "\" height=\"" + std::to_string(kRows * kCellHeight) + "\" viewBox=\"0 0 " +
      std::to_string(kColumns * kCellWidth) + " " + std::to_string(kRows * kCellHeight) +
      "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"14\">\n");
  add("<title>The main screen of veltrask: message areas sorted, file areas half-way</title>\n");

  // The medium shade of every colour it is drawn in, as the PC draws it:
  // every other dot.
  std::map<int, bool> shades;
  for (const Cell& cell : screen) {
    if (cell.glyph == "▒")
      shades[cell.foreground] = true;
  }
  add("<defs>\n");
  for (const auto& [color, used] : shades) {
    add("<pattern id=\"shade" + std::to_string(color) +
        "\" width=\"2\" height=\"2\" patternUnits=\"userSpaceOnUse\"><rect width=\"1\" "
        "height=\"1\" fill=\"" +
        kPcPalette[color] + "\"/><rect x=\"1\" y=\"1\" width=\"1\" height=\"1\" fill=\"" +
        kPcPalette[color] + "\"/></pattern>\n");
  }
  add("</defs>\n");

  // Backgrounds: runs of one colour in a row.
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns;) {
      int end = column + 1;
      while (end < kColumns && at(end, row).background == at(column, row).background)
        ++end;
      add("<rect x=\"" + std::to_string(column * kCellWidth) + "\" y=\"" +
          std::to_string(row * kCellHeight) + "\" width=\"" +
          std::to_string((end - column) * kCellWidth) + "\" height=\"" +
          std::to_string(kCellHeight) + "\" fill=\"" + kPcPalette[at(column, row).background] +
          "\"/>\n");
      column = end;
    }
  }

  // Shapes: the shade and the box lines, one path of lines per colour.
  std::map<int, std::string> lines;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Cell& cell = at(column, row);
      const int x = column * kCellWidth;
      const int y = row * kCellHeight;
      Arms arms{};
      if (cell.glyph == "▒") {
        add("<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
            std::to_string(kCellWidth) + "\" height=\"" + std::to_string(kCellHeight) +
            "\" fill=\"url(#shade" + std::to_string(cell.foreground) + ")\"/>\n");
      } else if (LightBoxArms(cell.glyph, arms)) {
        // Lines through the cell's middle (x + 4.5, y + 8.5 on the pixel
        // grid), each arm to the cell's edge.
        const std::string mx = std::to_string(x + 4) + ".5";
        const std::string my = std::to_string(y + 8) + ".5";
        std::string& path = lines[cell.foreground];
        if (arms.left)
          path += "M" + std::to_string(x) + " " + my + "H" + mx;
        if (arms.right)
          path += "M" + mx + " " + my + "H" + std::to_string(x + kCellWidth);
        if (arms.up)
          path += "M" + mx + " " + std::to_string(y) + "V" + my;
        if (arms.down)
          path += "M" + mx + " " + my + "V" + std::to_string(y + kCellHeight);
      }
    }
  }
  for (const auto& [color, path] : lines) {
    add("<path fill=\"none\" stroke=\"" + std::string(kPcPalette[color]) +
        "\" stroke-width=\"1\" stroke-linecap=\"square\" d=\"" + path + "\"/>\n");
  }

  // Text: runs of one colour in a row, every glyph at its own cell's place
  // (blanks inside a run included, so that no font can shift a glyph).
  const auto is_shape = [](const Cell& cell) {
    Arms arms{};
    return cell.glyph == "▒" || LightBoxArms(cell.glyph, arms);
  };
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns;) {
      const Cell& first = at(column, row);
      if (first.glyph == " " || is_shape(first)) {
        ++column;
        continue;
      }
      int end = column;
      int last = column;  // the run's last glyph that is not a blank
      while (end < kColumns && at(end, row).foreground == first.foreground &&
             !is_shape(at(end, row))) {
        if (at(end, row).glyph != " ")
          last = end;
        ++end;
      }
      std::string xs;
      std::string text;
      for (int c = column; c <= last; ++c) {
        xs += (c == column ? "" : " ") + std::to_string(c * kCellWidth);
        text += at(c, row).glyph;
      }
      add("<text x=\"" + xs + "\" y=\"" + std::to_string(row * kCellHeight + 12) + "\" fill=\"" +
          kPcPalette[first.foreground] + "\" xml:space=\"preserve\">" + Escaped(text) +
          "</text>\n");
      column = last + 1;
    }
  }
  add("</svg>\n");
  return svg;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: %s FILE | --check FILE\n"
        "Writes the picture of the main screen to FILE, or checks that FILE is it.\n",
        argv[0]);
    return 0;
  }
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if ((argc != 2 && !check) || argv[argc - 1][0] == '-') {
    std::fprintf(stderr, "usage: %s FILE | --check FILE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string svg = Svg(MainScreenHalfWay(RunTranscript()));
  if (check) {
    if (ReadFileBytes(path) != svg) {
      std::fprintf(stderr,
                   "veltrask-screen-svg: %s is not the picture this build makes; "
                   "make it again with ./scripts/main-screen.sh\n",
                   path.c_str());
      return 1;
    }
    return 0;
  }
  WriteFileBytes(path, svg);
  return 0;
}
