#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence-header check must refuse a tracked file of its kinds without
# the line: each case takes the line out of one file (or adds a file
# without it, or moves it down) in a git checkout of a copy of the tracked
# files, and expects the check to fail and to name that file. The copy as it
# is must pass, and an untracked file without the line is no concern of it.
# Usage: planted_header_test.sh CHECK_SCRIPT SOURCE_DIR
set -euo pipefail
unset CDPATH

check=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v git >/dev/null 2>&1; then
  echo "SKIPPED: no git, and the check looks at the files git tracks"
  exit 77
fi

# A copy of the tracked files (of every file but the build directories' in a
# tree that is no git checkout), itself a git checkout that tracks them all.
fresh_copy() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$work/tree")
  else
    tar -C "$source" --exclude=./build --exclude='./build-*' -cf - . | tar -C "$work/tree" -xf -
  fi
  (cd "$work/tree" && git init -q && git add -A)
}

fresh_copy
if ! "$check" "$work/tree" >"$work/out" 2>&1; then
  echo "FAIL: the unchanged copy does not pass:"
  cat "$work/out"
  exit 1
fi

failures=0
# file | how it loses the line: drop (the line taken out), down (an empty
# line put above it), new (a new file without it, added to git)
cases=(
  'src/run/main.cpp|drop'
  'src/base/dos_error.h|drop'
  'scripts/test.sh|drop'
  'tools/veltrask-dosbox|drop'
  'CMakeLists.txt|drop'
  'tests/dos/pbutil.asm|drop'
  'tests/dos/dos_io.inc|drop'
  'docs/veltrask.1|drop'
  'contrib/systemd/veltrask.service|drop'
  'contrib/default/veltrask|drop'
  'packaging/debian_changelog.awk|drop'
  'src/run/options.cpp|down'
  'tools/new-script|new'
  'cmake/new.cmake|new'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file how <<<"$entry"
  fresh_copy
  target=$work/tree/$file
  case $how in
    drop) sed -i '/SPDX-License-Identifier: MIT/d' "$target" ;;
    down) sed -i '1s/^/\n/' "$target" ;;
    new)
      mkdir -p "$(dirname "$target")"
      printf '#!/bin/sh\necho one\n' >"$target"
      case $file in *.cmake) printf 'message(STATUS one)\n' >"$target" ;; esac
      (cd "$work/tree" && git add "$file")
      ;;
  esac
  if "$check" "$work/tree" >"$work/out" 2>&1; then
    echo "FAIL: $file ($how) was not refused"
    failures=$((failures + 1))
  elif ! grep -qF "$file: no 'SPDX-License-Identifier: MIT' at its head" "$work/out"; then
    echo "FAIL: $file ($how) was refused without being named:"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done

# A file git does not track is not looked at.
fresh_copy
printf '#!/bin/sh\n' >"$work/tree/untracked.sh"
if ! "$check" "$work/tree" >"$work/out" 2>&1; then
  echo "FAIL: an untracked file was looked at:"
  cat "$work/out"
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "licence-header check: the copy passes, and each of ${#cases[@]} planted files is refused and named"
