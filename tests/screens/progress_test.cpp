// The progress display on the screen: where the percentage and the bar go,
// in which colours, what they leave untouched, and the screen after whole
// sequences of passes.
#include "screens/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/main_screen.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/test_platform.h"

namespace {

constexpr uint8_t kRed = 4;
constexpr uint8_t kBlue = 1;
constexpr uint8_t kBarByte = 0xB1;

constexpr ProgressBox kMessageKind = ProgressBox::kMessageAreas;
constexpr ProgressBox kFileKind = ProgressBox::kFileAreas;

struct KindPlaces {
  ProgressBox box;
  const char* name;
  int percent_row;
  int bar_row;
};

const KindPlaces kKinds[] = {
    {.box = kMessageKind, .name = "message areas", .percent_row = 14, .bar_row = 16},
    {.box = kFileKind, .name = "file areas", .percent_row = 18, .bar_row = 20},
};

class ProgressTest : public ::testing::Test {
 protected:
  const TextScreen& screen() { return console_.screen(); }

  // The state the sort passes find: the main screen, then red text.
  void PrepareForSort() {
    DrawMainScreen(platform_);
    platform_.SetTextColor(kRed);
  }

  ScreenConsole console_;
  TestPlatform platform_{console_};
};

struct PassCase {
  uint32_t count;
  uint32_t pass;
  const char* percent;  // as shown from column 56
  int bar_end;          // the bar's last column; it starts at 36
};

const PassCase kPassCases[] = {
    {1, 1, "100%", 77},    // one pass: everything at once
    {3, 1, "33%", 50},     // 15 cells
    {3, 2, "67%", 63},     // 28 cells
    {3, 3, "100%", 77},    // all 42 cells
    {8, 1, "13%", 41},     // 12.5 goes up
    {20, 1, "5%", 38},     // a one-digit percentage, columns 56 and 57
    {24, 15, "62%", 62},   // 62.5 goes down; 27 cells
    {82, 1, "1%", 37},     // t = 0.5 goes up: two cells
    {83, 1, "1%", 36},     // t = 0: one cell
    {142, 71, "50%", 56},  // t = 20.5 goes down
    {200, 1, "1%", 36},         {200, 199, "100%", 77},  // 99.5 already shows 100
    {201, 1, "0%", 36},         {232, 145, "63%", 62},   // 62.5 goes up
    {70000, 1, "0%", 36},       {70000, 35001, "50%", 57},
    {70000, 69999, "100%", 77}, {4294967295u, 4294967295u, "100%", 77},
};

TEST_F(ProgressTest, EachPassWritesOnlyItsPercentageAndBarInRedOnBlue) {
  for (const KindPlaces& places : kKinds) {
    for (const PassCase& pass_case : kPassCases) {
      SCOPED_TRACE(testing::Message()
                   << places.name << ", pass " << pass_case.pass << " of " << pass_case.count);
      PrepareForSort();
      const auto before = std::make_unique<TextScreen>(screen());
      ShowPassProgress(platform_, places.box, pass_case.pass, pass_case.count);

      const std::string percent = pass_case.percent;
      const int percent_end = 56 + static_cast<int>(percent.size()) - 1;
      int differences = 0;
      for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
          const ScreenCell& cell = screen().cell(column, row);
          const bool in_percent =
              row == places.percent_row && column >= 56 && column <= percent_end;
          const bool in_bar = row == places.bar_row && column >= 36 && column <= pass_case.bar_end;
          if (!in_percent && !in_bar) {
            if (!(cell == before->cell(column, row)) && ++differences <= 3) {
              ADD_FAILURE() << "cell (" << column << ", " << row << ") changed";
            }
            continue;
          }
          const uint8_t expected =
              in_bar ? kBarByte
                     : static_cast<uint8_t>(percent[static_cast<std::size_t>(column - 56)]);
          EXPECT_EQ(cell.character, expected) << "(" << column << ", " << row << ")";
          EXPECT_EQ(cell.text_color, kRed) << "(" << column << ", " << row << ")";
          EXPECT_EQ(cell.background, kBlue) << "(" << column << ", " << row << ")";
        }
      }
      EXPECT_EQ(differences, 0);
      // The last write was the bar's last cell.
      EXPECT_EQ(screen().cursor_column(), pass_case.bar_end + 1);
      EXPECT_EQ(screen().cursor_row(), places.bar_row);
    }
  }
}

// Every message-area pass of a count of 3, then the first file-area pass of
// a count of 201: the message display stays at its last state.
const std::vector<std::string> kAfterPassesGlyphs = {
    " VELTRASK V2.1",
    " ------------------------------------------------------------------------------",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "                                                       100%",
    "                                  ┌──────────────────────────────────────────┐",
    " SORTIERE MESSAGE EINTRÄGE (DISK):│▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒│",
    "                                  └──────────────────────────────────────────┘",
    "                                                       0%",
    "                                  ┌──────────────────────────────────────────┐",
    " SORTIERE FILE EINTRÄGE (DISK)   :│▒                                         │",
    "                                  └──────────────────────────────────────────┘",
    "",
    "",
    "",
    "",
};

const std::vector<std::string> kAfterPassesColors = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYRRRRYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYRRYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYRYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};

TEST_F(ProgressTest, TheScreenAfterSequencesOfPasses) {
  PrepareForSort();
  for (uint32_t pass = 1; pass <= 3; ++pass)
    ShowPassProgress(platform_, kMessageKind, pass, 3);
  ShowPassProgress(platform_, kFileKind, 1, 201);

  EXPECT_EQ(ScreenGlyphs(screen()), kAfterPassesGlyphs);
  EXPECT_EQ(ScreenColors(screen()), kAfterPassesColors);
  EXPECT_EQ(screen().cursor_column(), 37);
  EXPECT_EQ(screen().cursor_row(), 20);
}

TEST_F(ProgressTest, EachPercentageCoversTheOneBefore) {
  // Count 11: 9% then 18%, ..., 91%, 100%; nothing of an earlier text is
  // left beside a later one.
  const char* const kShown[] = {"9%",  "18%", "27%", "36%", "45%", "55%",
                                "64%", "73%", "82%", "91%", "100%"};
  PrepareForSort();
  for (uint32_t pass = 1; pass <= 11; ++pass) {
    ShowPassProgress(platform_, kFileKind, pass, 11);
    EXPECT_EQ(RowGlyphs(screen(), 18), std::string(55, ' ') + kShown[pass - 1]) << "pass " << pass;
  }
}

}  // namespace
