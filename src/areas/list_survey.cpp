// SPDX-License-Identifier: MIT
#include "areas/list_survey.h"

#include <utility>

#include "areas/disk_sort.h"

// Reads the list once, front to back, counting its runs both as they stand and as a run-forming
// first pass would leave them, the two figures PlanSort weighs.
void SurveyAreaList(Platform& platform, const AreaKind& kind, ListSurvey& survey) {
  survey = ListSurvey{};
  RecordFile list;
  survey.opened = platform.OpenRecordFileToRead(list, kind.ListFile, kind.RecordSize);
  if (!survey.opened.ok())
    return;
  AreaRecord first{};
  AreaRecord second{};
  AreaRecord* previous = &first;
  AreaRecord* next = &second;
  FormedRunCount formed(kind);
  while (!platform.AtEndOfRecords(list)) {
    if (const DosError e = platform.ReadRecord(list, next->bytes); !e.ok()) {
      survey.read_failed = e;
      break;
    }
    ++survey.records;
    // The compaction drops it: it takes no place in the list that is sorted.
    if (IsEmptyAreaName(kind, *next)) {
      ++survey.empty;
      continue;
    }
    // Names B, C, C, A make two runs: the first kept record opens one, an equal name continues it.
    if (survey.kept == 0 || StartsRun(kind, *previous, *next))
      ++survey.runs;
    ++survey.kept;
    formed.Add(*next);
    // Swaps pointers, not records; an empty record never gets here, so previous stays the last
    // kept one.
    std::swap(previous, next);
  }
  // Also reached after a failed read, when the counts cover just the records before it.
  survey.formed_runs = formed.runs();
  platform.CloseRecordFile(list);
}
