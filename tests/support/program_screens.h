// SPDX-License-Identifier: MIT
// The program's screens as the operator must see them, written out from
// their texts once for the tests of the parts that draw them and for the
// tests of the whole program on a terminal.
#ifndef VELTRASK_TESTS_SUPPORT_PROGRAM_SCREENS_H_
#define VELTRASK_TESTS_SUPPORT_PROGRAM_SCREENS_H_

#include <string>
#include <string_view>

#include "support/screen_picture.h"

inline constexpr std::string_view kBanner = " VELTRASK V2.1";
inline constexpr std::string_view kMessageStepLine =
    "Benenne MSGAREAS.PB in MSGAREAS.OLD um und lege eine TMP-Datei an :";
inline constexpr std::string_view kFileStepLine =
    "Benenne FILECFG.PRO in FILECFG.OLD um und lege eine TMP-DATEI an  :";
inline constexpr std::string_view kStepOk = " OK !";
inline constexpr std::string_view kConfigAnnouncement = " Rufe das Programm PROCFG.EXE auf...";
inline constexpr std::string_view kUtilityAnnouncement = "Rufe das Programm PBUTIL.EXE FI auf...";
inline constexpr std::string_view kSuccessLine = "Message Base und File Base erfolgreich sortiert.";
// In the failure line's place when another run or program holds the BBS
// directory.
inline constexpr std::string_view kDirectoryInUseLine =
    "Das BBS-Verzeichnis wird gerade von einem anderen Programm benutzt !";
// In the same place when the BBS directory cannot be locked for another
// reason (no permission to read it, a lock that fails).
inline constexpr std::string_view kDirectoryNotLockedLine =
    "Fehler bei dem Sperren des BBS-Verzeichnisses !";
// In the same place when another program holds a lock on a list.
inline constexpr std::string_view kMessageListInUseLine =
    "Die MSGAREAS.PB Datei wird gerade von einem anderen Programm benutzt !";
inline constexpr std::string_view kFileListInUseLine =
    "Die FILECFG.PRO Datei wird gerade von einem anderen Programm benutzt !";

// The main screen as drawn, yellow on blue, blank cells included: the banner
// over a line of dashes, the two progress boxes with their labels, both
// empty.
ScreenPicture MainScreenPicture();

// The main screen while the run waits for Enter because the message list
// cannot become its backup (a directory has the backup's name), with
// PROBOARD=../bbs from the start directory: the message step line on row 5,
// message #2 on row 7, its cause on rows 8 and 9; the cursor waits at
// (1, 10).
inline constexpr std::string_view kMessageRenameFailure =
    "#2 Fehler bei dem Umbenennen der MSGAREAS.PB Datei !";
ScreenPicture MessageRenameFailurePicture();

// The instructions when no usable PROBOARD entry is found, in the colours in
// force (the step sets none).
ScreenPicture InstructionScreenPicture(CellColors colors);

// The screen for a PROBOARD value that cannot be entered, the value shown as
// shown (glyphs), in the colours in force; the found line wraps after column
// 80 as the screen does.
ScreenPicture WrongPathScreenPicture(std::string_view shown, CellColors colors);

// What a follow-up program finds on the screen: after a clear in 7 on 0 the
// banner on row 2 and the announcement in red on row 4.
ScreenPicture AnnouncementPicture(std::string_view announcement);

#endif  // VELTRASK_TESTS_SUPPORT_PROGRAM_SCREENS_H_
