// SPDX-License-Identifier: MIT
#include "run/run_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "run/run_sequence.h"
#include "support/area_fixtures.h"
#include "support/environment.h"
#include "support/screen_console.h"
#include "support/system_calls.h"
#include "support/test_platform.h"

// Members are initialised in the order the class declares them, and log_ is made through BbsFile,
// which reads bbs_dir_; bbs_dir_ must therefore stay declared before log_.
BbsFixture::BbsFixture(TempDir::Where where)
    : root_(where),
      bbs_dir_(root_ / "bbs"),
      start_dir_(root_ / "start"),
      log_(BbsFile("FOLLOWUP.LOG")) {
  if (mkdir(bbs_dir_.c_str(), 0755) != 0 || mkdir(start_dir_.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make the fixture directories");
  }
  const char* path = std::getenv("PATH");
  // PROBOARD has to remain the last entry, because the other constructor replaces it through
  // back().
  environment_ = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "PROBOARD=" + bbs_dir_};
}

BbsFixture::BbsFixture(const std::string& bbs_dir) : BbsFixture() {
  // The delegated constructor has just made this directory and it is still empty, which rmdir
  // requires.
  rmdir(bbs_dir_.c_str());
  bbs_dir_ = bbs_dir;
  bbs_elsewhere_ = true;
  log_ = root_ / "FOLLOWUP.LOG";
  if (mkdir(bbs_dir_.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make the BBS directory");
  environment_.back() = "PROBOARD=" + bbs_dir_;
}

// A BBS directory inside root_ is left to root_. The overload with an error code is used because
// an exception must not leave a destructor.
BbsFixture::~BbsFixture() {
  if (bbs_elsewhere_) {
    std::error_code ignored;
    std::filesystem::remove_all(bbs_dir_, ignored);
  }
}

void BbsFixture::OpenToOthers() {
  // Mode 0711 lets others pass through the root directory without listing it, while 0755 lets them
  // read the start directory. chmod sets these modes whatever the umask took away at mkdir.
  if (chmod(root_.path().c_str(), 0711) != 0 || chmod(start_dir_.c_str(), 0755) != 0)
    throw std::runtime_error("cannot open the fixture directories to others");
}

// Replaces all entries, so PATH and PROBOARD are gone unless the caller gives them again.
void BbsFixture::SetEnvironment(std::vector<std::string> entries) {
  environment_ = std::move(entries);
}

// Each start appends two lines to one common log, the name with its arguments and then the
// directory with symbolic links resolved, so the log also shows the order of the starts.
void BbsFixture::WriteFollowUpStubs() {
  for (const char* name : {"PROCFG.EXE", "PBUTIL.EXE"}) {
    const std::string path = BbsFile(name);
    WriteFileBytes(path, std::string("#!/bin/sh\necho \"") + name + " $*\" >> '" + log_ +
                             "'\npwd -P >> '" + log_ + "'\n");
    chmod(path.c_str(), 0755);
  }
}

RunOutcome BbsFixture::Run(const std::string& keys,
                           const std::function<void(FaultPlatform&)>& arm) {
  // The platform is given a pointer into this object, so it must outlive the run.
  const Environment environment(environment_);
  RunOutcome outcome;
  ScopedCurrentDirectory in_start(start_dir_);
  auto console = std::make_unique<ScreenConsole>();
  console->QueueInput(keys);
  TestPlatform platform(*console, environment.get());
  platform.SetLockMakingGrace(lock_making_grace_);
  FaultPlatform faults(platform);
  if (arm)
    arm(faults);
  // The program's end arrives as an exception, which keeps the test process alive. Should
  // RunSequence return without one, status stays -1.
  try {
    RunSequence(faults);
  } catch (const ProgramEnded& end) {
    outcome.status = end.status;
    outcome.report = end.report;
  }
  outcome.faults_fired = faults.faults_fired();
  outcome.keys_left = console->pending_input();
  outcome.reported = faults.reported();
  // The console ends with this function, so the outcome gets a screen of its own.
  outcome.screen = std::make_unique<TextScreen>(console->screen());
  // Read while in_start is still in force; on return the former directory is current again.
  outcome.final_directory = CurrentDirectory();
  return outcome;
}

RunOutcome BbsFixture::RunBy(const OtherUsers* sysop, bool links, const std::string& keys) {
  std::optional<ScopedNoHardLinks> no_links;
  if (!links)
    no_links.emplace();
  // From a directory the sysop may read, so that the run's return works.
  ScopedCurrentDirectory at_root("/");
  // Declared after at_root and so undone before it: the way back to the former directory is made
  // as this process's own user again.
  std::optional<ScopedSysop> as_sysop;
  if (sysop != nullptr)
    as_sysop.emplace(*sysop);
  return Run(keys);
}

// Two records share the name Allgemein and differ in their numbers, 3 and 6, so a test can tell
// which of them came first after a sort.
std::vector<AreaRecord> UnsortedMessages() {
  return {
      MakeAreaRecord(kMessageAreas, "Technik", 1),   MakeAreaRecord(kMessageAreas, "", 2),
      MakeAreaRecord(kMessageAreas, "Allgemein", 3), MakeAreaRecord(kMessageAreas, "Spiele", 4),
      MakeAreaRecord(kMessageAreas, "", 5),          MakeAreaRecord(kMessageAreas, "Allgemein", 6)};
}

std::vector<AreaRecord> UnsortedFiles() {
  return {MakeAreaRecord(kFileAreas, "Utilities", 11), MakeAreaRecord(kFileAreas, "Grafik", 12),
          MakeAreaRecord(kFileAreas, "", 13), MakeAreaRecord(kFileAreas, "Archive", 14)};
}

// No backup is written here, so a backup found after a run was made by that run.
UnsortedListsTest::UnsortedListsTest() {
  fixture_.WriteFollowUpStubs();
  WriteFileBytes(Bbs("MSGAREAS.PB"), ListBytes(kMessageAreas, UnsortedMessages()));
  WriteFileBytes(Bbs("FILECFG.PRO"), ListBytes(kFileAreas, UnsortedFiles()));
}

// The loop tests for an empty text before it looks at the last character, since a message of
// blanks alone, or none, is trimmed down to "".
std::string Shown(std::string_view message) {
  std::string text = " " + std::string(message);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}
