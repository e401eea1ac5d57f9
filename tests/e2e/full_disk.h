// SPDX-License-Identifier: MIT
// A BBS directory on a disk of its own with room for both compactions and
// half a sort pass: the first pass of the sort of one list runs out of
// room while it writes its work file.
#ifndef VELTRASK_TESTS_E2E_FULL_DISK_H_
#define VELTRASK_TESTS_E2E_FULL_DISK_H_

#include <cstddef>
#include <string>

#include "e2e/e2e_session.h"
#include "support/area_fixtures.h"
#include "support/small_disk.h"

namespace e2e {

// The bytes of the list the compaction would leave of kind's list.
inline std::size_t CompactedBytes(const Sandbox& sandbox, const AreaKind& kind) {
  return ListBytes(kind,
                   Compacted(kind, ParseRecords(kind, sandbox.Bbs(std::string(kind.ListFile)))))
      .size();
}

// Mounts disk over the BBS directory, writes the demo lists (the larger one
// the list to sort: messages or files) and, with stubs, the recording
// stand-ins, then leaves room for both new lists and half a copy of the list
// to sort. "" when done, else why not.
inline std::string NoRoomToSort(const Sandbox& sandbox, SmallDisk& disk, bool messages,
                                bool stubs = false) {
  const std::string why_not = disk.Mount();
  if (!why_not.empty())
    return why_not;
  sandbox.WriteDemoLists(messages ? 200 : 30, messages ? 30 : 150);
  if (stubs)
    sandbox.WriteRecordingStubs();
  const long message_pages = DiskPages(CompactedBytes(sandbox, kMessageList));
  const long file_pages = DiskPages(CompactedBytes(sandbox, kFileList));
  const long free_pages = messages ? message_pages + file_pages + message_pages / 2
                                   : 2 * message_pages + file_pages + file_pages / 2;
  if (!disk.LeaveRoomFor(free_pages))
    return "cannot size the tmpfs";
  return "";
}

}  // namespace e2e

#endif  // VELTRASK_TESTS_E2E_FULL_DISK_H_
