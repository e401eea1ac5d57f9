// SPDX-License-Identifier: MIT
// RunAreaPass: one pass of an area step (a compaction, a sort) in the
// current directory, on a fresh platform of the test's own kind over the
// real one, as the area tests run it again and again: what it gave, whether
// the program ended inside it and, asked, its work file as it left it.
#ifndef VELTRASK_TESTS_SUPPORT_AREA_PASS_H_
#define VELTRASK_TESTS_SUPPORT_AREA_PASS_H_

#include <functional>
#include <optional>
#include <string>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "support/fault_platform.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

struct AreaPassEnd {
  RunState state;
  bool ended = false;  // the program ended inside the pass
  ProgramEnded end;
  int faults_fired = 0;
  // The work file on disk as the pass returned, the platform still there
  // with whatever it holds: nullopt when there was none, or none was asked
  // for.
  std::optional<std::string> work_at_return;
};

// Runs pass once over a fresh Traced (a FaultPlatform, or one derived from
// it) with the faults arm sets; then reads the work file of work_of, unless
// null (a read moves its access time on); look sees the platform and the
// screen before they go.
template <typename Traced = FaultPlatform>
AreaPassEnd RunAreaPass(const AreaKind* work_of,
                        const std::function<void(Traced&, RunState&)>& pass,
                        const std::function<void(FaultPlatform&)>& arm = {},
                        const std::function<void(Traced&, const ScreenConsole&)>& look = {}) {
  AreaPassEnd result;
  ScreenConsole console;
  TestPlatform posix(console);
  Traced platform(posix);
  if (arm)
    arm(platform);
  try {
    pass(platform, result.state);
  } catch (const ProgramEnded& end) {
    result.ended = true;
    result.end = end;
  }
  result.faults_fired = platform.faults_fired();
  if (work_of != nullptr && PathExists(std::string(work_of->WorkFile)))
    result.work_at_return = ReadFileBytes(std::string(work_of->WorkFile));
  if (look)
    look(platform, console);
  return result;
}

#endif  // VELTRASK_TESTS_SUPPORT_AREA_PASS_H_
