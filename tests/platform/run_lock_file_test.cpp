// SPDX-License-Identifier: MIT
// The run lock file VELTRASK.BSY on real directories: a local one, and one
// share served over SFTP by a private sshd on 127.0.0.1 and mounted twice
// (SftpShare), where the second platform works through the other mount as
// a second machine would. Made with the run's text and gone at its end; a
// live run's found held, a stale one taken over, something that is no lock
// file never touched; a kill at every operation of a take-over leaves what
// the next run takes over; of two takers at once, one wins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_platform.h"
#include "support/case_table.h"
#include "support/run_lock_text.h"
#include "support/screen_console.h"
#include "support/sftp_share.h"
#include "support/system_calls.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

constexpr const char* kLock = "VELTRASK.BSY";
constexpr const char* kList = "MSGAREAS.PB";
constexpr const char* kListBytes = "the message areas, untouched";

int64_t BootTime() {
  const std::string stat = ReadFileBytes("/proc/stat");
  const std::size_t at = stat.find("\nbtime ");
  return at == std::string::npos ? 0 : std::stoll(stat.substr(at + 7));
}

// Field 22 of /proc/pid/stat: when the process started, in ticks after the
// boot.
uint64_t StartTicks(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field)
    at = stat.find(' ', at + 1);
  return at == std::string::npos ? 0 : std::stoull(stat.substr(at + 1));
}

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// A process that lives until it is killed.
struct LiveProcess {
  pid_t pid = fork();
  LiveProcess() {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~LiveProcess() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\r\n" + key + "=");
  if (at == std::string::npos)
    return "";
  const std::size_t from = at + 3 + key.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

enum class Where : uint8_t { kLocal, kShare };

struct WhereCase {
  const char* name;
  Where where;
  friend void PrintTo(const WhereCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

// One share for the whole program: an sshd and two mounts are a second's
// work each time.
SftpShare& Share() {
  static SftpShare share;
  return share;
}

class RunLockFileTest : public testing::TestWithParam<WhereCase> {
 protected:
  void SetUp() override {
    if (GetParam().where == Where::kShare) {
      if (!Share().ready())
        GTEST_SKIP() << "no SFTP share: " << Share().why_not();
      static int count = 0;
      const std::string name = "bbs" + std::to_string(getpid()) + "-" + std::to_string(++count);
      ASSERT_EQ(mkdir((Share().mount(0) + "/" + name).c_str(), 0755), 0);
      dirs_[0] = Share().mount(0) + "/" + name;
      dirs_[1] = Share().mount(1) + "/" + name;
    } else {
      dirs_[0] = dirs_[1] = local_.path();
    }
    here_ = std::make_unique<ScopedCurrentDirectory>(dirs_[0]);
    WriteFileBytes(In(kList), kListBytes);
  }

  void TearDown() override {
    here_.reset();
    if (GetParam().where == Where::kShare && !dirs_[0].empty())
      static_cast<void>(std::system(("rm -rf '" + dirs_[0] + "'").c_str()));
  }

  std::string In(const std::string& name, int mount = 0) const { return dirs_[mount] + "/" + name; }

  // The names in the directory besides the list.
  std::string Others() const {
    std::istringstream names(ListDirectory(dirs_[0]));
    std::string others;
    for (std::string name; names >> name;) {
      if (name != kList)
        others += (others.empty() ? "" : " ") + name;
    }
    return others;
  }

  // What this process writes when it takes the lock.
  std::string OwnText(const std::string& found) const {
    return LockText(ThisHost(), static_cast<uint64_t>(getpid()), ThisBoot(),
                    std::stoll(Field(found, "started")), StartTicks(getpid()));
  }

  TempDir local_;
  std::string dirs_[2];
  std::unique_ptr<ScopedCurrentDirectory> here_;
  ScreenConsole console_;
};

// The text, unlike OwnText, carries a readable time: only its fields are
// compared.
void ExpectOwnText(const std::string& text) {
  EXPECT_EQ(text.rfind("VELTRASK run lock\r\n", 0), 0u) << text;
  EXPECT_EQ(Field(text, "host"), ThisHost());
  EXPECT_EQ(Field(text, "pid"), std::to_string(getpid()));
  EXPECT_EQ(Field(text, "boot"), ThisBoot());
  EXPECT_EQ(Field(text, "ticks"), std::to_string(StartTicks(getpid())));
  const std::string started = Field(text, "started");
  ASSERT_FALSE(started.empty()) << text;
  EXPECT_LE(std::abs(std::stoll(started) - Now()), 60) << text;
  EXPECT_NE(started.find(" UTC)"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "end\r\n");
}

TEST_P(RunLockFileTest, IsMadeWithTheRunsTextAndGoesWithThePlatform) {
  {
    TestPlatform platform(console_);
    RunLockHolder holder;
    ASSERT_EQ(platform.TakeRunLockFile(holder), kDosOk);
    EXPECT_EQ(holder.state, RunLockHolder::State::kNone);
    struct stat st;
    ASSERT_EQ(lstat(In(kLock).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ExpectOwnText(ReadFileBytes(In(kLock)));
    // Seen through the other mount as well, at once.
    EXPECT_EQ(ReadFileBytes(In(kLock, 1)), ReadFileBytes(In(kLock)));
  }
  EXPECT_FALSE(PathExists(In(kLock))) << "the lock file stayed";
  EXPECT_EQ(ReadFileBytes(In(kList)), kListBytes);
}

TEST_P(RunLockFileTest, EveryEndOfTheRunsOwnRemovesIt) {
  for (const bool failure : {false, true}) {
    TestPlatform platform(console_);
    RunLockHolder holder;
    ASSERT_EQ(platform.TakeRunLockFile(holder), kDosOk);
    ASSERT_TRUE(PathExists(In(kLock)));
    try {
      if (failure)
        platform.EndImmediately(PlatformOp::kCloseRecordFile, kDosDiskFull);
      platform.ExitProgram(0);
    } catch (const ProgramEnded&) {
    }
    EXPECT_FALSE(PathExists(In(kLock))) << (failure ? "EndImmediately" : "ExitProgram");
  }
}

TEST_P(RunLockFileTest, ASecondRunThroughTheOtherMountFindsItHeldAndTouchesNothing) {
  TestPlatform first(console_);
  RunLockHolder holder;
  ASSERT_EQ(first.TakeRunLockFile(holder), kDosOk);
  const std::string text = ReadFileBytes(In(kLock));
  {
    ScopedCurrentDirectory there(dirs_[1]);
    ScreenConsole other_console;
    TestPlatform second(other_console);
    EXPECT_EQ(second.LookAtRunLockFile(holder), kDosSharingViolation);
    EXPECT_EQ(holder.state, RunLockHolder::State::kLive);
    EXPECT_EQ(second.TakeRunLockFile(holder), kDosSharingViolation);
    EXPECT_EQ(holder.state, RunLockHolder::State::kLive);
    EXPECT_EQ(holder.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(holder.host_view(), ThisHost());
    EXPECT_TRUE(holder.this_host);
  }
  // The second platform's end took nothing away.
  EXPECT_EQ(ReadFileBytes(In(kLock)), text);
  EXPECT_EQ(Others(), kLock);
}

// A lock file found, and what a run makes of it.
struct FoundCase {
  const char* name;
  // The text, given the live child's pid and its ticks.
  std::string (*text)(pid_t live, uint64_t live_ticks);
  bool taken;            // taken over, or else held
  const char* host;      // the holder named, "" for this host
  bool named_pid;        // the holder's pid is the text's
  uint32_t stale_limit;  // SetStaleLockLimit; 0 for the default
  friend void PrintTo(const FoundCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

const FoundCase kFoundCases[] = {
    {"ThisHostProcessEnded",
     [](pid_t, uint64_t) {
       return LockText(ThisHost(), static_cast<uint64_t>(EndedPid()), ThisBoot(), Now(), 1);
     },
     true, "", true, 0},
    {"ThisHostPidOfAnotherProcess",
     [](pid_t live, uint64_t ticks) {
       return LockText(ThisHost(), static_cast<uint64_t>(live), ThisBoot(), Now(), ticks + 7);
     },
     true, "", true, 0},
    {"ThisHostLiveRun",
     [](pid_t live, uint64_t ticks) {
       return LockText(ThisHost(), static_cast<uint64_t>(live), ThisBoot(), Now(), ticks);
     },
     false, "", true, 0},
    {"ThisHostBeforeItsLastBoot",
     [](pid_t live, uint64_t ticks) {
       return LockText(ThisHost(), static_cast<uint64_t>(live), "another-boot", BootTime() - 60,
                       ticks);
     },
     true, "", true, 0},
    {"SameNameAnotherBootSinceThisOne",
     [](pid_t live, uint64_t ticks) {
       return LockText(ThisHost(), static_cast<uint64_t>(live), "another-boot", Now(), ticks);
     },
     false, "", true, 0},
    {"AnotherHostFresh",
     [](pid_t, uint64_t) { return LockText("nodeb", 4711, "boot-of-nodeb", Now() - 60, 99); },
     false, "nodeb", true, 0},
    {"AnotherHostPastTheDefaultLimit",
     [](pid_t, uint64_t) {
       return LockText("nodeb", 4711, "boot-of-nodeb", Now() - 50 * 3600, 99);
     },
     true, "nodeb", true, 0},
    {"AnotherHostPastASetLimit",
     [](pid_t, uint64_t) { return LockText("nodeb", 4711, "boot-of-nodeb", Now() - 120, 99); },
     true, "nodeb", true, 60},
    {"AnotherHostWithinASetLimit",
     [](pid_t, uint64_t) { return LockText("nodeb", 4711, "boot-of-nodeb", Now() - 30, 99); },
     false, "nodeb", true, 60},
    {"AnEmptyFileLeftByAKill", [](pid_t, uint64_t) { return std::string(); }, true, "", false, 0},
    {"ATextCutShort",
     [](pid_t, uint64_t) {
       const std::string whole = LockText("nodeb", 4711, "boot-of-nodeb", Now(), 99);
       return whole.substr(0, whole.size() / 2);
     },
     true, "", false, 0},
};

TEST_P(RunLockFileTest, EachLockFileFoundIsTakenOverOrHeldAsItsRunLivesOrNot) {
  for (const FoundCase& c : kFoundCases) {
    SCOPED_TRACE(c.name);
    LiveProcess live;
    const std::string text = c.text(live.pid, StartTicks(live.pid));
    WriteFileBytes(In(kLock, 1), text);
    TestPlatform platform(console_);
    if (c.stale_limit != 0)
      platform.SetStaleLockLimit(c.stale_limit);
    RunLockHolder looked;
    const DosError look = platform.LookAtRunLockFile(looked);
    ASSERT_EQ(ReadFileBytes(In(kLock)), text) << "the look changed the lock file";
    RunLockHolder holder;
    const auto start = std::chrono::steady_clock::now();
    const DosError taken = platform.TakeRunLockFile(holder);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(looked.state, holder.state);
    if (c.taken) {
      EXPECT_EQ(look, kDosOk);
      EXPECT_EQ(taken, kDosOk);
      EXPECT_EQ(holder.state, RunLockHolder::State::kStale);
      ExpectOwnText(ReadFileBytes(In(kLock)));
    } else {
      EXPECT_EQ(look, kDosSharingViolation);
      EXPECT_EQ(taken, kDosSharingViolation);
      EXPECT_EQ(holder.state, RunLockHolder::State::kLive);
      EXPECT_EQ(ReadFileBytes(In(kLock)), text) << "a live run's lock file changed";
    }
    if (c.named_pid) {
      EXPECT_EQ(std::to_string(holder.pid), Field(text, "pid"));
      EXPECT_EQ(holder.host_view(), *c.host ? std::string(c.host) : ThisHost());
    }
    // A text that is not whole waits for the run that may be writing it.
    if (!c.named_pid) {
      EXPECT_GE(took, std::chrono::milliseconds(2000));
    }
    EXPECT_EQ(Others(), kLock) << "a file was left besides the lock file";
    EXPECT_EQ(ReadFileBytes(In(kList)), kListBytes);
    try {
      platform.ExitProgram(0);
    } catch (const ProgramEnded&) {
    }
    // The end takes away only its own.
    if (c.taken)
      EXPECT_FALSE(PathExists(In(kLock)));
    else
      EXPECT_EQ(ReadFileBytes(In(kLock)), text);
    static_cast<void>(unlink(In(kLock).c_str()));
  }
}

TEST_P(RunLockFileTest, ALimitOfNoneKeepsAnotherHostsLockHeldHoweverOld) {
  const std::string text = LockText("nodeb", 4711, "boot-of-nodeb", Now() - 500 * 3600, 99);
  WriteFileBytes(In(kLock), text);
  TestPlatform platform(console_);
  platform.SetStaleLockLimit(0);
  RunLockHolder holder;
  EXPECT_EQ(platform.TakeRunLockFile(holder), kDosSharingViolation);
  EXPECT_EQ(holder.state, RunLockHolder::State::kLive);
  EXPECT_EQ(ReadFileBytes(In(kLock)), text);
}

// Under the lock name something that is no lock file of a run: it is
// never taken over, removed or written, and what it points to stays.
TEST_P(RunLockFileTest, WhatIsNoLockFileIsHeldAndNeverTouched) {
  const std::string list = In(kList);
  struct Planted {
    const char* name;
    bool (*plant)(const std::string& lock, const std::string& list);
  };
  const Planted planted[] = {{"a symbolic link to the list",
                              [](const std::string& lock, const std::string&) {
                                return symlink(kList, lock.c_str()) == 0;
                              }},
                             {"a second name of the list",
                              [](const std::string& lock, const std::string& l) {
                                return link(l.c_str(), lock.c_str()) == 0;
                              }},
                             {"a directory", [](const std::string& lock, const std::string&) {
                                return mkdir(lock.c_str(), 0755) == 0;
                              }}};
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    if (!p.plant(In(kLock), list)) {
      // sshfs gives a second name only where the server allows it.
      EXPECT_EQ(GetParam().where, Where::kShare) << "could not plant " << p.name;
      continue;
    }
    struct stat before;
    ASSERT_EQ(lstat(In(kLock).c_str(), &before), 0);
    if (S_ISREG(before.st_mode) && before.st_nlink == 1) {
      // SFTP gives no count of names: through sshfs the second name looks
      // like a file of its own, one that holds no lock text. After the
      // grace it is taken as a lock file left unfinished: the name goes,
      // the list keeps its own and its bytes, and nothing is written to it.
      EXPECT_EQ(GetParam().where, Where::kShare) << "a second name counted as one";
      TestPlatform platform(console_);
      RunLockHolder holder;
      EXPECT_EQ(platform.TakeRunLockFile(holder), kDosOk);
      ExpectOwnText(ReadFileBytes(In(kLock)));
      EXPECT_EQ(ReadFileBytes(list), kListBytes);
      static_cast<void>(unlink(In(kLock).c_str()));
      continue;
    }
    {
      TestPlatform platform(console_);
      RunLockHolder holder;
      EXPECT_EQ(platform.LookAtRunLockFile(holder), kDosSharingViolation);
      EXPECT_EQ(holder.state, RunLockHolder::State::kNotALock);
      EXPECT_EQ(platform.TakeRunLockFile(holder), kDosSharingViolation);
      EXPECT_EQ(holder.state, RunLockHolder::State::kNotALock);
    }
    struct stat after;
    ASSERT_EQ(lstat(In(kLock).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(ReadFileBytes(list), kListBytes);
    EXPECT_EQ(Others(), kLock);
    static_cast<void>(std::system(("rm -rf '" + In(kLock) + "'").c_str()));
  }
}

TEST_P(RunLockFileTest, WhereItCannotBeMadeNothingIsHeldAndNothingLeft) {
  ScopedSystemCalls calls;
  g_system_calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
      errno = EROFS;
      return -1;
    }
    return kRealSystemCalls.openat(dir, path, flags, mode);
  };
  TestPlatform platform(console_);
  RunLockHolder holder;
  EXPECT_EQ(platform.TakeRunLockFile(holder), kDosWriteProtected);
  EXPECT_EQ(holder.state, RunLockHolder::State::kNone);
  EXPECT_EQ(Others(), "");
}

// An SFTP server answers the exclusive create of a name that is taken with
// a plain failure, which sshfs gives as EPERM: the name is still held.
TEST_P(RunLockFileTest, ACreateRefusedWithAnotherErrorWhereTheNameIsTakenFindsItHeld) {
  TestPlatform first(console_);
  RunLockHolder holder;
  ASSERT_EQ(first.TakeRunLockFile(holder), kDosOk);
  const std::string text = ReadFileBytes(In(kLock));
  ScopedSystemCalls calls;
  g_system_calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
    const int fd = kRealSystemCalls.openat(dir, path, flags, mode);
    if (fd < 0 && errno == EEXIST)
      errno = EPERM;
    return fd;
  };
  ScreenConsole other_console;
  TestPlatform second(other_console);
  EXPECT_EQ(second.TakeRunLockFile(holder), kDosSharingViolation);
  EXPECT_EQ(holder.state, RunLockHolder::State::kLive);
  EXPECT_EQ(holder.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(ReadFileBytes(In(kLock)), text);
}

// The kill at a chosen call of the platform's system calls, in a child.
long g_calls = 0;
long g_kill_at = 0;

void Step() {
  if (++g_calls == g_kill_at)
    raise(SIGKILL);
}

void CountEveryCall() {
  g_system_calls.open = [](const char* p, int f, mode_t m) {
    Step();
    return kRealSystemCalls.open(p, f, m);
  };
  g_system_calls.openat = [](int d, const char* p, int f, mode_t m) {
    Step();
    return kRealSystemCalls.openat(d, p, f, m);
  };
  g_system_calls.close = [](int fd) {
    Step();
    return kRealSystemCalls.close(fd);
  };
  g_system_calls.fstat = [](int fd, struct stat* st) {
    Step();
    return kRealSystemCalls.fstat(fd, st);
  };
  g_system_calls.pread = [](int fd, void* d, std::size_t n, off_t at) {
    Step();
    return kRealSystemCalls.pread(fd, d, n, at);
  };
  g_system_calls.pwrite = [](int fd, const void* d, std::size_t n, off_t at) {
    Step();
    return kRealSystemCalls.pwrite(fd, d, n, at);
  };
  g_system_calls.fsync = [](int fd) {
    Step();
    return kRealSystemCalls.fsync(fd);
  };
  g_system_calls.renameat2 = [](int fd, const char* a, int td, const char* b, unsigned f) {
    Step();
    return kRealSystemCalls.renameat2(fd, a, td, b, f);
  };
  g_system_calls.unlinkat = [](int d, const char* p, int f) {
    Step();
    return kRealSystemCalls.unlinkat(d, p, f);
  };
  g_system_calls.linkat = [](int fd, const char* a, int td, const char* b, int f) {
    Step();
    return kRealSystemCalls.linkat(fd, a, td, b, f);
  };
}

constexpr int kTakeDone = 50;

TEST_P(RunLockFileTest, AKillAtEveryCallOfATakeOverLeavesWhatTheNextRunTakesOver) {
  const std::regex aside("VT[0-9A-F]{6}\\.BSY");
  int killed = 0;
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 200) << "the take-over never ran out of calls";
    SCOPED_TRACE("killed before call " + std::to_string(nth));
    const std::string stale =
        LockText(ThisHost(), static_cast<uint64_t>(EndedPid()), ThisBoot(), Now(), 1);
    WriteFileBytes(In(kLock), stale);
    const pid_t child = fork();
    if (child == 0) {
      g_calls = 0;
      g_kill_at = nth;
      CountEveryCall();
      ScreenConsole console;
      TestPlatform platform(console);
      RunLockHolder holder;
      _exit(platform.TakeRunLockFile(holder).ok() ? kTakeDone : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), kTakeDone);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    // What the kill left: the stale lock, none, the child's in the making
    // or whole, and at most the stale one moved aside.
    const std::string left = ReadFileBytes(In(kLock));
    EXPECT_TRUE(left.empty() || left == stale || Field(left, "pid") == std::to_string(child))
        << left;
    {
      TestPlatform next(console_);
      RunLockHolder holder;
      ASSERT_EQ(next.TakeRunLockFile(holder), kDosOk) << "left: " << left;
      ExpectOwnText(ReadFileBytes(In(kLock)));
    }
    EXPECT_FALSE(PathExists(In(kLock)));
    EXPECT_EQ(ReadFileBytes(In(kList)), kListBytes);
    // A kill between the move aside and its removal leaves the stale text
    // under a name of the taker's own, and nothing else.
    const std::string rest = Others();
    if (!rest.empty()) {
      EXPECT_TRUE(std::regex_match(rest, aside)) << rest;
      EXPECT_EQ(ReadFileBytes(In(rest)), stale);
      static_cast<void>(unlink(In(rest).c_str()));
    }
  }
  EXPECT_GT(killed, 5);
  static_cast<void>(unlink(In(kLock).c_str()));
}

// The run that takes the stale lock over while another taker is between
// its look and its move: started from inside that move.
std::function<void()> g_before_move;

TEST_P(RunLockFileTest, ATakeOverThatMeetsALockJustMadeGivesItBack) {
  const std::string stale =
      LockText(ThisHost(), static_cast<uint64_t>(EndedPid()), ThisBoot(), Now(), 1);
  WriteFileBytes(In(kLock), stale);
  ScreenConsole first_console;
  TestPlatform first(first_console);
  RunLockHolder first_holder;
  DosError first_taken = kDosGeneralFailure;
  g_before_move = [&] { first_taken = first.TakeRunLockFile(first_holder); };
  ScopedSystemCalls calls;
  g_system_calls.renameat2 = [](int fd, const char* a, int td, const char* b, unsigned f) {
    // Once: the first run's own moves are its own.
    if (const std::function<void()> run = std::exchange(g_before_move, nullptr))
      run();
    return kRealSystemCalls.renameat2(fd, a, td, b, f);
  };
  TestPlatform late(console_);
  RunLockHolder holder;
  EXPECT_EQ(late.TakeRunLockFile(holder), kDosSharingViolation);
  EXPECT_EQ(holder.state, RunLockHolder::State::kLive);
  EXPECT_EQ(first_taken, kDosOk);
  EXPECT_EQ(first_holder.state, RunLockHolder::State::kStale);
  // The lock file the first run made is there, under its name, its own.
  ExpectOwnText(ReadFileBytes(In(kLock)));
  EXPECT_EQ(Others(), kLock);
}

// Reads one byte from fd, waiting at most 30 seconds; -1 without.
int ReadByte(int fd) {
  pollfd p = {fd, POLLIN, 0};
  unsigned char byte = 0;
  if (poll(&p, 1, 30000) != 1 || read(fd, &byte, 1) != 1)
    return -1;
  return byte;
}

TEST_P(RunLockFileTest, OfTwoTakersOfOneStaleLockAtOnceOneWins) {
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFileBytes(In(kLock),
                   LockText(ThisHost(), static_cast<uint64_t>(EndedPid()), ThisBoot(), Now(), 1));
    int go[2], results[2], finish[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t takers[2];
    for (int side = 0; side < 2; ++side) {
      takers[side] = fork();
      if (takers[side] == 0) {
        close(go[1]);
        close(finish[1]);
        if (chdir(dirs_[side].c_str()) != 0)
          _exit(1);
        ScreenConsole console;
        TestPlatform platform(console);
        char byte;
        static_cast<void>(read(go[0], &byte, 1));
        RunLockHolder holder;
        const unsigned char result =
            static_cast<unsigned char>(platform.TakeRunLockFile(holder).code());
        static_cast<void>(write(results[1], &result, 1));
        // Held until the other has answered too.
        static_cast<void>(read(finish[0], &byte, 1));
        _exit(0);
      }
    }
    close(go[0]);
    close(finish[0]);
    close(results[1]);
    close(go[1]);  // both start at once
    const int first = ReadByte(results[0]);
    const int second = ReadByte(results[0]);
    const std::string held = ReadFileBytes(In(kLock));
    close(finish[1]);
    close(results[0]);
    for (const pid_t taker : takers)
      waitpid(taker, nullptr, 0);
    EXPECT_TRUE((first == 0 && second == 32) || (first == 32 && second == 0))
        << first << " and " << second;
    const std::string pid = Field(held, "pid");
    EXPECT_TRUE(pid == std::to_string(takers[0]) || pid == std::to_string(takers[1])) << held;
    EXPECT_EQ(Others(), kLock);
    static_cast<void>(unlink(In(kLock).c_str()));
  }
}

const WhereCase kPlaces[] = {{"Local", Where::kLocal}, {"SftpShare", Where::kShare}};
INSTANTIATE_TEST_SUITE_P(EachPlace, RunLockFileTest, testing::ValuesIn(kPlaces), CaseName());

}  // namespace
