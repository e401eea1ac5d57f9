// SPDX-License-Identifier: MIT
// The main screen, the banner, and hiding and restoring the text cursor.
#ifndef VELTRASK_SCREENS_MAIN_SCREEN_H_
#define VELTRASK_SCREENS_MAIN_SCREEN_H_

#include "console/console.h"
#include "platform/platform.h"

// The hidden cursor shape: start line 20h, end line 00h.
inline constexpr CursorShape kHiddenCursor{0x20, 0x00};

// Clears the screen yellow on blue and draws the banner, the separator, the
// two labels and the two empty progress boxes; ends with the cursor at
// (79, 21) and the colours 14 on 1.
void DrawMainScreen(Platform& platform);

// The banner at the cursor in the colours in force, then a line end.
void WriteBanner(Platform& platform);

// Saves the current cursor shape in the one slot (replacing what it held)
// and hides the cursor.
void HideCursor(Platform& platform, CursorShape& saved);

// Gives the cursor the saved shape; the slot keeps it.
void RestoreCursor(Platform& platform, const CursorShape& saved);

#endif  // VELTRASK_SCREENS_MAIN_SCREEN_H_
