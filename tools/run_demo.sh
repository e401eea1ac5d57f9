#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo proper, on programs already built:
#
#   tools/run_demo.sh BINARY-DIR [COUNT]
#
# BINARY-DIR holds veltrask, veltrask-demo-bbs and veltrask-demo-lists.
# Makes a demo BBS directory in a fresh temporary place (COUNT message areas
# and COUNT file areas; without COUNT 120 and 80), runs veltrask on it in
# this terminal, then shows the lists before and after and how to run it
# again or remove it. Ends with veltrask's exit status.
set -euo pipefail
unset CDPATH

for arg in "$@"; do
  case "$arg" in
    -h | --help) echo "usage: $0 BINARY-DIR [COUNT]" && exit 0 ;;
    -*) echo "$0: unknown option '$arg'; try '$0 --help'" >&2 && exit 2 ;;
  esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BINARY-DIR [COUNT]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
messages=120
files=80
if [ $# -eq 2 ]; then
  if ! [[ $2 =~ ^[0-9]{1,6}$ ]]; then
    echo "demo: the count must be a number of areas (0 to 999999), not '$2'" >&2
    exit 2
  fi
  messages=$((10#$2))
  files=$messages
fi

tmp=${TMPDIR:-/tmp}
demo=$(mktemp -d "$tmp/veltrask-demo.XXXXXX")
"$bin/veltrask-demo-bbs" --viewer "$bin/veltrask-demo-lists" "$demo" "$messages" "$files"

status=0
PROBOARD="$demo" "$bin/veltrask" || status=$?

echo
# In the screens' language, each line within 80 columns (but for the
# commands, which are to be copied whole).
echo "veltrask endete mit Status $status."
echo
"$bin/veltrask-demo-lists" compare "$demo"
cat <<EOF
MSGAREAS.OLD und FILECFG.OLD sind die Sicherungen von veltrask: jede Liste
genau so, wie sie vor diesem Lauf war. Der folgende Lauf legt sie als die
neueste Generation in VELTRASK.BAK ab (die sieben neuesten bleiben, siehe
VELTRASK_KEEP) und macht neue Sicherungen. PROCFG.EXE und PBUTIL.EXE
sind die Stellvertreter der Demo anstelle der eigenen Programme des BBS.

Das Demo-Verzeichnis ist $demo
veltrask noch einmal darauf laufen lassen (die Listen sind jetzt sortiert:
jede Sortierung findet ihre Liste in Ordnung und schreibt nichts, und die
Sicherungen halten danach diese sortierten Listen):
EOF
printf '  PROBOARD=%q %q\n' "$demo" "$bin/veltrask"
echo "Entfernen:"
printf '  rm -r %q\n' "$demo"

# Earlier demo directories are not removed here: one may be kept on purpose,
# and a temporary directory is cleared by the system in time anyway. They
# are named, with the command that removes them.
earlier=()
for dir in "$tmp"/veltrask-demo.*; do
  if [ -d "$dir" ] && [ -O "$dir" ] && [ "$dir" != "$demo" ]; then
    earlier+=("$dir")
  fi
done
if [ ${#earlier[@]} -gt 0 ]; then
  echo
  echo "Demo-Verzeichnisse aus einem vorigen Lauf sind noch da (${#earlier[@]}). Entfernen mit:"
  if [ ${#earlier[@]} -le 5 ]; then
    printf '  rm -r'
    printf ' %q' "${earlier[@]}"
    echo
  else
    printf "  find %q -maxdepth 1 -name 'veltrask-demo.*' -user %q ! -path %q -exec rm -r {} +\n" \
      "$tmp" "$(id -un)" "$demo"
  fi
fi

exit "$status"
