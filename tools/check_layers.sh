#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every #include in the sources keeps the direction of the layers:
#
#   base <- console <- consoles
#   base, console <- platform <- screens <- areas, bbs <- run
#
# A file may include its own folder and the folders below it; only the entry
# (run/main.cpp) names the console back-ends and the POSIX platform; and only
# the platform, the consoles and the entry include the system's own headers
# (the rest of the program reaches the system through the platform).
#
# Usage: check_layers.sh [SOURCE_DIR]   (default: src beside this script)
# Prints one line per include against the direction; status 1 if any.
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

declare -A below=(
  [base]=""
  [console]="base"
  [consoles]="console base"
  [platform]="console base"
  [screens]="platform console base"
  [areas]="screens platform console base"
  [bbs]="screens platform console base"
  [run]="areas bbs screens platform console base"
)

# The headers of the operating system and the terminal libraries.
system_headers='^(unistd|fcntl|dirent|spawn|termios|poll|term|curses|ncurses|iconv|langinfo|pwd|grp|signal|sys/.*)\.h$'

status=0
complain() {
  echo "$1"
  status=1
}

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  if [ -z "${below[$layer]+set}" ]; then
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
      if [ "$rel" = "run/main.cpp" ] && [ "$target_layer" = "consoles" ]; then
        continue
      fi
      if [ "$target_layer" != "$layer" ] && [[ " ${below[$layer]} " != *" $target_layer "* ]]; then
        complain "$rel:$line_number: $layer includes \"$target\" from $target_layer, against the direction"
        continue
      fi
      if [ "$target" = "platform/posix_platform.h" ] && [ "$layer" != "platform" ] &&
        [ "$rel" != "run/main.cpp" ]; then
        complain "$rel:$line_number: only the entry names the POSIX platform"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [[ $header =~ $system_headers ]] && [ "$layer" != "platform" ] &&
        [ "$layer" != "consoles" ] && [ "$rel" != "run/main.cpp" ]; then
        complain "$rel:$line_number: $layer includes the system header <$header>; only the platform and the consoles reach the system"
      fi
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$status" -eq 0 ]; then
  echo "layers: every include keeps the direction"
fi
exit "$status"
