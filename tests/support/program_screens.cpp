// SPDX-License-Identifier: MIT
#include "support/program_screens.h"

#include <string>

ScreenPicture MainScreenPicture() {
  // Both labels are 34 glyphs wide, like this indent, so the left border stands in column 35 on
  // all three rows of a box. With 42 cells inside, the right border is in column 78. Count glyphs,
  // not bytes, when a label changes: Ä takes two bytes in UTF-8.
  const std::string indent(34, ' ');
  const std::string top = "┌" + Repeat("─", 42) + "┐";
  const std::string middle = "│" + std::string(42, ' ') + "│";
  const std::string bottom = "└" + Repeat("─", 42) + "┘";
  ScreenPicture picture(kYellowOnBlue);
  picture.Text(1, 1, kBanner)
      .Text(1, 2, " " + std::string(78, '-'))
      .Text(1, 15, indent + top)
      .Text(1, 16, " SORTIERE MESSAGE EINTRÄGE (DISK):" + middle)
      .Text(1, 17, indent + bottom)
      .Text(1, 19, indent + top)
      .Text(1, 20, " SORTIERE FILE EINTRÄGE (DISK)   :" + middle)
      .Text(1, 21, indent + bottom);
  return picture;
}

ScreenPicture MessageRenameFailurePicture() {
  // The messages go on top of the finished main screen, in rows 5 to 9, between the dashes on row
  // 2 and the first box on row 15, so they cover nothing drawn there.
  ScreenPicture picture = MainScreenPicture();
  picture.Text(2, 5, kMessageStepLine)
      .Text(2, 7, kMessageRenameFailure)
      .Text(2, 8, "Die MSGAREAS.PB Datei in ../bbs konnte nicht zur Sicherung MSGAREAS.OLD")
      .Text(2, 9, "werden: den Namen der Sicherung hat ein Verzeichnis oder anderes, keine Datei");
  return picture;
}

ScreenPicture InstructionScreenPicture(CellColors colors) {
  ScreenPicture picture(colors);
  picture.Text(1, 2, "  Tragen Sie in die AUTOEXEC.BAT das Environment :")
      .Text(1, 4, "             SET PROBOARD=[PFAD]")
      .Text(1, 6, "             Beispiel :")
      .Text(1, 8, "             SET PROBOARD=C:\\PB")
      .Text(1, 10, "  Weiter mir einer beliebigen Taste");
  return picture;
}

ScreenPicture WrongPathScreenPicture(std::string_view shown, CellColors colors) {
  ScreenPicture picture(colors);
  // The fixed parts of the found line take 8 and 29 columns, so a shown value of more than 43
  // glyphs runs past column 80.
  picture.Text(1, 2, "  Pfadangabe ist fehlerhaft !")
      .Text(1, 3, "  Bitte überprüfen Sie Ihren Eintrag in der AUTOEXEC.BAT")
      .Text(1, 5, "  Pfad [" + std::string(shown) + "] wurde als Eintrag gefunden.");
  return picture;
}

ScreenPicture AnnouncementPicture(std::string_view announcement) {
  ScreenPicture picture(kGreyOnBlack);
  // The announcement is placed as given, with any leading blank it has.
  picture.Text(1, 2, kBanner).Text(1, 4, announcement, kRedOnBlack);
  return picture;
}
