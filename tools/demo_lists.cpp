// SPDX-License-Identifier: MIT
// veltrask-demo-lists: the demo's view of the two area lists, read from the
// files themselves, names decoded from code page 437.
//
//   veltrask-demo-lists show PROGRAM   the screen of the demo's stand-in for
//                                      the BBS's program PROGRAM: the lists
//                                      in the current directory as the BBS
//                                      reads them now, then a wait for Enter
//   veltrask-demo-lists compare DIR    the first areas of each backup and of
//                                      each list in DIR, side by side
//
// The stand-in's screen is German like the BBS's own; the comparison is for
// the person who ran the demo and is English. Both fit 80 x 25 and are
// written in the character set of the locale (a character the locale cannot
// show becomes '?').
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_kind.h"
#include "base/cp437.h"

namespace {

struct List {
  bool present = false;
  std::vector<AreaRecord> records;
};

List ReadList(const std::string& path, const AreaKind& kind) {
  List list;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr)
    return list;
  list.present = true;
  AreaRecord record{};
  while (std::fread(record.bytes, 1, kind.RecordSize, in) == kind.RecordSize)
    list.records.push_back(record);
  std::fclose(in);
  return list;
}

// A text to show and how many screen columns it takes.
struct Shown {
  std::string text;
  std::size_t width = 0;
};

void AppendCodePoint(Shown& out, char32_t code_point) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(code_point), &state);
  if (n == static_cast<std::size_t>(-1)) {
    out.text += '?';
  } else {
    out.text.append(bytes, n);
  }
  ++out.width;
}

Shown Plain(std::string_view ascii) {
  return {std::string(ascii), ascii.size()};
}

// The area name up to its first zero byte, at most width glyphs; "" for an
// empty area.
Shown Name(const AreaKind& kind, const AreaRecord& record, std::size_t width) {
  Shown out;
  for (std::size_t i = 0; i < kind.NameLength && out.width < width; ++i) {
    const uint8_t byte = record.bytes[kind.NameOffset + i];
    if (byte == 0)
      break;
    AppendCodePoint(out, kCp437ToUnicode[byte]);
  }
  return out;
}

unsigned AreaNumberField(const AreaRecord& record) {
  return static_cast<unsigned>(record.bytes[kAreaNumberOffset] | record.bytes[kAreaNumberOffset + 1]
                                                                     << 8);
}

// Text padded with blanks to width columns.
void Pad(std::string& line, const Shown& text, std::size_t width) {
  line += text.text;
  if (text.width < width)
    line.append(width - text.width, ' ');
}

std::string Number(unsigned value, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%*u", width, value);
  return digits;
}

void PrintLine(std::string line) {
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  std::printf("%s\n", line.c_str());
}

// ---- show: the stand-in's screen --------------------------------------------

constexpr std::size_t kHalf = 40;           // each list takes one half of a row
constexpr std::size_t kShowRows = 17;       // areas of each list on the screen
constexpr std::size_t kShowNameWidth = 33;  // 1 + 4 + 1 + 33 = 39 columns

// One half of a row: "  Nr. Name" for area i of the list, or what stands in
// its place.
Shown ShowCell(const AreaKind& kind, const List& list, std::size_t row) {
  if (row == 0) {
    std::string head = " " + std::string(kind.ListFile) + ": ";
    if (!list.present)
      return Plain(head + "nicht vorhanden");
    head += std::to_string(list.records.size());
    head += kind.HasAreaNumbers ? " Nachrichtenbereiche" : " Dateibereiche";
    return Plain(head);
  }
  if (row == 1)
    return list.present ? Plain("  Nr. Name") : Plain("");
  const std::size_t i = row - 2;
  if (i >= list.records.size())
    return {};
  if (i == kShowRows - 1 && list.records.size() > kShowRows)
    return Plain("      ... und " + std::to_string(list.records.size() - i) + " weitere");
  const AreaRecord& record = list.records[i];
  // Message areas show the number the record carries; file areas are
  // numbered by their place in the list.
  const unsigned number =
      kind.HasAreaNumbers ? AreaNumberField(record) : static_cast<unsigned>(i + 1);
  Shown cell = Plain(" " + Number(number, 4) + " ");
  const Shown name =
      IsEmptyAreaName(kind, record) ? Plain("(leer)") : Name(kind, record, kShowNameWidth);
  cell.text += name.text;
  cell.width += name.width;
  return cell;
}

int Show(const char* program) {
  const List messages = ReadList(std::string(kMessageAreas.ListFile), kMessageAreas);
  const List files = ReadList(std::string(kFileAreas.ListFile), kFileAreas);
  char cwd[4096];
  std::string directory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?";
  // A long path keeps its end, cut where a character begins.
  constexpr std::size_t kDirectoryWidth = 64;
  if (directory.size() > kDirectoryWidth) {
    std::size_t cut = directory.size() - kDirectoryWidth;
    while (cut < directory.size() && (static_cast<unsigned char>(directory[cut]) & 0xC0) == 0x80)
      ++cut;
    directory = "..." + directory.substr(cut);
  }

  std::printf("\033[H\033[2J");
  PrintLine(std::string(" ") + program + " (Demo-Ersatz): die Listen, wie die Mailbox sie liest");
  PrintLine(std::string(" Verzeichnis: ") + directory);
  PrintLine("");
  for (std::size_t row = 0; row < kShowRows + 2; ++row) {
    std::string line;
    Pad(line, ShowCell(kMessageAreas, messages, row), kHalf);
    line += ShowCell(kFileAreas, files, row).text;
    PrintLine(line);
  }
  PrintLine("");
  std::printf(" Weiter mit Enter ... ");
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  return 0;
}

// ---- compare: before and after ----------------------------------------------

constexpr std::size_t kCompareRows[] = {12, 6};  // message areas, file areas

// One side of a comparison row: number and name, or "(empty)".
Shown CompareCell(const AreaKind& kind, const AreaRecord& record) {
  Shown cell = Plain(kind.HasAreaNumbers ? Number(AreaNumberField(record), 5) + "  " : "  ");
  const Shown name = IsEmptyAreaName(kind, record)
                         ? Plain("(empty)")
                         : Name(kind, record, kind.HasAreaNumbers ? 31 : 36);
  cell.text += name.text;
  cell.width += name.width;
  return cell;
}

// "MSGAREAS.OLD: 120 areas, 13 of them empty"
// In the screens' language, one list a line, so that each fits 80 columns.
std::string Summary(const AreaKind& kind, std::string_view file, const List& list) {
  if (!list.present)
    return std::string(file) + " ist nicht da";
  std::size_t empty = 0;
  for (const AreaRecord& r : list.records) {
    if (IsEmptyAreaName(kind, r))
      ++empty;
  }
  return std::string(file) + ": " + std::to_string(list.records.size()) + " Bereiche, davon " +
         std::to_string(empty) + " leer";
}

void Compare(const std::string& dir, const AreaKind& kind, std::size_t rows) {
  const List before = ReadList(dir + "/" + std::string(kind.BackupFile), kind);
  const List after = ReadList(dir + "/" + std::string(kind.ListFile), kind);
  PrintLine(std::string(kind.HasAreaNumbers ? "Message" : "File") + "-Bereiche, vorher (" +
            std::string(kind.BackupFile) + ") und nachher (" + std::string(kind.ListFile) + "):");
  PrintLine("  " + Summary(kind, kind.BackupFile, before) + ",");
  PrintLine("  " + Summary(kind, kind.ListFile, after) + ".");
  if (kind.HasAreaNumbers) {
    PrintLine("  Nr.  vorher                             Nr.  nachher");
  } else {
    PrintLine("  vorher                                  nachher");
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const bool left = i < before.records.size();
    const bool right = i < after.records.size();
    if (!left && !right)
      break;
    std::string line;
    Pad(line, left ? CompareCell(kind, before.records[i]) : Shown{}, kHalf);
    if (right)
      line += CompareCell(kind, after.records[i]).text;
    PrintLine(line);
  }
  PrintLine("");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: %s show PROGRAM | compare DIR\n"
        "show: the screen of the stand-in for the BBS's program PROGRAM, the lists\n"
        "of the current directory as the BBS reads them, then a wait for Enter;\n"
        "compare: the first areas of each backup and each list of DIR side by side.\n",
        argv[0]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "show") == 0)
    return Show(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "compare") == 0) {
    Compare(argv[2], kMessageAreas, kCompareRows[0]);
    Compare(argv[2], kFileAreas, kCompareRows[1]);
    return 0;
  }
  std::fprintf(stderr, "usage: %s show PROGRAM | compare DIR\n", argv[0]);
  return 2;
}
