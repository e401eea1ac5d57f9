// SPDX-License-Identifier: MIT
// ReportText puts a line together from texts, numbers and a pattern's
// fields in its fixed buffer.
#include "base/report_text.h"

#include <gtest/gtest.h>

namespace {

// The fields of a line in plain words, each {name} its value; braces around
// any other text stay.
TEST(ReportTextTest, APatternTakesItsFields) {
  ReportText line;
  line.AddPattern("{file} in {dir} could not {do}: {reason}{",
                  {{"file", "MSGAREAS.PB"}, {"dir", "/srv/dos/PB"}, {"reason", "disk full"}});
  EXPECT_EQ(line.view(), "MSGAREAS.PB in /srv/dos/PB could not {do}: disk full{");
  EXPECT_EQ(ReasonText(kDosFileNotFound).view(), "file not found (DOS error 2)");
}

}  // namespace
