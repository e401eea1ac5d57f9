// SPDX-License-Identifier: MIT
// BatchConsole, the console of a run with nobody at the screen: report lines
// on real descriptors in the locale's character set, screen operations that
// write nothing, waits that read nothing, signals held until the next
// operation, and write failures as their DOS codes.
#include "consoles/batch_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include "base/cp437.h"
#include "consoles/held_signals.h"
#include "support/case_table.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"
#include "support/utf8.h"

namespace {

// Both report streams as files of a temporary directory.
class BatchConsoleTest : public ::testing::Test {
 protected:
  BatchConsoleTest() : output_(Open("stdout")), error_(Open("stderr")), console_(output_, error_) {}
  ~BatchConsoleTest() override {
    console_.Shutdown();
    close(output_);
    close(error_);
  }

  int Open(const char* name) { return open((dir_ / name).c_str(), O_RDWR | O_CREAT, 0644); }
  std::string Output() const { return ReadFileBytes(dir_ / "stdout"); }
  std::string Error() const { return ReadFileBytes(dir_ / "stderr"); }

  TempDir dir_;
  int output_;
  int error_;
  BatchConsole console_;
};

constexpr Cp437Text kOpenMessage{u8"#4 Fehler bei dem Öffnen der MSGAREAS.OLD Datei !"};
constexpr Cp437Text kSortLabel{u8"SORTIERE MESSAGE EINTRÄGE (DISK): 100%"};

TEST_F(BatchConsoleTest, ReportLinesGoToTheirStreamsAsGlyphsOfTheLocale) {
  ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(console_.Open());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kOutput, kSortLabel).ok());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kError, kOpenMessage).ok());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kOutput, "  DOS FEHELR #2").ok());
  EXPECT_EQ(Output(), "SORTIERE MESSAGE EINTRÄGE (DISK): 100%\n  DOS FEHELR #2\n");
  EXPECT_EQ(Error(), "veltrask: #4 Fehler bei dem Öffnen der MSGAREAS.OLD Datei !\n");
}

TEST_F(BatchConsoleTest, QuietLeavesOutTheOutputLinesAlone) {
  console_.SetQuiet(true);
  ASSERT_TRUE(console_.Open());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kOutput, "OK !").ok());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kWarning, "a list came back empty").ok());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kError, "  DOS FEHELR #2").ok());
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Error(), "veltrask: a list came back empty\nveltrask:   DOS FEHELR #2\n");
}

// JOURNAL_STREAM's value for the file behind fd, as systemd would set it.
std::string JournalStreamOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct JournalCase {
  const char* name;
  bool output_is_journal;  // JOURNAL_STREAM names the output stream, else the error stream
  const char* output;
  const char* error;
  friend void PrintTo(const JournalCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class JournalTest : public BatchConsoleTest, public ::testing::WithParamInterface<JournalCase> {};

// Only the stream that is the journal gets the priorities: each line its
// kind's, before everything else on it.
TEST_P(JournalTest, EachLineOnTheJournalBeginsWithItsPriority) {
  const JournalCase& c = GetParam();
  const std::string stream = JournalStreamOf(c.output_is_journal ? output_ : error_);
  ASSERT_FALSE(stream.empty());
  console_.SetJournalStream(stream.c_str());
  ASSERT_TRUE(console_.Open());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kOutput, "OK !").ok());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kWarning, "shrank").ok());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kError, "#2 failed").ok());
  EXPECT_EQ(Output(), c.output);
  EXPECT_EQ(Error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Streams, JournalTest,
                         ::testing::Values(JournalCase{"Output", true, "<6>OK !\n",
                                                       "veltrask: shrank\nveltrask: #2 failed\n"},
                                           JournalCase{
                                               "Error", false, "OK !\n",
                                               "<4>veltrask: shrank\n<3>veltrask: #2 failed\n"}),
                         CaseName());

struct JournalValueCase {
  const char* name;
  const char* value;  // {dev} and {ino} stand for the output file's
  friend void PrintTo(const JournalValueCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class JournalValueTest : public BatchConsoleTest,
                         public ::testing::WithParamInterface<JournalValueCase> {};

// A value that names another file, or is not two numbers, is no journal.
TEST_P(JournalValueTest, AValueThatNamesNoStreamGivesNoPriority) {
  struct stat st;
  ASSERT_EQ(fstat(output_, &st), 0);
  std::string value = GetParam().value;
  for (const auto& [field, number] :
       {std::pair<std::string, unsigned long long>{"{dev}", st.st_dev},
        {"{ino}", st.st_ino},
        {"{ino+1}", st.st_ino + 1}}) {
    for (std::size_t at; (at = value.find(field)) != std::string::npos;)
      value.replace(at, field.size(), std::to_string(number));
  }
  console_.SetJournalStream(value.c_str());
  ASSERT_TRUE(console_.Open());
  ASSERT_TRUE(console_.ReportLine(ReportStream::kOutput, "OK !").ok());
  EXPECT_EQ(Output(), "OK !\n") << value;
}

INSTANTIATE_TEST_SUITE_P(Values, JournalValueTest,
                         ::testing::Values(JournalValueCase{"AnotherInode", "{dev}:{ino+1}"},
                                           JournalValueCase{"TrailingText", "{dev}:{ino}x"},
                                           JournalValueCase{"OneNumber", "{ino}"},
                                           JournalValueCase{"Empty", ""}),
                         CaseName());

struct StandInCase {
  const char* name;
  std::u8string_view utf8;  // as the program's texts hold it, in code page 437
  const char* ascii;
  friend void PrintTo(const StandInCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class CLocaleTest : public BatchConsoleTest, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(CLocaleTest, WritesUmlautsOutAndShowsOtherGlyphsAsQuestionMarks) {
  ScopedLocale locale("C");
  ASSERT_TRUE(console_.Open());
  char text[64];
  const long n = Utf8ToCp437(GetParam().utf8, text, sizeof text);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(console_.ReportLine(ReportStream::kOutput, {text, static_cast<std::size_t>(n)}).ok());
  EXPECT_EQ(Output(), std::string(GetParam().ascii) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CLocaleTest,
    ::testing::Values(StandInCase{"SortLabel", u8"SORTIERE FILE EINTRÄGE (DISK)   :",
                                  "SORTIERE FILE EINTRAEGE (DISK)   :"},
                      StandInCase{"Message", u8"#3 Fehler bei dem Öffnen der",
                                  "#3 Fehler bei dem Oeffnen der"},
                      StandInCase{"WrongPath", u8"Bitte überprüfen Sie", "Bitte ueberpruefen Sie"},
                      StandInCase{"Capitals", u8"ÄRGER Ärger ÜBEL Ö", "AERGER Aerger UEBEL Oe"},
                      StandInCase{"SharpS", u8"Straße", "Strasse"},
                      StandInCase{"OtherGlyphs", u8"Pfad [C:\\BBS▒é½]", "Pfad [C:\\BBS???]"}),
    CaseName());

// Whatever a text holds (a PROBOARD value can hold anything), the report
// carries no control byte but its line end.
TEST_F(BatchConsoleTest, NoByteOfAnyTextBecomesAControlByte) {
  for (const char* name : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(name);
    ScopedLocale locale(name);
    BatchConsole console(output_, error_);
    ASSERT_TRUE(console.Open());
    ASSERT_EQ(ftruncate(output_, 0), 0);
    ASSERT_EQ(lseek(output_, 0, SEEK_SET), 0);
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b)
      all[static_cast<std::size_t>(b)] = static_cast<char>(b);
    ASSERT_TRUE(console.ReportLine(ReportStream::kOutput, all).ok());
    const std::string out = Output();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      const auto byte = static_cast<unsigned char>(out[i]);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "byte " << i << ": " << int{byte};
    }
    if (std::string(name) == "C.UTF-8") {
      std::string glyphs;
      for (const char b : all)
        AppendUtf8(glyphs, kCp437ToUnicode[static_cast<unsigned char>(b)]);
      EXPECT_EQ(out, glyphs + "\n");
    }
    console.Shutdown();
  }
}

TEST_F(BatchConsoleTest, ScreenOperationsChangeTheModelAndWriteNothing) {
  ASSERT_TRUE(console_.Open());
  ASSERT_TRUE(console_.SetTextColor(14).ok());
  ASSERT_TRUE(console_.SetBackgroundColor(1).ok());
  ASSERT_TRUE(console_.ClearScreen().ok());
  ASSERT_TRUE(console_.MoveCursor(2, 5).ok());
  ASSERT_TRUE(console_.WriteText("Benenne").ok());
  ASSERT_TRUE(console_.WriteLine().ok());
  ASSERT_TRUE(console_.SetCursorShape({0x20, 0}).ok());
  CursorShape shape;
  ASSERT_TRUE(console_.GetCursorShape(shape).ok());
  EXPECT_EQ(shape, (CursorShape{0x20, 0}));
  EXPECT_EQ(console_.screen().RowText(5).substr(0, 8), " Benenne");
  EXPECT_EQ(console_.screen().cell(2, 5).text_color, 14);
  EXPECT_EQ(console_.screen().cursor_row(), 6);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Error(), "");
}

// Keys waiting on standard input stay there for the follow-up programs.
TEST_F(BatchConsoleTest, WaitsEndAtOnceAndReadNoKey) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(write(keys[1], "x\r\n", 3), 3);
  const int saved_input = dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ASSERT_EQ(dup2(keys[0], STDIN_FILENO), STDIN_FILENO);

  ASSERT_TRUE(console_.Open());
  const ConsoleStatus key = console_.WaitForKey();
  const ConsoleStatus line = console_.ReadLine();

  ASSERT_EQ(dup2(saved_input, STDIN_FILENO), STDIN_FILENO);
  close(saved_input);
  EXPECT_TRUE(key.ok());
  EXPECT_TRUE(line.ok());
  ASSERT_EQ(fcntl(keys[0], F_SETFL, O_NONBLOCK), 0);
  char left[8];
  EXPECT_EQ(read(keys[0], left, sizeof left), 3) << "the console read a key";
  close(keys[0]);
  close(keys[1]);
}

struct SignalCase {
  const char* name;
  int signal;
  ConsoleStatus expected;
  bool stays;  // every later operation gives it too
  const char* name_of_signal;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class HeldSignalTest : public BatchConsoleTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(HeldSignalTest, EndsTheNextOperationAReportLineIncluded) {
  const SignalCase& c = GetParam();
  ASSERT_TRUE(console_.Open());
  // Between the operations, as a signal arrives during a file operation.
  ASSERT_EQ(raise(c.signal), 0);
  const ConsoleStatus report = console_.ReportLine(ReportStream::kOutput, "OK !");
  EXPECT_EQ(report.kind, c.expected.kind);
  EXPECT_EQ(report.code, c.expected.code);
  EXPECT_EQ(Output(), "") << "a line after the signal";
  EXPECT_EQ(Error(), std::string("veltrask: ended by ") + c.name_of_signal + "\n");
  EXPECT_EQ(console_.SetTextColor(4).ok(), !c.stays);
  EXPECT_EQ(Error(), std::string("veltrask: ended by ") + c.name_of_signal + "\n") << "said once";
}

// Held after the last operation and before a child starts: the handoff
// names it, so that the child is asked to end with it at once.
TEST_P(HeldSignalTest, IsHandedToTheChildThatStartsNext) {
  const SignalCase& c = GetParam();
  ASSERT_TRUE(console_.Open());
  EXPECT_EQ(console_.SuspendForChild().held_signal, 0);
  console_.ResumeAfterChild();
  ASSERT_EQ(raise(c.signal), 0);
  EXPECT_EQ(console_.SuspendForChild().held_signal, c.signal);
  console_.ResumeAfterChild();
}

// One that arrives before any console is open, in the program's first
// moments, is held from the start and ends the first operation as later.
TEST_P(HeldSignalTest, ArrivingBeforeTheConsoleOpensEndsItsFirstOperation) {
  const SignalCase& c = GetParam();
  struct sigaction before;
  ASSERT_EQ(sigaction(c.signal, nullptr, &before), 0);
  HoldEndingSignalsFromTheStart();
  ASSERT_EQ(raise(c.signal), 0);
  const bool opened = console_.Open();
  const ConsoleStatus first = console_.SetTextColor(4);
  console_.Shutdown();  // clears the note
  sigaction(c.signal, &before, nullptr);
  ASSERT_TRUE(opened);
  EXPECT_EQ(first.kind, c.expected.kind);
  EXPECT_EQ(first.code, c.expected.code);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HeldSignalTest,
    ::testing::Values(SignalCase{"Interrupt", SIGINT, ConsoleStatus::Break(), false, "SIGINT"},
                      SignalCase{"Terminate", SIGTERM, ConsoleStatus::Signal(SIGTERM), true,
                                 "SIGTERM"},
                      SignalCase{"HangUp", SIGHUP, ConsoleStatus::Signal(SIGHUP), true, "SIGHUP"}),
    CaseName());

// Nobody is at a keyboard to give Ctrl-C to a follow-up program: a SIGINT
// while one runs is the run's, and ends it once the program has ended.
TEST_F(BatchConsoleTest, ASignalWhileAChildRunsIsHeldForTheRun) {
  ASSERT_TRUE(console_.Open());
  console_.SuspendForChild();
  ASSERT_EQ(raise(SIGINT), 0);
  console_.ResumeAfterChild();
  EXPECT_EQ(console_.ClearScreen().kind, ConsoleStatus::Kind::kBreak);
}

TEST_F(BatchConsoleTest, ShutdownGivesTheSignalsBack) {
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
  ASSERT_TRUE(console_.Open());
  struct sigaction during;
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &during), 0);
  EXPECT_NE(during.sa_handler, before.sa_handler);
  console_.Shutdown();
  struct sigaction after;
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(console_.WriteLine().kind, ConsoleStatus::Kind::kFailed) << "used after Shutdown";
}

TEST_F(BatchConsoleTest, OnlyOneIsOpenAtATime) {
  ASSERT_TRUE(console_.Open());
  BatchConsole second(output_, error_);
  errno = 0;
  EXPECT_FALSE(second.Open());
  EXPECT_EQ(errno, EBUSY);
}

struct WriteFailureCase {
  const char* name;
  const char* path;  // opened for the output stream; nullptr: a closed descriptor
  uint16_t code;
  friend void PrintTo(const WriteFailureCase& c, std::ostream* os) { PrintCaseName(c, os); }
};

class ReportWriteFailureTest : public BatchConsoleTest,
                               public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(ReportWriteFailureTest, GivesTheDosCode) {
  const WriteFailureCase& c = GetParam();
  int fd = -1;
  if (c.path != nullptr) {
    fd = open(c.path, O_WRONLY);
    ASSERT_GE(fd, 0) << c.path;
  } else {
    fd = 999;
    ASSERT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor 999 is open";
  }
  BatchConsole console(fd, error_);
  ASSERT_TRUE(console.Open());
  const ConsoleStatus status = console.ReportLine(ReportStream::kOutput, "OK !");
  EXPECT_EQ(status.kind, ConsoleStatus::Kind::kFailed);
  EXPECT_EQ(status.code, c.code);
  console.Shutdown();
  if (c.path != nullptr)
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReportWriteFailureTest,
                         ::testing::Values(WriteFailureCase{"FullDisk", "/dev/full", 101},
                                           WriteFailureCase{"ClosedStream", nullptr, 6}),
                         CaseName());

// A report stream that was closed at the start keeps its number taken while
// the console is open, so that no file opened later gets it and no report
// line lands in a list; its lines still fail as on the closed stream.
TEST_F(BatchConsoleTest, AClosedStreamKeepsItsNumberUntilShutdown) {
  constexpr int kClosed = 998;
  ASSERT_EQ(fcntl(kClosed, F_GETFD), -1) << "descriptor 998 is open";
  BatchConsole console(kClosed, error_);
  ASSERT_TRUE(console.Open());
  const int flags = fcntl(kClosed, F_GETFD);
  EXPECT_GE(flags, 0) << "the number is free for the next file";
  EXPECT_NE(flags & FD_CLOEXEC, 0) << "a follow-up program would get a stream that was closed";
  const ConsoleStatus status = console.ReportLine(ReportStream::kOutput, "OK !");
  EXPECT_EQ(status.kind, ConsoleStatus::Kind::kFailed);
  EXPECT_EQ(status.code, 6);
  console.Shutdown();
  EXPECT_EQ(fcntl(kClosed, F_GETFD), -1) << "still held after Shutdown";
}

// A reader that went away is a failed write, not the end of the process.
TEST_F(BatchConsoleTest, AReaderThatWentAwayIsAFailedWrite) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  BatchConsole console(ends[1], error_);
  ASSERT_TRUE(console.Open());
  const ConsoleStatus status = console.ReportLine(ReportStream::kOutput, "OK !");
  console.Shutdown();
  close(ends[1]);
  EXPECT_EQ(status.kind, ConsoleStatus::Kind::kFailed);
  EXPECT_EQ(status.code, 162);
}

}  // namespace
