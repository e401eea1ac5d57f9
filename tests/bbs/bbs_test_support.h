// SPDX-License-Identifier: MIT
// Shared by the BBS step tests: a platform wrapper that records the
// directory changes, the waits, the child starts and the screen at the
// moments that pass too fast to see afterwards.
#ifndef VELTRASK_TESTS_BBS_BBS_TEST_SUPPORT_H_
#define VELTRASK_TESTS_BBS_BBS_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"
#include "platform/platform.h"
#include "support/screen_console.h"

// Forwards everything and records what the BBS steps do with directories,
// waits and child programs. The screen is copied at the start of each child
// and before each clear, so that lines cleared at once can still be checked.
class WatchingPlatform : public PlatformWrapper {
 public:
  struct DirectoryChange {
    std::string path;
    DosError code;
  };
  struct ProgramStart {
    std::string path;
    std::string arguments;
    DosError code;
    std::unique_ptr<TextScreen> screen;  // as the child found it
  };
  struct Wait {
    bool whole_line;  // ReadLine rather than WaitForKey
    int column;
    int row;
  };

  WatchingPlatform(Platform& target, ScreenConsole& console)
      : PlatformWrapper(target), console_(console) {}

  using PlatformWrapper::ChangeDirectory;
  DosError ChangeDirectory(std::string_view path) override {
    const DosError code = PlatformWrapper::ChangeDirectory(path);
    changes.push_back({std::string(path), code});
    return code;
  }
  DosError RunProgram(std::string_view path, std::string_view arguments,
                      ProgramRun* run = nullptr) override {
    auto screen = std::make_unique<TextScreen>(console_.screen());
    const DosError code = PlatformWrapper::RunProgram(path, arguments, run);
    starts.push_back({std::string(path), std::string(arguments), code, std::move(screen)});
    return code;
  }
  void ClearScreen() override {
    before_clear.push_back(std::make_unique<TextScreen>(console_.screen()));
    PlatformWrapper::ClearScreen();
  }
  void ReadLine() override {
    waits.push_back({true, console_.screen().cursor_column(), console_.screen().cursor_row()});
    PlatformWrapper::ReadLine();
  }
  void WaitForKey() override {
    waits.push_back({false, console_.screen().cursor_column(), console_.screen().cursor_row()});
    PlatformWrapper::WaitForKey();
  }

  std::vector<DirectoryChange> changes;
  std::vector<ProgramStart> starts;
  std::vector<std::unique_ptr<TextScreen>> before_clear;
  std::vector<Wait> waits;

 private:
  ScreenConsole& console_;
};

#endif  // VELTRASK_TESTS_BBS_BBS_TEST_SUPPORT_H_
