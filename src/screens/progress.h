// SPDX-License-Identifier: MIT
// The progress display of the sort passes: a percentage and a bar in each
// kind's box, and the arithmetic that decides them.
#ifndef VELTRASK_SCREENS_PROGRESS_H_
#define VELTRASK_SCREENS_PROGRESS_H_

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

// The two progress boxes of the main screen: the upper one for the message
// areas, the lower one for the file areas. Each area kind names its box.
enum class ProgressBox : uint8_t {
  kMessageAreas,
  kFileAreas,
};

// The screen places of one box's progress display, and its label.
struct ProgressLayout {
  std::string_view label;  // 33 characters, code page 437
  int label_column;        // the label ends in column 34, left of the box
  int label_row;
  int box_column;  // the box's left column (35)
  int box_top_row;
  int box_middle_row;
  int box_bottom_row;
  int percent_column;  // where the percentage is written
  int percent_row;
  int bar_row;  // the box's middle row
};

// By ProgressBox: message areas, then file areas.
extern const ProgressLayout kProgressLayout[2];

// The bar starts just inside the box's left edge and covers columns
// kBarColumn to kBarColumn + t, with t = ProgressValue(kBarSteps, ...) from 0
// to 41; the percentage is ProgressValue(kPercentScale, ...).
inline constexpr int kBarColumn = 36;
inline constexpr uint32_t kBarSteps = 41;
inline constexpr uint32_t kPercentScale = 100;

// C x pass / count as the display computes it: C / count rounded to 40
// significant bits, times pass rounded to 40 significant bits, then to the
// nearest integer (halves up); each rounding to nearest, ties away from zero.
// Exact integer arithmetic throughout. REQUIRES: 1 <= pass <= count.
uint32_t ProgressValue(uint32_t c, uint32_t pass, uint32_t count);

// Shows that pass number pass of count has begun in the box: the percentage
// at its place and the bar over columns 36 to 36 + t, in the colours in force.
// Nothing is erased: the new text and bar cover the old ones, as neither
// shrinks from one pass to the next of the same count.
// REQUIRES: 1 <= pass <= count.
void ShowPassProgress(Platform& platform, ProgressBox box, uint32_t pass, uint32_t count);

// The report line of a sort that has ended at pass number pass of count: the
// box's label and the percentage it shows, as "<label> <percent>%".
// REQUIRES: 1 <= pass <= count.
void ReportPassProgress(Platform& platform, ProgressBox box, uint32_t pass, uint32_t count);

#endif  // VELTRASK_SCREENS_PROGRESS_H_
