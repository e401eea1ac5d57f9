#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as lintian, Debian's own package checker, sees it:
#
#   tests/package/lintian_test.sh PACKAGE.deb SOURCE-DIR
#
# lintian --pedantic with the informational and experimental tags shown. Any
# error or warning fails. Every other tag it reports must be one that the
# README's table of the tags left names (and, where the table names words,
# about one of those words), and every tag of that table must still be
# reported, so that the table is the package's report as it stands. The
# overrides the package ships are used, each of them: lintian reports an
# override that matches nothing, which is no tag of the table.
set -euo pipefail
unset CDPATH

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE.deb SOURCE-DIR" >&2
  exit 2
fi
deb=$1
source=$2

check=lintian
. "$(dirname "$0")/check_lines.sh"

# run_lintian NAME OPTIONS...: its report in $scratch/NAME, its status in
# $status. lintian's word on running as root is no finding about the
# package; anything else it says on standard error is.
run_lintian() {
  local name=$1
  shift
  status=0
  lintian --pedantic --display-info --display-experimental --tag-display-limit 0 "$@" "$deb" \
    >"$scratch/$name" 2>"$scratch/$name.err" || status=$?
  if grep -v '^running with root privileges is not recommended!$' "$scratch/$name.err" \
    >"$scratch/$name.errors"; then
    fail "lintian itself: $(cat "$scratch/$name.errors")"
  fi
}

# Errors and warnings: none, by lintian's own status (2 when a tag of the
# kinds --fail-on names is reported) and by its report.
run_lintian verdict --fail-on error,warning
[ "$status" -eq 0 ] || fail "lintian --fail-on error,warning ended with status $status"
run_lintian report --show-overrides
echo "lintian $(lintian --print-version) on $(basename "$deb"):"
sed 's/^/  /' "$scratch/report"
grep -E '^[EW]: ' "$scratch/report" >"$scratch/bad" || :
[ ! -s "$scratch/bad" ] || fail "errors or warnings: $(cat "$scratch/bad")"

# The README's table: between its heading and the next one, a row
# "| `tag` | `word`, ... or - | why |" for each tag left.
readme_table() {
  awk '/^### What lintian reports$/ { inside = 1; next }
       inside && /^#/ { exit }
       inside && /^\| `[a-z0-9-]+` \|/' "$source/README.md"
}
readme_table >"$scratch/table"
[ -s "$scratch/table" ] || fail "the README has no table under '### What lintian reports'"

# Every informational, pedantic or experimental tag is in the table.
while read -r kind _ tag word _; do
  row=$(grep -F "| \`$tag\` |" "$scratch/table" || :)
  if [ -z "$row" ]; then
    fail "$kind $tag $word is not named in the README's table"
    continue
  fi
  words=$(cut -d'|' -f3 <<<"$row")
  if grep -q '`' <<<"$words" && ! grep -qF "\`$word\`" <<<"$words"; then
    fail "$tag about '$word', which the README's row does not name: $row"
  fi
done < <(grep -E '^[IPX]: ' "$scratch/report")

# Every tag of the table is still reported.
while read -r tag; do
  grep -Eq "^[IPX]: [^ ]+ $tag( |$)" "$scratch/report" ||
    fail "the README names $tag, which lintian no longer reports"
done < <(sed 's/^| `\([a-z0-9-]*\)`.*/\1/' "$scratch/table")

# The overrides the package carries, each one used.
overridden=$(grep -c '^O: ' "$scratch/report" || :)
shipped=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/veltrask 2>/dev/null |
  grep -c '^[a-z]' || :)
[ "$overridden" -ge "$shipped" ] ||
  fail "$shipped overrides shipped, $overridden used: $(grep '^O: ' "$scratch/report" || :)"

end_checks
pass "no error, no warning; $(grep -cE '^[IPX]: ' "$scratch/report" || :) tags as the README names" \
  "them; $overridden overridden with their reasons"
