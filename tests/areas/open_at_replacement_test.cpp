// SPDX-License-Identifier: MIT
// No name is replaced while the program holds it open: at every
// ReplaceFile of the compaction and of the sort passes, the process has no
// descriptor open on the file that takes the name, nor on the file whose
// name it takes. A FUSE share moves a file that is open aside first and
// renames only afterwards, and in between the list is missing on the
// server; a local file system would never show that, so the descriptors
// themselves are looked at, in /proc/self/fd, by device and inode.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "areas/area_kind.h"
#include "areas/compaction.h"
#include "areas/disk_sort.h"
#include "support/area_fixtures.h"
#include "support/area_pass.h"
#include "support/case_table.h"
#include "support/temp_dir.h"

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode

// The file the name in the current directory is, not followed; nullopt-like
// {0, 0} when there is none.
FileKey KeyOf(std::string_view name) {
  struct stat st;
  if (lstat(std::string(name).c_str(), &st) != 0)
    return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Every regular file this process holds open, by device and inode.
std::vector<FileKey> OpenFiles() {
  std::vector<FileKey> keys;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return keys;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own)
      continue;
    struct stat st;
    if (fstat(std::stoi(entry->d_name), &st) == 0 && S_ISREG(st.st_mode))
      keys.emplace_back(st.st_dev, st.st_ino);
  }
  closedir(dir);
  return keys;
}

// A fault platform that looks at the open descriptors before each
// replacement and notes every one found on either file.
class OpenAtReplacement : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;

  DosError ReplaceFile(std::string_view old_name, std::string_view new_name) override {
    ++replacements_;
    const FileKey moved = KeyOf(old_name);
    const FileKey replaced = KeyOf(new_name);
    for (const FileKey& key : OpenFiles()) {
      if (key == moved)
        found_.push_back(std::string(old_name) + " open while it replaced " +
                         std::string(new_name));
      if (key == replaced && replaced != FileKey{0, 0})
        found_.push_back(std::string(new_name) + " open while " + std::string(old_name) +
                         " replaced it");
    }
    return FaultPlatform::ReplaceFile(old_name, new_name);
  }

  int replacements() const { return replacements_; }
  const std::vector<std::string>& found() const { return found_; }

 private:
  int replacements_ = 0;
  std::vector<std::string> found_;
};

struct ReplacementCase {
  const char* name;
  const AreaKind* kind;
  bool links;  // the backup a second name of the list, or else a copy
  friend void PrintTo(const ReplacementCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class OpenAtReplacementTest : public testing::TestWithParam<ReplacementCase> {};

// Areas out of name order, some empty: the compaction drops and the sort
// merges, so both make replacements.
std::vector<AreaRecord> Areas(const AreaKind& kind) {
  std::vector<AreaRecord> records;
  const char* names[] = {"Zeta", "", "Alpha", "Mitte", "", "Beta", "Omega", "Delta"};
  uint32_t seed = 1;
  for (const char* name : names)
    records.push_back(MakeAreaRecord(kind, name, seed++));
  return records;
}

TEST_P(OpenAtReplacementTest, NoFileOfAReplacementIsOpen) {
  const ReplacementCase& param = GetParam();
  const AreaKind& kind = *param.kind;
  TempDir temp;
  ScopedCurrentDirectory here(temp.path());
  const std::vector<AreaRecord> areas = Areas(kind);
  WriteFileBytes(temp / std::string(kind.ListFile), ListBytes(kind, areas));
  WriteFileBytes(temp / std::string(kind.BackupFile), "earlier backup");

  int replacements = 0;
  std::vector<std::string> found;
  const AreaPassEnd end = RunAreaPass<OpenAtReplacement>(
      nullptr,
      [&](OpenAtReplacement& platform, RunState& state) {
        const uint32_t count = CompactAreaList(platform, state, kind);
        ASSERT_FALSE(state.failed) << state.status_message();
        SortAreaList(platform, state, kind, count);
        replacements = platform.replacements();
        found = platform.found();
      },
      [&](FaultPlatform& platform) {
        if (!param.links)
          platform.Arm(PlatformOp::kLinkFile, 1, kDosInvalidFunction, true);
      });
  ASSERT_FALSE(end.ended) << end.end.report;
  ASSERT_FALSE(end.state.failed) << end.state.status_message();
  // The compaction's replacement and at least one merge pass.
  EXPECT_GE(replacements, 2);
  for (const std::string& line : found)
    ADD_FAILURE() << line;
  EXPECT_EQ(ReadFileBytes(temp / std::string(kind.ListFile)),
            ListBytes(kind, SortedByName(kind, Compacted(kind, areas))));
  EXPECT_EQ(ReadFileBytes(temp / std::string(kind.BackupFile)), ListBytes(kind, areas));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, OpenAtReplacementTest,
                         testing::Values(ReplacementCase{"MessageLinked", &kMessageAreas, true},
                                         ReplacementCase{"MessageCopied", &kMessageAreas, false},
                                         ReplacementCase{"FileLinked", &kFileAreas, true},
                                         ReplacementCase{"FileCopied", &kFileAreas, false}),
                         CaseName());

}  // namespace
