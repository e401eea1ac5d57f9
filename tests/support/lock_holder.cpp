// SPDX-License-Identifier: MIT
#include "support/lock_holder.h"

#include <unistd.h>

#include "support/screen_console.h"
#include "support/test_platform.h"

LockHolder::LockHolder(const std::string& dir)
    : HoldingProcess([&] {
        if (chdir(dir.c_str()) != 0)
          return false;
        // Static: the lock is the platform's, and must outlive the take,
        // until the child is killed. Made in the child only.
        static ScreenConsole console;
        static TestPlatform platform(console);
        return platform.LockDirectory().ok();
      }) {}
