#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The root of the repository holds only what README.md names: every
# top-level entry git tracks, or would take up (untracked and not ignored),
# stands in the README in backquotes, a file as `name` or as a link's
# target, a directory with its slash (`name/`, or a path below it), so that
# an option the README names (`--help`) names no directory. In a tree that is no git checkout, every top-level entry but the
# build directories and git's own. Then, on a copy of the root's names with
# a directory named like an option and a stray file planted, the check
# must name both and fail.
#
# Usage: root_entries_test.sh SOURCE_DIR
set -euo pipefail
unset CDPATH

src=$(cd "$1" && pwd)

# entries ROOT: the top-level entries of ROOT, one a line, a directory with
# its slash.
entries() {
  local root=$1 name
  if git -C "$root" rev-parse --show-toplevel 2>/dev/null | grep -qxF "$root"; then
    git -C "$root" ls-files -z --cached --others --exclude-standard | tr '\0' '\n' |
      sed 's,/.*,/,' | LC_ALL=C sort -u
  else
    for name in "$root"/* "$root"/.[!.]* "$root"/..?*; do
      [ -e "$name" ] || [ -L "$name" ] || continue
      name=${name#"$root"/}
      case "$name" in build | build-* | .git) continue ;; esac
      if [ -d "$root/$name" ] && [ ! -L "$root/$name" ]; then echo "$name/"; else echo "$name"; fi
    done | LC_ALL=C sort
  fi
}

# unnamed ROOT: the entries of ROOT that its README.md does not name.
unnamed() {
  local root=$1 entry
  while IFS= read -r entry; do
    [ "$entry" = README.md ] && continue
    case "$entry" in
      */) grep -qF -- "\`$entry" "$root/README.md" || echo "$entry" ;;
      *) grep -qF -e "\`$entry\`" -e "]($entry)" -- "$root/README.md" || echo "$entry" ;;
    esac
  done < <(entries "$root")
}

failures=0
stray=$(unnamed "$src")
if [ -n "$stray" ]; then
  echo "FAIL: the root holds entries README.md does not name:"
  echo "$stray" | sed 's/^/  /'
  failures=$((failures + 1))
fi

# The check must see what it is there for.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while IFS= read -r entry; do
  case "$entry" in
    */) mkdir "$work/${entry%/}" ;;
    *) : >"$work/$entry" ;;
  esac
done < <(entries "$src")
cp "$src/README.md" "$work/README.md"
mkdir "$work/--help"
: >"$work/notes.txt"
planted=$(unnamed "$work")
if [ "$planted" != "$(printf '%s\n' --help/ notes.txt)" ]; then
  echo "FAIL: on a root with --help/ and notes.txt planted the check found: ${planted:-nothing}"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "the root holds only what README.md names: $(entries "$src" | tr '\n' ' ')"
