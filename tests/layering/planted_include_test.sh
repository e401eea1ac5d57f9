#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering check must refuse what breaks the direction or reaches into
# another folder's internal header: each case plants one include into a copy
# of the sources and expects the check to fail, naming the file and why. The
# copy without a plant must pass.
# Usage: planted_include_test.sh CHECK_SCRIPT SOURCE_DIR
set -euo pipefail

check=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/src"
  cp -r "$src" "$work/src"
}

fresh_copy
if ! "$check" "$work/src" >"$work/out"; then
  echo "FAIL: the unchanged copy does not pass:"
  cat "$work/out"
  exit 1
fi

failures=0
# Into each folder one include against the direction and one of a header
# internal to another folder; then a sideways include and system headers.
# what the refusal must say | file to plant into | line to plant
cases=(
  'against the direction|base/dos_error.h|#include "console/console.h"'
  'is internal to|base/run_state.cpp|#include "platform/posix_io.h"'
  'against the direction|console/text_screen.cpp|#include "platform/platform.h"'
  'is internal to|console/line_input.cpp|#include "consoles/held_signals.h"'
  'against the direction|consoles/batch_console.cpp|#include "screens/progress.h"'
  'is internal to|consoles/terminal_console.cpp|#include "platform/posix_io.h"'
  'against the direction|platform/platform.h|#include "screens/progress.h"'
  'is internal to|platform/platform.cpp|#include "consoles/tty_modes.h"'
  'against the direction|screens/progress.h|#include "areas/area_kind.h"'
  'is internal to|screens/main_screen.cpp|#include "platform/posix_record_file.h"'
  'against the direction|areas/disk_sort.cpp|#include "run/run_sequence.h"'
  'is internal to|areas/compaction.cpp|#include "platform/dos_names.h"'
  'against the direction|bbs/follow_up.cpp|#include "run/options.h"'
  'is internal to|bbs/bbs_directory.cpp|#include "platform/posix_platform.h"'
  'against the direction|run/run_sequence.cpp|#include "consoles/batch_console.h"'
  'is internal to|run/run_sequence.cpp|#include "platform/posix_io.h"'
  'against the direction|bbs/follow_up.cpp|#include "areas/compaction.h"'
  'against the direction|platform/platform.h|#include "consoles/terminal_console.h"'
  'is internal to|areas/compaction.cpp|#include "platform/posix_platform.h"'
  'only the platform and the consoles reach the system|areas/compaction.cpp|#include <unistd.h>'
  'only the platform and the consoles reach the system|screens/main_screen.cpp|#include <sys/stat.h>'
)
for entry in "${cases[@]}"; do
  reason=${entry%%|*}
  rest=${entry#*|}
  file=${rest%%|*}
  plant=${rest#*|}
  fresh_copy
  printf '%s\n' "$plant" >>"$work/src/$file"
  if "$check" "$work/src" >"$work/out"; then
    echo "FAIL: '$plant' in $file was not refused"
    failures=$((failures + 1))
  elif ! grep "^$file:" "$work/out" | grep -qF "$reason"; then
    echo "FAIL: '$plant' in $file was refused, but not as '$reason':"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: '$plant' in $file refused: $reason"
  fi
done

# A header named internal that is not there any more is reported.
fresh_copy
rm "$work/src/platform/posix_looks.h"
if "$check" "$work/src" >"$work/out" || ! grep -q "^platform/posix_looks.h: named internal" "$work/out"; then
  echo "FAIL: a missing internal header was not reported:"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok: a missing internal header reported"
fi
exit "$failures"
