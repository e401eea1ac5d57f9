// SPDX-License-Identifier: MIT
// BatchConsole: the console of a run with nobody at the screen (--batch), for
// cron, systemd timers and the BBS's event scripts.
//
// It draws nothing and reads no key, whether or not there is a terminal:
// every screen operation changes a TextScreen model only, and a wait ends at
// once, as if the key had been pressed. What a person would have read on the
// screen the run writes as report lines (ReportLine), in the locale's
// character set (LocaleText): kOutput lines on standard output, kError lines
// on standard error after "veltrask: ". Each line goes out in one write, so it
// stays whole among what the follow-up programs write to the same streams.
//
// With quiet set (--quiet), the kOutput lines are left out: a complete run
// says nothing, and what went wrong still goes to standard error. Where a
// stream is the journal (systemd's JOURNAL_STREAM names its device and
// inode), each line on it begins with its kind's syslog priority as
// sd-daemon(3) has it: "<6>" for kOutput, "<4>" for kWarning, "<3>" for
// kError.
//
// SIGINT, SIGTERM and SIGHUP are held as on the terminal: the handler notes
// them, and the next console operation, a report line included, gives Break
// (SIGINT) or Signal (the others), so no signal ends the program inside a
// file operation. That operation first writes one kError line that names
// the signal ("ended by SIGTERM"), so that the report says why it stops. Unlike the terminal,
// SIGINT stays held while a child program runs: with nobody at the screen there is no Ctrl-C meant
// for the child, and a SIGINT sent to the run is meant for the run. SIGPIPE is ignored, so that a
// reader of the report that went away ends the program through the immediate end, with its report
// and status, at a report line.
//
// A report stream that is closed at Open keeps its descriptor number taken
// (by /dev/null) until Shutdown, so that no record file opened later gets the
// number and no report line can land in a list; a line for it still fails as
// on the closed stream.
//
// The signals are held in consoles/held_signals.h, in static storage: one
// console, batch or terminal, holds them at a time.
#ifndef VELTRASK_CONSOLES_BATCH_CONSOLE_H_
#define VELTRASK_CONSOLES_BATCH_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/text_screen.h"
#include "consoles/locale_text.h"

class BatchConsole : public Console {
 public:
  // The report's two streams; the process's standard output and error.
  explicit BatchConsole(int output_fd = 1, int error_fd = 2)
      : output_fd_(output_fd), error_fd_(error_fd) {}
  ~BatchConsole() override { Shutdown(); }

  // Sets LC_CTYPE from the environment, builds the conversion and takes over
  // SIGINT, SIGTERM, SIGHUP and SIGPIPE. False with errno EBUSY, and nothing
  // changed, when it is open already or another console holds the signals.
  bool Open();

  // Before Open: leave out the kOutput lines.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // Before Open: JOURNAL_STREAM's value ("DEVICE:INODE", both in decimal),
  // or nullptr where it is not set. Open compares it with each stream.
  void SetJournalStream(const char* value) { journal_stream_ = value; }

  const TextScreen& screen() const { return screen_; }

  ConsoleStatus SetTextColor(uint8_t color) override;
  ConsoleStatus SetBackgroundColor(uint8_t color) override;
  ConsoleStatus ClearScreen() override;
  ConsoleStatus MoveCursor(int column, int row) override;
  ConsoleStatus WriteText(std::string_view text) override;
  ConsoleStatus WriteLine() override;
  // Both end at once: no key is read.
  ConsoleStatus ReadLine() override;
  ConsoleStatus WaitForKey() override;
  ConsoleStatus PauseForKey(int milliseconds, bool& pressed) override;
  ConsoleStatus GetCursorShape(CursorShape& shape) override;
  ConsoleStatus SetCursorShape(CursorShape shape) override;
  // A failed write gives Failed with its DOS code.
  ConsoleStatus ReportLine(ReportStream stream, std::string_view text) override;
  // "<3>" where standard error is the journal.
  std::string_view ImmediateEndPrefix() const override;
  // The signals stay as they are and no terminal is handed on: the child runs
  // in a session of its own.
  ChildHandoff SuspendForChild() override;
  void ResumeAfterChild() override {}
  // The signal dispositions back as they were at Open. A second call does
  // nothing.
  void Shutdown() override;

 private:
  // Held signals; anything but Ok ends the operation. The first one that
  // ends an operation is named on the error stream.
  ConsoleStatus Begin();
  // The line out on its stream, with its priority where that is the
  // journal; 0 or the errno of the failed write.
  int WriteReportLine(ReportStream stream, std::string_view text);
  void SayEndedBySignal(int signal);

  int output_fd_;
  int error_fd_;
  bool output_closed_ = false;  // its number is held on /dev/null
  bool error_closed_ = false;
  bool open_ = false;
  bool quiet_ = false;
  const char* journal_stream_ = nullptr;
  bool output_journal_ = false;  // standard output is the journal
  bool error_journal_ = false;
  bool signal_said_ = false;
  TextScreen screen_;
  LocaleText text_;
};

#endif  // VELTRASK_CONSOLES_BATCH_CONSOLE_H_
