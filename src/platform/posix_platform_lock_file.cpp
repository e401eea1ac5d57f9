// SPDX-License-Identifier: MIT
// PosixPlatform, the run lock file: one run at a time in a BBS directory
// across the machines that share it.
//
// The directory lock (posix_platform_locks.cpp) is per machine, and on some
// shares per mount: two mounts of one SFTP share each grant it. A file made
// with an exclusive create is what every file server carries out on its
// side, atomically, so the run also holds VELTRASK.BSY, the BBS world's way
// of a busy mark for nodes that share a drive. Its text names the run: its
// host, its process, the host's boot and the run's start, so that whoever
// finds it can tell a live run from one that is gone.
//
// The lock file is made, read and removed by names in the directory held
// open (openat, unlinkat): the end removes it wherever the run is then. No
// name is followed through a link, and a file under the name that has more
// than one name, or is no regular file, is never taken over or removed: it
// may be one of the lists, or somebody's trap.
//
// Taking over a stale lock file cannot remove one that a live run has just
// made: the stale one is first moved aside under a name of this run's own,
// in one rename that only one taker can win for it; only when what was
// moved is the very file judged stale (its text, which names one run of one
// boot) is it removed, and the name is then taken as anew, by the exclusive
// create. A file that turns out to be another's is given its name back
// without replacing anything (a rename that does not replace, or a second
// name and the first removed). Only a third run that makes a lock file in
// the instant between that move and the name given back keeps it from
// coming back: the run it belongs to then works beside the third, its
// lock file under the taker's name; three runs would have to meet within
// one rename.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/posix_io.h"
#include "platform/posix_platform.h"

namespace {

constexpr const char* kLockName = "VELTRASK.BSY";
constexpr std::string_view kFirstLine = "VELTRASK run lock";
constexpr std::string_view kLastLine = "end";
// Rounds of create, look and take-over before the lock is left to the
// others that are at it.
constexpr int kTakeRounds = 4;

template <std::size_t kCapacity>
struct SmallText {
  char bytes[kCapacity] = {};
  std::size_t length = 0;

  std::string_view view() const { return {bytes, length}; }
};
using LockText = SmallText<PosixPlatform::kRunLockCapacity>;
// A process's line of /proc: some 300 bytes.
using ProcessText = SmallText<1024>;

// What a lock file's text says; whole when every line is there.
struct LockRecord {
  std::string_view host;
  uint32_t pid = 0;
  std::string_view boot;
  int64_t started = 0;  // seconds since 1970, UTC
  uint64_t ticks = 0;   // the process's start, in clock ticks after the boot
  bool whole = false;
};

// What the look under the lock name found.
enum class Found : uint8_t { kMissing, kText, kNotALock, kFailed };

// A small file read whole, up to the text's capacity: /proc's, a lock's.
template <std::size_t kCapacity>
bool ReadSmall(int fd, SmallText<kCapacity>& text) {
  const ssize_t got =
      ReadUpTo(fd, reinterpret_cast<uint8_t*>(text.bytes), sizeof text.bytes - 1, 0);
  text.length = got < 0 ? 0 : static_cast<std::size_t>(got);
  return got >= 0;
}

bool ReadSmallFile(const char* path, LockText& text) {
  const int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  const bool read = ReadSmall(fd, text);
  g_system_calls.close(fd);
  return read;
}

int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = g_system_calls.openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The file under name in dir, not followed: its text when it is a regular
// file of one name; errno kept for kFailed.
Found ReadLockAt(int dir, const char* name, LockText& text) {
  text.length = 0;
  // Its access time stays as it was where the process may keep it: a look
  // at a lock file that is another's changes nothing of it.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = OpenAtRetrying(dir, name, kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    fd = OpenAtRetrying(dir, name, kFlags);
  if (fd < 0) {
    if (errno == ENOENT)
      return Found::kMissing;
    return errno == ELOOP || errno == EISDIR || errno == EACCES ? Found::kNotALock : Found::kFailed;
  }
  struct stat st;
  Found found = Found::kText;
  if (g_system_calls.fstat(fd, &st) != 0)
    found = Found::kFailed;
  else if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    found = Found::kNotALock;
  else if (!ReadSmall(fd, text))
    found = Found::kFailed;
  const int err = errno;
  g_system_calls.close(fd);
  errno = err;
  return found;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end != text.data();
}

// The lines "key=value", CR LF or LF, between the first and the last line.
LockRecord ParseLock(std::string_view text) {
  LockRecord record;
  bool first = false;
  int fields = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
      break;  // a line without its end: not whole
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!first) {
      first = line == kFirstLine;
      if (!first)
        return record;
      continue;
    }
    if (line == kLastLine) {
      record.whole = fields == 5;
      return record;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    bool parsed = true;
    if (key == "host")
      record.host = value.substr(0, RunLockHolder::kMaxHost);
    else if (key == "pid")
      parsed = ParseNumber(value, record.pid);
    else if (key == "boot")
      record.boot = value;
    else if (key == "started")
      parsed = ParseNumber(value, record.started);
    else if (key == "ticks")
      parsed = ParseNumber(value, record.ticks);
    else
      continue;
    if (!parsed)
      return record;
    ++fields;
  }
  return record;
}

// This host, as its lock files name it.
struct ThisRun {
  char host[RunLockHolder::kMaxHost + 1] = {};
  LockText boot;                           // the boot id, without its line end
  int64_t boot_time = 0;                   // seconds since 1970 at the boot, 0 unknown
  uint32_t making_grace_milliseconds = 0;  // PosixPlatform::SetLockMakingGrace
};

void TrimLineEnd(LockText& text) {
  while (text.length > 0 &&
         (text.bytes[text.length - 1] == '\n' || text.bytes[text.length - 1] == '\r'))
    --text.length;
}

// The boot, in seconds since 1970: the line "btime" of /proc/stat, which
// comes after a line for each processor; 0 when it is not found.
int64_t BootTime() {
  const int fd = OpenRetrying("/proc/stat", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return 0;
  constexpr std::string_view kKey = "\nbtime ";
  char buffer[4096];
  std::size_t held = 0;
  int64_t offset = 0;
  int64_t boot = 0;
  // A few hundred kilobytes at most, on a machine of thousands of processors.
  for (int chunk = 0; chunk < 256; ++chunk) {
    const ssize_t got =
        ReadUpTo(fd, reinterpret_cast<uint8_t*>(buffer) + held, sizeof buffer - held, offset);
    if (got <= 0)
      break;
    offset += got;
    held += static_cast<std::size_t>(got);
    const std::string_view text(buffer, held);
    const std::size_t at = text.find(kKey);
    const std::size_t end = at == std::string_view::npos ? at : text.find('\n', at + 1);
    if (end != std::string_view::npos) {
      if (!ParseNumber(text.substr(at + kKey.size(), end - at - kKey.size()), boot))
        boot = 0;
      break;
    }
    // The key may begin in what is kept for the next chunk.
    const std::size_t keep =
        at != std::string_view::npos ? held - at : std::min<std::size_t>(held, 64);
    std::memmove(buffer, buffer + held - keep, keep);
    held = keep;
    if (held == sizeof buffer)
      break;
  }
  g_system_calls.close(fd);
  return boot;
}

void LookAtThisHost(ThisRun& here) {
  if (gethostname(here.host, sizeof here.host - 1) != 0)
    std::strcpy(here.host, "?");
  if (!ReadSmallFile("/proc/sys/kernel/random/boot_id", here.boot))
    here.boot.length = 0;
  TrimLineEnd(here.boot);
  here.boot_time = BootTime();
}

// When the process started, in clock ticks after the boot (field 22 of its
// stat); 0 when it is not there or is a zombie, which no longer runs.
// unknown is set where the process may be there but cannot be looked at.
uint64_t ProcessStart(uint32_t pid, bool& unknown) {
  unknown = false;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  ProcessText stat;
  const int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    unknown = errno != ENOENT && errno != ESRCH;
    return 0;
  }
  const bool read = ReadSmall(fd, stat);
  g_system_calls.close(fd);
  std::string_view text = stat.view();
  const std::size_t name_end = text.rfind(')');
  if (!read || name_end == std::string_view::npos)
    return 0;
  text.remove_prefix(name_end + 1);
  uint64_t ticks = 0;
  // Fields from 3 (the state) on; the start is field 22.
  for (int field = 3; field <= 22 && !text.empty(); ++field) {
    while (!text.empty() && text.front() == ' ')
      text.remove_prefix(1);
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    if (field == 3 && (word == "Z" || word == "X"))
      return 0;
    if (field == 22 && !ParseNumber(word, ticks))
      return 0;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return ticks;
}

int64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// This run's text.
void MakeLockText(const ThisRun& here, LockText& text) {
  bool unknown = false;
  const auto pid = static_cast<uint32_t>(getpid());
  const uint64_t ticks = ProcessStart(pid, unknown);
  const int64_t started = Now();
  const time_t as_time = static_cast<time_t>(started);
  struct tm utc;
  char when[32] = "?";
  if (gmtime_r(&as_time, &utc) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  const int n = std::snprintf(
      text.bytes, sizeof text.bytes,
      "%.*s\r\nhost=%s\r\npid=%u\r\nboot=%.*s\r\nstarted=%lld (%s)\r\nticks=%llu\r\n%.*s\r\n",
      static_cast<int>(kFirstLine.size()), kFirstLine.data(), here.host, pid,
      static_cast<int>(here.boot.length), here.boot.bytes, static_cast<long long>(started), when,
      static_cast<unsigned long long>(ticks), static_cast<int>(kLastLine.size()), kLastLine.data());
  text.length = n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Whether the run a whole text names still works: on this host (its name
// and boot) when its process is there and started when the text says; on
// this host before its last boot, never; elsewhere while it is younger
// than the limit (0: always).
RunLockHolder::State Judge(const LockRecord& record, const ThisRun& here, uint32_t stale_seconds,
                           RunLockHolder& holder) {
  const std::size_t length = record.host.copy(holder.host, RunLockHolder::kMaxHost);
  holder.host[length] = '\0';
  holder.pid = record.pid;
  const bool same_name = record.host == here.host;
  holder.this_host = same_name && here.boot.length > 0 && record.boot == here.boot.view();
  if (holder.this_host) {
    bool unknown = false;
    const uint64_t ticks = ProcessStart(record.pid, unknown);
    const bool live = unknown || (ticks != 0 && (record.ticks == 0 || ticks == record.ticks));
    return live ? RunLockHolder::State::kLive : RunLockHolder::State::kStale;
  }
  if (same_name && here.boot_time > 0 && record.started < here.boot_time)
    return RunLockHolder::State::kStale;
  if (stale_seconds != 0 && Now() - record.started > static_cast<int64_t>(stale_seconds))
    return RunLockHolder::State::kStale;
  return RunLockHolder::State::kLive;
}

void Pause(long milliseconds) {
  struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// What is under the lock name now, judged: kNone when nothing is; a text
// that is not whole gets the grace once, and the same text after it is a
// run killed while it made its lock file. found keeps the text judged.
RunLockHolder::State FindLock(int dir, const ThisRun& here, uint32_t stale_seconds, LockText& found,
                              RunLockHolder& holder);

// FindLock's answer, also in holder.
RunLockHolder::State LookAtLock(int dir, const ThisRun& here, uint32_t stale_seconds,
                                LockText& found, RunLockHolder& holder) {
  holder = RunLockHolder{};
  holder.state = FindLock(dir, here, stale_seconds, found, holder);
  return holder.state;
}

RunLockHolder::State FindLock(int dir, const ThisRun& here, uint32_t stale_seconds, LockText& found,
                              RunLockHolder& holder) {
  for (bool waited = false;;) {
    const Found what = ReadLockAt(dir, kLockName, found);
    if (what == Found::kMissing)
      return RunLockHolder::State::kNone;
    if (what != Found::kText)
      return RunLockHolder::State::kNotALock;
    const LockRecord record = ParseLock(found.view());
    if (record.whole)
      return Judge(record, here, stale_seconds, holder);
    if (waited)
      return RunLockHolder::State::kStale;
    const LockText before = found;
    Pause(here.making_grace_milliseconds);
    waited = true;
    LockText again;
    const Found now = ReadLockAt(dir, kLockName, again);
    if (now == Found::kText && again.view() == before.view()) {
      found = again;
      return RunLockHolder::State::kStale;
    }
  }
}

// A name of this run's own for the stale file moved aside: 8.3, like every
// name in a BBS directory.
void AsideName(char (&name)[16]) {
  uint32_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
    random = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(Now());
  std::snprintf(name, sizeof name, "VT%06X.BSY", random & 0xFFFFFFu);
}

// What became of a take-over.
enum class TakeOver : uint8_t {
  kRemoved,  // the stale file is gone: the name may be created anew
  kGone,     // somebody else moved it first
  kFailed,   // it could not be moved: the directory stays held
};

// Moves the stale file aside and removes it when it is the one judged;
// another run's file gets its name back.
TakeOver TakeOverStale(int dir, const LockText& stale) {
  char aside[16];
  AsideName(aside);
  if (g_system_calls.renameat2(dir, kLockName, dir, aside, 0) != 0)
    return errno == ENOENT ? TakeOver::kGone : TakeOver::kFailed;
  LockText moved;
  const Found what = ReadLockAt(dir, aside, moved);
  if (what == Found::kText && moved.view() == stale.view()) {
    static_cast<void>(g_system_calls.unlinkat(dir, aside, 0));
    return TakeOver::kRemoved;
  }
  // A run made its lock file between the look and the move: it gets its
  // name back, and nothing is replaced on the way.
  if (g_system_calls.renameat2(dir, aside, dir, kLockName, RENAME_NOREPLACE) != 0 &&
      (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
      g_system_calls.linkat(dir, aside, dir, kLockName, 0) == 0)
    static_cast<void>(g_system_calls.unlinkat(dir, aside, 0));
  return TakeOver::kGone;
}

// The exclusive create and the text, on stable storage: 0, EEXIST when
// the name is taken, else the errno of the failure (nothing left made).
int CreateLock(int dir, const LockText& text) {
  const int fd = OpenAtRetrying(
      dir, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    // A share may say otherwise that the name is taken: an SFTP server
    // answers an exclusive create of a name another client has just made
    // with a plain failure, which sshfs gives as EPERM. Whatever answers
    // to the name now is what the create met.
    const int err = errno;
    LockText there;
    if (err != EEXIST && ReadLockAt(dir, kLockName, there) != Found::kMissing)
      return EEXIST;
    return err;
  }
  int err = 0;
  if (!WriteAllAt(fd, reinterpret_cast<const uint8_t*>(text.bytes), text.length, 0) ||
      g_system_calls.fsync(fd) != 0)
    err = errno;
  if (g_system_calls.close(fd) != 0 && err == 0)
    err = errno;
  if (err != 0)
    static_cast<void>(g_system_calls.unlinkat(dir, kLockName, 0));
  return err;
}

// The current directory, held open for the lock file's names, and this
// host as a lock file names it; -1 with errno where it cannot be opened.
int OpenLockPlace(ThisRun& here, uint32_t making_grace_milliseconds) {
  here.making_grace_milliseconds = making_grace_milliseconds;
  const int dir = OpenRetrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0)
    LookAtThisHost(here);
  return dir;
}

}  // namespace

DosError PosixPlatform::TakeRunLockFile(RunLockHolder& holder) {
  alone_.Forget();
  holder = RunLockHolder{};
  if (run_lock_dir_ >= 0)
    return kDosOk;
  ThisRun here;
  const int dir = OpenLockPlace(here, lock_making_grace_milliseconds_);
  if (dir < 0)
    return DosErrorFromErrno(errno);
  LockText own;
  MakeLockText(here, own);
  RunLockHolder stale;  // the run whose lock file was taken over, if one was
  for (int round = 0; round < kTakeRounds; ++round) {
    const int err = CreateLock(dir, own);
    if (err == 0) {
      run_lock_dir_ = dir;
      std::memcpy(run_lock_text_, own.bytes, own.length);
      run_lock_length_ = own.length;
      holder = stale;
      return kDosOk;
    }
    if (err != EEXIST) {
      g_system_calls.close(dir);
      return DosErrorFromErrno(err);
    }
    LockText found;
    const RunLockHolder::State state = LookAtLock(dir, here, stale_lock_seconds_, found, holder);
    if (state == RunLockHolder::State::kNone)
      continue;
    if (state != RunLockHolder::State::kStale)
      break;
    const TakeOver taken = TakeOverStale(dir, found);
    if (taken == TakeOver::kFailed)
      break;
    if (taken == TakeOver::kRemoved)
      stale = holder;
  }
  g_system_calls.close(dir);
  return kDosSharingViolation;
}

DosError PosixPlatform::LookAtRunLockFile(RunLockHolder& holder) {
  holder = RunLockHolder{};
  ThisRun here;
  const int dir = OpenLockPlace(here, lock_making_grace_milliseconds_);
  if (dir < 0)
    return DosErrorFromErrno(errno);
  LockText found;
  const RunLockHolder::State state = LookAtLock(dir, here, stale_lock_seconds_, found, holder);
  g_system_calls.close(dir);
  return state == RunLockHolder::State::kLive || state == RunLockHolder::State::kNotALock
             ? kDosSharingViolation
             : kDosOk;
}

void PosixPlatform::ReleaseRunLockFile() {
  alone_.Forget();
  if (run_lock_dir_ < 0)
    return;
  // Only this run's own text goes: a lock file that another took over,
  // judging this run gone, is theirs.
  LockText found;
  if (ReadLockAt(run_lock_dir_, kLockName, found) == Found::kText &&
      found.view() == std::string_view(run_lock_text_, run_lock_length_))
    static_cast<void>(g_system_calls.unlinkat(run_lock_dir_, kLockName, 0));
  g_system_calls.close(run_lock_dir_);
  run_lock_dir_ = -1;
  run_lock_length_ = 0;
}
