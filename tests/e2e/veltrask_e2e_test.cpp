// SPDX-License-Identifier: MIT
// A complete run of the built program on a terminal: the main screen, the
// two follow-up programs and what each of them sees, the end state of the
// screen, the lists on disk byte for byte, the exit status.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"

namespace e2e {
namespace {

std::string Sorted(const AreaKind& kind, const std::string& original) {
  return ListBytes(kind, SortedByName(kind, Compacted(kind, ParseRecords(kind, original))));
}

class CompleteRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sandbox_.WriteDemoLists(40, 30));
    ASSERT_NO_FATAL_FAILURE(sandbox_.WriteRecordingStubs());
    messages_ = sandbox_.Bbs("MSGAREAS.PB");
    files_ = sandbox_.Bbs("FILECFG.PRO");
  }

  // The log holds the line a stand-in wrote when it started.
  bool Logged(std::string_view program) const {
    return ReadFileBytes(sandbox_.log()).find(program) != std::string::npos;
  }

  // Waits until program has started and announced itself as shown, then
  // sees its announcement screen with the cursor at the start of row 5.
  void ExpectAnnounced(PtyTerminal& terminal, std::string_view program, std::string_view shown,
                       std::string_view announcement) const {
    ASSERT_TRUE(terminal.WaitFor([&] {
      return Logged(program) && terminal.ScreenContains(std::string(shown));
    })) << terminal.transcript();
    terminal.RunUntilQuiet();
    EXPECT_TRUE(Shows(terminal, AnnouncementPicture(announcement)));
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(terminal.cursor_column(), 1);
    EXPECT_EQ(terminal.cursor_row(), 5);
  }

  Sandbox sandbox_;
  std::string messages_;
  std::string files_;
};

TEST_F(CompleteRunTest, SortsBothListsThenRunsBothProgramsFromTheBbsDirectory) {
  // The fixture must be worth sorting: empty areas to drop, names out of
  // order.
  const auto message_records = ParseRecords(kMessageList, messages_);
  const auto file_records = ParseRecords(kFileList, files_);
  ASSERT_EQ(message_records.size(), 40u);
  ASSERT_EQ(file_records.size(), 30u);
  ASSERT_LT(Compacted(kMessageList, message_records).size(), 40u);
  ASSERT_LT(Compacted(kFileList, file_records).size(), 30u);
  ASSERT_NE(Sorted(kMessageList, messages_),
            ListBytes(kMessageList, Compacted(kMessageList, message_records)));

  PtyTerminal terminal;
  sandbox_.Start(terminal, sandbox_.bbs());

  // PROCFG.EXE runs and waits.
  ASSERT_NO_FATAL_FAILURE(
      ExpectAnnounced(terminal, "PROCFG.EXE", "PROCFG.EXE auf...", kConfigAnnouncement));
  EXPECT_FALSE(Logged("PBUTIL.EXE"));
  // The lists are sorted before the first program starts.
  EXPECT_EQ(sandbox_.Bbs("MSGAREAS.PB"), Sorted(kMessageList, messages_));
  EXPECT_EQ(sandbox_.Bbs("FILECFG.PRO"), Sorted(kFileList, files_));

  terminal.SendKeys("\r");
  ASSERT_NO_FATAL_FAILURE(
      ExpectAnnounced(terminal, "PBUTIL.EXE", "PBUTIL.EXE FI auf...", kUtilityAnnouncement));

  terminal.SendKeys("\r");
  const PtyTerminal::Exit exit = terminal.WaitForExit();
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(Shows(terminal, ScreenPicture(kGreyOnBlack)));
  EXPECT_TRUE(terminal.cursor_visible());
  ExpectNormalModes(terminal);

  // The main screen was on the terminal before the programs ran: both step
  // lines with their marks, and the last pass of each sort.
  const std::string& shown = terminal.transcript();
  EXPECT_NE(shown.find(kMessageStepLine), std::string::npos);
  EXPECT_NE(shown.find(kFileStepLine), std::string::npos);
  EXPECT_NE(shown.find("SORTIERE MESSAGE EINTR"), std::string::npos);
  EXPECT_NE(shown.find("100%"), std::string::npos);

  EXPECT_EQ(sandbox_.Bbs("MSGAREAS.PB"), Sorted(kMessageList, messages_));
  EXPECT_EQ(sandbox_.Bbs("FILECFG.PRO"), Sorted(kFileList, files_));
  EXPECT_EQ(sandbox_.Bbs("MSGAREAS.OLD"), messages_);
  EXPECT_EQ(sandbox_.Bbs("FILECFG.OLD"), files_);
  EXPECT_EQ(ListDirectory(sandbox_.bbs()),
            "FILECFG.OLD FILECFG.PRO MSGAREAS.OLD MSGAREAS.PB PBUTIL.EXE PROCFG.EXE");
  // Message areas numbered 1..n in both fields, in their new order.
  const auto sorted = ParseRecords(kMessageList, sandbox_.Bbs("MSGAREAS.PB"));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(AreaNumber(sorted[i]), i + 1);
    EXPECT_EQ(SecondAreaNumber(sorted[i]), i + 1);
  }

  const std::string bbs_real = RealPath(sandbox_.bbs());
  ASSERT_FALSE(bbs_real.empty());
  EXPECT_EQ(ReadFileBytes(sandbox_.log()), "PROCFG.EXE argc=0 args=[] pwd=" + bbs_real + "\n" +
                                               "PBUTIL.EXE argc=1 args=[FI] pwd=" + bbs_real +
                                               "\n");
  // Nothing was left in the start directory.
  EXPECT_EQ(ListDirectory(sandbox_.start()), "");
}

}  // namespace
}  // namespace e2e
