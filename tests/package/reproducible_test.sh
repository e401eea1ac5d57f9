#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two packages of one commit are the same bytes:
#
#   tests/package/reproducible_test.sh PACKAGE.deb SOURCE-DIR
#
# PACKAGE.deb is the package the README's command made in SOURCE-DIR, a git
# checkout, with no SOURCE_DATE_EPOCH of the caller's. Every time it holds
# (its members', its files') must be the time of the last commit. The same
# command then makes it again from a copy of the source tree in another
# directory, its files with new times, the whole build later, with
# SOURCE_DATE_EPOCH set to that commit's time: the two packages must be
# byte for byte the same. The copy, which is no git checkout, is packaged a
# third time with no SOURCE_DATE_EPOCH: its times are then the date of the
# newest entry of CHANGELOG.md, midnight UTC.
set -euo pipefail
unset CDPATH

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE.deb SOURCE-DIR" >&2
  exit 2
fi
deb=$(realpath "$1")
source=$(realpath "$2")

check=reproducible
. "$(dirname "$0")/check_lines.sh"

commit_time=$(git -C "$source" log -1 --format=%ct)

# times DEB: the distinct times in DEB, as seconds since 1970: the ar
# members' (each header's 12 bytes of decimal seconds after the name) and
# those of every entry of its control and data archives.
times() {
  local deb=$1 offset=8 size
  {
    while [ "$offset" -lt "$(stat -c %s "$deb")" ]; do
      tail -c +$((offset + 17)) "$deb" | head -c 12 | tr -d ' '
      echo
      size=$(tail -c +$((offset + 49)) "$deb" | head -c 10 | tr -d ' ')
      offset=$((offset + 60 + size + size % 2))
    done
    for part in --ctrl-tarfile --fsys-tarfile; do
      dpkg-deb "$part" "$deb" | TZ=UTC tar -tv --full-time |
        awk '{ print $4 " " $5 }' | while read -r day clock; do
        TZ=UTC date -d "$day $clock" +%s
      done
    done
  } | sort -u
}

# ---- the first package: the last commit's time throughout
shown=$(times "$deb" | paste -sd ' ')
if [ "$shown" = "$commit_time" ]; then
  pass "every time in $(basename "$deb") is the last commit's, $(TZ=UTC date -d "@$commit_time" '+%F %T UTC')"
else
  fail "the times in $(basename "$deb") are [$shown], not the last commit's ($commit_time)"
fi

# ---- the second: a copy elsewhere, new file times, a later build
copy=$scratch/elsewhere/veltrask
mkdir -p "$copy"
tar -C "$source" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
  tar -C "$copy" -m -xf -
if ! (cd "$copy" && SOURCE_DATE_EPOCH=$commit_time cmake --workflow --preset package \
  >"$scratch/second.log" 2>&1); then
  fail "the second package could not be made: $(tail -20 "$scratch/second.log")"
fi
second=$copy/build/release/$(basename "$deb")
if [ ! -f "$second" ]; then
  fail "the second build made no $(basename "$deb")"
elif cmp -s "$deb" "$second"; then
  pass "made again in another directory with new file times, $(basename "$deb") is the same" \
    "$(stat -c %s "$deb") bytes ($(sha256sum <"$deb" | cut -c1-16)...)"
else
  fail "made again in another directory, $(basename "$deb") differs:"
  for part in --ctrl-tarfile --fsys-tarfile; do
    diff <(dpkg-deb "$part" "$deb" | tar -tv --full-time) \
      <(dpkg-deb "$part" "$second" | tar -tv --full-time) >&2 || :
  done
  mkdir -p "$scratch/one" "$scratch/two"
  dpkg-deb -R "$deb" "$scratch/one"
  dpkg-deb -R "$second" "$scratch/two"
  diff -r "$scratch/one" "$scratch/two" >&2 || :
fi

# ---- the third: no git history, no SOURCE_DATE_EPOCH
newest=$(sed -n 's/^## [^ ]* (\([0-9-]*\))$/\1/p' "$source/CHANGELOG.md" | head -1)
if ! (cd "$copy/build/release" && env -u SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES="$scratch" \
  cpack -G DEB >"$scratch/third.log" 2>&1); then
  fail "the copy could not be packaged without SOURCE_DATE_EPOCH: $(tail -20 "$scratch/third.log")"
elif [ "$(times "$second" | paste -sd ' ')" = "$(TZ=UTC date -d "$newest 00:00:00" +%s)" ]; then
  pass "without git and SOURCE_DATE_EPOCH, every time is CHANGELOG.md's newest date, $newest"
else
  fail "without git and SOURCE_DATE_EPOCH the times are [$(times "$second" | paste -sd ' ')]," \
    "not $newest 00:00:00 UTC"
fi

end_checks
