// SPDX-License-Identifier: MIT
// --dry-run of the built program, on every BBS directory the other end-to-end
// tests run on: healthy ones, and each of their failures (a backup or work
// name taken by a directory, a torn list, a read-only list, a full disk in
// either sort, PROBOARD missing, empty or naming no directory, a follow-up
// program missing or a DOS program without a command, with a missing or
// misconfigured runner, a runner without DOSBox, the DOS programs under the
// real DOSBox, a BBS directory another run holds).
//
// Each dry run is made twice, in a pseudo-terminal (-n) and with no terminal
// at all (--batch --dry-run): it draws nothing and waits for nothing, and
// every entry of the BBS directory and of the directory above it is after
// it as before, by name, inode, size, mode, owner, names, the three times and
// bytes. Then the real --batch run on the same directory ends as the dry run
// said: its status, its numbered message and every line in plain words, the
// start errors and the runner's lines, the areas kept and dropped, and the
// sort passes (counted as the list's replacements, which the test watches).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/detached_run.h"
#include "e2e/e2e_session.h"
#include "e2e/full_disk.h"
#include "support/area_fixtures.h"
#include "support/case_table.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

std::vector<std::string> Lines(std::string text) {
  std::vector<std::string> lines;
  for (std::size_t at; (at = text.find('\r')) != std::string::npos;)
    text.erase(at, 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The lines with the room on the disk left out: other programs write to the
// same disk between two dry runs.
// Without the room line, which is the machine's, and without the count of
// processes the look at open files could not look at (the machine's too).
std::vector<std::string> WithoutRoom(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& line) {
    return line.rfind("room on its file system: ", 0) == 0;
  });
  const std::regex uncounted("; [0-9]+ process(es)? could not be looked at$");
  for (std::string& line : lines)
    line = std::regex_replace(line, uncounted, "");
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the dry run says of a list: its line's numbers.
struct ListSaid {
  bool found = false;
  int areas = 0;
  int empty = 0;
  int kept = 0;
  int passes = 0;
};

ListSaid SaidOf(const std::vector<std::string>& lines, const std::string& list) {
  static const std::regex line(
      R"(^(\S+): (\d+) areas?, (none empty|(\d+) of them empty and to be dropped)(; (\d+) kept, )"
      R"((in name order: no sort pass|not in name order: \d+ runs?, (\d+) sort pass(es)?))?.*$)");
  for (const std::string& text : lines) {
    std::smatch m;
    if (!std::regex_match(text, m, line) || m[1] != list)
      continue;
    ListSaid said;
    said.found = true;
    said.areas = std::stoi(m[2]);
    said.empty = m[4].matched ? std::stoi(m[4]) : 0;
    said.kept = m[6].matched ? std::stoi(m[6]) : 0;
    said.passes = m[8].matched ? std::stoi(m[8]) : 0;
    return said;
  }
  return {};
}

// The line after "a run would stop here and show:", or "".
std::string StopOf(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == "a run would stop here and show:")
      return lines[i + 1];
  }
  return "";
}

// Counts how often each list is given its name by a rename, while a run
// goes on: the compaction's replacement, then one for each sort pass.
class Replacements {
 public:
  explicit Replacements(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The renames away and the creates too: the system merges an event
    // with the one before it when they are alike, and a rename onto the
    // list follows the work file's create and rename away.
    if (fd_ >= 0)
      inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE);
  }
  ~Replacements() {
    if (fd_ >= 0)
      close(fd_);
  }
  Replacements(const Replacements&) = delete;
  Replacements& operator=(const Replacements&) = delete;

  bool watching() const { return fd_ >= 0; }
  // The renames onto name so far.
  int Of(const std::string& name) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && (event->mask & IN_MOVED_TO) != 0)
          ++counts_[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return counts_[name];
  }

 private:
  int fd_;
  std::map<std::string, int> counts_;
};

struct DryRunCase {
  const char* name;
  // Makes the BBS directory in the sandbox (environment holds the run's
  // entries); "" when done, else why not (the case skips).
  std::function<std::string(Sandbox&, SmallDisk&, std::vector<std::string>& environment)> make;
  int status;  // what both end with
  bool held_by_another_run = false;
  friend void PrintTo(const DryRunCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

std::string Done(bool ok) {
  return ok ? "" : std::strerror(errno);
}

// The environment's PROBOARD entry set to value, or gone.
std::string SetProboard(std::vector<std::string>& environment, std::optional<std::string> value) {
  std::erase_if(environment, [](const std::string& e) { return e.rfind("PROBOARD=", 0) == 0; });
  if (value)
    environment.push_back("PROBOARD=" + *value);
  return "";
}

// The demo lists and the recording stand-ins, then change.
std::function<std::string(Sandbox&, SmallDisk&, std::vector<std::string>&)> Demo(
    std::function<std::string(Sandbox&, std::vector<std::string>&)> change = {}) {
  return [change](Sandbox& sandbox, SmallDisk&, std::vector<std::string>& environment) {
    sandbox.WriteDemoLists(40, 30);
    sandbox.WriteRecordingStubs();
    return change ? change(sandbox, environment) : std::string();
  };
}

// The two DOS programs in the place of the stand-ins, as copied from a DOS
// disk; environment as given.
std::function<std::string(Sandbox&, SmallDisk&, std::vector<std::string>&)> DosPrograms(
    std::vector<std::string> extra, std::function<std::string(Sandbox&)> more = {}) {
  return Demo([extra, more](Sandbox& sandbox, std::vector<std::string>& environment) {
    for (const auto& [name, built] : {std::pair{"PROCFG.EXE", VELTRASK_DOS_PROCFG},
                                      std::pair{"PBUTIL.EXE", VELTRASK_DOS_PBUTIL}}) {
      WriteFileBytes(sandbox.BbsPath(name), ReadFileBytes(built));
      if (chmod(sandbox.BbsPath(name).c_str(), 0644) != 0)
        return std::string(std::strerror(errno));
    }
    for (std::string entry : extra) {
      if (entry.rfind("PATH=@", 0) == 0)
        entry = "PATH=" + sandbox.root(entry.substr(6));
      if (entry.rfind("PATH=", 0) == 0)
        std::erase_if(environment, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
      environment.push_back(entry);
    }
    return more ? more(sandbox) : std::string();
  });
}

std::vector<DryRunCase> Cases() {
  const std::string runner = "VELTRASK_DOS=" VELTRASK_DOSBOX_RUNNER;
  return {
      {"Healthy", Demo(), 0},
      {"MessageBackupIsADirectory", Demo([](Sandbox& s, std::vector<std::string>&) {
         return Done(mkdir(s.BbsPath("MSGAREAS.OLD").c_str(), 0755) == 0);
       }),
       74},
      {"FileBackupIsADirectory", Demo([](Sandbox& s, std::vector<std::string>&) {
         return Done(mkdir(s.BbsPath("FILECFG.OLD").c_str(), 0755) == 0);
       }),
       74},
      {"MessageListTorn", Demo([](Sandbox& s, std::vector<std::string>&) {
         WriteFileBytes(s.BbsPath("MSGAREAS.PB"), s.Bbs("MSGAREAS.PB") + std::string(100, 'x'));
         return std::string();
       }),
       74},
      {"FileListReadOnly", Demo([](Sandbox& s, std::vector<std::string>&) {
         return Done(chmod(s.BbsPath("FILECFG.PRO").c_str(), 0444) == 0);
       }),
       74},
      {"FileWorkFileIsADirectory", Demo([](Sandbox& s, std::vector<std::string>&) {
         return Done(mkdir(s.BbsPath("FILECFG.TMP").c_str(), 0755) == 0);
       }),
       74},
      {"MessageSortFullDisk",
       [](Sandbox& s, SmallDisk& d, std::vector<std::string>&) {
         return NoRoomToSort(s, d, true, true);
       },
       74},
      {"FileSortFullDisk",
       [](Sandbox& s, SmallDisk& d, std::vector<std::string>&) {
         return NoRoomToSort(s, d, false, true);
       },
       74},
      {"ProboardMissing",
       Demo([](Sandbox&, std::vector<std::string>& env) { return SetProboard(env, std::nullopt); }),
       78},
      {"ProboardEmpty",
       Demo([](Sandbox&, std::vector<std::string>& env) { return SetProboard(env, ""); }), 78},
      {"ProboardNamesNoDirectory", Demo([](Sandbox& s, std::vector<std::string>& env) {
         return SetProboard(env, s.root("nowhere"));
       }),
       66},
      {"ProboardNamesAFile", Demo([](Sandbox& s, std::vector<std::string>& env) {
         WriteFileBytes(s.root("plain"), "not a directory");
         return SetProboard(env, s.root("plain"));
       }),
       66},
      {"ProboardRelativeToTheStartDirectory", Demo([](Sandbox&, std::vector<std::string>& env) {
         return SetProboard(env, "../bbs/NETZ");
       }),
       66},
      // A control character is a glyph in the lines, never sent as itself.
      {"EscapeSequenceInProboard", Demo([](Sandbox&, std::vector<std::string>& env) {
         return SetProboard(env, "/nonexistent\x1b[2J");
       }),
       66},
      // The file areas' sort with the room the terminal's failure test
      // leaves: less than half a pass beyond the message areas' copy.
      {"FileSortFullDiskWithLessRoom",
       [](Sandbox& s, SmallDisk& d, std::vector<std::string>&) {
         const std::string why_not = d.Mount();
         if (!why_not.empty())
           return why_not;
         s.WriteDemoLists(30, 150);
         s.WriteRecordingStubs();
         const long message_pages = DiskPages(CompactedBytes(s, kMessageList));
         const long file_pages = DiskPages(CompactedBytes(s, kFileList));
         return d.LeaveRoomFor(2 * message_pages + file_pages + (file_pages - message_pages) / 2)
                    ? std::string()
                    : std::string("cannot size the tmpfs");
       },
       74},
      {"NeitherList", Demo([](Sandbox& s, std::vector<std::string>&) {
         return Done(unlink(s.BbsPath("MSGAREAS.PB").c_str()) == 0 &&
                     unlink(s.BbsPath("FILECFG.PRO").c_str()) == 0);
       }),
       78},
      {"ConfigProgramMissing", Demo([](Sandbox& s, std::vector<std::string>&) {
         return Done(unlink(s.BbsPath("PROCFG.EXE").c_str()) == 0);
       }),
       69},
      {"DosProgramsWithoutACommand",
       DosPrograms(
           {}, [](Sandbox& s) { return Done(chmod(s.BbsPath("PBUTIL.EXE").c_str(), 0755) == 0); }),
       69},
      {"DosProgramsWithAMissingRunner", DosPrograms({"VELTRASK_DOS=/nonexistent/veltrask-dosbox"}),
       69},
      {"DosProgramsWithAWrongRunnerSetting", DosPrograms({runner, "VELTRASK_DOSBOX_C=nowhere"}),
       69},
      {"DosProgramsWithARunnerWithoutDosbox",
       DosPrograms({runner, "PATH=@bin"},
                   [](Sandbox& s) {
                     const std::string bin = s.root("bin");
                     if (mkdir(bin.c_str(), 0755) != 0)
                       return std::string(std::strerror(errno));
                     for (const char* tool :
                          {"sh", "mktemp", "rm", "tr", "head", "sed", "locale", "cat", "iconv"}) {
                       if (symlink(("/usr/bin/" + std::string(tool)).c_str(),
                                   (bin + "/" + tool).c_str()) != 0)
                         return std::string(std::strerror(errno));
                     }
                     return std::string();
                   }),
       69},
      {"DosProgramsUnderDosbox", DosPrograms({runner}), 0},
      {"HeldByAnotherRun", Demo(), 75, true},
  };
}

// Another run that holds the BBS directory: its PROCFG.EXE says it is
// holding, then waits until the file go is made.
void StartHolder(Sandbox& sandbox, const std::vector<std::string>& environment,
                 const std::string& go, std::optional<StartedRun>* holder) {
  WriteFileBytes(sandbox.BbsPath("PROCFG.EXE"), "#!/bin/sh\n: > '" + sandbox.root("holding") +
                                                    "'\nwhile [ ! -e '" + go +
                                                    "' ]; do sleep 0.05; done\n");
  *holder =
      StartWithoutTerminal(VELTRASK_BINARY, {"veltrask", "--batch"}, environment, sandbox.start());
  ASSERT_TRUE(WaitUntil([&] { return PathExists(sandbox.root("holding")); }))
      << "the other run did not get that far";
}

// The BBS directory and the directory above it, in full, to see that a dry
// run leaves both as it found them.
class Untouched {
 public:
  explicit Untouched(const Sandbox& sandbox)
      : bbs_(sandbox.bbs()),
        above_(sandbox.root("")),
        bbs_before_(SnapshotDirectory(bbs_, SnapshotDepth::kInFull)),
        above_before_(SnapshotDirectory(above_, SnapshotDepth::kInFull)) {}

  void Expect(const char* after) const {
    EXPECT_EQ(SnapshotChanges(bbs_before_, SnapshotDirectory(bbs_, SnapshotDepth::kInFull)), "")
        << after;
    EXPECT_EQ(SnapshotChanges(above_before_, SnapshotDirectory(above_, SnapshotDepth::kInFull)), "")
        << after;
  }

 private:
  std::string bbs_;
  std::string above_;
  DirectorySnapshot bbs_before_;
  DirectorySnapshot above_before_;
};

// The dry run in a terminal: lines only, no screen, no wait, the terminal
// as it was. What it showed goes to *transcript.
void DryRunInATerminal(const Sandbox& sandbox, const std::vector<std::string>& environment,
                       int status, std::string* transcript) {
  PtyTerminal terminal;
  ASSERT_TRUE(
      terminal.StartProgram(VELTRASK_BINARY, {"veltrask", "-n"}, environment, sandbox.start()));
  const PtyTerminal::Exit on_terminal = terminal.WaitForExit();
  ASSERT_FALSE(on_terminal.signalled);
  EXPECT_EQ(on_terminal.status, status) << terminal.transcript();
  EXPECT_EQ(terminal.transcript().find('\x1b'), std::string::npos) << "a control sequence was sent";
  ExpectNormalModes(terminal);
  *transcript = terminal.transcript();
}

// The dry run with no terminal, as cron starts it, into *dry: the lines the
// terminal showed, the batch run's time limit besides, and last the status
// a run would end with.
void DryRunWithoutATerminal(const Sandbox& sandbox, const std::vector<std::string>& environment,
                            int status, const std::string& transcript, Detached* dry) {
  *dry = RunDetached(sandbox, {"--batch", "--dry-run"}, environment);
  ASSERT_TRUE(dry->exited) << "the dry run waited";
  EXPECT_EQ(dry->status, status) << dry->out << dry->err;
  const std::string limit = ", and stopped if still running after 1 hour";
  std::string without_limit = dry->out;
  for (std::size_t at; (at = without_limit.find(limit)) != std::string::npos;)
    without_limit.erase(at, limit.size());
  const std::vector<std::string> said = Lines(dry->out);
  // On the terminal, standard error is the terminal too: what a runner
  // asked for its checks says is among the lines.
  std::vector<std::string> shown = Lines(transcript);
  std::erase_if(shown, [&](const std::string& line) { return Has(Lines(dry->err), line); });
  EXPECT_EQ(WithoutRoom(Lines(without_limit)), WithoutRoom(shown));
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(),
            (status == 0 ? "a run would complete, with status " : "a run would end with status ") +
                std::to_string(status));
}

// A list as the dry run counts it.
struct Counted {
  const AreaKind& kind;
  std::vector<AreaRecord> records;
  ListSaid said;
};

// Both lists as the dry run counted them, checked against the test's own
// count of the lists as they are now.
std::vector<Counted> CountedLists(const Sandbox& sandbox, const std::vector<std::string>& said) {
  std::vector<Counted> lists;
  for (const AreaKind* kind : {&kMessageList, &kFileList}) {
    Counted list{*kind, ParseRecords(*kind, sandbox.Bbs(std::string(kind->ListFile))),
                 SaidOf(said, std::string(kind->ListFile))};
    if (list.said.found) {
      const std::vector<AreaRecord> kept = Compacted(*kind, list.records);
      EXPECT_EQ(list.said.areas, static_cast<int>(list.records.size())) << kind->ListFile;
      EXPECT_EQ(list.said.kept, static_cast<int>(kept.size())) << kind->ListFile;
      EXPECT_EQ(list.said.empty, static_cast<int>(list.records.size() - kept.size()));
      EXPECT_EQ(list.said.passes, kept.empty() ? 0 : static_cast<int>(SortPassesFor(*kind, kept)));
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

std::vector<std::string> StartErrors(const std::vector<std::string>& lines) {
  std::vector<std::string> errors;
  for (const std::string& line : lines) {
    if (line.rfind("  DOS FEHELR #", 0) == 0)
      errors.push_back(line);
  }
  return errors;
}

// The run's message, and every line it says in plain words, the dry run
// said; and its start errors are those the dry run foresaw.
void ExpectEveryLineForeseen(const Detached& run, const Detached& dry) {
  const std::vector<std::string> said = Lines(dry.out);
  const std::vector<std::string> err = Lines(run.err);
  const std::string stop = StopOf(said);
  if (!stop.empty()) {
    // The first of the run's own lines; a runner asked before the steps
    // may have written before it.
    const auto own = std::find_if(err.begin(), err.end(), [](const std::string& line) {
      return line.rfind("veltrask: ", 0) == 0;
    });
    ASSERT_NE(own, err.end()) << "no line of the run's own";
    EXPECT_EQ(*own, "veltrask: " + stop);
  }
  for (const std::string& line : err) {
    if (line.rfind("veltrask: ", 0) == 0) {
      const std::string words = line.substr(10);
      EXPECT_TRUE(words == stop || Has(said, "because: " + words)) << line << "\n" << dry.out;
    } else if (!line.empty()) {
      // A runner's own line: the dry run's check met it too.
      EXPECT_TRUE(Has(Lines(dry.err), line)) << line << "\n" << dry.err;
    }
  }
  EXPECT_EQ(StartErrors(Lines(run.out)), StartErrors(said));
}

// Whether the run ended at a failure of the kind's sort, its compaction
// done: its message is one of the sort's, #6 to #15 (#22 to #31).
bool SortFailed(const Detached& run, const AreaKind& kind) {
  const std::vector<std::string> err = Lines(run.err);
  const std::string prefix = "veltrask: #";
  if (err.empty() || err.front().rfind(prefix, 0) != 0)
    return false;
  const int number = std::atoi(err.front().c_str() + prefix.size());
  const int first = kind.HasAreaNumbers ? 6 : 22;
  return number >= first && number <= first + 9;
}

// What the run kept and how often it sorted, where it got so far, as the
// dry run said.
void ExpectKeptAndSortedAsForeseen(const Sandbox& sandbox, const std::vector<Counted>& lists,
                                   const Detached& run, Replacements& replaced) {
  const std::vector<std::string> out = Lines(run.out);
  const std::string step_lines[] = {kMessageStepLine, kFileStepLine};
  const std::string sort_lines[] = {kMessageSortLabel + " 100%", kFileSortLabel + " 100%"};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const Counted& list = lists[i];
    SCOPED_TRACE(list.kind.ListFile);
    if (!Has(out, step_lines[i] + " OK !"))
      continue;
    ASSERT_TRUE(list.said.found);
    const std::string now = sandbox.Bbs(std::string(list.kind.ListFile));
    EXPECT_EQ(now.size(), static_cast<std::size_t>(list.said.kept) * list.kind.RecordSize);
    const int renames = replaced.Of(std::string(list.kind.ListFile));
    // A sort of one pass shows 100 % also where that pass fails.
    if (Has(out, sort_lines[i]) && !SortFailed(run, list.kind)) {
      EXPECT_EQ(renames - 1, list.said.passes);
    } else {
      EXPECT_EQ(renames - 1, 0) << "a pass was made where the dry run foresaw the first to fail";
    }
  }
}

class DryRunE2eTest : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(DryRunE2eTest, ChangesNothingAndForeseesTheRunThatFollows) {
  const DryRunCase& c = GetParam();
  Sandbox sandbox;
  SmallDisk disk(sandbox.bbs());
  std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
  const std::string why_not = c.make(sandbox, disk, environment);
  if (!why_not.empty())
    GTEST_SKIP() << "cannot make the directory: " << why_not;
  std::optional<StartedRun> holder;
  const std::string go = sandbox.root("go");
  if (c.held_by_another_run) {
    ASSERT_NO_FATAL_FAILURE(StartHolder(sandbox, environment, go, &holder));
  }
  const Untouched untouched(sandbox);

  std::string transcript;
  ASSERT_NO_FATAL_FAILURE(DryRunInATerminal(sandbox, environment, c.status, &transcript));
  untouched.Expect("after the dry run in a terminal");
  Detached dry;
  ASSERT_NO_FATAL_FAILURE(DryRunWithoutATerminal(sandbox, environment, c.status, transcript, &dry));
  untouched.Expect("after the dry run without a terminal");
  EXPECT_EQ(ListDirectory(sandbox.start()), "");
  EXPECT_FALSE(PathExists(sandbox.log())) << "a follow-up program ran";
  const std::vector<Counted> lists = CountedLists(sandbox, Lines(dry.out));

  // The run itself.
  Replacements replaced(sandbox.bbs());
  ASSERT_TRUE(replaced.watching());
  const Detached run = RunDetached(sandbox, {"--batch"}, environment);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, dry.status) << run.err;
  ASSERT_NO_FATAL_FAILURE(ExpectEveryLineForeseen(run, dry));
  ASSERT_NO_FATAL_FAILURE(ExpectKeptAndSortedAsForeseen(sandbox, lists, run, replaced));

  if (holder) {
    WriteFileBytes(go, "");
    const Detached held = FinishWithoutTerminal(*holder);
    EXPECT_EQ(held.status, 0) << held.err;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, DryRunE2eTest, ::testing::ValuesIn(Cases()), CaseName());

// The usage error and a time limit that is none are refused as they are
// refused for the run: status 2, nothing touched.
TEST(DryRunCommandLineTest, IsRefusedAsTheRunIsRefused) {
  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  const DirectorySnapshot before = SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull);
  std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
  environment.push_back("VELTRASK_TIME_LIMIT=an hour");
  const Detached limit = RunDetached(sandbox, {"-n"}, environment);
  EXPECT_EQ(limit.status, 2);
  EXPECT_EQ(limit.out, "");
  EXPECT_NE(limit.err.find("VELTRASK_TIME_LIMIT"), std::string::npos);
  const Detached typo =
      RunDetached(sandbox, {"--dry-rum"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
  EXPECT_EQ(typo.status, 2);
  EXPECT_EQ(typo.err, "veltrask: unknown option '--dry-rum'; try 'veltrask --help'\n");
  EXPECT_EQ(SnapshotChanges(before, SnapshotDirectory(sandbox.bbs(), SnapshotDepth::kInFull)), "");
}

// Each follow-up program is said with the time limit the run would give it:
// its own where it has one, over the general one, which --batch has as an
// hour unless it is set.
struct OwnLimitCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> settings;
  std::string config_line;
  std::string utility_line;
};

TEST(DryRunTimeLimitTest, EachProgramIsSaidWithItsOwnLimit) {
  const std::string config = "PROCFG.EXE would be started itself";
  const std::string utility = "PBUTIL.EXE FI would be started itself";
  const std::string after = ", and stopped if still running after ";
  const OwnLimitCase cases[] = {
      {"OwnOverTheBatchHour",
       {"--batch", "--dry-run"},
       {"VELTRASK_TIME_LIMIT_PROCFG=5m"},
       config + after + "5 minutes",
       utility + after + "1 hour"},
      {"NoneOfItsOwnOverTheGeneral",
       {"--batch", "--dry-run"},
       {"VELTRASK_TIME_LIMIT=2h", "VELTRASK_TIME_LIMIT_PBUTIL=0"},
       config + after + "2 hours",
       utility},
      {"OwnWhereTheGeneralIsNone",
       {"-n"},
       {"VELTRASK_TIME_LIMIT_PBUTIL=30", "VELTRASK_TIME_LIMIT_PROCFG="},
       config,
       utility + after + "30 seconds"},
  };
  for (const OwnLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(12, 10));
    ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
    std::vector<std::string> environment = Sandbox::EnvironmentEntries(sandbox.bbs());
    environment.insert(environment.end(), c.settings.begin(), c.settings.end());
    const Detached dry = RunDetached(sandbox, c.arguments, environment);
    ASSERT_TRUE(dry.exited);
    EXPECT_EQ(dry.status, 0) << dry.err;
    const std::vector<std::string> said = Lines(dry.out);
    EXPECT_TRUE(Has(said, c.config_line)) << dry.out;
    EXPECT_TRUE(Has(said, c.utility_line)) << dry.out;
  }
}

// The README's two samples of a dry run are what the program says on the
// demo BBS of 120 message and 80 file areas, in /srv/bbs (the room left
// aside, which is the machine's), and with a directory under MSGAREAS.OLD;
// started as root, on a directory of the BBS's user (here nobody, shown as
// the sample's bbs).
TEST(DryRunReadmeTest, ItsSamplesAreWhatTheProgramSays) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to give the BBS directory to another user as the sample has it";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr)
    GTEST_SKIP() << "no user nobody to give the BBS directory to";
  const std::vector<std::string> readme = Lines(ReadFileBytes(VELTRASK_README));
  // The lines of the ```text block that follows the line starting with
  // start.
  const auto block = [&](const std::string& start) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < readme.size() && readme[at].rfind(start, 0) != 0)
      ++at;
    for (++at; at < readme.size() && readme[at] != "```"; ++at)
      lines.push_back(readme[at]);
    return lines;
  };
  std::vector<std::string> healthy = block("$ sudo PROBOARD=/srv/bbs veltrask --dry-run");
  ASSERT_FALSE(healthy.empty()) << "no sample in the README";
  // Up to the prompt that shows the status.
  healthy.erase(std::find(healthy.begin(), healthy.end(), "$ echo $?"), healthy.end());
  // The sample of a run that would stop: from the list's line before the
  // stop to the block's end.
  std::vector<std::string> stopped;
  for (std::size_t i = 1; i < readme.size() && stopped.empty(); ++i) {
    if (readme[i] != "a run would stop here and show:")
      continue;
    for (std::size_t at = i - 1; at < readme.size() && readme[at] != "```"; ++at)
      stopped.push_back(readme[at]);
  }

  Sandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteDemoLists(120, 80));
  ASSERT_NO_FATAL_FAILURE(sandbox.WriteRecordingStubs());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.bbs()))
    ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chown(sandbox.bbs().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string owner = "nobody (uid " + std::to_string(nobody->pw_uid) + ", gid " +
                            std::to_string(nobody->pw_gid) + ")";
  const auto said = [&] {
    const Detached dry =
        RunDetached(sandbox, {"--dry-run"}, Sandbox::EnvironmentEntries(sandbox.bbs()));
    std::string out = dry.out;
    for (std::size_t at; (at = out.find(sandbox.bbs())) != std::string::npos;)
      out.replace(at, sandbox.bbs().size(), "/srv/bbs");
    if (const std::size_t at = out.find(owner); at != std::string::npos)
      out.replace(at, owner.size(), "bbs (uid 1000, gid 1000)");
    return WithoutRoom(Lines(out));
  };
  EXPECT_EQ(said(), WithoutRoom(healthy));
  ASSERT_EQ(mkdir(sandbox.BbsPath("MSGAREAS.OLD").c_str(), 0755), 0);
  const std::vector<std::string> now = said();
  ASSERT_FALSE(stopped.empty());
  const auto found = std::search(now.begin(), now.end(), stopped.begin(), stopped.end());
  EXPECT_TRUE(found != now.end()) << ::testing::PrintToString(stopped) << "\n"
                                  << ::testing::PrintToString(now);
}

}  // namespace
}  // namespace e2e
