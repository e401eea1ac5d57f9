// SPDX-License-Identifier: MIT
// sort_bench: what the disk sort costs, against bare passes of the same
// bytes measured in the same run.
//
//   sort_bench [--quick]
//
// The baseline is the bare pass: what a sort pass must do at the least, in
// plain C calls on the same file system. Open the list, create the work
// file, read the list and write the work file through a 1 MiB buffer, fsync
// the work file, close both and rename the work file over the list. A sort
// of p passes is held against p bare passes of a file of the same size, run
// right after it, so both meet the same disk in the same state.
//
// Tables, each case a fresh list in a fresh directory:
//   1. sorted + k: a sorted list of n areas (500, 2000, 5000) with k areas
//      (1, 5, 20, 100) appended whose names belong at random places, as the
//      BBS's configuration program appends a new area. Passes against the
//      2k + 2 that two-way passes need at most; time against the sorted
//      list alone and against 2k + 2 bare passes.
//   2. reversed and random at 2000 and 5000: passes and time against as many
//      bare passes (the durable baseline).
//   3. one pass: a sorted list (one pass, then the directory sync that ends
//      every sort) against one bare pass and a directory sync, the median of
//      several rounds; in an empty directory and beside 5000 other files, as
//      a real BBS directory holds many, the places taken in turn each round.
// --quick leaves out the 5000-area lists.
//
// The files go to a fresh directory under $TMPDIR, or under the current
// directory when TMPDIR is not set. Run it on the file system the BBS uses:
// on tmpfs an fsync costs nothing, and the program says so. The sorts run
// over the real PosixPlatform and an in-memory screen; the terminal's part of
// the progress display is not in these figures. The peak resident memory of
// the process is printed at the end (getrusage ru_maxrss).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "areas/area_kind.h"
#include "areas/disk_sort.h"
#include "base/run_state.h"
#include "platform/posix_platform.h"
#include "support/area_fixtures.h"
#include "support/fault_platform.h"
#include "support/screen_console.h"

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

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

enum class Order { kSorted, kReversed, kRandom };

// The key of record i of a list of count areas in order, the last appended
// of them at random places.
uint64_t KeyOf(Order order, uint32_t i, uint32_t count, uint32_t appended, uint64_t seed) {
  switch (order) {
    case Order::kReversed:
      return uint64_t{count - i} * 1000;
    case Order::kRandom:
      return Mix(seed + i);
    case Order::kSorted:
      break;
  }
  const uint32_t in_order = count - appended;
  if (i < in_order)
    return uint64_t{i + 1} * 1000;
  // Between two of the sorted keys (never equal to one), anywhere.
  return Mix(seed + i) % (uint64_t{in_order + 1} * 1000) / 1000 * 1000 + 500;
}

// The list, written one record at a time so that no copy of it is held.
void WriteList(Order order, uint32_t count, uint32_t appended, uint64_t seed) {
  const int fd = open(ListName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    Die("open list");
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    KeyName(KeyOf(order, i, count, appended, seed), name);
    const AreaRecord record = MakeAreaRecord(kKind, name, i);
    WriteAll(fd, record.bytes, kKind.RecordSize);
  }
  if (fsync(fd) != 0)
    Die("fsync list");
  close(fd);
}

// True when the list holds count records in name order.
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

// Sorts the list of count areas in the current directory.
SortResult RunSort(uint32_t count) {
  // Static, as in the program: the platform's buffers are large.
  static ScreenConsole console;
  static PosixPlatform posix(console, environ);
  // Passes through, counting the calls: one replacement of the list a pass.
  FaultPlatform platform(posix);
  RunState state;

  const auto start = std::chrono::steady_clock::now();
  SortAreaList(platform, state, kKind, count);
  SortResult result;
  result.seconds = Seconds(start);
  result.passes = static_cast<uint32_t>(platform.calls(PlatformOp::kReplaceFile));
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

// One bare pass over the list file.
void BarePass(std::vector<char>& buffer) {
  const int in = open(ListName().c_str(), O_RDONLY);
  const int out = open(WorkName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0)
    Die("open bare pass");
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0)
      Die("read");
    if (n == 0)
      break;
    WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
  }
  if (fsync(out) != 0)
    Die("fsync");
  close(in);
  close(out);
  if (rename(WorkName().c_str(), ListName().c_str()) != 0)
    Die("rename");
}

// passes bare passes over the list as it is; the seconds.
double BarePasses(uint32_t passes, std::vector<char>& buffer) {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t pass = 0; pass < passes; ++pass)
    BarePass(buffer);
  SyncDirectory();
  return Seconds(start);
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

// One pass in each of the directories of places: a sorted-list sort (one
// pass and the directory sync) and a bare pass with a directory sync, round
// after round, all places in each round, so that the disk's moods fall on
// all alike. The medians, in seconds, per place.
struct OnePassPlace {
  std::string directory;
  uint32_t count = 0;
  double sort_seconds = 0;
  double bare_seconds = 0;
};

void OnePass(std::vector<OnePassPlace>& places, int rounds, std::vector<char>& buffer) {
  std::vector<std::vector<double>> sorts(places.size());
  std::vector<std::vector<double>> bares(places.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t p = 0; p < places.size(); ++p) {
      if (chdir(places[p].directory.c_str()) != 0)
        Die("chdir");
      if (round == 0)
        WriteList(Order::kSorted, places[p].count, 0, 0);
      const SortResult sorted = RunSort(places[p].count);
      if (sorted.passes != 1)
        std::fprintf(stderr, "sort_bench: a sorted list took %u passes\n", sorted.passes);
      sorts[p].push_back(sorted.seconds);
      bares[p].push_back(BarePasses(1, buffer));
      if (chdir("..") != 0)
        Die("chdir");
    }
  }
  for (std::size_t p = 0; p < places.size(); ++p) {
    places[p].sort_seconds = Median(sorts[p]);
    places[p].bare_seconds = Median(bares[p]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
      return 2;
    }
  }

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
  std::fflush(stdout);

  std::vector<uint32_t> counts = {500, 2000};
  if (!quick)
    counts.push_back(5000);
  std::vector<char> buffer(1 << 20);
  constexpr int kRounds = 15;

  // ---- 3 first: its sorted-list figures are the reference of table 1.
  // Each place is a directory of its own; "crowded" holds 5000 other files.
  constexpr int kOtherFiles = 5000;
  std::vector<OnePassPlace> places;
  for (const uint32_t count : counts)
    places.push_back({"empty-" + std::to_string(count), count});
  places.push_back({"crowded-2000", 2000});
  for (const OnePassPlace& place : places) {
    if (mkdir(place.directory.c_str(), 0755) != 0)
      Die("mkdir");
  }
  for (int i = 0; i < kOtherFiles; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "crowded-2000/FILE%04d.DAT", i);
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
      Die("open other file");
    close(fd);
  }
  SyncDirectory();
  OnePass(places, kRounds, buffer);

  std::printf("\n3. one pass (median of %d): a sorted list against a bare pass\n", kRounds);
  std::printf("%6s %-22s %10s %10s %8s\n", "areas", "directory", "sort ms", "bare ms", "x bare");
  double empty_2000 = 0;
  for (const OnePassPlace& place : places) {
    const bool crowded = place.directory.rfind("crowded", 0) == 0;
    std::printf("%6u %-22s %10.3f %10.3f %8.2f\n", place.count,
                crowded ? "5000 other files" : "empty", place.sort_seconds * 1e3,
                place.bare_seconds * 1e3, place.sort_seconds / place.bare_seconds);
    if (!crowded && place.count == 2000)
      empty_2000 = place.sort_seconds / place.bare_seconds;
  }
  const OnePassPlace& crowded = places.back();
  std::printf(
      "the 5000 other files: %+.1f %% on the pass against its bare pass, beside the empty "
      "directory's\n",
      (crowded.sort_seconds / crowded.bare_seconds / empty_2000 - 1) * 100);
  std::fflush(stdout);
  std::vector<double> one_pass_sort;
  for (std::size_t c = 0; c < counts.size(); ++c)
    one_pass_sort.push_back(places[c].sort_seconds);
  for (const OnePassPlace& place : places) {
    const std::string list = place.directory + "/" + ListName();
    unlink(list.c_str());
  }
  for (int i = 0; i < kOtherFiles; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "crowded-2000/FILE%04d.DAT", i);
    unlink(name);
  }
  for (const OnePassPlace& place : places)
    rmdir(place.directory.c_str());

  // ---- 1. sorted + k appended.
  std::printf("\n1. sorted + k appended at random places\n");
  std::printf("%6s %4s %7s %6s %10s %10s %12s %8s\n", "areas", "k", "passes", "2k+2", "sort s",
              "x sorted", "bare(2k+2) s", "x bare");
  const uint32_t appended_counts[] = {1, 5, 20, 100};
  for (std::size_t c = 0; c < counts.size(); ++c) {
    for (const uint32_t k : appended_counts) {
      const uint32_t count = counts[c] + k;
      WriteList(Order::kSorted, count, k, 7919u * k + count);
      const SortResult sorted = RunSort(count);
      const uint32_t limit = 2 * k + 2;
      const double bare = BarePasses(limit, buffer);
      std::printf("%6u %4u %7u %6u %10.3f %10.1f %12.3f %8.2f\n", counts[c], k, sorted.passes,
                  limit, sorted.seconds, sorted.seconds / one_pass_sort[c], bare,
                  sorted.seconds / bare);
      std::fflush(stdout);
    }
  }
  unlink(ListName().c_str());

  // ---- 2. reversed and random against the durable baseline.
  std::printf("\n2. reversed and random against as many bare passes\n");
  std::printf("%-9s %6s %7s %10s %10s %8s %12s\n", "order", "areas", "passes", "sort s", "bare s",
              "x bare", "ms per pass");
  for (const uint32_t count : counts) {
    if (count < 2000)
      continue;
    for (const Order order : {Order::kReversed, Order::kRandom}) {
      WriteList(order, count, 0, count);
      const SortResult sorted = RunSort(count);
      const double bare = BarePasses(sorted.passes, buffer);
      std::printf("%-9s %6u %7u %10.3f %10.3f %8.2f %12.3f\n",
                  order == Order::kReversed ? "reversed" : "random", count, sorted.passes,
                  sorted.seconds, bare, sorted.seconds / bare,
                  sorted.seconds / sorted.passes * 1e3);
      std::fflush(stdout);
    }
  }
  unlink(ListName().c_str());

  std::printf("\npeak resident memory of the process: %ld KiB\n", PeakKib());
  if (fchdir(start_dir) != 0 || rmdir(dir.c_str()) != 0)
    std::perror("removing the bench directory");
  return 0;
}
