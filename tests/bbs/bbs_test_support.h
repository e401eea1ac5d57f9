// Shared by the BBS step tests: an environment built from "NAME=value"
// strings, a picture of the whole expected screen cell by cell, and a
// platform wrapper that records the directory changes, the waits, the child
// starts and the screen at the moments that pass too fast to see afterwards.
#ifndef VELTRASK_TESTS_BBS_BBS_TEST_SUPPORT_H_
#define VELTRASK_TESTS_BBS_BBS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"
#include "platform/platform.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"

// The entries as the NULL-terminated array a platform takes; the strings
// stay owned here.
class Environment {
 public:
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_)
      pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Names the cases of a table by their name field; print them with PrintTo.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& case_info) const {
    return case_info.param.name;
  }
};

// The screen a test expects: blank cells in a base colour pair, with texts
// written over them from a place on, wrapping at the last column as the PC
// screen does.
class ExpectedScreen {
 public:
  ExpectedScreen(uint8_t text_color, uint8_t background) {
    for (auto& row : cells_) {
      for (ScreenCell& cell : row)
        cell = ScreenCell{' ', text_color, background};
    }
  }

  ExpectedScreen& Text(int column, int row, std::string_view text, uint8_t text_color,
                       uint8_t background) {
    for (const char c : text) {
      cells_[row - 1][column - 1] = ScreenCell{static_cast<uint8_t>(c), text_color, background};
      if (++column > kColumns) {
        column = 1;
        ++row;
      }
    }
    return *this;
  }

  // Every cell of screen equals the expected one; a failure lists the rows
  // that differ, text and colours.
  ::testing::AssertionResult Matches(const TextScreen& screen) const {
    std::string differences;
    for (int row = 1; row <= kRows; ++row) {
      bool same = true;
      for (int column = 1; column <= kColumns; ++column) {
        same = same && screen.cell(column, row) == cells_[row - 1][column - 1];
      }
      if (!same) {
        differences += "\nrow " + std::to_string(row) + "\n  actual:   [" + screen.RowText(row) +
                       "] " + Colors(screen, row) + "\n  expected: [" + ExpectedText(row) + "] " +
                       ExpectedColors(row);
      }
    }
    if (differences.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen differs:" << differences;
  }

 private:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // One "text/background" pair per run of equal cells, as "7/0x12 4/0x36".
  template <typename CellAt>
  static std::string ColorRuns(CellAt cell_at) {
    std::string runs;
    int column = 1;
    while (column <= kColumns) {
      const ScreenCell first = cell_at(column);
      int end = column;
      while (end <= kColumns && cell_at(end).text_color == first.text_color &&
             cell_at(end).background == first.background) {
        ++end;
      }
      runs += std::to_string(first.text_color) + "/" + std::to_string(first.background) + "x" +
              std::to_string(end - column) + " ";
      column = end;
    }
    return runs;
  }
  static std::string Colors(const TextScreen& screen, int row) {
    return ColorRuns([&](int column) { return screen.cell(column, row); });
  }
  std::string ExpectedColors(int row) const {
    return ColorRuns([&](int column) { return cells_[row - 1][column - 1]; });
  }
  std::string ExpectedText(int row) const {
    std::string text;
    for (const ScreenCell& cell : cells_[row - 1])
      text += static_cast<char>(cell.character);
    return text;
  }

  ScreenCell cells_[kRows][kColumns];
};

// Forwards everything and records what the BBS steps do with directories,
// waits and child programs. The screen is copied at the start of each child
// and before each clear, so that lines cleared at once can still be checked.
class WatchingPlatform : public PlatformWrapper {
 public:
  struct DirectoryChange {
    std::string path;
    uint16_t code;
  };
  struct ProgramStart {
    std::string path;
    std::string arguments;
    uint16_t code;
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
    changes.push_back({std::string(path), code.code()});
    return code;
  }
  DosError RunProgram(std::string_view path, std::string_view arguments) override {
    auto screen = std::make_unique<TextScreen>(console_.screen());
    const DosError code = PlatformWrapper::RunProgram(path, arguments);
    starts.push_back({std::string(path), std::string(arguments), code.code(), std::move(screen)});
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
