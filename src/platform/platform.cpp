// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <cstdio>

namespace {

// Builds the one-line report of a fatal end, taking the operation's name from this table by the
// enumerator's value, so the entries must keep the order of PlatformOp.
constexpr const char* kOpNames[] = {
    "OpenRecordFile",
    "CreateRecordFile",
    "ReadRecord",
    "WriteRecord",
    "SeekRecord",
    "AtEndOfRecords",
    "CloseRecordFile",
    "DeleteFile",
    "RenameFile",
    "LinkFile",
    "ReplaceFile",
    "SyncDirectory",
    "LockDirectory",
    "TakeRunLockFile",
    "FindEntry",
    "AreOneFile",
    "CheckFileUnlocked",
    "FindFileHolder",  // open or mapped in another process
    "ChangeDirectory",
    "RunProgram",
    "OpenRecordFileToRead",
    "LookAtName",
    "LookAtDisk",
    "LookAtFileLocks",
    "LookAtDirectoryLock",
    "LookAtRunLockFile",
    "LookAtProgram",
    "MakeGenerationDirectory",
    "MoveToGenerations",
    "FindGeneration",
    "RemoveGeneration",
    "LookAtPath",
    "SetTextColor",
    "SetBackgroundColor",
    "ClearScreen",
    "MoveCursor",
    "WriteText",
    "WriteLine",
    "ReadLine",
    "WaitForKey",
    "GetCursorShape",
    "SetCursorShape",
    "ReportLine",
    "PauseForKey",
};
// Compares the counts only: a name left out stops the build, two names swapped do not.
static_assert(sizeof(kOpNames) / sizeof(kOpNames[0]) ==
              static_cast<std::size_t>(PlatformOp::kCount));

}  // namespace

const char* PlatformOpName(PlatformOp op) {
  const auto i = static_cast<std::size_t>(op);
  // kCount itself and values past it get the fallback text instead of a read beyond the table.
  return i < static_cast<std::size_t>(PlatformOp::kCount) ? kOpNames[i] : "unknown operation";
}

std::size_t FormatImmediateEndReport(PlatformOp op, DosError code, char* buffer, std::size_t size) {
  const int n =
      std::snprintf(buffer, size, "veltrask: %s failed: DOS error %u (%s)", PlatformOpName(op),
                    static_cast<unsigned>(code.code()), DosErrorName(code));
  // With size 0 there is no room even for the terminating zero, and size - 1 below would wrap
  // around.
  if (n < 0 || size == 0)
    return 0;
  // snprintf gives the length of the uncut text: 60 characters into a buffer of 16 leave 15, which
  // is what is returned.
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}
