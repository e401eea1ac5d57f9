// SPDX-License-Identifier: MIT
// The progress display on the screen: where the percentage and the bar go,
// in which colours, what they leave untouched, and the screen after whole
// sequences of passes.
#include "screens/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "screens/main_screen.h"
#include "support/printers.h"
#include "support/program_screens.h"
#include "support/screen_console.h"
#include "support/screen_picture.h"
#include "support/test_platform.h"

namespace {

constexpr ProgressBox kMessageKind = ProgressBox::kMessageAreas;
constexpr ProgressBox kFileKind = ProgressBox::kFileAreas;

struct KindPlaces {
  ProgressBox box;
  const char* name;
  int percent_row;  // the percentage stands from column 56
  int bar_row;      // the bar from column 36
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
    platform_.SetTextColor(kRedOnBlue.text);
  }

  ScreenConsole console_;
  TestPlatform platform_{console_};
};

struct PassCase {
  uint32_t count;
  uint32_t pass;
  const char* percent;  // as shown from column 56
  int bar_cells;        // of the 42 from column 36
};

// clang-format off
const PassCase kPassCases[] = {
    // One pass: everything at once.
    {.count = 1,     .pass = 1,     .percent = "100%", .bar_cells = 42},
    {.count = 3,     .pass = 1,     .percent = "33%",  .bar_cells = 15},
    {.count = 3,     .pass = 2,     .percent = "67%",  .bar_cells = 28},
    {.count = 3,     .pass = 3,     .percent = "100%", .bar_cells = 42},
    {.count = 8,     .pass = 1,     .percent = "13%",  .bar_cells = 6},   // 12.5 goes up
    {.count = 20,    .pass = 1,     .percent = "5%",   .bar_cells = 3},   // columns 56 and 57
    {.count = 24,    .pass = 15,    .percent = "62%",  .bar_cells = 27},  // 62.5 goes down
    {.count = 82,    .pass = 1,     .percent = "1%",   .bar_cells = 2},   // t = 0.5 goes up
    {.count = 83,    .pass = 1,     .percent = "1%",   .bar_cells = 1},   // t = 0: one cell
    {.count = 142,   .pass = 71,    .percent = "50%",  .bar_cells = 21},  // t = 20.5 goes down
    {.count = 200,   .pass = 1,     .percent = "1%",   .bar_cells = 1},
    {.count = 200,   .pass = 199,   .percent = "100%", .bar_cells = 42},  // 99.5 shows 100
    {.count = 201,   .pass = 1,     .percent = "0%",   .bar_cells = 1},
    {.count = 232,   .pass = 145,   .percent = "63%",  .bar_cells = 27},  // 62.5 goes up
    {.count = 70000, .pass = 1,     .percent = "0%",   .bar_cells = 1},
    {.count = 70000, .pass = 35001, .percent = "50%",  .bar_cells = 22},
    {.count = 70000, .pass = 69999, .percent = "100%", .bar_cells = 42},
    {.count = 4294967295u, .pass = 4294967295u, .percent = "100%", .bar_cells = 42},
};
// clang-format on

TEST_F(ProgressTest, EachPassWritesOnlyItsPercentageAndBarInRedOnBlue) {
  for (const KindPlaces& places : kKinds) {
    for (const PassCase& pass_case : kPassCases) {
      SCOPED_TRACE(testing::Message()
                   << places.name << ", pass " << pass_case.pass << " of " << pass_case.count);
      PrepareForSort();
      ScreenPicture expected = ScreenPicture::Of(screen());
      expected.Text(56, places.percent_row, pass_case.percent, kRedOnBlue)
          .Text(36, places.bar_row, Repeat("▒", pass_case.bar_cells), kRedOnBlue);

      ShowPassProgress(platform_, places.box, pass_case.pass, pass_case.count);

      EXPECT_TRUE(Shows(screen(), expected));
      // The last write was the bar's last cell.
      EXPECT_EQ(screen().cursor_column(), 36 + pass_case.bar_cells);
      EXPECT_EQ(screen().cursor_row(), places.bar_row);
    }
  }
}

// Every message-area pass of a count of 3, then the first file-area pass of
// a count of 201: the message display stays at its last state.
TEST_F(ProgressTest, TheScreenAfterSequencesOfPasses) {
  PrepareForSort();
  for (uint32_t pass = 1; pass <= 3; ++pass)
    ShowPassProgress(platform_, kMessageKind, pass, 3);
  ShowPassProgress(platform_, kFileKind, 1, 201);

  ScreenPicture expected = MainScreenPicture();
  expected.Text(56, 14, "100%", kRedOnBlue)
      .Text(36, 16, Repeat("▒", 42), kRedOnBlue)
      .Text(56, 18, "0%", kRedOnBlue)
      .Text(36, 20, "▒", kRedOnBlue);
  EXPECT_TRUE(Shows(screen(), expected));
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
    EXPECT_EQ(TrimmedRow(screen(), 18), std::string(55, ' ') + kShown[pass - 1]) << "pass " << pass;
  }
}

}  // namespace
