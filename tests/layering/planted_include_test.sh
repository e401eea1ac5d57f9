#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering check must refuse what breaks the direction, reaches into
# another folder's internal header or includes a system header that the
# folder's row does not name: each case plants one include into a copy of
# the sources and expects the check to fail, naming the file and why. The
# copy without a plant must pass. Besides a table of cases of its own, it
# takes the check's tables (--tables) and plants every internal header
# outside its folder and, into every folder and the entry, system headers
# that the row does not name (refused) and one that it does (passed): a
# header or folder added to a table is a case at once.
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
  'reach the system|areas/compaction.cpp|#include <unistd.h>'
  'reach the system|screens/main_screen.cpp|#include <sys/stat.h>'
)

# The check's own tables.
"$check" --tables >"$work/tables"
declare -A layer_includes=()
declare -A system_row=()
internal_headers=()
owners=""
while read -r what folder rest; do
  case $what in
    layer) layer_includes[$folder]=$rest ;;
    internal) internal_headers+=("$folder/$rest") ;;
    system) system_row[$folder]=$rest ;;
  esac
done <"$work/tables"
if [ ${#layer_includes[@]} -eq 0 ] || [ ${#internal_headers[@]} -eq 0 ] ||
  [ ${#system_row[@]} -eq 0 ]; then
  echo "FAIL: the check gave no tables:"
  cat "$work/tables"
  exit 1
fi

# In a folder with internal headers every header is internal but its
# interfaces (the platform, and the dry run's platform over it): a header
# left out of the table is seen here.
interface_headers="platform/platform.h platform/dry_run_platform.h"
for header in "${internal_headers[@]}"; do
  owners+=" ${header%%/*}"
done
for folder in $(printf '%s\n' $owners | sort -u); do
  for header in $(cd "$src" && find "$folder" -maxdepth 1 -name '*.h' | sort); do
    if [[ " ${internal_headers[*]} $interface_headers " != *" $header "* ]]; then
      echo "FAIL: $header is neither internal in the check's table nor its folder's interface"
      failures=$((failures + 1))
    fi
  done
done

generated=()
# The first source file of a folder, not the entry; or the entry itself.
file_of() {
  local where=$1
  if [ -f "$src/$where" ]; then
    echo "$where"
    return
  fi
  (cd "$src" && find "$where" -maxdepth 1 -name '*.cpp' ! -path run/main.cpp | sort | head -n 1)
}

# Every internal header, planted in a folder that may include its folder
# where there is one (so that only its being internal is against the
# rules), else in the folder above all.
for header in "${internal_headers[@]}"; do
  owner=${header%%/*}
  into=run
  for folder in $(printf '%s\n' "${!layer_includes[@]}" | sort); do
    if [[ " ${layer_includes[$folder]} " == *" $owner "* ]]; then
      into=$folder
      break
    fi
  done
  generated+=("is internal to|$(file_of "$into")|#include \"$header\"")
done

# The folders that reach the system only through the platform: their rows
# name nothing, and every header that any row names is refused there.
without_system="console screens areas bbs run"
every_named=""
for where in "${!system_row[@]}"; do
  every_named+=" ${system_row[$where]}"
done
for folder in $without_system; do
  if [ -z "${system_row[$folder]+set}" ] || [ -n "${system_row[$folder]}" ]; then
    echo "FAIL: $folder may include no system header, but its row is '${system_row[$folder]-}'"
    failures=$((failures + 1))
  fi
done

# Into every folder and the entry, each of these system headers that its
# row does not name; into those without system headers every one named.
probes="unistd.h pthread.h sched.h dlfcn.h linux/fs.h sys/mman.h cstdio fstream"
for where in $(printf '%s\n' "${!system_row[@]}" | sort); do
  headers=$probes
  [[ " $without_system " == *" $where "* ]] && headers+=" $every_named"
  for probe in $(printf '%s\n' $headers | sort -u); do
    if [[ " ${system_row[$where]} " != *" $probe "* ]]; then
      generated+=("reach the system|$(file_of "$where")|#include <$probe>")
    fi
  done
done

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

# The cases from the tables, all planted into one copy, each at the end of
# its file: each must be reported at its own line, as what it is.
fresh_copy
planted=()
for entry in "${generated[@]}"; do
  rest=${entry#*|}
  file=${rest%%|*}
  printf '%s\n' "${rest#*|}" >>"$work/src/$file"
  planted+=("$entry|$(wc -l <"$work/src/$file")")
done
if "$check" "$work/src" >"$work/out"; then
  echo "FAIL: the plants from the tables were not refused"
  failures=$((failures + 1))
fi
for entry in "${planted[@]}"; do
  reason=${entry%%|*}
  rest=${entry#*|}
  file=${rest%%|*}
  rest=${rest#*|}
  plant=${rest%|*}
  line=${rest##*|}
  if grep "^$file:$line: " "$work/out" | grep -F "$reason" | grep -qF "${plant#\#include }"; then
    echo "ok: '$plant' in $file refused: $reason"
  else
    echo "FAIL: '$plant' in $file (line $line) was not refused as '$reason':"
    grep "^$file:" "$work/out"
    failures=$((failures + 1))
  fi
done

# What a row names passes: the last header of each row that names one,
# planted once more into its folder (or the entry), all into one copy.
fresh_copy
for where in $(printf '%s\n' "${!system_row[@]}" | sort); do
  row=(${system_row[$where]})
  [ ${#row[@]} -gt 0 ] || continue
  printf '#include <%s>\n' "${row[-1]}" >>"$work/src/$(file_of "$where")"
done
if ! "$check" "$work/src" >"$work/out"; then
  echo "FAIL: a system header that its row names was refused:"
  cat "$work/out"
  failures=$((failures + 1))
else
  echo "ok: the system headers that the rows name passed"
fi

# A layer left out of the table of system headers is reported: the check
# is run as a copy of itself without the layer's row.
for folder in $(printf '%s\n' "${!layer_includes[@]}" | sort); do
  # The row, and the lines it goes on over, out of the system table alone.
  awk -v row="  [$folder]=" '
    /^declare -A system_allowed=\(/ { block = 1; print; next }
    block && /^\)/ { block = 0; skipping = 0 }
    block && /^  \[/ { skipping = index($0, row) == 1 }
    !skipping { print }
  ' "$check" >"$work/check_without_row"
  chmod +x "$work/check_without_row"
  fresh_copy
  if cmp -s "$check" "$work/check_without_row"; then
    echo "FAIL: no system-header row of $folder found to take out of the check"
    failures=$((failures + 1))
  elif "$work/check_without_row" "$work/src" >"$work/out" ||
    ! grep -q "^$folder: a layer without a row of system headers" "$work/out"; then
    echo "FAIL: the check without the system-header row of $folder did not say so:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: a layer without a row of system headers reported: $folder"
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
