#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering check must refuse what breaks the direction: each case plants
# one include into a copy of the sources and expects the check to fail and
# to name the file. The copy without a plant must pass.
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
# file to plant into | line to plant
cases=(
  'screens/progress.h|#include "areas/area_kind.h"'
  'base/dos_error.h|#include "console/console.h"'
  'platform/platform.h|#include "consoles/terminal_console.h"'
  'areas/disk_sort.cpp|#include "run/run_sequence.h"'
  'bbs/follow_up.cpp|#include "areas/compaction.h"'
  'areas/compaction.cpp|#include "platform/posix_platform.h"'
  'areas/compaction.cpp|#include <unistd.h>'
  'screens/main_screen.cpp|#include <sys/stat.h>'
)
for entry in "${cases[@]}"; do
  file=${entry%%|*}
  plant=${entry#*|}
  fresh_copy
  printf '%s\n' "$plant" >>"$work/src/$file"
  if "$check" "$work/src" >"$work/out"; then
    echo "FAIL: '$plant' in $file was not refused"
    failures=$((failures + 1))
  elif ! grep -q "^$file:" "$work/out"; then
    echo "FAIL: '$plant' in $file was refused without naming the file:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: '$plant' in $file refused"
  fi
done
exit "$failures"
