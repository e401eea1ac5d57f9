// SPDX-License-Identifier: MIT
// sort_bench: what the disk sort costs, against two baselines measured in
// the same round on the same list.
//
//   sort_bench [--quick] [--rounds N] [--areas N,N,...] [--cases NAME,NAME,...]
//
// The first baseline is the bare pass: what a sort pass must do at the
// least, in plain C calls on the same file system. Open the list, create the
// work file, read the list and write the work file through a 1 MiB buffer,
// fsync the work file, close both and rename the work file over the list. A
// sort that made p passes is held against p bare passes and one directory
// sync (the sort syncs the directory once at its end), run right after it
// on the list it left, so both meet the same disk in the same state. A sort
// that made no pass (a list in order: the sort only reads it) is held
// against one bare read of the list.
//
// The second baseline is the single-write durable sort, the least any
// durable sort must do: read the list once, sort it in memory (stable, by
// name, message areas numbered by place), write it once to the work file,
// fsync it, rename it over the list and sync the directory. It sorts the
// same list as the sort did, written anew for it in the same round.
//
// Cases, each at 2000, 5000, 20000 and 65535 message areas (--quick: 2000
// and 5000), each list written anew for every round and numbered by place
// as the compaction leaves it:
//   sorted        in name order;
//   +1 ... +100   sorted, with the last k areas named to belong at random
//                 places, as the BBS's configuration program appends areas;
//   random        names in random order;
//   reversed      names in descending order: every area a run of its own;
//   repeated      eight names, each many times, in random order.
// Each round runs the sort and then, right after it, both baselines, so a
// ratio is of two figures of one round; the rounds (5 unless --rounds, at
// least 5 for the targets to count) give each figure's median, min and max.
// For each case: the runs r of the list, the passes the sort made, the
// passes allowed, the sort's seconds, its ratio to the bare passes and to
// the single-write sort. The targets: passes at most ceil(log2 r) (never
// more than merging the list's own runs) and at most
// ceil(log2(ceil(n / B))) + 1 for the B records that the 2 MiB run buffer holds
// (none for a list in order); every sort's median within 1.3 x its bare
// passes; reversed and random 65535 in at most 8 passes and within 2.5 x
// the single-write durable sort. The last column, the bare passes to the
// single-write sort, is the least that ratio could be with as many passes.
//
// Peak memory: the program runs itself again in a fresh process for a
// reversed list of 10, 10000 and 65535 areas, and prints each child's peak
// resident memory (VmHWM, as getrusage's ru_maxrss) and peak mapped memory
// (VmPeak). Below 16 MB at 65535, and the same whatever the count: the
// mapped memory the same for all three; the resident the same once a list
// fills the buffers of a pass (10000 and 65535), as those buffers are
// fixed and a list of 10 areas touches a page of each only.
//
// The files go to a fresh directory under $TMPDIR, or under the current
// directory when TMPDIR is not set. Run it on the file system the BBS uses:
// on tmpfs an fsync costs nothing, and the program says so. The sorts run
// over the real PosixPlatform and the console of a run with nobody at the
// screen (--batch), its report going nowhere; it builds without the tests
// (the release preset) as with them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_kind.h"
#include "areas/disk_sort.h"
#include "base/run_state.h"
#include "consoles/batch_console.h"
#include "platform/posix_platform.h"

extern char** environ;

namespace {

const AreaKind& kKind = kMessageAreas;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The median, least and greatest of some figures.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// A record of the list: the name, and a pattern drawn from seed in every
// other byte, as the BBS's own fields would be.
AreaRecord MakeRecord(const char* name, uint32_t seed) {
  AreaRecord record{};
  uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < kKind.RecordSize; ++i) {
    x = x * 1103515245u + 12345u;
    record.bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  std::memset(record.bytes + kKind.NameOffset, 0, kKind.NameLength);
  std::memcpy(record.bytes + kKind.NameOffset, name,
              std::min<std::size_t>(std::strlen(name), kKind.NameLength));
  return record;
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0)
      Die("write");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string ListName() {
  return std::string(kKind.ListFile);
}
std::string WorkName() {
  return std::string(kKind.WorkFile);
}

// The name of the area at key: keys in order are names in order.
void KeyName(uint64_t key, char (&name)[32]) {
  std::snprintf(name, sizeof name, "Area %016llx", static_cast<unsigned long long>(key));
}

enum class Order { kSorted, kRandom, kReversed, kRepeated };

struct Case {
  const char* name;
  Order order;
  uint32_t appended;  // of a sorted list: the last areas, belonging anywhere
};

constexpr Case kCases[] = {
    {"sorted", Order::kSorted, 0},     {"+1", Order::kSorted, 1},
    {"+5", Order::kSorted, 5},         {"+20", Order::kSorted, 20},
    {"+100", Order::kSorted, 100},     {"random", Order::kRandom, 0},
    {"reversed", Order::kReversed, 0}, {"repeated", Order::kRepeated, 0},
};

// The key of record i of a list of count areas.
uint64_t KeyOf(const Case& c, uint32_t i, uint32_t count, uint64_t seed) {
  switch (c.order) {
    case Order::kReversed:
      return uint64_t{count - i} * 1000;
    case Order::kRandom:
      return Mix(seed + i);
    case Order::kRepeated:
      return Mix(seed + i) % 8;
    case Order::kSorted:
      break;
  }
  const uint32_t in_order = count - c.appended;
  if (i < in_order)
    return uint64_t{i + 1} * 1000;
  // Between two of the sorted keys (never equal to one), anywhere.
  return Mix(seed + i) % (uint64_t{in_order + 1} * 1000) / 1000 * 1000 + 500;
}

// The list, numbered by place as the compaction leaves it, written one
// record at a time so that no copy of it is held.
void WriteList(const Case& c, uint32_t count, uint64_t seed) {
  const int fd = open(ListName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    Die("open list");
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    KeyName(KeyOf(c, i, count, seed), name);
    AreaRecord record = MakeRecord(name, i);
    SetAreaNumbers(kKind, record, i + 1);
    WriteAll(fd, record.bytes, kKind.RecordSize);
  }
  if (fsync(fd) != 0)
    Die("fsync list");
  close(fd);
}

// The runs of the list: records in name order, a run ending where a name
// sorts before the one before it. 0 when the list cannot be read.
uint32_t CountRuns() {
  const int fd = open(ListName().c_str(), O_RDONLY);
  if (fd < 0)
    return 0;
  AreaRecord previous{};
  AreaRecord record{};
  uint32_t runs = 0;
  while (read(fd, record.bytes, kKind.RecordSize) == kKind.RecordSize) {
    if (runs == 0 || AreaNameLess(kKind, record, previous))
      ++runs;
    previous = record;
  }
  close(fd);
  return runs;
}

// ceil(log2 runs): the passes a merge of runs runs needs.
uint32_t PassesFor(uint32_t runs) {
  uint32_t passes = 0;
  for (; runs > 1; runs -= runs / 2)
    ++passes;
  return passes;
}

// True when the list holds count records in name order, numbered by place.
bool ListIsSorted(uint32_t count) {
  const int fd = open(ListName().c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  AreaRecord previous{};
  AreaRecord record{};
  uint32_t n = 0;
  bool in_order = true;
  while (read(fd, record.bytes, kKind.RecordSize) == kKind.RecordSize) {
    if (n > 0 && AreaNameLess(kKind, record, previous))
      in_order = false;
    AreaRecord numbered = record;
    SetAreaNumbers(kKind, numbered, n + 1);
    if (std::memcmp(numbered.bytes, record.bytes, kKind.RecordSize) != 0)
      in_order = false;
    previous = record;
    ++n;
  }
  close(fd);
  return in_order && n == count;
}

struct SortResult {
  double seconds = 0;
  uint32_t passes = 0;
};

// The platform of the program, and the replacements of the list by the
// work file counted: one a pass. Everything else goes straight through.
class PassCounter : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override {
    ++replacements;
    return PlatformWrapper::ReplaceFile(old_name, new_name);
  }
  uint32_t replacements = 0;
};

// Sorts the list of count areas in the current directory.
SortResult RunSort(uint32_t count) {
  // Static, as in the program: the platform's buffers are large. The
  // report goes nowhere.
  static const int nowhere = open("/dev/null", O_WRONLY);
  static BatchConsole console(nowhere, nowhere);
  static const bool opened = console.Open();
  if (nowhere < 0 || !opened)
    Die("the batch console");
  static PosixPlatform posix(console, environ);
  PassCounter platform(posix);
  RunState state;

  const auto start = std::chrono::steady_clock::now();
  SortAreaList(platform, state, kKind, count);
  SortResult result;
  result.seconds = Seconds(start);
  result.passes = platform.replacements;
  if (state.failed) {
    std::fprintf(stderr, "sort_bench: the sort failed: %.*s\n",
                 static_cast<int>(state.status_message().size()), state.status_message().data());
    std::exit(1);
  }
  if (!ListIsSorted(count)) {
    std::fprintf(stderr, "sort_bench: the list of %u areas is not in order\n", count);
    std::exit(1);
  }
  return result;
}

void SyncDirectory() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0 || fsync(fd) != 0)
    Die("fsync directory");
  close(fd);
}

// Reads the list through the buffer; with work, writes it there as well.
void CopyList(int in, int work, std::vector<char>& buffer) {
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0)
      Die("read");
    if (n == 0)
      break;
    if (work >= 0)
      WriteAll(work, buffer.data(), static_cast<std::size_t>(n));
  }
}

// One bare pass over the list file.
void BarePass(std::vector<char>& buffer) {
  const int in = open(ListName().c_str(), O_RDONLY);
  const int out = open(WorkName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0)
    Die("open bare pass");
  CopyList(in, out, buffer);
  if (fsync(out) != 0)
    Die("fsync");
  close(in);
  close(out);
  if (rename(WorkName().c_str(), ListName().c_str()) != 0)
    Die("rename");
}

// The baseline of a sort of passes passes, in seconds: as many bare passes
// and the directory sync, or one bare read of the list for none.
double Baseline(uint32_t passes, std::vector<char>& buffer) {
  const auto start = std::chrono::steady_clock::now();
  if (passes == 0) {
    const int in = open(ListName().c_str(), O_RDONLY);
    if (in < 0)
      Die("open bare read");
    CopyList(in, -1, buffer);
    close(in);
    return Seconds(start);
  }
  for (uint32_t pass = 0; pass < passes; ++pass)
    BarePass(buffer);
  SyncDirectory();
  return Seconds(start);
}

// The single-write durable sort of the list of count areas, in seconds.
double SingleWriteSort(uint32_t count) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<AreaRecord> records(count);
  const int in = open(ListName().c_str(), O_RDONLY);
  if (in < 0)
    Die("open single-write");
  std::vector<char> bytes(std::size_t{count} * kKind.RecordSize);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(in, bytes.data() + got, bytes.size() - got);
    if (n <= 0)
      Die("read single-write");
    got += static_cast<std::size_t>(n);
  }
  close(in);
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(records[i].bytes, bytes.data() + std::size_t{i} * kKind.RecordSize,
                kKind.RecordSize);
  std::stable_sort(records.begin(), records.end(), [](const AreaRecord& a, const AreaRecord& b) {
    return AreaNameLess(kKind, a, b);
  });
  for (uint32_t i = 0; i < count; ++i) {
    SetAreaNumbers(kKind, records[i], i + 1);
    std::memcpy(bytes.data() + std::size_t{i} * kKind.RecordSize, records[i].bytes,
                kKind.RecordSize);
  }
  const int out = open(WorkName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0)
    Die("open single-write work");
  WriteAll(out, bytes.data(), bytes.size());
  if (fsync(out) != 0)
    Die("fsync single-write");
  close(out);
  if (rename(WorkName().c_str(), ListName().c_str()) != 0)
    Die("rename single-write");
  SyncDirectory();
  const double seconds = Seconds(start);
  if (!ListIsSorted(count)) {
    std::fprintf(stderr, "sort_bench: the single-write sort left the list out of order\n");
    std::exit(1);
  }
  return seconds;
}

const char* FileSystemName(long type) {
  switch (type) {
    case 0x01021994:
      return "tmpfs";
    case 0xEF53:
      return "ext2/3/4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    case 0x2FC12FC1:
      return "zfs";
    default:
      return "other";
  }
}

// The peak memory of a process: resident and virtual, in KiB.
struct PeakMemory {
  long resident = -1;      // VmHWM, what ru_maxrss gives
  long virtual_size = -1;  // VmPeak: everything the process ever had mapped
};

// The child of a memory measurement: sorts a reversed list of count areas in
// a directory of its own under the current one and prints its peak memory.
int MemoryChild(uint32_t count) {
  char dir[] = "memory-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
    Die("memory directory");
  constexpr Case kReversed = {"reversed", Order::kReversed, 0};
  WriteList(kReversed, count, 0);
  RunSort(count);
  unlink(ListName().c_str());
  if (chdir("..") != 0 || rmdir(dir) != 0)
    Die("removing the memory directory");
  PeakMemory peak;
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr)
    Die("/proc/self/status");
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    std::sscanf(line, "VmHWM: %ld", &peak.resident);
    std::sscanf(line, "VmPeak: %ld", &peak.virtual_size);
  }
  std::fclose(status);
  std::printf("%ld %ld\n", peak.resident, peak.virtual_size);
  return 0;
}

// The peak memory of a fresh process of this program that sorts a reversed
// list of count areas.
PeakMemory ChildPeak(const std::string& self, uint32_t count) {
  const std::string command = "'" + self + "' --memory " + std::to_string(count);
  FILE* child = popen(command.c_str(), "r");
  PeakMemory peak;
  if (child == nullptr || std::fscanf(child, "%ld %ld", &peak.resident, &peak.virtual_size) != 2 ||
      pclose(child) != 0) {
    std::fprintf(stderr, "sort_bench: the memory child for %u areas failed\n", count);
    std::exit(1);
  }
  return peak;
}

std::vector<std::string> SplitList(const char* text) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!item.empty())
        items.push_back(item);
      item.clear();
      if (*p == '\0')
        break;
    } else {
      item += *p;
    }
  }
  return items;
}

[[noreturn]] void Usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--quick] [--rounds N] [--areas N,N,...] [--cases NAME,...]\n",
               self);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts = {2000, 5000, 20000, 65535};
  std::vector<const Case*> cases;
  for (const Case& c : kCases)
    cases.push_back(&c);
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--quick") == 0) {
      counts = {2000, 5000};
    } else if (std::strcmp(argv[i], "--memory") == 0 && has_value) {
      return MemoryChild(static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1)
        Usage(argv[0]);
    } else if (std::strcmp(argv[i], "--areas") == 0 && has_value) {
      counts.clear();
      for (const std::string& n : SplitList(argv[++i]))
        counts.push_back(static_cast<uint32_t>(std::strtoul(n.c_str(), nullptr, 10)));
    } else if (std::strcmp(argv[i], "--cases") == 0 && has_value) {
      cases.clear();
      for (const std::string& name : SplitList(argv[++i])) {
        const Case* found = nullptr;
        for (const Case& c : kCases) {
          if (name == c.name)
            found = &c;
        }
        if (found == nullptr)
          Usage(argv[0]);
        cases.push_back(found);
      }
    } else {
      Usage(argv[0]);
    }
  }

  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
    Die("/proc/self/exe");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : ".") + "/sort-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    Die("mkdtemp");
  const std::string dir = pattern;
  const int start_dir = open(".", O_RDONLY | O_DIRECTORY);
  if (start_dir < 0 || chdir(dir.c_str()) != 0)
    Die("chdir");
  struct statfs fs {};
  if (statfs(".", &fs) != 0)
    Die("statfs");
  const long fs_type = static_cast<long>(fs.f_type);

  std::printf("sort_bench: file system %s (type 0x%lX); message areas, %u-byte records\n",
              FileSystemName(fs_type), static_cast<unsigned long>(fs_type), kKind.RecordSize);
  if (fs_type == 0x01021994)
    std::printf("warning: tmpfs makes fsync free; the durable figures say nothing here\n");
  std::printf(
      "%d rounds, each: the sort, then as many bare durable passes and a directory sync "
      "(none: one bare read), then the single-write durable sort of the same list;\n"
      "seconds and ratios: median [min-max] over the rounds, each ratio of one round's "
      "figures\n\n",
      rounds);
  std::printf("%-9s %6s %6s %6s %6s %26s %22s %22s %22s  %s\n", "case", "areas", "runs", "passes",
              "limit", "sort s", "x bare", "x single-write", "bare x single-write", "targets");
  std::fflush(stdout);

  std::vector<char> buffer(1 << 20);
  int missed = 0;
  for (const uint32_t count : counts) {
    for (const Case* c : cases) {
      std::vector<double> sorts;
      std::vector<double> to_bare;
      std::vector<double> to_single;
      std::vector<double> bare_to_single;
      uint32_t runs = 0;
      uint32_t passes = 0;
      for (int round = 0; round < rounds; ++round) {
        const uint64_t seed = 7919u * c->appended + count + static_cast<uint64_t>(c->order);
        WriteList(*c, count, seed);
        runs = CountRuns();
        const SortResult sorted = RunSort(count);
        passes = sorted.passes;
        const double bare = Baseline(sorted.passes, buffer);
        WriteList(*c, count, seed);
        const double single = SingleWriteSort(count);
        sorts.push_back(sorted.seconds);
        to_bare.push_back(sorted.seconds / bare);
        to_single.push_back(sorted.seconds / single);
        bare_to_single.push_back(bare / single);
      }
      const Spread sort_seconds = SpreadOf(sorts);
      const Spread bare_ratio = SpreadOf(to_bare);
      const Spread single_ratio = SpreadOf(to_single);
      const Spread floor_ratio = SpreadOf(bare_to_single);
      // No more passes than merging the list's own runs, nor than forming
      // runs of a buffer and merging those.
      const uint32_t run_buffer = FormedRunLength(kKind);
      const uint32_t limit =
          std::min(PassesFor(runs), PassesFor((count + run_buffer - 1) / run_buffer) + 1);
      std::string verdict;
      if (passes > limit)
        verdict += " passes";
      if (passes > 0 && bare_ratio.median > 1.3)
        verdict += " >1.3x bare";
      if (count == 65535 && (c->order == Order::kReversed || c->order == Order::kRandom) &&
          (passes > 8 || single_ratio.median > 2.5))
        verdict += " 65535: >8 passes or >2.5x single-write";
      if (rounds < 5)
        verdict += " (fewer than 5 rounds)";
      if (!verdict.empty())
        ++missed;
      char seconds[40];
      char bare_text[40];
      char single_text[40];
      char floor_text[40];
      std::snprintf(seconds, sizeof seconds, "%.3f [%.3f-%.3f]", sort_seconds.median,
                    sort_seconds.min, sort_seconds.max);
      std::snprintf(bare_text, sizeof bare_text, "%.2f [%.2f-%.2f]", bare_ratio.median,
                    bare_ratio.min, bare_ratio.max);
      std::snprintf(single_text, sizeof single_text, "%.2f [%.2f-%.2f]", single_ratio.median,
                    single_ratio.min, single_ratio.max);
      std::snprintf(floor_text, sizeof floor_text, "%.2f [%.2f-%.2f]", floor_ratio.median,
                    floor_ratio.min, floor_ratio.max);
      std::printf("%-9s %6u %6u %6u %6u %26s %22s %22s %22s  %s\n", c->name, count, runs, passes,
                  limit, seconds, bare_text, single_text, floor_text,
                  verdict.empty() ? "met" : ("MISSED:" + verdict).c_str());
      std::fflush(stdout);
    }
  }
  unlink(ListName().c_str());

  // Peak memory of fresh processes: 10 areas; 10000, more than fill the run
  // buffer and every record buffer of a pass; 65535. Nothing of the program grows with the
  // list, so the mapped memory must be the same for all three, and the
  // resident memory the same for the two that fill the buffers; the buffers
  // themselves are fixed (they are in memory whatever the count), and a list
  // of 10 areas touches only a page of each.
  std::printf("\npeak memory of a fresh process sorting a reversed list (KiB):\n");
  std::printf("%6s %9s %9s\n", "areas", "resident", "mapped");
  const uint32_t memory_counts[] = {10, 10000, 65535};
  PeakMemory peaks[3];
  for (int i = 0; i < 3; ++i) {
    peaks[i] = ChildPeak(self, memory_counts[i]);
    std::printf("%6u %9ld %9ld\n", memory_counts[i], peaks[i].resident, peaks[i].virtual_size);
  }
  const bool memory_met = peaks[2].resident < 16 * 1024 &&
                          peaks[0].virtual_size == peaks[2].virtual_size &&
                          peaks[1].virtual_size == peaks[2].virtual_size &&
                          std::labs(peaks[2].resident - peaks[1].resident) <= 128;
  if (!memory_met)
    ++missed;
  std::printf(
      "%s: below 16 MB at 65535; mapped the same at 10, 10000 and 65535; resident the same "
      "(within 128 KiB) at 10000 and 65535\n",
      memory_met ? "met" : "MISSED");
  std::printf("targets missed: %d\n", missed);
  if (fchdir(start_dir) != 0 || rmdir(dir.c_str()) != 0)
    std::perror("removing the bench directory");
  return 0;
}
