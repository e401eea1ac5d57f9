// SPDX-License-Identifier: MIT
// The cause of a numbered failure on the main screen: the line in plain
// words that a run with nobody at the screen reports, in German, on at most
// two rows under the failure line.
#ifndef VELTRASK_RUN_SCREEN_CAUSE_H_
#define VELTRASK_RUN_SCREEN_CAUSE_H_

#include <cstddef>
#include <string_view>

#include "base/report_text.h"
#include "base/run_state.h"
#include "platform/platform.h"

// The rows stand from column 2, as the failure line does, and end by
// column 79, as the separator under the banner does.
inline constexpr std::size_t kScreenCauseWidth = 78;
inline constexpr int kScreenCauseMaxRows = 2;

struct ScreenCause {
  ReportText rows[kScreenCauseMaxRows];
  int count = 0;  // 0: nothing to show
};

// The words of text on rows of at most width characters, broken at blanks
// only. Where text needs more rows than there are, or holds a word longer
// than a row, gives false and, with shorten, the rows as far as they go with
// " ..." after the last word that leaves room for it.
bool WrapWords(std::string_view text, std::size_t width, bool shorten, ScreenCause& out);

// The German cause of the failure, broken into rows. Where it does not fit,
// the BBS directory (PROBOARD) is shortened first, to "..." and the end of
// its path from a slash on, the longest end that lets it fit; only where
// even "..." does not, the words are cut after the last that fits.
ScreenCause ScreenCauseRows(Platform& platform, const FailureCause& cause);

#endif  // VELTRASK_RUN_SCREEN_CAUSE_H_
