// SPDX-License-Identifier: MIT
// BbsFixture: a temporary BBS directory and a start directory beside it, an
// environment naming the BBS directory, stand-ins for the BBS's follow-up
// programs, and a way to run the whole program once in-process over them
// (real files, an in-memory screen, faults where a test arms them).
#ifndef VELTRASK_TESTS_RUN_RUN_FIXTURE_H_
#define VELTRASK_TESTS_RUN_RUN_FIXTURE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "areas/area_kind.h"
#include "console/text_screen.h"
#include "platform/posix_platform.h"
#include "support/fault_platform.h"
#include "support/other_users.h"
#include "support/temp_dir.h"

// What one run left behind.
struct RunOutcome {
  int status = -1;
  std::string report;                  // the immediate end's report, if any
  std::unique_ptr<TextScreen> screen;  // the screen as the program ended
  std::string final_directory;         // the current directory at the end
  int faults_fired = 0;
  std::size_t keys_left = 0;          // input bytes the run did not consume
  std::vector<std::string> reported;  // the lines of the run's report, in order
};

class BbsFixture {
 public:
  // In memory, for tests that make many runs and are about their results,
  // not the disk.
  explicit BbsFixture(TempDir::Where where = TempDir::Where::kOnDisk);
  // The BBS directory made at bbs_dir, on another file system, and removed
  // with everything in it at the end; the start directory as usual.
  explicit BbsFixture(const std::string& bbs_dir);
  ~BbsFixture();
  BbsFixture(const BbsFixture&) = delete;
  BbsFixture& operator=(const BbsFixture&) = delete;

  const std::string& bbs_dir() const { return bbs_dir_; }
  const std::string& start_dir() const { return start_dir_; }
  std::string BbsFile(const std::string& name) const { return bbs_dir_ + "/" + name; }

  // Lets another user reach the BBS and start directories through the
  // private temporary directory they are made in, for a run by a sysop who
  // is not root.
  void OpenToOthers();

  // The environment of the run; by default PATH and PROBOARD=<bbs dir>.
  void SetEnvironment(std::vector<std::string> entries);

  // Executable stand-ins for PROCFG.EXE and PBUTIL.EXE in the BBS directory
  // that append "<name> <arguments>" and their working directory to
  // FOLLOWUP.LOG there (beside the start directory when the BBS directory is
  // on another file system).
  void WriteFollowUpStubs();
  std::string FollowUpLog() const { return ReadFileBytes(log_); }

  // How long the runs give a lock file without a whole text
  // (PosixPlatform::SetLockMakingGrace), for tests that make hundreds of
  // runs where a power cut may leave one empty each time.
  void SetLockMakingGrace(uint32_t milliseconds) { lock_making_grace_ = milliseconds; }

  // Runs the program from the start directory with keys queued as input.
  // arm, if given, sets faults on the platform before the run starts.
  RunOutcome Run(const std::string& keys = "\r",
                 const std::function<void(FaultPlatform&)>& arm = {});
  // The same run made by sysop in place of this process's user (nullptr:
  // by this process's user), and without links on a file system without
  // hard links.
  RunOutcome RunBy(const OtherUsers* sysop, bool links, const std::string& keys = "\r");

 private:
  TempDir root_;
  std::string bbs_dir_;
  std::string start_dir_;
  std::vector<std::string> environment_;
  std::string log_;
  bool bbs_elsewhere_ = false;
  uint32_t lock_making_grace_ = PosixPlatform::kDefaultLockMakingGraceMilliseconds;
};

// Unsorted lists with empty areas, a repeated name and old numbers, the
// lists a whole run starts from: six message areas of which four are named,
// four file areas of which three are named.
std::vector<AreaRecord> UnsortedMessages();
std::vector<AreaRecord> UnsortedFiles();

// A BBS directory with the unsorted lists above and follow-up programs that
// log their start, for tests of what keeps a run from its lists.
class UnsortedListsTest : public ::testing::Test {
 protected:
  UnsortedListsTest();
  std::string Bbs(const std::string& name) const { return fixture_.BbsFile(name); }
  DirectorySnapshot Snapshot() const {
    return SnapshotDirectory(fixture_.bbs_dir(), SnapshotDepth::kInFull);
  }

  BbsFixture fixture_;
};

// A failure line as the run shows it on its row: from column 2, trailing
// blanks gone (as TrimmedRow reads the row back).
std::string Shown(std::string_view message);

#endif  // VELTRASK_TESTS_RUN_RUN_FIXTURE_H_
