// SPDX-License-Identifier: MIT
// The generations of the earlier backups, on real files: before the backup
// name is given to this night's backup, the earlier backup's own file is
// moved into VELTRASK.BAK, so that a night over a list the BBS left empty
// never costs the last good list.
//
// What these tests prove, for both kinds and on each ground (a plain
// directory; one without hard links; one whose rename cannot refuse to
// replace, with and without links; a real FAT image):
// - the good bytes of a backup survive a night over an empty list, byte for
//   byte and as the same file (by inode) where the file system keeps
//   inodes, and the step says that the list shrank;
// - N + 2 nights over changing lists leave N generations, the oldest gone,
//   each byte-exact, named so that ls lists them oldest first, and no two of
//   the list, its backup and the generations one file;
// - VELTRASK_KEEP=0 makes no subdirectory; a name there that is not the
//   program's is left alone;
// - a full disk, a read-only subdirectory, one of another user, a symbolic
//   link or a file under its name fail the step as the backup's deletion
//   (#1 / #16) with nothing changed, inside or outside the BBS directory;
// - a fault at any call of the generation step, once or from then on, and
//   a kill before any operation of a night, lose no list and no generation.
#include "areas/generations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "areas/compaction.h"
#include "support/area_fixtures.h"
#include "support/area_pass.h"
#include "support/case_table.h"
#include "support/fat_image.h"
#include "support/fault_platform.h"
#include "support/small_disk.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kSubdirectory = "VELTRASK.BAK";
constexpr const char* kFuseFatBreaks =
    "the FUSE FAT driver refuses writes and then hangs once a file in a subdirectory is removed";

std::string Name(std::string_view name) {
  return std::string(name);
}

// How a night's pass meets the disk.
struct Ground {
  const char* name;
  bool links = true;      // false: link(2) and linkat(2) fail, as on FAT
  bool noreplace = true;  // false: renameat2 refuses RENAME_NOREPLACE
  bool fat = false;       // a real FAT image

  friend void PrintTo(const Ground& g, std::ostream* os) { PrintCaseName(g, os); }
};

const Ground kGrounds[] = {
    {.name = "Plain"},
    {.name = "WithoutLinks", .links = false},
    {.name = "WithoutTheNoReplaceFlag", .noreplace = false},
    {.name = "WithNeitherFlagNorLinks", .links = false, .noreplace = false},
    {.name = "Fat", .fat = true},
};

// A rename that cannot be told not to replace, as some file systems have it.
class ScopedNoReplaceFlag : public ScopedSystemCalls {
 public:
  ScopedNoReplaceFlag() {
    g_system_calls.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                                  unsigned flags) {
      if (flags != 0) {
        errno = EINVAL;
        return -1;
      }
      return renameat(from_dir, from, to_dir, to);
    };
  }
};

struct NightResult : AreaPassEnd {
  uint32_t count = 0;
  CompactionGenerations generations;
};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The names in path where it is a directory itself (not a link to one),
// else nothing.
std::string ListingOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "";
  return ListDirectory(path);
}

FileId IdOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return {};
  return {st.st_dev, st.st_ino};
}

class GenerationsTest : public testing::TestWithParam<Ground> {
 protected:
  void SetUp() override {
    if (GetParam().fat) {
      fat_.emplace();
      if (!fat_->mounted())
        GTEST_SKIP() << fat_->why_not();
      dir_ = fat_->path() + "/BBS";
    } else {
      dir_ = temp_.path() + "/bbs";
    }
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }

  // The FUSE FAT driver (fusefat) has been seen to refuse every write to
  // the image, and then to hang, once a file in a subdirectory has been
  // removed: a run there keeps its generations, but their removal, and
  // every test that needs it, is for the kernel's FAT driver.
  bool OnFuseFat() const { return fat_ && fat_->driver() == "fuse"; }

  std::string In(std::string_view name) const { return dir_ + "/" + Name(name); }
  std::string Kept(const std::string& name) const {
    return dir_ + "/" + kSubdirectory + "/" + name;
  }

  // One night's compaction of kind with keep generations, faults armed by
  // arm.
  NightResult Night(const AreaKind& kind, uint32_t keep,
                    const std::function<void(FaultPlatform&)>& arm = {}) const {
    NightResult result;
    result.generations.keep = keep;
    std::optional<ScopedNoHardLinks> no_links;
    if (!GetParam().links)
      no_links.emplace();
    std::optional<ScopedNoReplaceFlag> no_flag;
    if (!GetParam().noreplace)
      no_flag.emplace();
    ScopedCurrentDirectory in_dir(dir_);
    static_cast<AreaPassEnd&>(result) = RunAreaPass<FaultPlatform>(
        nullptr,
        [&](FaultPlatform& platform, RunState& state) {
          result.count = CompactAreaList(platform, state, kind, &result.generations);
        },
        arm);
    return result;
  }

  // The generations of kind's list, oldest first, as ls lists them.
  std::vector<std::string> Generations(const AreaKind& kind) const {
    std::vector<std::string> names;
    const std::string listing = ListingOf(dir_ + "/" + kSubdirectory);
    std::size_t at = 0;
    while (at < listing.size()) {
      const std::size_t end = std::min(listing.find(' ', at), listing.size());
      const std::string name = listing.substr(at, end - at);
      if (name.rfind(Name(kind.ListFile) + ".", 0) == 0 && name.size() == kind.ListFile.size() + 27)
        names.push_back(name);
      at = end + 1;
    }
    return names;
  }

  // A list of so many named areas (and one empty one), told apart by seed.
  static std::vector<AreaRecord> RecordsOf(const AreaKind& kind, uint32_t areas, uint32_t seed) {
    std::vector<AreaRecord> records;
    for (uint32_t i = 0; i < areas; ++i) {
      records.push_back(
          MakeAreaRecord(kind, "Bereich " + std::to_string(seed * 1000 + i), seed + i));
    }
    records.push_back(MakeAreaRecord(kind, "", seed + 999));
    return records;
  }
  static std::string ListOf(const AreaKind& kind, uint32_t areas, uint32_t seed) {
    return ListBytes(kind, RecordsOf(kind, areas, seed));
  }

  // No two of the list, its backup, its work file and its generations are
  // one file, and each has one name.
  void ExpectAllFilesOfTheirOwn(const AreaKind& kind) const {
    std::vector<std::string> paths = {In(kind.ListFile), In(kind.BackupFile), In(kind.WorkFile)};
    for (const std::string& g : Generations(kind))
      paths.push_back(Kept(g));
    for (std::size_t i = 0; i < paths.size(); ++i) {
      struct stat st;
      if (lstat(paths[i].c_str(), &st) != 0)
        continue;
      EXPECT_EQ(st.st_nlink, 1u) << paths[i];
      for (std::size_t j = i + 1; j < paths.size() && !GetParam().fat; ++j) {
        EXPECT_FALSE(IdOf(paths[i]) == IdOf(paths[j])) << paths[i] << " and " << paths[j];
      }
    }
  }

  TempDir temp_;
  std::optional<FatImage> fat_;
  std::string dir_;
};

TEST_P(GenerationsTest, AnEmptyListOverAGoodBackupKeepsTheGoodBytesInTheNewestGeneration) {
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    SCOPED_TRACE(kind->ListFile);
    const std::string good = ListOf(*kind, 300, 1);
    WriteFileBytes(In(kind->BackupFile), good);
    WriteFileBytes(In(kind->ListFile), "");
    const FileId good_id = IdOf(In(kind->BackupFile));

    const NightResult night = Night(*kind, kDefaultKeep);
    ASSERT_FALSE(night.state.failed) << night.state.status_message();
    ASSERT_FALSE(night.ended) << night.end.report;
    EXPECT_EQ(night.count, 0u);
    EXPECT_TRUE(night.generations.backup_counted);
    EXPECT_EQ(night.generations.backup_areas, 300u);
    EXPECT_TRUE(ListShrank(night.count, night.generations.backup_areas));

    const std::vector<std::string> kept = Generations(*kind);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Kept(kept[0])), good);
    // The backup's own file, moved, not a copy of it.
    if (!GetParam().fat) {
      EXPECT_TRUE(IdOf(Kept(kept[0])) == good_id);
    }
    EXPECT_EQ(ReadFileBytes(In(kind->ListFile)), "");
    EXPECT_EQ(ReadFileBytes(In(kind->BackupFile)), "");
    EXPECT_FALSE(PathExists(In(kind->WorkFile)));
    ExpectAllFilesOfTheirOwn(*kind);

    // A second bad night: the good list is still the oldest generation.
    const NightResult again = Night(*kind, kDefaultKeep);
    ASSERT_FALSE(again.state.failed) << again.state.status_message();
    const std::vector<std::string> after = Generations(*kind);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], kept[0]);
    EXPECT_EQ(ReadFileBytes(Kept(after[0])), good);
  }
}

TEST_P(GenerationsTest, NPlusTwoNightsKeepTheNNewestByteForByteOldestFirstInTheirNames) {
  if (OnFuseFat())
    GTEST_SKIP() << kFuseFatBreaks;
  constexpr uint32_t kKeep = 3;
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    SCOPED_TRACE(kind->ListFile);
    // Night k starts with list k; its backup is then list k - 1.
    std::vector<std::string> lists;
    WriteFileBytes(In(kind->BackupFile), ListOf(*kind, 5, 100));
    lists.push_back(ReadFileBytes(In(kind->BackupFile)));
    for (uint32_t night = 1; night <= kKeep + 2; ++night) {
      SCOPED_TRACE("night " + std::to_string(night));
      lists.push_back(ListOf(*kind, 5 + night, 100 + night));
      WriteFileBytes(In(kind->ListFile), lists.back());
      const NightResult r = Night(*kind, kKeep);
      ASSERT_FALSE(r.state.failed) << r.state.status_message();
      EXPECT_EQ(ReadFileBytes(In(kind->BackupFile)), lists.back());
      const std::vector<std::string> kept = Generations(*kind);
      ASSERT_EQ(kept.size(), std::min(night, kKeep));
      // Oldest first: night j kept the backup it found, the list as night
      // j - 1 began; the last kept.size() nights' are there.
      for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(ReadFileBytes(Kept(kept[i])), lists[night - kept.size() + i]) << kept[i];
      ExpectAllFilesOfTheirOwn(*kind);
    }
  }
}

TEST_P(GenerationsTest, KeepZeroMakesNoSubdirectoryAndDeletesTheBackupAsBefore) {
  const AreaKind& kind = kMessageAreas;
  WriteFileBytes(In(kind.BackupFile), ListOf(kind, 4, 7));
  WriteFileBytes(In(kind.ListFile), ListOf(kind, 3, 8));
  const NightResult r = Night(kind, 0);
  ASSERT_FALSE(r.state.failed) << r.state.status_message();
  EXPECT_FALSE(PathExists(In(kSubdirectory)));
  EXPECT_EQ(ReadFileBytes(In(kind.BackupFile)), ListOf(kind, 3, 8));
  EXPECT_EQ(ListDirectory(dir_), "MSGAREAS.OLD MSGAREAS.PB");
}

TEST_P(GenerationsTest, ANameInTheSubdirectoryThatIsNotTheProgramsIsLeftAlone) {
  if (OnFuseFat())
    GTEST_SKIP() << kFuseFatBreaks;
  const AreaKind& kind = kMessageAreas;
  ASSERT_EQ(mkdir(In(kSubdirectory).c_str(), 0755), 0);
  const std::vector<std::string> foreign = {
      "README.TXT", "MSGAREAS.PB.19990101", "MSGAREAS.PB.19990101T000000.000000000Zx",
      "MSGAREAS.PBX19990101T000000.000000000Z", "FILECFG.PRO.19990101T000000.000000000Z"};
  for (const std::string& name : foreign)
    WriteFileBytes(Kept(name), "sysop's own " + name);
  for (uint32_t night = 1; night <= 3; ++night) {
    WriteFileBytes(In(kind.BackupFile), ListOf(kind, 2, night));
    WriteFileBytes(In(kind.ListFile), ListOf(kind, 2, 10 + night));
    const NightResult r = Night(kind, 1);
    ASSERT_FALSE(r.state.failed) << r.state.status_message();
  }
  EXPECT_EQ(Generations(kind).size(), 1u);
  for (const std::string& name : foreign)
    EXPECT_EQ(ReadFileBytes(Kept(name)), "sysop's own " + name);
}

// What a failure of the generation step must leave: the list and the
// earlier backup as they were (bytes and file), no work file, the
// subdirectory's generations as they were.
struct Before {
  std::string list;
  std::string backup;
  FileId list_id;
  FileId backup_id;
  std::string kept;
};

class GenerationStepFailsTest : public GenerationsTest {
 protected:
  Before WriteNight(const AreaKind& kind) {
    WriteFileBytes(In(kind.ListFile), ListOf(kind, 4, 20));
    WriteFileBytes(In(kind.BackupFile), ListOf(kind, 6, 30));
    return Look(kind);
  }

  Before Look(const AreaKind& kind) const {
    return {ReadFileBytes(In(kind.ListFile)), ReadFileBytes(In(kind.BackupFile)),
            IdOf(In(kind.ListFile)), IdOf(In(kind.BackupFile)), ListingOf(In(kSubdirectory))};
  }

  static bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  void ExpectNothingChanged(const AreaKind& kind, const NightResult& r, const Before& before) {
    EXPECT_FALSE(r.ended) << r.end.report;
    EXPECT_EQ(r.state.status_message(), AreaMessage(kind, 1, 16));
    const Before now = Look(kind);
    EXPECT_EQ(now.list, before.list);
    EXPECT_EQ(now.backup, before.backup);
    if (!GetParam().fat) {
      EXPECT_TRUE(now.list_id == before.list_id);
      EXPECT_TRUE(now.backup_id == before.backup_id);
    }
    EXPECT_EQ(now.kept, before.kept);
    EXPECT_FALSE(PathExists(In(kind.WorkFile)));
  }
};

TEST_P(GenerationStepFailsTest, AFullDiskFailsItAsTheBackupsDeletionAndChangesNothing) {
  if (GetParam().fat)
    GTEST_SKIP() << "the full disk is a tmpfs of its own";
  SmallDisk disk(dir_);
  if (const std::string why_not = disk.Mount(); !why_not.empty())
    GTEST_SKIP() << "no full disk to run on: " << why_not;
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    SCOPED_TRACE(kind->ListFile);
    for (const std::string& name : {Name(kind->ListFile), Name(kind->BackupFile)})
      unlink(In(name).c_str());
    const Before before = WriteNight(*kind);
    // Room for the new list's pages and its entry, none for the
    // subdirectory's.
    ASSERT_TRUE(disk.LeaveRoomFor(4));
    ASSERT_TRUE(disk.LeaveEntriesFor(1));
    const NightResult r = Night(*kind, kDefaultKeep);
    ExpectNothingChanged(*kind, r, before);
    EXPECT_EQ(r.state.cause.error, kDosDiskFull);
    EXPECT_FALSE(PathExists(In(kSubdirectory)));
    ASSERT_TRUE(disk.LeaveRoomFor(64));
    ASSERT_TRUE(disk.LeaveEntriesFor(64));
  }
}

TEST_P(GenerationStepFailsTest, AnUnfitSubdirectoryFailsItAndNothingOutsideIsTouched) {
  if (GetParam().fat)
    GTEST_SKIP() << "FAT has no symbolic links, owners or read-only directories of its own";
  TempDir outside;
  struct Unfit {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Unfit unfit[] = {
      {"read-only", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0555), 0); }},
      {"another user's",
       [](const std::string& p) {
         if (geteuid() != 0)
           GTEST_SKIP() << "giving a directory away needs root";
         ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
         ASSERT_EQ(chown(p.c_str(), 4242, 4242), 0);
       }},
      {"a symbolic link to a directory elsewhere",
       [&](const std::string& p) { ASSERT_EQ(symlink(outside.path().c_str(), p.c_str()), 0); }},
      {"a file", [](const std::string& p) { WriteFileBytes(p, "not a directory"); }},
  };
  for (const Unfit& u : unfit) {
    SCOPED_TRACE(u.what);
    for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
      SCOPED_TRACE(kind->ListFile);
      const std::string sub = In(kSubdirectory);
      if (unlink(sub.c_str()) != 0)
        rmdir(sub.c_str());
      ASSERT_FALSE(PathExists(sub) || IsLink(sub));
      ASSERT_NO_FATAL_FAILURE(u.make(sub));
      const Before before = WriteNight(*kind);
      const NightResult r = Night(*kind, kDefaultKeep);
      ExpectNothingChanged(*kind, r, before);
      EXPECT_EQ(ListDirectory(outside.path()), "") << "something was put outside";
    }
  }
}

TEST_P(GenerationStepFailsTest, AFaultAtAnyCallOfTheStepLosesNoListAndNoGeneration) {
  if (OnFuseFat())
    GTEST_SKIP() << kFuseFatBreaks;
  const AreaKind& kind = kMessageAreas;
  const PlatformOp ops[] = {PlatformOp::kMakeGenerationDirectory, PlatformOp::kMoveToGenerations,
                            PlatformOp::kFindGeneration, PlatformOp::kRemoveGeneration};
  for (const PlatformOp op : ops) {
    for (const bool persistent : {false, true}) {
      int fired = 0;
      for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 50);
        SCOPED_TRACE(std::string(PlatformOpName(op)) + "#" + std::to_string(nth) +
                     (persistent ? " from then on" : " once"));
        // Two generations there already, one to go with keep 2.
        for (uint32_t night = 1; night <= 2; ++night) {
          WriteFileBytes(In(kind.BackupFile), ListOf(kind, 2, 40 + night));
          WriteFileBytes(In(kind.ListFile), ListOf(kind, 2, 50 + night));
          ASSERT_FALSE(Night(kind, 2).state.failed);
        }
        const std::vector<std::string> kept = Generations(kind);
        ASSERT_EQ(kept.size(), 2u);
        const std::string newest_good = ReadFileBytes(Kept(kept[1]));
        const Before before = WriteNight(kind);
        const DosError code = TypicalFaultCode(op);
        const NightResult r =
            Night(kind, 2, [&](FaultPlatform& p) { p.Arm(op, nth, code, persistent); });
        if (r.faults_fired == 0) {
          EXPECT_FALSE(r.state.failed) << r.state.status_message();
          break;
        }
        ++fired;
        if (op == PlatformOp::kMakeGenerationDirectory || op == PlatformOp::kMoveToGenerations) {
          ExpectNothingChanged(kind, r, before);
          EXPECT_EQ(r.state.cause.error, code);
        } else {
          // The generations that go are past keeping: a failure leaves one
          // more, and the night goes on.
          EXPECT_FALSE(r.state.failed) << r.state.status_message();
          EXPECT_EQ(ReadFileBytes(In(kind.BackupFile)), before.list);
          const std::vector<std::string> now = Generations(kind);
          EXPECT_GE(now.size(), 2u);
          EXPECT_LE(now.size(), 3u);
          EXPECT_EQ(ReadFileBytes(Kept(now.back())), before.backup);
          EXPECT_EQ(ReadFileBytes(Kept(now[now.size() - 2])), newest_good);
        }
        ExpectAllFilesOfTheirOwn(kind);
        // The next night, with nothing failing, makes it right.
        const Before next = Look(kind);
        const NightResult again = Night(kind, 2);
        EXPECT_FALSE(again.state.failed) << again.state.status_message();
        const std::vector<std::string> after = Generations(kind);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(ReadFileBytes(Kept(after.back())), next.backup);
        // A fresh subdirectory for the next case.
        for (const std::string& g : Generations(kind))
          unlink(Kept(g).c_str());
      }
      EXPECT_GT(fired, 0) << "the night never called " << PlatformOpName(op);
    }
  }
}

// A night killed before any one of its operations, in a child process: the
// list is complete under its name, the earlier backup's bytes are under the
// backup name or the newest generation, no two names are one file, and the
// next night completes with every generation it had.
TEST_P(GenerationStepFailsTest, AKillBeforeAnyOperationLosesNoListAndNoGeneration) {
  if (OnFuseFat())
    GTEST_SKIP() << kFuseFatBreaks;
  const AreaKind& kind = kFileAreas;
  int kills = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 400) << "the night never got through";
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    for (const std::string& g : Generations(kind))
      unlink(Kept(g).c_str());
    WriteFileBytes(In(kind.BackupFile), ListOf(kind, 3, 60));
    WriteFileBytes(In(kind.ListFile), ListOf(kind, 3, 61));
    ASSERT_FALSE(Night(kind, 2).state.failed);  // one generation there
    const std::string oldest = ReadFileBytes(Kept(Generations(kind).at(0)));
    const Before before = WriteNight(kind);
    const std::string compacted = ListBytes(kind, Compacted(kind, RecordsOf(kind, 4, 20)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Night(kind, 2, [n](FaultPlatform& p) { p.ArmHook(n, [] { _exit(99); }); });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0)
      break;
    ASSERT_EQ(WEXITSTATUS(status), 99);
    ++kills;
    const std::string list = ReadFileBytes(In(kind.ListFile));
    EXPECT_TRUE(list == before.list || list == compacted);
    std::vector<std::string> kept = Generations(kind);
    ASSERT_GE(kept.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Kept(kept[0])), oldest);
    const bool backup_there = ReadFileBytes(In(kind.BackupFile)) == before.backup;
    const bool kept_newest = kept.size() == 2 && ReadFileBytes(Kept(kept[1])) == before.backup;
    EXPECT_TRUE(backup_there || kept_newest) << "the earlier backup is lost";
    // A kill between the backup's link and the replacement leaves the list
    // and the backup one file; the next night mends it. Its generations are
    // the two newest of the earlier ones: the killed night's earlier backup
    // always among them.
    const NightResult again = Night(kind, 2);
    EXPECT_FALSE(again.state.failed) << again.state.status_message();
    kept = Generations(kind);
    ASSERT_EQ(kept.size(), 2u);
    int earlier_kept = 0;
    for (const std::string& g : kept) {
      const std::string bytes = ReadFileBytes(Kept(g));
      earlier_kept += bytes == before.backup;
      // A kill inside the copy that stands in for a link leaves a part of
      // it under the backup name, which the next night keeps as it is.
      const bool part_copy = !GetParam().links && before.list.compare(0, bytes.size(), bytes) == 0;
      EXPECT_TRUE(bytes == oldest || bytes == before.backup || bytes == before.list || part_copy)
          << g << " holds no list of these nights";
    }
    EXPECT_EQ(earlier_kept, 1);
    ExpectAllFilesOfTheirOwn(kind);
  }
  EXPECT_GT(kills, 10);
  RecordProperty("kills", kills);
}

INSTANTIATE_TEST_SUITE_P(Grounds, GenerationsTest, testing::ValuesIn(kGrounds), CaseName());
INSTANTIATE_TEST_SUITE_P(Grounds, GenerationStepFailsTest, testing::ValuesIn(kGrounds), CaseName());

TEST(ParseKeep, TakesZeroToNineHundredNinetyNineAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t keep;
  };
  const Case cases[] = {{"0", true, 0},           {"7", true, 7},     {"999", true, 999},
                        {"007", true, 7},         {"1000", false, 0}, {"", false, 0},
                        {"-1", false, 0},         {"3 ", false, 0},   {"seven", false, 0},
                        {"99999999999", false, 0}};
  for (const Case& c : cases) {
    uint32_t keep = 12345;
    EXPECT_EQ(ParseKeep(c.text, keep), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(keep, c.keep) << c.text;
    }
  }
}

TEST(ListShrank, NoAreaOrFewerThanHalfTheBackups) {
  EXPECT_FALSE(ListShrank(0, 0));
  EXPECT_TRUE(ListShrank(0, 1));
  EXPECT_TRUE(ListShrank(0, 10));
  EXPECT_TRUE(ListShrank(4, 9));
  EXPECT_FALSE(ListShrank(5, 10));
  EXPECT_FALSE(ListShrank(5, 9));
  EXPECT_FALSE(ListShrank(1, 0));
}

}  // namespace
