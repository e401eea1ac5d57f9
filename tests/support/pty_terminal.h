// SPDX-License-Identifier: MIT
// PtyTerminal: a program on a pseudo-terminal, its screen read back through
// libvterm as a user would see it.
//
// The child runs with the pty's slave as its controlling terminal and as
// fds 0, 1 and 2, with TERM as given. Everything it writes goes into a
// libvterm screen of the same size; tests then look at cells (their UTF-8
// text, colour index, bold), the cursor place and visibility, and send keys
// as a terminal would. Waits pump the output and are bounded by a generous
// timeout that only guards against hangs; no result depends on timing.
#ifndef VELTRASK_TESTS_SUPPORT_PTY_TERMINAL_H_
#define VELTRASK_TESTS_SUPPORT_PTY_TERMINAL_H_

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

class PtyTerminal {
 public:
  // A colour that the program never set: the terminal's default.
  static constexpr int kDefaultColor = -1;
  static constexpr int kTimeoutMs = 10000;

  // How a child ended: an exit status, or 128 + the signal that killed it;
  // -1 while it runs or when the wait timed out.
  struct Exit {
    int status = -1;
    bool signalled = false;
    int signal = 0;
  };

  explicit PtyTerminal(int columns = 80, int rows = 25);
  ~PtyTerminal();  // kills a child that still runs
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // TERM for the child; empty leaves it unset. Default "xterm-256color".
  void SetTerm(std::string term) { term_ = std::move(term); }

  // The character set the terminal shows text in: UTF-8 (the default), or
  // ISO-8859-1 as a terminal set up for a Latin-1 locale has it, every byte
  // one character.
  enum class Charset : uint8_t { kUtf8, kLatin1 };
  void SetCharset(Charset charset) { charset_ = charset; }

  // Forks a child that runs body on the terminal and exits with its result.
  // False when the terminal or the process could not be made.
  bool StartFunction(const std::function<int()>& body);
  // Starts the program at path with argv (argv[0] included) and the
  // environment entries ("NAME=value"; TERM is added or replaced as set) in
  // working_directory.
  bool StartProgram(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment,
                    const std::string& working_directory);

  pid_t pid() const { return pid_; }

  // Closes the terminal's master side, as when a terminal window is closed:
  // the child's session gets SIGHUP and its reads end.
  void Hangup();
  // Bytes as the keyboard sends them.
  void SendKeys(std::string_view bytes);
  // The window takes a new size, as when its user drags its corner: what
  // was written so far is shown at the old size, then the terminal resizes
  // (keeping its top-left content) and the child gets SIGWINCH.
  bool Resize(int columns, int rows);
  // Pumps output until done() holds; false on timeout.
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = kTimeoutMs);
  // Until the UTF-8 text appears on some row.
  bool WaitForText(std::string_view text, int timeout_ms = kTimeoutMs);
  // Pumps output until the child has ended and its output is read.
  Exit WaitForExit(int timeout_ms = kTimeoutMs);
  // Pumps until no output came for quiet_ms (or the timeout); for looking at
  // a screen that a program leaves waiting.
  void RunUntilQuiet(int quiet_ms = 300, int timeout_ms = kTimeoutMs);
  // Reads what output is there now, waiting at most wait_ms for the first.
  void Pump(int wait_ms = 0);
  // Shows bytes as though the child had written them: for replaying part of
  // a transcript on a terminal that runs no child.
  void Replay(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Column and row 1-based.
  std::string CellText(int column, int row) const;  // " " for an empty cell
  int CellForeground(int column, int row) const;    // index, or kDefaultColor
  int CellBackground(int column, int row) const;
  bool CellBold(int column, int row) const;
  std::string RowText(int row) const;  // UTF-8, trailing blanks kept
  bool ScreenContains(std::string_view text) const;
  int cursor_column() const;
  int cursor_row() const;
  bool cursor_visible() const { return cursor_visible_; }
  // The modes a full-screen program sets, as the terminal has them now.
  bool alternate_screen() const { return alternate_screen_; }
  bool mouse_reporting() const { return mouse_reporting_; }
  const std::string& title() const { return title_; }

  // What the terminal would send for an input in its modes now, without
  // sending it: a key, or the start of a paste.
  enum class Input : uint8_t { kUpArrow, kKeypadEnter, kPasteStart };
  std::string BytesFor(Input input);

  // The bytes sent as keys that the child has not read yet.
  int UnreadInput() const;

  // Every byte the child has written so far.
  const std::string& transcript() const { return transcript_; }
  // The modes the terminal has now (read on the slave).
  bool Modes(struct termios& modes) const;

 private:
  bool OpenPty();
  void Feed(const char* bytes, std::size_t size);
  void AnswerQueries();

  int columns_;
  int rows_;
  std::string term_ = "xterm-256color";
  Charset charset_ = Charset::kUtf8;
  int master_ = -1;
  int slave_ = -1;  // kept open so the modes can be read after the child ends
  std::string slave_name_;
  pid_t pid_ = -1;
  Exit exit_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;

 public:
  // For the libvterm callback.
  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }
  void set_alternate_screen(bool on) { alternate_screen_ = on; }
  void set_mouse_reporting(bool on) { mouse_reporting_ = on; }
  void set_title(std::string title) { title_ = std::move(title); }

 private:
  bool cursor_visible_ = true;
  bool alternate_screen_ = false;
  bool mouse_reporting_ = false;
  std::string title_;
  std::string transcript_;
  std::string pending_;  // the start of a UTF-8 character still to come
};

#endif  // VELTRASK_TESTS_SUPPORT_PTY_TERMINAL_H_
