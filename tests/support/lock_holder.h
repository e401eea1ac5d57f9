// SPDX-License-Identifier: MIT
// LockHolder: another process that holds a directory as a run holds the BBS
// directory, through the platform's own LockDirectory, until it is killed.
#ifndef VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_
#define VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_

#include <string>

#include "support/holding_process.h"

class LockHolder : public HoldingProcess {
 public:
  // Returns once the process has the lock of dir, or could not take it.
  explicit LockHolder(const std::string& dir);
};

#endif  // VELTRASK_TESTS_SUPPORT_LOCK_HOLDER_H_
