#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source, script and build file names its licence at its head:
#
#   tools/check_licence_headers.sh [TREE]
#
# The files are those git tracks in TREE (the current directory by
# default); in a tree that is no git checkout, every file but those of the
# build directories. A file of one of these kinds must hold the line
# "SPDX-License-Identifier: MIT" in a comment as its first line, or as its
# second after a "#!" line or a manual page's '\" line:
#
#   C++ sources and headers, assembler sources and their includes, shell
#   and awk scripts, and any file that begins with "#!"; CMake files; the
#   formatter's settings; the manual pages; the settings file, the systemd
#   units and the crontab line under contrib/; lintian's overrides.
#
# Names each file without it and fails; files of other kinds (texts, data,
# pictures, JSON, which has no comments) are not looked at.
set -euo pipefail
unset CDPATH

case "${1:-}" in
  -h | --help)
    echo "usage: $0 [TREE]"
    echo "Names each source, script and build file in TREE (default: the current"
    echo "directory) whose head lacks the line \"SPDX-License-Identifier: MIT\"."
    exit 0
    ;;
  -*) echo "$0: unknown option '$1'; try '$0 --help'" >&2 && exit 2 ;;
esac
[ $# -le 1 ] || { echo "$0: one TREE at most; try '$0 --help'" >&2 && exit 2; }
tree=${1:-.}
[ -d "$tree" ] || { echo "$0: no such directory: $tree" >&2 && exit 2; }
cd "$tree"

files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z
  else
    find . \( -name .git -o -name build -o -name 'build-*' \) -prune -o -type f -print0 |
      sed -z 's|^\./||'
  fi
}

# needs_header FILE: whether FILE is of a kind that carries the line.
needs_header() {
  local file=$1 first
  case $file in
    *.cpp | *.h | *.asm | *.inc | *.sh | *.awk | *.cmake | CMakeLists.txt | */CMakeLists.txt | \
      .clang-format | docs/*.[1-9] | contrib/* | packaging/lintian-overrides)
      return 0
      ;;
  esac
  IFS= read -r first <"$file" 2>/dev/null || return 1
  [[ $first == '#!'* ]]
}

# has_header FILE: the line, behind its comment leader, first or after a
# "#!" or '\" line.
has_header() {
  local file=$1 line number=0
  while IFS= read -r line && [ "$number" -lt 2 ]; do
    number=$((number + 1))
    case $line in
      '// SPDX-License-Identifier: MIT' | '# SPDX-License-Identifier: MIT' | \
        '; SPDX-License-Identifier: MIT' | '.\" SPDX-License-Identifier: MIT')
        return 0
        ;;
      '#!'* | "'\\\""*)
        [ "$number" -eq 1 ] || return 1
        ;;
      *)
        return 1
        ;;
    esac
  done <"$file"
  return 1
}

checked=0
missing=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  needs_header "$file" || continue
  checked=$((checked + 1))
  has_header "$file" || missing+=("$file")
done < <(files)

if [ ${#missing[@]} -gt 0 ]; then
  for file in "${missing[@]}"; do
    echo "$file: no 'SPDX-License-Identifier: MIT' at its head" >&2
  done
  echo "licence headers: ${#missing[@]} of $checked files lack the line" >&2
  exit 1
fi
echo "licence headers: all $checked source, script and build files name the MIT licence"
