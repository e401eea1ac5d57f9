// SPDX-License-Identifier: MIT
// What a sort pass asks of the system, watched through the POSIX platform's
// table of system calls on real files.
//
// What these tests prove:
// - a pass reads its two cursors and writes the work file through the record
//   buffers: far fewer calls than one a record, and every write of the work
//   file starts where the one before ended;
// - the work file's space is reserved in a few growing chunks a pass, what
//   is left over given back once; where none can be reserved, each record is
//   written after the one before, in a write of its own;
// - nothing is asked again that the pass knows already: permissions and
//   owner are left alone when the new file has them, and no pass after the
//   first scans the directory, however many other files it holds, so the
//   calls of a pass do not grow with them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "areas/disk_sort.h"
#include "platform/posix_record_file.h"
#include "support/area_fixtures.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

// The calls of one pass, counted from the end of the pass before (the
// replacement of the list by the work file) to its own.
struct PassCalls {
  int looks = 0;  // stat, lstat, fstat
  int reads = 0;
  int writes = 0;
  int reservations = 0;
  int truncations = 0;
  int owner_changes = 0;
  int mode_changes = 0;
  int scans = 0;  // listings of a directory opened
  int syncs = 0;

  bool operator==(const PassCalls&) const = default;
};

void PrintTo(const PassCalls& c, std::ostream* out) {
  *out << "{looks " << c.looks << ", reads " << c.reads << ", writes " << c.writes
       << ", reservations " << c.reservations << ", truncations " << c.truncations
       << ", owner changes " << c.owner_changes << ", mode changes " << c.mode_changes << ", scans "
       << c.scans << ", syncs " << c.syncs << "}";
}

// [j]: the calls of pass j + 1; one more for what follows the last pass.
std::vector<PassCalls> g_passes;

PassCalls& Current() {
  return g_passes.back();
}

// Counts every call into g_passes; a rename ends a pass.
void CountCalls() {
  g_system_calls.stat = [](const char* path, struct stat* st) {
    ++Current().looks;
    return kRealSystemCalls.stat(path, st);
  };
  g_system_calls.lstat = [](const char* path, struct stat* st) {
    ++Current().looks;
    return kRealSystemCalls.lstat(path, st);
  };
  g_system_calls.fstat = [](int fd, struct stat* st) {
    ++Current().looks;
    return kRealSystemCalls.fstat(fd, st);
  };
  g_system_calls.pread = [](int fd, void* data, std::size_t length, off_t offset) {
    ++Current().reads;
    return kRealSystemCalls.pread(fd, data, length, offset);
  };
  g_system_calls.pwrite = [](int fd, const void* data, std::size_t length, off_t offset) {
    ++Current().writes;
    return kRealSystemCalls.pwrite(fd, data, length, offset);
  };
  g_system_calls.fallocate = [](int fd, int mode, off_t offset, off_t length) {
    ++Current().reservations;
    return kRealSystemCalls.fallocate(fd, mode, offset, length);
  };
  g_system_calls.ftruncate = [](int fd, off_t length) {
    ++Current().truncations;
    return kRealSystemCalls.ftruncate(fd, length);
  };
  g_system_calls.fchown = [](int fd, uid_t owner, gid_t group) {
    ++Current().owner_changes;
    return kRealSystemCalls.fchown(fd, owner, group);
  };
  g_system_calls.fchmod = [](int fd, mode_t mode) {
    ++Current().mode_changes;
    return kRealSystemCalls.fchmod(fd, mode);
  };
  g_system_calls.opendir = [](const char* path) {
    ++Current().scans;
    return kRealSystemCalls.opendir(path);
  };
  g_system_calls.fsync = [](int fd) {
    ++Current().syncs;
    return kRealSystemCalls.fsync(fd);
  };
  g_system_calls.rename = [](const char* from, const char* to) {
    const int result = kRealSystemCalls.rename(from, to);
    g_passes.emplace_back();
    return result;
  };
}

// count areas in descending name order: every one a run of its own.
std::vector<AreaRecord> ReversedList(uint32_t count) {
  std::vector<AreaRecord> records;
  for (uint32_t i = count; i >= 1; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "area %05u", i);
    records.push_back(MakeAreaRecord(kMessageAreas, name, i));
  }
  return records;
}

// Where each descriptor's last write ended, and the writes that did not
// start there (a file's first write starts at 0).
std::map<int, off_t> g_write_ends;
int g_writes_out_of_order = 0;

// Counts a write, and one that does not start where the descriptor's last
// write ended.
ssize_t WriteInOrder(int fd, const void* data, std::size_t length, off_t offset) {
  ++Current().writes;
  const auto end = g_write_ends.find(fd);
  // A descriptor seen before may be a new file that starts again at 0.
  if (offset != 0 && (end == g_write_ends.end() || end->second != offset))
    ++g_writes_out_of_order;
  const ssize_t written = kRealSystemCalls.pwrite(fd, data, length, offset);
  g_write_ends[fd] = offset + (written > 0 ? written : 0);
  return written;
}

class DiskSortSystemCallsTest : public ::testing::Test {
 protected:
  // A reversed list of count areas, sorted with the calls counted. Every
  // pass merging (runs of 1 formed): one pass for each doubling of the runs,
  // ceil(log2 count) in all; else a first pass that sorts each buffer's
  // worth, and the merges of those.
  void SortReversedList(uint32_t count, uint32_t run_length = 1) {
    WriteFileBytes(dir_ / std::string(kMessageAreas.ListFile),
                   ListBytes(kMessageAreas, ReversedList(count)));
    g_write_ends.clear();
    g_writes_out_of_order = 0;
    const RunState state = SortCounted(
        count, [] { g_system_calls.pwrite = WriteInOrder; }, run_length);
    ASSERT_FALSE(state.failed) << state.status_message();
    uint32_t passes = 0;
    for (uint32_t runs = 1; runs < count; runs *= 2)
      ++passes;
    if (run_length != 1) {
      const uint32_t length = BufferRecords(kMessageAreas);
      passes = 1;
      for (uint32_t runs = 1; runs < (count + length - 1) / length; runs *= 2)
        ++passes;
    }
    ASSERT_EQ(g_passes.size(), passes + 1) << "the passes and the end";
  }

  // Sorts the list of count areas in dir_ with the calls counted, after
  // change has changed more of the system calls for the sort.
  RunState SortCounted(uint32_t count, const std::function<void()>& change = {},
                       uint32_t run_length = 0) {
    ScopedCurrentDirectory in_dir(dir_.path());
    ScreenConsole console;
    TestPlatform platform(console);
    RunState state;
    ScopedSystemCalls calls;
    g_passes.assign(1, PassCalls{});
    CountCalls();
    if (change)
      change();
    SortAreaList(platform, state, kMessageAreas, count, run_length);
    return state;
  }

  TempDir dir_;
};

TEST_F(DiskSortSystemCallsTest, PassesGoThroughTheBuffersInOrderAndAskNothingTwice) {
  // 2000 areas of 300 bytes: 600 000 bytes, a few record buffers. Every
  // pass merging, 11 passes, the later ones with runs longer than a buffer;
  // forming runs first, one pass with one cursor on the list, which the run
  // buffer holds whole.
  constexpr uint32_t kCount = 2000;
  for (const uint32_t run_length : {1u, 0u}) {
    SCOPED_TRACE(testing::Message() << "runs formed of " << run_length);
    SortReversedList(kCount, run_length);

    const int buffers =
        static_cast<int>(kCount * kMessageAreas.RecordSize / PosixRecordFile::kBufferSize) + 1;
    EXPECT_EQ(g_writes_out_of_order, 0);
    for (std::size_t pass = 0; pass + 1 < g_passes.size(); ++pass) {
      SCOPED_TRACE(testing::Message() << "pass " << pass + 1);
      const PassCalls& c = g_passes[pass];
      // The list through each cursor in whole buffers, the second cursor
      // once more each time it is set back to a second run that lies before
      // the buffer it has reached; the first pass also counts the runs.
      EXPECT_LE(c.reads, 4 * buffers + (pass == 0 ? buffers + 1 : 0)) << testing::PrintToString(c);
      // The work file in whole buffers, each starting with a record.
      EXPECT_LE(c.writes, buffers);
      // 64 KiB, then twice as much each time: 600 000 bytes in four.
      EXPECT_LE(c.reservations, 4);
      EXPECT_LE(c.truncations, 1);
      // The new file has the list's owner and mode already.
      EXPECT_EQ(c.owner_changes, 0);
      EXPECT_EQ(c.mode_changes, 0);
      EXPECT_EQ(c.syncs, 1);
      // Open the list twice (and once more to count), create the work file
      // and replace the list: three looks each at most.
      EXPECT_LE(c.looks, pass == 0 ? 15 : 12);
    }
    // The first pass finds that no other file answers to the work file's name;
    // the later ones know it.
    EXPECT_EQ(g_passes[0].scans, 1);
    for (std::size_t pass = 1; pass + 1 < g_passes.size(); ++pass)
      EXPECT_EQ(g_passes[pass].scans, 0) << "pass " << pass + 1;
    // After the last pass: the directory's sync.
    EXPECT_EQ(g_passes.back(), (PassCalls{.syncs = 1}));
  }
}

// A list that the run buffer holds is read once, by the count of its runs:
// the pass that forms its one run writes it from the buffer, and reads
// nothing more of it.
TEST_F(DiskSortSystemCallsTest, AListTheRunBufferHoldsIsReadOnce) {
  constexpr uint32_t kCount = 2000;
  SortReversedList(kCount, 0);
  ASSERT_EQ(g_passes.size(), 2u) << "one pass, and the end";
  // The list in whole record buffers, and the read that finds its end.
  const int buffers =
      static_cast<int>(kCount * kMessageAreas.RecordSize / PosixRecordFile::kBufferSize) + 1;
  EXPECT_EQ(g_passes[0].reads, buffers + 1) << testing::PrintToString(g_passes[0]);
  EXPECT_EQ(ReadFileBytes(dir_ / std::string(kMessageAreas.ListFile)),
            ListBytes(kMessageAreas, SortedByName(kMessageAreas, ReversedList(kCount))));
}

// A file system that sets no space aside (fallocate refused, as on the FUSE
// FAT driver) gets every record of every pass after the one before, each in
// a write of its own; the passes are the same.
TEST_F(DiskSortSystemCallsTest, WithoutReservationEachRecordIsWrittenAfterTheOneBefore) {
  constexpr uint32_t kCount = 20;
  const std::vector<AreaRecord> records = ReversedList(kCount);
  const std::string list = dir_ / std::string(kMessageAreas.ListFile);
  // Every pass merging: 20 runs, 5 passes; forming runs: one pass.
  for (const uint32_t run_length : {1u, 0u}) {
    SCOPED_TRACE(testing::Message() << "runs formed of " << run_length);
    const std::size_t passes = run_length == 1 ? 5 : 1;
    WriteFileBytes(list, ListBytes(kMessageAreas, records));

    g_write_ends.clear();
    g_writes_out_of_order = 0;
    const RunState state = SortCounted(
        kCount,
        [] {
          g_system_calls.fallocate = [](int, int, off_t, off_t) {
            ++Current().reservations;
            errno = EOPNOTSUPP;
            return -1;
          };
          g_system_calls.pwrite = WriteInOrder;
        },
        run_length);
    ASSERT_FALSE(state.failed) << state.status_message();
    EXPECT_EQ(g_writes_out_of_order, 0);
    // The passes, and the end.
    ASSERT_EQ(g_passes.size(), passes + 1);
    for (std::size_t pass = 0; pass < passes; ++pass)
      EXPECT_EQ(g_passes[pass].writes, static_cast<int>(kCount)) << "pass " << pass + 1;
    EXPECT_EQ(ReadFileBytes(list), ListBytes(kMessageAreas, SortedByName(kMessageAreas, records)));
  }
}

TEST_F(DiskSortSystemCallsTest, OtherFilesInTheDirectoryCostAPassNothing) {
  SortReversedList(300);
  const std::vector<PassCalls> alone = g_passes;

  for (int i = 0; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04d.DAT", i);
    WriteFileBytes(dir_ / name, "");
  }
  SortReversedList(300);

  ASSERT_EQ(g_passes.size(), alone.size());
  for (std::size_t pass = 1; pass < g_passes.size(); ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass + 1);
    EXPECT_EQ(g_passes[pass], alone[pass]);
  }
}

TEST_F(DiskSortSystemCallsTest, AListOfAnotherModeGivesEachWorkFileThatModeOnly) {
  // Made by the program, each work file has the mode the process gives new
  // files, so it needs the list's; the owner is the same already.
  const std::string list = dir_ / std::string(kMessageAreas.ListFile);
  WriteFileBytes(list, ListBytes(kMessageAreas, {MakeAreaRecord(kMessageAreas, "b", 1),
                                                 MakeAreaRecord(kMessageAreas, "a", 2)}));
  ASSERT_EQ(chmod(list.c_str(), 0604), 0);

  const RunState state = SortCounted(2);
  ASSERT_FALSE(state.failed);
  // Two runs: one pass, and the end.
  ASSERT_EQ(g_passes.size(), 2u);
  EXPECT_EQ(g_passes[0].mode_changes, 1);
  EXPECT_EQ(g_passes[0].owner_changes, 0);
  struct stat st;
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

}  // namespace
