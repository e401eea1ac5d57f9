// SPDX-License-Identifier: MIT
// ActAsBbsDirectoryOwner: the step right after the BBS directory is
// entered, before anything in it is looked at, locked, opened, made,
// removed or started: a run started as root takes the identity of the
// directory's owner (or of VELTRASK_USER), and refuses a directory of
// root's that another user can write.
#ifndef VELTRASK_RUN_ACTING_USER_H_
#define VELTRASK_RUN_ACTING_USER_H_

#include <string_view>

#include "base/cp437.h"
#include "base/report_text.h"
#include "base/run_state.h"
#include "platform/platform.h"

// The status messages of the step, where a failure line stands; no number:
// no file step ran.
inline constexpr Cp437Text kOwnerRefusedMessage{
    u8"Andere Benutzer können in das BBS-Verzeichnis schreiben !"};
inline constexpr std::string_view kOwnerNotTakenMessage =
    "Fehler bei dem Wechsel zum Besitzer des BBS-Verzeichnisses !";

// The step. owner says whom the run acts as from now on; it holds the
// texts that a failure's cause names, and must live as long as state. A
// run that may not go on records the failure with FailureKind::kOwnerRefused
// and has touched nothing.
void ActAsBbsDirectoryOwner(Platform& platform, RunState& state, DirectoryOwner& owner);

// Whom the run acts as, in plain words, for the dry run: "the run acts as
// user bbs (uid 1000, gid 1000), the owner of the BBS directory".
ReportText ActingUserLine(const DirectoryOwner& owner);

#endif  // VELTRASK_RUN_ACTING_USER_H_
