#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every #include in the sources, in every header and every
# source file, keeps the direction of the layers:
#
#   base <- console <- consoles
#   base, console <- platform <- screens <- areas, bbs <- run
#
# Each folder states below which folders it may include, besides its own.
# A header internal to its folder (the console back-ends and their units,
# the POSIX platform and its helpers) may be included only inside that
# folder, and by the entry (run/main.cpp), which names the concrete
# consoles and platform. Only the platform, the consoles and the entry
# include the system's own headers: the rest of the program reaches the
# system through the platform. A second table says, folder by folder, which
# system headers each may include; any header in <> that is not one of the
# C++ library's own that reach nothing of the system is a system header.
#
# Usage: check_layers.sh [SOURCE_DIR]   (default: src beside this script)
#        check_layers.sh --tables       (the tables, one row a line, for its tests)
# Prints one line per include against the rules; status 1 if any.
set -euo pipefail

case "${1:-}" in
  -h | --help)
    echo "usage: $0 [SOURCE_DIR]"
    echo "Checks that every include in SOURCE_DIR (default: the src beside this script)"
    echo "keeps the direction of the layers and leaves each folder's internal headers to it."
    echo "       $0 --tables"
    echo "Prints the tables the check goes by: 'layer FOLDER [FOLDER...]', 'internal FOLDER"
    echo "HEADER', 'system FOLDER [HEADER...]' ('system run/main.cpp ...' for the entry)."
    exit 0
    ;;
  --tables) tables_only=1 ;;
  -*) echo "$0: unknown option '$1'; try '$0 --help'" >&2 && exit 2 ;;
esac
[ $# -le 1 ] || { echo "$0: one SOURCE_DIR at most; try '$0 --help'" >&2 && exit 2; }
if [ -z "${tables_only:-}" ]; then
  src=${1:-"$(dirname "$0")/../src"}
  [ -d "$src" ] || { echo "$0: no such directory: $src" >&2 && exit 2; }
fi
entry=run/main.cpp

# The folders each folder may include, besides its own.
declare -A may_include=(
  [base]=""
  [console]="base"
  [consoles]="console base"
  [platform]="console base"
  [screens]="platform console base"
  [areas]="screens platform console base"
  [bbs]="screens platform console base"
  [run]="areas bbs screens platform console base"
)

# The headers internal to each folder: the rest are the folder's interface.
declare -A internal=(
  [consoles]="batch_console.h cp437_to_locale.h glyph_table.h held_signals.h locale_text.h
              terminal_console.h terminfo.h tty_modes.h"
  [platform]="dos_names.h dos_program.h posix_io.h posix_looks.h posix_platform.h
              posix_program_plan.h posix_record_file.h"
)

# The C++ library's headers that reach nothing of the system: any folder
# may include them. Every other header in <> is a system header.
plain_headers="algorithm array bit bitset cctype charconv cinttypes climits cmath compare concepts
               cstdarg cstddef cstdint cstring functional initializer_list iterator limits new
               numeric optional span string string_view tuple type_traits utility variant"

# The system headers each folder may include, and the entry besides its
# folder: none but in the platform, the consoles and the entry, and in base
# errno for its one table of DOS numbers. Every folder has its row. The
# library's containers that take the heap (map, vector) count as such a
# header too: the area passes keep to fixed buffers, and only the dry run's
# platform, which holds the directory's changes in memory, may use them.
declare -A system_allowed=(
  [base]="cerrno"
  [console]=""
  [consoles]="cerrno clocale csignal cstdio cstdlib fcntl.h iconv.h langinfo.h poll.h pthread.h
              signal.h sys/ioctl.h sys/stat.h term.h termios.h unistd.h"
  [platform]="cerrno csignal cstdio cstdlib ctime dirent.h fcntl.h ftw.h grp.h pwd.h signal.h
              spawn.h stdio.h sys/file.h sys/prctl.h sys/random.h sys/resource.h sys/stat.h
              sys/statfs.h sys/statvfs.h sys/syscall.h sys/sysmacros.h sys/types.h sys/vfs.h
              sys/wait.h sys/xattr.h termios.h time.h unistd.h map vector"
  [screens]=""
  [areas]=""
  [bbs]=""
  [run]=""
)
entry_system_allowed="cerrno cstdlib fcntl.h unistd.h"

# Each row's words one blank apart, so that a word is looked up in it as
# " word ".
for folder in "${!internal[@]}"; do
  internal[$folder]=$(echo ${internal[$folder]})
done
for folder in "${!system_allowed[@]}"; do
  system_allowed[$folder]=$(echo ${system_allowed[$folder]})
done
plain_headers=$(echo $plain_headers)

# Whether the word is one of the words of a table's row.
in_row() {
  [[ " $2 " == *" $1 "* ]]
}

if [ -n "${tables_only:-}" ]; then
  for folder in $(printf '%s\n' "${!may_include[@]}" | sort); do
    echo "layer $folder" ${may_include[$folder]}
  done
  for folder in $(printf '%s\n' "${!internal[@]}" | sort); do
    for header in ${internal[$folder]}; do
      echo "internal $folder $header"
    done
  done
  for folder in $(printf '%s\n' "${!system_allowed[@]}" | sort); do
    echo "system $folder" ${system_allowed[$folder]}
  done
  echo "system $entry" $entry_system_allowed
  exit 0
fi

status=0
complain() {
  echo "$1"
  status=1
}

# The two tables name the same folders: one left out of either is seen.
for folder in "${!may_include[@]}"; do
  [ -n "${system_allowed[$folder]+set}" ] || complain "$folder: a layer without a row of system headers"
done
for folder in "${!system_allowed[@]}"; do
  [ -n "${may_include[$folder]+set}" ] || complain "$folder: a row of system headers, but not a layer"
done

# Every header named internal is there: a rename must not drop it unseen.
for folder in "${!internal[@]}"; do
  for header in ${internal[$folder]}; do
    [ -f "$src/$folder/$header" ] || complain "$folder/$header: named internal, but there is no such header"
  done
done

is_internal() {
  local folder=${1%%/*} header=${1#*/}
  [ -n "${internal[$folder]+set}" ] && in_row "$header" "${internal[$folder]}"
}

# Whether the file rel may include the header in <>.
may_include_system() {
  local rel=$1 header=$2 layer=${1%%/*}
  in_row "$header" "$plain_headers" && return 0
  [ "$rel" = "$entry" ] && in_row "$header" "$entry_system_allowed" && return 0
  [ -n "${system_allowed[$layer]+set}" ] && in_row "$header" "${system_allowed[$layer]}"
}

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  if [ -z "${may_include[$layer]+set}" ]; then
    complain "$rel: folder '$layer' is not a layer"
    continue
  fi
  line_number=0
  while IFS= read -r line; do
    line_number=$((line_number + 1))
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      target_layer=${target%%/*}
      if [ "$target_layer" = "$target" ]; then
        complain "$rel:$line_number: includes \"$target\" without its folder"
        continue
      fi
      if [ "$target_layer" = "$layer" ] || [ "$rel" = "$entry" ]; then
        continue
      fi
      if [[ " ${may_include[$layer]} " != *" $target_layer "* ]]; then
        complain "$rel:$line_number: $layer includes \"$target\" from $target_layer, against the direction"
      fi
      if is_internal "$target"; then
        complain "$rel:$line_number: \"$target\" is internal to $target_layer (only $target_layer and the entry include it)"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if ! may_include_system "$rel" "$header"; then
        complain "$rel:$line_number: $layer includes the system header <$header>, which its row does not name; only the platform, the consoles and the entry reach the system"
      fi
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$status" -eq 0 ]; then
  echo "layers: every include keeps the direction"
fi
exit "$status"
