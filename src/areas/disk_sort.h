// SPDX-License-Identifier: MIT
// SortAreaList: puts a list into name order on disk in passes through its
// work file.
#ifndef VELTRASK_AREAS_DISK_SORT_H_
#define VELTRASK_AREAS_DISK_SORT_H_

#include <cstdint>

#include "areas/area_kind.h"
#include "base/run_state.h"
#include "platform/platform.h"

// count: the number of records in the list (as the compaction gave it). On a
// failure it records the failure point's message in state and returns at
// once; the list is complete under its name (see disk_sort.cpp).
// run_length: the records its first pass sorts at a time where it forms
// runs; FormedRunLength(kind) when 0 or more than that. A shorter one shows
// a small list as many formed runs, as a long list is, to its tests.
void SortAreaList(Platform& platform, RunState& state, const AreaKind& kind, uint32_t count,
                  uint32_t run_length = 0);

// Whether next, read after previous, begins a new run of the list: its name
// sorts strictly before. The sort's runs, and a dry run's count of them.
inline bool StartsRun(const AreaKind& kind, const AreaRecord& previous, const AreaRecord& next) {
  return AreaNameLess(kind, next, previous);
}

// The merge passes that r runs take: each pass leaves half of them, rounded
// up, until one is left; 0 for a list in order (or none).
uint32_t SortPasses(uint32_t runs);

// The bytes of the buffer in which the first pass of a long list sorts its
// records a buffer at a time: eight record files' buffers. Every pass
// costs a sync of the whole list, so the passes are what a sort costs; runs
// of 6990 message areas take 65535 areas in reverse order through 5 passes,
// where runs of one record buffer's length took 8, for 2 MiB of fixed
// memory.
inline constexpr uint32_t kRunBufferBytes = 2 * 1024 * 1024;
// The records of the kind that buffer holds: the length of a formed run.
uint32_t FormedRunLength(const AreaKind& kind);
// run_length as SortAreaList takes it: FormedRunLength(kind) when 0 or more.
uint32_t FormedRunLength(const AreaKind& kind, uint32_t run_length);

// Counts, record by record, the runs that a list would have once its first
// pass has sorted each FormedRunLength records of it by name: a formed run
// ends where the next buffer's first name after sorting (its least) sorts
// strictly before the one before it (the greatest of the buffer before).
// Three record buffers, nothing else of the list in memory.
class FormedRunCount {
 public:
  // run_length as SortAreaList takes it.
  explicit FormedRunCount(const AreaKind& kind, uint32_t run_length = 0);
  // The list's next record.
  void Add(const AreaRecord& record);
  // The runs of the records added so far: 0 for none.
  uint32_t runs() const;

 private:
  const AreaKind& kind_;
  uint32_t length_;
  uint32_t added_ = 0;
  uint32_t breaks_ = 0;           // formed runs ended before the current buffer's
  AreaRecord greatest_before_{};  // of the buffer before the current one
  AreaRecord least_{};            // of the current buffer
  AreaRecord greatest_{};         // of the current buffer
};

// How the sort goes about a list of runs runs (its own order) that would
// have formed_runs once its runs were formed: the passes it makes, and
// whether the first of them forms the runs. It forms them only where that
// takes fewer passes than merging the list's own runs, so a list in order
// but for a few areas takes no more passes than a merge of its runs. A
// list of one run not numbered by its places takes one pass that numbers
// it.
struct SortPlan {
  uint32_t passes = 0;
  bool forms_runs = false;
};
SortPlan PlanSort(uint32_t runs, uint32_t formed_runs, bool numbered);

#endif  // VELTRASK_AREAS_DISK_SORT_H_
