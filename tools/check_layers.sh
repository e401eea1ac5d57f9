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
# system through the platform.
#
# Usage: check_layers.sh [SOURCE_DIR]   (default: src beside this script)
# Prints one line per include against the rules; status 1 if any.
set -euo pipefail

case "${1:-}" in
  -h | --help)
    echo "usage: $0 [SOURCE_DIR]"
    echo "Checks that every include in SOURCE_DIR (default: the src beside this script)"
    echo "keeps the direction of the layers and leaves each folder's internal headers to it."
    exit 0
    ;;
  -*) echo "$0: unknown option '$1'; try '$0 --help'" >&2 && exit 2 ;;
esac
[ $# -le 1 ] || { echo "$0: one SOURCE_DIR at most; try '$0 --help'" >&2 && exit 2; }
src=${1:-"$(dirname "$0")/../src"}
[ -d "$src" ] || { echo "$0: no such directory: $src" >&2 && exit 2; }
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

# The headers of the operating system and the terminal libraries.
system_headers='^(unistd|fcntl|dirent|spawn|termios|poll|term|curses|ncurses|iconv|langinfo|pwd|grp|signal|sys/.*)\.h$'

status=0
complain() {
  echo "$1"
  status=1
}

# Every header named internal is there: a rename must not drop it unseen.
for folder in "${!internal[@]}"; do
  for header in ${internal[$folder]}; do
    [ -f "$src/$folder/$header" ] || complain "$folder/$header: named internal, but there is no such header"
  done
done

is_internal() {
  local folder=${1%%/*} header=${1#*/}
  [ -n "${internal[$folder]+set}" ] && [[ " $(echo ${internal[$folder]}) " == *" $header "* ]]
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
      if [[ $header =~ $system_headers ]] && [ "$layer" != "platform" ] &&
        [ "$layer" != "consoles" ] && [ "$rel" != "$entry" ]; then
        complain "$rel:$line_number: $layer includes the system header <$header>; only the platform and the consoles reach the system"
      fi
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$status" -eq 0 ]; then
  echo "layers: every include keeps the direction"
fi
exit "$status"
