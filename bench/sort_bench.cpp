// sort_bench: what the disk sort costs, against a plain sequential copy of
// the same bytes measured in the same run.
//
//   sort_bench [--quick]
//
// Sorts message-area lists of 500, 2000 and 5000 areas (only 500 with
// --quick), each in reversed, random and sorted order, with SortAreaList over
// the real PosixPlatform and a screen console, and times each sort. The
// baseline for each case moves the same record traffic (the bytes the sort
// reads plus the bytes it writes, pass by pass) as a plain copy from one file
// to another through a 1 MiB buffer with read and write, once without and
// once with an fsync of every pass-sized file written, as the sort makes each
// work file durable before it replaces the list.
//
// The files go to a fresh directory under $TMPDIR, or under the current
// directory when TMPDIR is not set. Run it on the file system the BBS uses:
// on tmpfs an fsync costs nothing, and the program says so.
//
// Per case it prints the seconds, the record traffic in MB/s, the sort's time
// as a multiple of each baseline's, and the peak resident memory of the
// process so far (getrusage ru_maxrss). The sorts all run before any baseline,
// so the baselines' copy buffer never counts in a sort's peak.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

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

enum class Order { kReversed, kRandom, kSorted };

const char* OrderName(Order order) {
  switch (order) {
    case Order::kReversed:
      return "reversed";
    case Order::kRandom:
      return "random";
    case Order::kSorted:
      return "sorted";
  }
  return "?";
}

struct SortCase {
  Order order;
  uint32_t count;
  // Measured by the sort:
  double seconds = 0;
  uint32_t passes = 0;
  long peak_kib = 0;
  bool sorted = false;
  // Measured by the baselines:
  double copy_seconds = 0;
  double durable_seconds = 0;
};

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

// The list of a case, written one record at a time so that no copy of it is
// ever held in memory.
void WriteList(const AreaKind& kind, Order order, uint32_t count) {
  const int fd = open(std::string(kind.ListFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    Die("open list");
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    switch (order) {
      case Order::kReversed:
        std::snprintf(name, sizeof name, "Area %08u", count - i);
        break;
      case Order::kRandom:
        std::snprintf(name, sizeof name, "Area %016llx", static_cast<unsigned long long>(Mix(i)));
        break;
      case Order::kSorted:
        std::snprintf(name, sizeof name, "Area %08u", i + 1);
        break;
    }
    const AreaRecord record = MakeAreaRecord(kind, name, i);
    WriteAll(fd, record.bytes, kind.RecordSize);
  }
  close(fd);
}

// True when the list holds count records in name order.
bool ListIsSorted(const AreaKind& kind, uint32_t count) {
  const int fd = open(std::string(kind.ListFile).c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  AreaRecord previous{};
  AreaRecord record{};
  uint32_t n = 0;
  bool in_order = true;
  while (read(fd, record.bytes, kind.RecordSize) == kind.RecordSize) {
    if (n > 0 && AreaNameLess(kind, record, previous))
      in_order = false;
    previous = record;
    ++n;
  }
  close(fd);
  return in_order && n == count;
}

void RunSort(SortCase& c) {
  const AreaKind& kind = kMessageAreas;
  WriteList(kind, c.order, c.count);
  ScreenConsole console;
  PosixPlatform posix(console, environ);
  // Passes through, counting the calls: one rename per pass.
  FaultPlatform platform(posix);
  RunState state;

  const auto start = std::chrono::steady_clock::now();
  SortAreaList(platform, state, kind, c.count);
  c.seconds = Seconds(start);

  if (state.failed) {
    std::fprintf(stderr, "sort_bench: the sort failed: %.*s\n",
                 static_cast<int>(state.status_message().size()), state.status_message().data());
    std::exit(1);
  }
  c.passes = static_cast<uint32_t>(platform.calls(PlatformOp::kRenameFile));
  c.peak_kib = PeakKib();
  c.sorted = ListIsSorted(kind, c.count);
  unlink(std::string(kind.ListFile).c_str());
}

// passes copies of a file of file_bytes, each from the last one written to a
// new file, through buffer; durable: each new file fsynced before it is
// closed. Gives the seconds of the copies alone.
double CopyBaseline(uint64_t file_bytes, uint32_t passes, bool durable, std::vector<char>& buffer) {
  const char* names[2] = {"BASE.A", "BASE.B"};
  {
    const int fd = open(names[0], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
      Die("open baseline");
    std::memset(buffer.data(), 0x5A, buffer.size());
    for (uint64_t left = file_bytes; left > 0;) {
      const std::size_t n = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
      WriteAll(fd, buffer.data(), n);
      left -= n;
    }
    if (fsync(fd) != 0)
      Die("fsync");
    close(fd);
  }

  const auto start = std::chrono::steady_clock::now();
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const int in = open(names[pass % 2], O_RDONLY);
    const int out = open(names[(pass + 1) % 2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
      Die("open baseline");
    for (;;) {
      const ssize_t n = read(in, buffer.data(), buffer.size());
      if (n < 0)
        Die("read");
      if (n == 0)
        break;
      WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    if (durable && fsync(out) != 0)
      Die("fsync");
    close(in);
    close(out);
  }
  const double seconds = Seconds(start);
  unlink(names[0]);
  unlink(names[1]);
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

  std::printf("sort_bench: in %s (file system %s, type 0x%lX); message areas, %u-byte records\n",
              dir.c_str(), FileSystemName(fs_type), static_cast<unsigned long>(fs_type),
              kMessageAreas.RecordSize);
  if (fs_type == 0x01021994)
    std::printf("warning: tmpfs makes fsync free; the durable figures say nothing here\n");
  std::printf("peak resident memory at start: %ld KiB\n", PeakKib());
  std::fflush(stdout);

  std::vector<SortCase> cases;
  const uint32_t counts[] = {500, 2000, 5000};
  for (const uint32_t count : counts) {
    if (quick && count != 500)
      continue;
    for (const Order order : {Order::kReversed, Order::kRandom, Order::kSorted})
      cases.push_back(SortCase{order, count});
  }

  for (SortCase& c : cases) {
    RunSort(c);
    std::printf("sorted %-8s %5u areas: %.3f s, %u passes\n", OrderName(c.order), c.count,
                c.seconds, c.passes);
    std::fflush(stdout);
  }

  std::vector<char> buffer(1 << 20);
  for (SortCase& c : cases) {
    const uint64_t file_bytes = uint64_t{c.count} * kMessageAreas.RecordSize;
    c.copy_seconds = CopyBaseline(file_bytes, c.passes, false, buffer);
    c.durable_seconds = CopyBaseline(file_bytes, c.passes, true, buffer);
  }

  std::printf("\n%-8s %5s %6s %9s %10s %8s | %8s %8s %7s | %8s %8s %7s | %9s %s\n", "order",
              "areas", "passes", "traffic", "sort s", "MB/s", "copy s", "MB/s", "x copy", "durable",
              "MB/s", "x dur.", "peak KiB", "result");
  bool all_sorted = true;
  for (const SortCase& c : cases) {
    // Every pass reads and writes the whole list once.
    const double traffic_mb = 2.0 * c.passes * c.count * kMessageAreas.RecordSize / 1e6;
    std::printf(
        "%-8s %5u %6u %7.1fMB %10.3f %8.1f | %8.3f %8.1f %7.1f | %8.3f %8.1f %7.2f | %9ld %s\n",
        OrderName(c.order), c.count, c.passes, traffic_mb, c.seconds, traffic_mb / c.seconds,
        c.copy_seconds, traffic_mb / c.copy_seconds, c.seconds / c.copy_seconds, c.durable_seconds,
        traffic_mb / c.durable_seconds, c.seconds / c.durable_seconds, c.peak_kib,
        c.sorted ? "in order" : "NOT IN ORDER");
    all_sorted = all_sorted && c.sorted;
  }

  if (fchdir(start_dir) != 0 || rmdir(dir.c_str()) != 0)
    std::perror("removing the bench directory");
  return all_sorted ? 0 : 1;
}
