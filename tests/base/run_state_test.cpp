// SPDX-License-Identifier: MIT
// SetFailure: the status message is cut to 80 characters, and the call
// without a message sets only the flag.
#include "base/run_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunStateTest, StartsWithoutFailure) {
  const RunState state;
  EXPECT_FALSE(state.failed);
  EXPECT_EQ(state.status_message(), "");
}

TEST(RunStateTest, KeepsAMessageWholeUpTo80Characters) {
  // The lengths run up to the limit itself, so a cut that begins at 80 instead of after it fails
  // here.
  for (std::size_t length : {1u, 60u, 79u, 80u}) {
    RunState state;
    const std::string message(length, 'x');
    SetFailure(state, message);
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(state.status_message(), message) << length;
  }
}

TEST(RunStateTest, CutsALongerMessageTo80Characters) {
  RunState state;
  std::string message;
  // Digits by position: the 80 kept characters are i = 0 to 79 and end in '9', so a cut one short
  // or one long shows.
  for (int i = 0; i < 100; ++i)
    message += static_cast<char>('0' + i % 10);
  SetFailure(state, message);
  EXPECT_EQ(state.status_message(), message.substr(0, 80));
}

TEST(RunStateTest, KeepsBytesAbove7FhAndTrailingBlanks) {
  RunState state;
  // The s after \x94 is no hex digit, so the escape is one byte.
  const std::string message = "#1 Fehler bei dem L\x94schen der MSGAREAS.OLD Datei ! ";
  SetFailure(state, message);
  EXPECT_EQ(state.status_message(), message);
}

TEST(RunStateTest, WithoutAMessageSetsOnlyTheFlag) {
  RunState state;
  SetFailure(state, "earlier");
  // Same state again: the flag is already set, so this call can only show that the earlier text
  // survives.
  SetFailure(state);
  EXPECT_TRUE(state.failed);
  EXPECT_EQ(state.status_message(), "earlier");

  // Without an earlier message the text stays empty; the flag alone tells of the failure.
  RunState fresh;
  SetFailure(fresh);
  EXPECT_TRUE(fresh.failed);
  EXPECT_EQ(fresh.status_message(), "");
}

}  // namespace
