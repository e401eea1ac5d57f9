// SPDX-License-Identifier: MIT
// A BBS directory without either list: most often PROBOARD names another
// directory, and a night with nobody at the screen asks so instead of
// failing at the first list.
#ifndef VELTRASK_RUN_LIST_PRESENCE_H_
#define VELTRASK_RUN_LIST_PRESENCE_H_

#include "base/report_text.h"
#include "platform/platform.h"

// True when no entry answers to MSGAREAS.PB nor to FILECFG.PRO in the
// current directory; a name that cannot be looked at counts as there.
bool HoldsNeitherList(Platform& platform);

// The line that says so and asks whether PROBOARD names the BBS directory.
ReportText NeitherListLine(Platform& platform);

#endif  // VELTRASK_RUN_LIST_PRESENCE_H_
