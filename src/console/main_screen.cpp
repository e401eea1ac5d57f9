// Placeholder until the main screen is built.
#include "console/main_screen.h"

void DrawMainScreen(Platform&) {}
void WriteBanner(Platform& platform) { platform.WriteLine(); }
void HideCursor(Platform& platform, CursorShape& saved) { saved = platform.GetCursorShape(); }
void RestoreCursor(Platform& platform, const CursorShape& saved) { platform.SetCursorShape(saved); }
