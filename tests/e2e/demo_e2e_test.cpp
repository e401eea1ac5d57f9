// SPDX-License-Identifier: MIT
// The README's demo as a newcomer meets it: the demo script on the built
// programs, in a pseudo-terminal. Its stand-in for the configuration program
// shows the sorted lists as the BBS reads them and waits; at the end the
// script shows the lists before and after, how to run it again and how to
// remove it, and ends with the program's status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"
#include "support/screen_picture.h"
#include "support/utf8.h"

namespace e2e {
namespace {

// The directory of the built programs, which the script is given.
std::string BinaryDirectory() {
  const std::string binary = VELTRASK_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

std::vector<std::string> DemoEnvironment(const std::string& tmpdir) {
  return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TMPDIR=" + tmpdir};
}

// The demo directories the script made under tmpdir.
std::vector<std::string> DemoDirectories(const std::string& tmpdir) {
  std::vector<std::string> found;
  const std::string names = ListDirectory(tmpdir) + " ";
  for (std::size_t at = 0, end; (end = names.find(' ', at)) != std::string::npos; at = end + 1) {
    const std::string name = names.substr(at, end - at);
    if (name.rfind("veltrask-demo.", 0) == 0)
      found.push_back(tmpdir + "/" + name);
  }
  return found;
}

// The screen cells of a UTF-8 text: one a character.
std::size_t Cells(const std::string& text) {
  std::size_t cells = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++cells;
  }
  return cells;
}

// Text padded with blanks to width screen cells.
std::string Padded(const std::string& text, std::size_t width) {
  const std::size_t cells = Cells(text);
  return cells < width ? text + std::string(width - cells, ' ') : text;
}

std::string Number(unsigned value, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%*u", width, value);
  return digits;
}

// A name as the screen shows it: its code page 437 glyphs.
std::string Shown(const AreaKind& kind, const AreaRecord& record) {
  std::string glyphs;
  for (const char byte : AreaName(kind, record))
    AppendUtf8(glyphs, kCp437ToUnicode[static_cast<unsigned char>(byte)]);
  return glyphs;
}

// What the stand-in shows of area i of a sorted list, 17 rows of them: the
// number the BBS reads (message areas: the record's; file areas: the place)
// and the name.
std::string ListRow(const AreaKind& kind, const std::vector<AreaRecord>& list, std::size_t i) {
  if (i == 16 && list.size() > 17)
    return "      ... und " + std::to_string(list.size() - 16) + " weitere";
  const unsigned number = kind.HasAreaNumbers ? AreaNumber(list[i]) : static_cast<unsigned>(i + 1);
  return " " + Number(number, 4) + " " + Shown(kind, list[i]);
}

std::string Normalised(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r')
      out += c;
  }
  return out;
}

// The stand-in for PROCFG.EXE's screen on the lists as sorted: every row,
// the ones not named blank, and the numbers the run gave.
void ExpectTheSortedLists(PtyTerminal& terminal, const std::string& demo,
                          const std::vector<AreaRecord>& messages,
                          const std::vector<AreaRecord>& files) {
  std::vector<std::pair<int, std::string>> rows = {
      {1, " PROCFG.EXE (Demo-Ersatz): die Listen, wie die Mailbox sie liest"},
      {2, " Verzeichnis: " + RealPath(demo)},
      {4, Padded(" MSGAREAS.PB: " + std::to_string(messages.size()) + " Nachrichtenbereiche", 40) +
              " FILECFG.PRO: " + std::to_string(files.size()) + " Dateibereiche"},
      {5, Padded("  Nr. Name", 40) + "  Nr. Name"},
      {24, " Weiter mit Enter ..."},
  };
  for (std::size_t i = 0; i < 17; ++i) {
    rows.emplace_back(static_cast<int>(6 + i), Padded(ListRow(kMessageList, messages, i), 40) +
                                                   ListRow(kFileList, files, i));
  }
  std::vector<std::string> expected(25);
  for (const auto& [row, text] : rows)
    expected[static_cast<std::size_t>(row - 1)] = TrimTrailingBlanks(text);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(TrimmedRow(terminal, row), expected[static_cast<std::size_t>(row - 1)])
        << "row " << row;
  // The numbers shown are the ones the run gave: 1, 2, 3, ...
  EXPECT_EQ(terminal.RowText(6).substr(0, 6), "    1 ");
  EXPECT_EQ(terminal.RowText(7).substr(0, 6), "    2 ");
}

// An area as the side-by-side table shows it.
std::string Side(const AreaKind& kind, const AreaRecord& record) {
  const std::string name =
      IsEmptyAreaName(kind, record) ? std::string("(empty)") : Shown(kind, record);
  return kind.HasAreaNumbers ? Number(AreaNumber(record), 5) + "  " + name : "  " + name;
}

std::string EmptyCount(const AreaKind& kind, const std::vector<AreaRecord>& list) {
  std::size_t n = 0;
  for (const AreaRecord& r : list) {
    if (IsEmptyAreaName(kind, r))
      ++n;
  }
  return std::to_string(n);
}

// The closing text: before and after, side by side (the first area of each
// backup beside the first area of each list), and the commands to go on
// with, exactly as they are to be typed.
void ExpectBeforeAndAfterAndHowToGoOn(const std::string& text, const std::string& demo,
                                      const std::vector<AreaRecord>& messages,
                                      const std::vector<AreaRecord>& files) {
  const auto old_messages = ParseRecords(kMessageList, ReadFileBytes(demo + "/MSGAREAS.OLD"));
  const auto old_files = ParseRecords(kFileList, ReadFileBytes(demo + "/FILECFG.OLD"));
  ASSERT_EQ(old_messages.size(), 40u);
  ASSERT_EQ(old_files.size(), 40u);
  EXPECT_NE(text.find("Message-Bereiche, vorher (MSGAREAS.OLD) und nachher (MSGAREAS.PB):\n"
                      "  MSGAREAS.OLD: 40 Bereiche, davon " +
                      EmptyCount(kMessageList, old_messages) +
                      " leer,\n  MSGAREAS.PB: " + std::to_string(messages.size()) +
                      " Bereiche, davon 0 leer.\n"
                      "  Nr.  vorher                             Nr.  nachher\n" +
                      Padded(Side(kMessageList, old_messages[0]), 40) +
                      Side(kMessageList, messages[0]) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("File-Bereiche, vorher (FILECFG.OLD) und nachher (FILECFG.PRO):\n"
                      "  FILECFG.OLD: 40 Bereiche, davon " +
                      EmptyCount(kFileList, old_files) +
                      " leer,\n  FILECFG.PRO: " + std::to_string(files.size()) +
                      " Bereiche, davon 0 leer.\n"
                      "  vorher                                  nachher\n" +
                      Padded(Side(kFileList, old_files[0]), 40) + Side(kFileList, files[0]) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("MSGAREAS.OLD und FILECFG.OLD sind die Sicherungen von veltrask"),
            std::string::npos);
  // Every line but the commands fits the 80 columns of the screens.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(demo) == std::string::npos) {
      EXPECT_LE(Cells(line), 80u) << line;
    }
  }
  EXPECT_NE(text.find("\n  PROBOARD=" + demo + " " + BinaryDirectory() + "/veltrask\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  rm -r " + demo + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Demo-Verzeichnisse aus einem vorigen Lauf"), std::string::npos) << text;
}

TEST(DemoTest, ShowsTheSortedListsThenBeforeAndAfterAndHowToGoOn) {
  TempDir tmpdir;
  TempDir start;
  PtyTerminal terminal;
  ASSERT_TRUE(terminal.StartProgram("/bin/bash",
                                    {"bash", VELTRASK_RUN_DEMO, BinaryDirectory(), "40"},
                                    DemoEnvironment(tmpdir.path()), start.path()));

  // First stop: the stand-in for PROCFG.EXE, on the lists as sorted.
  ASSERT_TRUE(terminal.WaitForText("Weiter mit Enter")) << terminal.transcript();
  terminal.RunUntilQuiet();
  const std::vector<std::string> made = DemoDirectories(tmpdir.path());
  ASSERT_EQ(made.size(), 1u);
  const std::string demo = made[0];
  const auto messages = ParseRecords(kMessageList, ReadFileBytes(demo + "/MSGAREAS.PB"));
  const auto files = ParseRecords(kFileList, ReadFileBytes(demo + "/FILECFG.PRO"));
  // Both lists are longer than the screen has rows for.
  ASSERT_GT(messages.size(), 17u);
  ASSERT_GT(files.size(), 17u);
  ExpectTheSortedLists(terminal, demo, messages, files);

  // Second stop: the stand-in for PBUTIL.EXE.
  terminal.SendKeys("\r");
  ASSERT_TRUE(terminal.WaitForText("PBUTIL.EXE (Demo-Ersatz)")) << terminal.transcript();
  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_EQ(exit.status, 0);

  const std::string shown = Normalised(terminal.transcript());
  const std::size_t closing = shown.find("veltrask endete mit Status 0.\n");
  ASSERT_NE(closing, std::string::npos) << shown;
  ASSERT_NO_FATAL_FAILURE(
      ExpectBeforeAndAfterAndHowToGoOn(shown.substr(closing), demo, messages, files));
  EXPECT_EQ(ListDirectory(demo),
            "FILECFG.OLD FILECFG.PRO MSGAREAS.OLD MSGAREAS.PB PBUTIL.EXE PROCFG.EXE");
}

TEST(DemoTest, EndsWithTheProgramsStatusAndNamesEarlierDemoDirectories) {
  TempDir tmpdir;
  TempDir start;
  const std::string earlier = tmpdir / "veltrask-demo.earlier";
  ASSERT_EQ(mkdir(earlier.c_str(), 0700), 0);
  // No terminal: the program ends at once with status 1, touching nothing.
  const DetachedRun run =
      RunWithoutTerminal("/bin/bash", {"bash", VELTRASK_RUN_DEMO, BinaryDirectory(), "300"},
                         DemoEnvironment(tmpdir.path()), start.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("veltrask: no controlling terminal", 0), 0u) << run.err;
  EXPECT_NE(run.out.find("veltrask endete mit Status 1.\n"), std::string::npos) << run.out;

  std::vector<std::string> made = DemoDirectories(tmpdir.path());
  std::erase(made, earlier);
  ASSERT_EQ(made.size(), 1u);
  // The count asked for, in both lists, untouched.
  EXPECT_EQ(ReadFileBytes(made[0] + "/MSGAREAS.PB").size(), 300u * 300u);
  EXPECT_EQ(ReadFileBytes(made[0] + "/FILECFG.PRO").size(), 300u * 266u);
  EXPECT_NE(run.out.find("  MSGAREAS.OLD ist nicht da,\n  MSGAREAS.PB: 300 Bereiche"),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("Demo-Verzeichnisse aus einem vorigen Lauf sind noch da (1). Entfernen mit:\n"
                   "  rm -r " +
                   earlier + "\n"),
      std::string::npos)
      << run.out;
  EXPECT_TRUE(PathExists(earlier)) << "the demo removes nothing it did not make";
}

TEST(DemoTest, RefusesACountThatIsNotANumber) {
  TempDir tmpdir;
  const DetachedRun run =
      RunWithoutTerminal("/bin/bash", {"bash", VELTRASK_RUN_DEMO, BinaryDirectory(), "lots"},
                         DemoEnvironment(tmpdir.path()), tmpdir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the count must be a number of areas"), std::string::npos) << run.err;
  EXPECT_EQ(ListDirectory(tmpdir.path()), "");
}

}  // namespace
}  // namespace e2e
