// SPDX-License-Identifier: MIT
#include "run/list_presence.h"

#include <string_view>

#include "areas/area_kind.h"

namespace {

// Checks the current directory for the two area lists and words the question about PROBOARD for
// when both are missing.
constexpr std::string_view kNeitherListPattern =
    "{dir} holds neither MSGAREAS.PB nor FILECFG.PRO: does PROBOARD name the BBS directory? "
    "Nothing was touched";

}  // namespace

bool HoldsNeitherList(Platform& platform) {
  for (const AreaKind* kind : {&kMessageAreas, &kFileAreas}) {
    NameLook look;
    platform.LookAtName(kind->ListFile, look);
    // A directory or other entry under the name counts as present; only two successful looks that
    // find nothing give true.
    if (!look.looked.ok() || look.kind != EntryKind::kMissing)
      return false;
  }
  return true;
}

ReportText NeitherListLine(Platform& platform) {
  EnvironmentValue directory;
  platform.GetEnvironmentValue("PROBOARD", directory);
  ReportText line;
  line.AddPattern(kNeitherListPattern, {{"dir", directory.view()}});
  return line;
}
