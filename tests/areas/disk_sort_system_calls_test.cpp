// SPDX-License-Identifier: MIT
// What a sort pass asks of the system, watched through the POSIX platform's
// table of system calls on real files.
//
// What these tests prove:
// - a pass reads and writes its files through the record buffers in either
//   direction: backward passes make no more reads and writes than forward
//   ones, far fewer than one a record;
// - the work file's space is reserved once a pass and none is given back;
//   where none can be, each record is written after the one before;
// - nothing is asked again that the pass knows already: permissions and
//   owner are left alone when the new file has them, and no pass after the
//   first scans the directory, however many other files it holds, so the
//   calls of a pass do not grow with them;
// - every pass after the first makes the same calls as the one before.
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

// A sorted list of count areas with one area appended that belongs first.
std::vector<AreaRecord> EverydayList(uint32_t count) {
  std::vector<AreaRecord> records;
  for (uint32_t i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "area %05u", i);
    records.push_back(MakeAreaRecord(kMessageAreas, name, i));
  }
  records.push_back(MakeAreaRecord(kMessageAreas, "AAA first", 7));
  return records;
}

// Where each descriptor's last write ended, and the writes that did not
// start there (a file's first write starts at 0).
std::map<int, off_t> g_write_ends;
int g_writes_out_of_order = 0;

class DiskSortSystemCallsTest : public ::testing::Test {
 protected:
  // A sorted list of count areas with one area appended that belongs first:
  // pass 1 (forwards) moves it a place, pass 2 (backwards) to the front, pass
  // 3 finds the order. The list is sorted with the calls counted.
  void SortEverydayList(uint32_t count) {
    WriteFileBytes(dir_ / std::string(kMessageAreas.ListFile),
                   ListBytes(kMessageAreas, EverydayList(count)));
    const RunState state = SortCounted(count + 1);
    ASSERT_FALSE(state.failed) << state.status_message();
    ASSERT_EQ(g_passes.size(), 4u) << "three passes and the end";
  }

  // Sorts the list of count areas in dir_ with the calls counted, after
  // change has changed more of the system calls for the sort.
  RunState SortCounted(uint32_t count, const std::function<void()>& change = {}) {
    ScopedCurrentDirectory in_dir(dir_.path());
    ScreenConsole console;
    TestPlatform platform(console);
    RunState state;
    ScopedSystemCalls calls;
    g_passes.assign(1, PassCalls{});
    CountCalls();
    if (change)
      change();
    SortAreaList(platform, state, kMessageAreas, count);
    return state;
  }

  TempDir dir_;
};

TEST_F(DiskSortSystemCallsTest, PassesGoThroughTheBuffersBothWaysAndAskNothingTwice) {
  // 2000 areas of 300 bytes: 600 000 bytes, about ten buffers.
  constexpr uint32_t kCount = 2000;
  SortEverydayList(kCount);

  const int buffers = static_cast<int>((kCount + 1) * kMessageAreas.RecordSize / (64 * 1024)) + 1;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass + 1);
    const PassCalls& c = g_passes[pass];
    // The list in whole buffers, and one more going backwards, whose first
    // window starts at the end.
    EXPECT_LE(c.reads, buffers + 1);
    EXPECT_LE(c.writes, buffers + 1);
    EXPECT_EQ(c.reservations, 1);
    EXPECT_EQ(c.truncations, 0);
    // The new file has the list's owner and mode already.
    EXPECT_EQ(c.owner_changes, 0);
    EXPECT_EQ(c.mode_changes, 0);
    EXPECT_EQ(c.syncs, 1);
  }
  // The first pass finds that no other file answers to the work file's name;
  // the later ones know it.
  EXPECT_EQ(g_passes[0].scans, 1);
  EXPECT_EQ(g_passes[1].scans, 0);
  // A forward and a backward pass ask the same of the system, but for the
  // one more read going backwards.
  PassCalls forward = g_passes[2];
  PassCalls backward = g_passes[1];
  EXPECT_LE(backward.reads - forward.reads, 1);
  backward.reads = forward.reads;
  EXPECT_EQ(backward, forward);
  // Open the list, create the work file and replace the list: three looks
  // each at most.
  EXPECT_LE(forward.looks, 9);
  // After the last pass: the directory's sync.
  EXPECT_EQ(g_passes[3], (PassCalls{.syncs = 1}));
}

// A file system that sets no space aside (fallocate refused, as on the FUSE
// FAT driver, which misplaces records written out of order) gets every record
// of every pass after the one before; the sort then goes forwards only and
// the appended area costs a pass a place, but the list ends sorted.
TEST_F(DiskSortSystemCallsTest, WithoutReservationEachRecordIsWrittenAfterTheOneBefore) {
  constexpr uint32_t kCount = 20;
  const std::vector<AreaRecord> records = EverydayList(kCount);
  const std::string list = dir_ / std::string(kMessageAreas.ListFile);
  WriteFileBytes(list, ListBytes(kMessageAreas, records));

  g_write_ends.clear();
  g_writes_out_of_order = 0;
  const RunState state = SortCounted(kCount + 1, [] {
    g_system_calls.fallocate = [](int, int, off_t, off_t) {
      ++Current().reservations;
      errno = EOPNOTSUPP;
      return -1;
    };
    g_system_calls.pwrite = [](int fd, const void* data, std::size_t length, off_t offset) {
      ++Current().writes;
      const auto end = g_write_ends.find(fd);
      // A descriptor seen before may be a new file that starts again at 0.
      if (offset != 0 && (end == g_write_ends.end() || end->second != offset))
        ++g_writes_out_of_order;
      const ssize_t written = kRealSystemCalls.pwrite(fd, data, length, offset);
      g_write_ends[fd] = offset + (written > 0 ? written : 0);
      return written;
    };
  });
  ASSERT_FALSE(state.failed) << state.status_message();
  EXPECT_EQ(g_writes_out_of_order, 0);
  // Each record goes to the file in its own write.
  EXPECT_EQ(g_passes[0].writes, static_cast<int>(kCount + 1));
  // One pass a place for the appended area, and the one that finds the
  // order: count passes and the end.
  EXPECT_EQ(g_passes.size(), kCount + 2);
  EXPECT_EQ(ReadFileBytes(list), ListBytes(kMessageAreas, SortedByName(kMessageAreas, records)));
}

TEST_F(DiskSortSystemCallsTest, OtherFilesInTheDirectoryCostAPassNothing) {
  SortEverydayList(300);
  const std::vector<PassCalls> alone = g_passes;

  for (int i = 0; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04d.DAT", i);
    WriteFileBytes(dir_ / name, "");
  }
  SortEverydayList(300);

  for (std::size_t pass = 1; pass < 3; ++pass) {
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
  ASSERT_EQ(g_passes.size(), 3u);
  for (std::size_t pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(g_passes[pass].mode_changes, 1) << "pass " << pass + 1;
    EXPECT_EQ(g_passes[pass].owner_changes, 0) << "pass " << pass + 1;
  }
  struct stat st;
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

}  // namespace
