// SPDX-License-Identifier: MIT
// The main screen, the banner, and hiding and restoring the text cursor.
//
// The main screen is drawn once, yellow on blue, into fixed places; the sort
// passes later write their progress into the two boxes without erasing
// anything. The writes go in a fixed order, the file-area box last, so the
// cursor ends just past that box's bottom right corner, at (79, 21).
#include "screens/main_screen.h"

#include "base/cp437.h"
#include "screens/progress.h"

namespace {

constexpr uint8_t kMainTextColor = 14;  // yellow
constexpr uint8_t kMainBackground = 1;  // blue

constexpr std::string_view kBanner = " VELTRASK V2.1";
constexpr std::string_view kSeparator =
    " ------------------------------------------------------------------------------";
static_assert(kBanner.size() == 14 && kSeparator.size() == 79);

constexpr Cp437Text kBoxTop{u8"┌──────────────────────────────────────────┐"};
constexpr Cp437Text kBoxMiddle{u8"│                                          │"};
constexpr Cp437Text kBoxBottom{u8"└──────────────────────────────────────────┘"};
static_assert(kBoxTop.size == 44 && kBoxMiddle.size == 44 && kBoxBottom.size == 44);

// One kind's label, then its box from the top row down.
void DrawProgressBox(Platform& platform, const ProgressLayout& layout) {
  platform.MoveCursor(layout.label_column, layout.label_row);
  platform.WriteText(layout.label);
  platform.MoveCursor(layout.box_column, layout.box_top_row);
  platform.WriteText(kBoxTop);
  platform.MoveCursor(layout.box_column, layout.box_middle_row);
  platform.WriteText(kBoxMiddle);
  platform.MoveCursor(layout.box_column, layout.box_bottom_row);
  platform.WriteText(kBoxBottom);
}

}  // namespace

void DrawMainScreen(Platform& platform) {
  platform.SetTextColor(kMainTextColor);
  platform.SetBackgroundColor(kMainBackground);
  platform.ClearScreen();
  WriteBanner(platform);
  platform.WriteText(kSeparator);
  platform.WriteLine();
  for (const ProgressLayout& layout : kProgressLayout)
    DrawProgressBox(platform, layout);
}

void WriteBanner(Platform& platform) {
  platform.WriteText(kBanner);
  platform.WriteLine();
}

void HideCursor(Platform& platform, CursorShape& saved) {
  // Whatever is current, the hidden shape included: one slot, not a stack.
  saved = platform.GetCursorShape();
  platform.SetCursorShape(kHiddenCursor);
}

void RestoreCursor(Platform& platform, const CursorShape& saved) {
  platform.SetCursorShape(saved);
}
