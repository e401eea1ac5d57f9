// SPDX-License-Identifier: MIT
#include "run/screen_cause.h"

#include "run/failure_report.h"

namespace {

constexpr std::string_view kShortened = "...";
constexpr std::string_view kCutMark = " ...";

// Drops the blanks at the front of text.
std::string_view AfterBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return text;
}

// The last row as far as it goes with the cut mark after a whole word.
void EndWithCutMark(std::string_view text, std::size_t width, ReportText& row) {
  if (width < kCutMark.size())
    return;
  const std::size_t room = width - kCutMark.size();
  // The search starts at index room itself, since a blank there still leaves room characters
  // before it: at width 78 a blank at index 74 gives 74 characters plus the four of the mark.
  std::size_t end = text.size() <= room ? text.size() : text.rfind(' ', room);
  if (end == std::string_view::npos)
    end = 0;
  row.Add(text.substr(0, end));
  row.Add(end == 0 ? kShortened : kCutMark);
}

}  // namespace

bool WrapWords(std::string_view text, std::size_t width, bool shorten, ScreenCause& out) {
  // Clears what an earlier attempt left, so one ScreenCause can be passed again after a false.
  // Empty or all-blank text gives true with no rows.
  out = ScreenCause{};
  text = AfterBlanks(text);
  while (!text.empty()) {
    std::size_t end = text.size();
    std::size_t next = end;
    if (text.size() > width) {
      // A blank at index width is allowed, because the row then holds exactly width characters.
      // With no blank found, next wraps to 0, so fits has to be tested first.
      end = text.rfind(' ', width);
      next = end + 1;
    }
    const bool last_row = out.count + 1 == kScreenCauseMaxRows;
    const bool fits = end != std::string_view::npos && end != 0;
    if (!fits || (last_row && next < text.size())) {
      if (!shorten)
        return false;
      if (out.count < kScreenCauseMaxRows)
        EndWithCutMark(text, width, out.rows[out.count++]);
      return false;
    }
    out.rows[out.count++].Add(text.substr(0, end));
    text = AfterBlanks(text.substr(next < text.size() ? next : text.size()));
  }
  return true;
}

ScreenCause ScreenCauseRows(Platform& platform, const FailureCause& cause) {
  EnvironmentValue value;
  platform.GetEnvironmentValue("PROBOARD", value);
  const std::string_view directory = value.view();
  ScreenCause rows;
  if (WrapWords(ScreenCauseLine(platform, cause, directory).view(), kScreenCauseWidth, false, rows))
    return rows;
  // Each end of the path from a slash on, the longest first, then "..."
  // alone.
  for (std::size_t slash = directory.find('/', 1); slash != std::string_view::npos;
       slash = directory.find('/', slash + 1)) {
    // Three dots in place of three characters or fewer save nothing; "/bbs/pro/board" cut at index
    // 4 becomes ".../pro/board", 13 characters for 14.
    if (slash <= kShortened.size())
      continue;  // no shorter so
    ReportText shortened;
    shortened.Add(kShortened).Add(directory.substr(slash));
    if (WrapWords(ScreenCauseLine(platform, cause, shortened.view()).view(), kScreenCauseWidth,
                  false, rows))
      return rows;
  }
  // The result is not needed: with shorten set, rows is filled either way.
  WrapWords(ScreenCauseLine(platform, cause, kShortened).view(), kScreenCauseWidth, true, rows);
  return rows;
}
