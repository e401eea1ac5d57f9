// SPDX-License-Identifier: MIT
// veltrask-demo-bbs: writes a small demo BBS directory to try the program on.
//
//   veltrask-demo-bbs [--viewer PATH] DIR [MESSAGE-AREAS [FILE-AREAS]]
//
// DIR gets MSGAREAS.PB and FILECFG.PRO with German area names (code page
// 437, umlauts included), empty slots, names in no order and a few names
// twice, and two stand-ins for the BBS's own programs, PROCFG.EXE and
// PBUTIL.EXE, that show a short screen of their own and wait for Enter.
// With --viewer, PROCFG.EXE instead runs that program (veltrask-demo-lists)
// to show the lists as the BBS reads them after the run. Everything is
// derived from a fixed seed, so the same arguments always give the same
// files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_kind.h"
#include "base/cp437.h"

namespace {

constexpr std::u8string_view kTopics[] = {
    u8"Allgemeines",
    u8"Ankündigungen",
    u8"Computer & Technik",
    u8"Spiele",
    u8"Musik",
    u8"Fußball",
    u8"Öffentliche Runde",
    u8"Übungsforum",
    u8"Änderungswünsche",
    u8"Sysop-Ecke",
    u8"Programmierung",
    u8"Amiga",
    u8"Atari ST",
    u8"Modems & Mailbox",
    u8"Netzwerke",
    u8"Reisen",
    u8"Kochen & Backen",
    u8"Bücher",
    u8"Filme",
    u8"Wetter",
    u8"Politik",
    u8"Lokales",
    u8"Treffen",
    u8"Kleinanzeigen",
    u8"Hilfe für Neue",
    u8"Neuigkeiten",
    u8"Grüße",
    u8"Größere Projekte",
    u8"Schach",
    u8"Funk & Elektronik",
};

constexpr std::u8string_view kRegions[] = {
    u8"",        u8" Köln",    u8" München", u8" Düsseldorf",
    u8" Zürich", u8" Hamburg", u8" Wien",    u8" Lübeck",
};

constexpr std::u8string_view kFileTopics[] = {
    u8"Utilities DOS",
    u8"Spiele Shareware",
    u8"Grafik",
    u8"Texte",
    u8"Treiber",
    u8"Mailer & Tosser",
    u8"Packer",
    u8"Virenscanner",
    u8"Bilder",
    u8"Musikdateien (MOD)",
    u8"Quellcode Pascal",
    u8"Quellcode C",
    u8"Neue Uploads",
    u8"Sysop-Dateien",
    u8"Nachrichtenpakete",
    u8"Dokumentation",
    u8"Übersetzungen",
    u8"Schriftarten",
    u8"Datenbanken",
    u8"Kommunikation",
};

// The names as code page 437 bytes.
std::string Cp437(std::u8string_view utf8) {
  char bytes[128];
  const long n = Utf8ToCp437(utf8, bytes, sizeof bytes);
  return n < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(n));
}

uint32_t g_seed = 20261222u;

uint32_t NextRandom() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

// One record: the name, junk where the BBS keeps its own fields, and old area
// numbers that the program will replace.
AreaRecord MakeRecord(const AreaKind& kind, std::string_view name, uint32_t old_number) {
  AreaRecord record{};
  for (std::size_t i = 0; i < kind.RecordSize; ++i) {
    record.bytes[i] = static_cast<uint8_t>(i % 7 == 0 ? NextRandom() : 0);
  }
  std::memset(record.bytes + kind.NameOffset, 0, kind.NameLength);
  std::memcpy(record.bytes + kind.NameOffset, name.data(),
              name.size() < kind.NameLength ? name.size() : kind.NameLength);
  if (kind.HasAreaNumbers)
    SetAreaNumbers(kind, record, old_number);
  return record;
}

bool WriteList(const std::string& path, const AreaKind& kind,
               const std::vector<AreaRecord>& records) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr)
    return false;
  for (const AreaRecord& r : records)
    std::fwrite(r.bytes, 1, kind.RecordSize, out);
  return std::fclose(out) == 0;
}

void Shuffle(std::vector<AreaRecord>& records) {
  for (std::size_t i = records.size(); i > 1; --i) {
    std::swap(records[i - 1], records[NextRandom() % i]);
  }
}

std::vector<AreaRecord> MessageList(int count) {
  std::vector<AreaRecord> records;
  const AreaRecord empty{};
  for (int i = 0; static_cast<int>(records.size()) < count; ++i) {
    if (i % 9 == 4) {  // an empty slot
      records.push_back(empty);
      continue;
    }
    constexpr std::size_t topic_count = std::size(kTopics);
    constexpr std::size_t region_count = std::size(kRegions);
    const auto n = static_cast<std::size_t>(i);
    std::string name = Cp437(kTopics[n % topic_count]);
    name += Cp437(kRegions[(n / topic_count) % region_count]);
    // Long lists go on with numbered names rather than repeat the short one.
    if (n >= topic_count * region_count)
      name += " " + std::to_string(n / (topic_count * region_count) + 1);
    records.push_back(MakeRecord(kMessageAreas, name, 500u + static_cast<uint32_t>(i)));
    if (i % 17 == 3) {  // the same name twice
      records.push_back(MakeRecord(kMessageAreas, name, 900u + static_cast<uint32_t>(i)));
    }
  }
  records.resize(static_cast<std::size_t>(count));
  Shuffle(records);
  return records;
}

std::vector<AreaRecord> FileList(int count) {
  std::vector<AreaRecord> records;
  const AreaRecord empty{};
  constexpr std::size_t topic_count = std::size(kFileTopics);
  for (int i = 0; static_cast<int>(records.size()) < count; ++i) {
    if (i % 8 == 5) {
      records.push_back(empty);
      continue;
    }
    const auto n = static_cast<std::size_t>(i);
    std::string name = Cp437(kFileTopics[n % topic_count]);
    if (n >= topic_count)
      name += " " + std::to_string(n / topic_count + 1);
    records.push_back(MakeRecord(kFileAreas, name, 0));
    if (i % 13 == 2)
      records.push_back(MakeRecord(kFileAreas, name, 0));
  }
  records.resize(static_cast<std::size_t>(count));
  Shuffle(records);
  return records;
}

// A stand-in for one of the BBS's programs: a short screen of its own.
bool WriteStub(const std::string& dir, const char* name, const char* what) {
  const std::string path = dir + "/" + name;
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr)
    return false;
  std::fprintf(out,
               "#!/bin/sh\n"
               "# Demo stand-in for the BBS's %s.\n"
               "printf '\\033[2J\\033[H'\n"
               "echo\n"
               "echo '  %s (Demo-Ersatz): %s'\n"
               "echo \"  Verzeichnis: $(pwd)\"\n"
               "echo \"  Argumente:   $*\"\n"
               "echo\n"
               "printf '  Weiter mit Enter ... '\n"
               "read answer\n",
               name, name, what);
  if (std::fclose(out) != 0)
    return false;
  return chmod(path.c_str(), 0755) == 0;
}

// The stand-in for the configuration program that shows the lists through
// the viewer at viewer_path.
bool WriteViewerStub(const std::string& dir, const std::string& viewer_path) {
  const std::string path = dir + "/PROCFG.EXE";
  std::string quoted = "'";
  for (char c : viewer_path)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr)
    return false;
  std::fprintf(out,
               "#!/bin/sh\n"
               "# Demo stand-in for the BBS's PROCFG.EXE: the area lists as the BBS reads them.\n"
               "exec %s show PROCFG.EXE\n",
               quoted.c_str());
  if (std::fclose(out) != 0)
    return false;
  return chmod(path.c_str(), 0755) == 0;
}

constexpr char kUsage[] =
    "usage: %s [--viewer PATH] DIR [MESSAGE-AREAS [FILE-AREAS]]\n"
    "Writes a demo BBS directory DIR (made if missing): MSGAREAS.PB with\n"
    "MESSAGE-AREAS areas (120 without it), FILECFG.PRO with FILE-AREAS (80),\n"
    "and the stand-ins PROCFG.EXE and PBUTIL.EXE; with --viewer, PROCFG.EXE\n"
    "runs PATH to show the lists.\n";

}  // namespace

int main(int argc, char** argv) {
  const char* const program = argv[0];
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(kUsage, program);
    return 0;
  }
  std::string viewer;
  if (argc > 2 && std::strcmp(argv[1], "--viewer") == 0) {
    viewer = argv[2];
    argc -= 2;
    argv += 2;
  }
  // A directory, or a count, that looks like an option is one mistyped: it
  // is never made.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "%s: unknown option '%s'; try '%s --help'\n", program, argv[i], program);
      return 2;
    }
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, kUsage, program);
    return 2;
  }
  const std::string dir = argv[1];
  const int messages = argc > 2 ? std::atoi(argv[2]) : 120;
  const int files = argc > 3 ? std::atoi(argv[3]) : 80;
  if (messages < 0 || files < 0) {
    std::fprintf(stderr, "%s: the counts must not be negative\n", program);
    return 2;
  }
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(dir.c_str());
    return 1;
  }
  const bool ok = WriteList(dir + "/MSGAREAS.PB", kMessageAreas, MessageList(messages)) &&
                  WriteList(dir + "/FILECFG.PRO", kFileAreas, FileList(files)) &&
                  (viewer.empty() ? WriteStub(dir, "PROCFG.EXE", "Konfiguration")
                                  : WriteViewerStub(dir, viewer)) &&
                  WriteStub(dir, "PBUTIL.EXE", "Werkzeuge");
  if (!ok) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
