// SPDX-License-Identifier: MIT
#include "consoles/batch_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/dos_error.h"
#include "consoles/held_signals.h"

namespace {

// Held until the next console operation. SIGINT stays held while a child
// runs; SIGPIPE is ignored, so a write to a reader that went away fails.
constexpr TakenSignal kBatchSignals[] = {
    {SIGINT, SignalUse::kHeld},
    {SIGTERM, SignalUse::kHeld},
    {SIGHUP, SignalUse::kHeld},
    {SIGPIPE, SignalUse::kIgnored},
};

constexpr std::string_view kErrorPrefix = "veltrask: ";

// When fd is not open: takes its number with /dev/null and gives true.
bool HoldIfClosed(int fd) {
  // F_GETFD only queries the descriptor; EBADF alone means the number is free.
  if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
    return false;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  // open takes the lowest free number, which may be fd itself, and then it must stay open. With 0
  // and 1 both closed and fd 1, open gives 0, dup3 puts a copy on 1, and 0 is closed again.
  if (null >= 0 && null != fd) {
    dup3(null, fd, O_CLOEXEC);
    close(null);
  }
  return true;
}

// Whether fd is the stream JOURNAL_STREAM names: "DEVICE:INODE" in decimal,
// as systemd sets it for a service whose output goes to the journal.
bool IsJournal(int fd, const char* journal_stream) {
  if (journal_stream == nullptr)
    return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(journal_stream, "%llu:%llu%c", &device, &inode, &end) != 2)
    return false;
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// sd-daemon(3)'s prefixes: syslog's err, warning and info.
std::string_view PriorityOf(ReportStream stream) {
  switch (stream) {
    case ReportStream::kError:
      return "<3>";
    case ReportStream::kWarning:
      return "<4>";
    case ReportStream::kOutput:
      break;
  }
  return "<6>";
}

struct SignalName {
  int number;
  std::string_view name;
};

constexpr SignalName kSignalNames[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};

}  // namespace

bool BatchConsole::Open() {
  if (open_ || !ReserveSignals(/*wake_pipe=*/false)) {
    errno = EBUSY;
    return false;
  }
  output_closed_ = HoldIfClosed(output_fd_);
  error_closed_ = HoldIfClosed(error_fd_);
  output_journal_ = IsJournal(output_fd_, journal_stream_);
  error_journal_ = IsJournal(error_fd_, journal_stream_);
  signal_said_ = false;
  setlocale(LC_CTYPE, "");
  text_.Build();
  TakeSignals(kBatchSignals, std::size(kBatchSignals), nullptr);
  open_ = true;
  return true;
}

void BatchConsole::Shutdown() {
  if (!open_)
    return;
  // Cleared first, so a later call, such as the destructor's after an explicit Shutdown, returns
  // early. Descriptors that were open at Open belong to the caller and are not closed here.
  open_ = false;
  ReleaseSignals();
  if (output_closed_)
    close(output_fd_);
  if (error_closed_ && error_fd_ != output_fd_)
    close(error_fd_);
  output_closed_ = false;
  error_closed_ = false;
}

ConsoleStatus BatchConsole::Begin() {
  if (!open_)
    return ConsoleStatus::Failed(kDosGeneralFailure.code());
  if (HeldSignal() != 0) {
    SayEndedBySignal(HeldSignal());
    return ConsoleStatus::Signal(static_cast<uint16_t>(HeldSignal()));
  }
  if (TakeHeldBreak()) {
    SayEndedBySignal(SIGINT);
    return ConsoleStatus::Break();
  }
  return ConsoleStatus::Ok();
}

ChildHandoff BatchConsole::SuspendForChild() {
  return {.held_signal = open_ ? HeldEndingSignal() : 0};
}

void BatchConsole::SayEndedBySignal(int signal) {
  if (signal_said_)
    return;
  signal_said_ = true;
  for (const SignalName& known : kSignalNames) {
    if (known.number != signal)
      continue;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "ended by %.*s",
                                static_cast<int>(known.name.size()), known.name.data());
    // Nothing more can be done where this line cannot be written: the run
    // ends by the signal all the same.
    if (!error_closed_)
      static_cast<void>(WriteReportLine(ReportStream::kError,
                                        std::string_view(line, static_cast<std::size_t>(n))));
  }
}

ConsoleStatus BatchConsole::SetTextColor(uint8_t color) {
  const ConsoleStatus status = Begin();
  if (status.ok())
    screen_.SetTextColor(color);
  return status;
}

ConsoleStatus BatchConsole::SetBackgroundColor(uint8_t color) {
  const ConsoleStatus status = Begin();
  if (status.ok())
    screen_.SetBackgroundColor(color);
  return status;
}

ConsoleStatus BatchConsole::ClearScreen() {
  const ConsoleStatus status = Begin();
  if (status.ok())
    screen_.Clear();
  return status;
}

ConsoleStatus BatchConsole::MoveCursor(int column, int row) {
  const ConsoleStatus status = Begin();
  // A place outside the screen leaves the cursor where it was, and the status is still ok.
  if (status.ok())
    screen_.MoveCursor(column, row);
  return status;
}

ConsoleStatus BatchConsole::WriteText(std::string_view text) {
  const ConsoleStatus status = Begin();
  if (!status.ok())
    return status;
  // Signals are checked once, before the text; one that arrives during the loop is reported by the
  // next operation.
  for (const char c : text)
    screen_.Put(static_cast<uint8_t>(c));
  return status;
}

ConsoleStatus BatchConsole::WriteLine() {
  const ConsoleStatus status = Begin();
  if (status.ok())
    screen_.LineFeed();
  return status;
}

ConsoleStatus BatchConsole::ReadLine() {
  // An empty line, entered at once: the line ends as after Enter.
  const ConsoleStatus status = Begin();
  if (status.ok())
    screen_.LineFeed();
  return status;
}

ConsoleStatus BatchConsole::WaitForKey() {
  return Begin();
}

ConsoleStatus BatchConsole::PauseForKey(int milliseconds, bool& pressed) {
  pressed = false;
  // The ending signals are blocked from the last look at them until the
  // sleep begins, and the sleep itself lets them in: one that comes in
  // between wakes it rather than waiting for its end.
  sigset_t ending;
  sigset_t before;
  sigemptyset(&ending);
  for (const int number : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&ending, number);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const ConsoleStatus status = Begin();
  if (status.ok() && milliseconds > 0) {
    const struct timespec pause = {.tv_sec = milliseconds / 1000,
                                   .tv_nsec = (milliseconds % 1000) * 1000000L};
    ppoll(nullptr, 0, &pause, &before);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!status.ok())
    return status;
  return Begin();
}

ConsoleStatus BatchConsole::GetCursorShape(CursorShape& shape) {
  const ConsoleStatus status = Begin();
  // Filled in whatever the status, so the caller gets a shape even when a signal ends the
  // operation.
  shape = screen_.cursor_shape();
  return status;
}

ConsoleStatus BatchConsole::SetCursorShape(CursorShape shape) {
  const ConsoleStatus status = Begin();
  if (status.ok())
    screen_.SetCursorShape(shape);
  return status;
}

ConsoleStatus BatchConsole::ReportLine(ReportStream stream, std::string_view text) {
  const ConsoleStatus status = Begin();
  if (!status.ok())
    return status;
  const bool to_output = stream == ReportStream::kOutput;
  if (to_output && quiet_)
    return status;
  if (to_output ? output_closed_ : error_closed_)
    return ConsoleStatus::Failed(kDosInvalidHandle.code());
  if (const int err = WriteReportLine(stream, text); err != 0) {
    const DosError error = DosErrorFromErrno(err);
    return ConsoleStatus::Failed(error.ok() ? kDosGeneralFailure.code() : error.code());
  }
  return ConsoleStatus::Ok();
}

std::string_view BatchConsole::ImmediateEndPrefix() const {
  return error_journal_ ? PriorityOf(ReportStream::kError) : std::string_view();
}

int BatchConsole::WriteReportLine(ReportStream stream, std::string_view text) {
  const bool to_output = stream == ReportStream::kOutput;
  const int fd = to_output ? output_fd_ : error_fd_;
  // One write for the whole line, however long its glyphs make it; only a
  // line beyond the buffer goes out in parts.
  char line[4096];
  std::size_t size = 0;
  int err = 0;
  const auto append = [&](std::string_view bytes) {
    if (size + bytes.size() > sizeof line) {
      if (err == 0)
        err = WriteAll(fd, line, size);
      size = 0;
    }
    std::memcpy(line + size, bytes.data(), bytes.size());
    size += bytes.size();
  };
  if (to_output ? output_journal_ : error_journal_)
    append(PriorityOf(stream));
  if (!to_output)
    append(kErrorPrefix);
  for (std::size_t i = 0; i < text.size(); ++i)
    append(text_.At(text, i));
  append("\n");
  if (err == 0)
    err = WriteAll(fd, line, size);
  return err;
}
