// SPDX-License-Identifier: MIT
// SurveyAreaList: one read of an area list that changes nothing, for a dry
// run: what the compaction would keep and drop, where its reading would
// stop, and what order the sort would find the kept areas in.
#ifndef VELTRASK_AREAS_LIST_SURVEY_H_
#define VELTRASK_AREAS_LIST_SURVEY_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/dos_error.h"
#include "platform/platform.h"

struct ListSurvey {
  DosError opened;       // the open for reading; nothing below is known without it
  uint32_t records = 0;  // whole records read, in the order the compaction reads them
  uint32_t empty = 0;    // of them with an empty name: the compaction drops them
  uint32_t kept = 0;     // the others: the new list
  // The read that ended the list early, with its code (100 for a part
  // record at the end), after records whole ones; 0 when the list ended
  // where the compaction's end test finds its end.
  DosError read_failed;
  uint32_t runs = 0;         // runs of the kept areas in name order, as the sort counts them
  uint32_t formed_runs = 0;  // of them once a first pass has formed runs (FormedRunCount)
};

// Reads the kind's list from its start, as the compaction does: the end
// test before each read, one record at a time; the kept areas are counted
// in runs as the sort counts the runs of the list the compaction leaves.
// Two record buffers, nothing else of the list in memory.
void SurveyAreaList(Platform& platform, const AreaKind& kind, ListSurvey& survey);

#endif  // VELTRASK_AREAS_LIST_SURVEY_H_
