#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every script under scripts/ and tools/, the demo behind scripts/demo.sh
# and the demo's programs answer --help (and -h) with their usage on standard
# output and status 0, and refuse an argument that looks like an option
# with status 2 and a line on standard error; either way they start
# nothing and touch nothing: not the tree, not the directory they are
# started from (a directory named like an option is never made).
#
# Each runs from an empty directory with a PATH whose first directory holds
# stand-ins for every tool a script would start to build, test or install;
# a stand-in that is started notes it.
#
# Usage: help_test.sh SOURCE_DIR DEMO_BBS DEMO_LISTS SCREEN_SVG
set -euo pipefail
unset CDPATH

src=$(cd "$1" && pwd)
demo_bbs=$(realpath "$2")
demo_lists=$(realpath "$3")
screen_svg=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stand-ins" "$work/start"
for tool in apt-get sudo dpkg-query localedef cmake ctest ninja c++ git clang-format-14 \
  dpkg-deb lintian hardening-check mktemp; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 97\n' "$tool" "$work/started" >"$work/stand-ins/$tool"
  chmod +x "$work/stand-ins/$tool"
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The tree as it stands, but for the build directories (which the test run
# itself writes to) and git's own.
tree() {
  find "$src" \( -path "$src/build" -o -path "$src/build-*" -o -path "$src/.git" \) -prune -o \
    -printf '%P %y %m %s %T@\n' | LC_ALL=C sort
}
tree_before=$(tree)

# run COMMAND ARGUMENT...: its status, standard output and standard error in
# $status, $out and $err; a failure for anything it started or touched.
run() {
  status=0
  (cd "$work/start" && PATH="$work/stand-ins:$PATH" "$@" >"$work/out" 2>"$work/err" </dev/null) ||
    status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  if [ -e "$work/started" ]; then
    fail "$* started: $(cat "$work/started")"
    rm -f "$work/started"
  fi
  if [ -n "$(ls -A "$work/start")" ]; then
    fail "$* made in the directory it was started from: $(ls -A "$work/start")"
    rm -rf "${work:?}/start" && mkdir "$work/start"
  fi
  if [ "$(tree)" != "$tree_before" ]; then
    fail "$* changed the tree: $(diff <(echo "$tree_before") <(tree) | head -5)"
    tree_before=$(tree)
  fi
}

commands=(
  "$src/scripts/demo.sh"
  "$src/scripts/main-screen.sh"
  "$src/scripts/setup.sh"
  "$src/scripts/test.sh"
  "$src/tools/run_demo.sh"
  "$src/tools/check_layers.sh"
  "$src/tools/check_licence_headers.sh"
  "$src/tools/veltrask-failure"
  "$demo_bbs"
  "$demo_lists"
  "$screen_svg"
)
for command in "${commands[@]}"; do
  name=$(basename "$command")
  for help in --help -h; do
    run "$command" "$help"
    [ "$status" -eq 0 ] || fail "$name $help: status $status: $err"
    [[ $out == "usage: $command"* ]] || fail "$name $help does not begin with its usage: $out"
    [ -z "$err" ] || fail "$name $help wrote on standard error: $err"
  done
  # Started with sh, a script goes on in bash, and answers the same.
  if [[ $command == "$src/scripts/"* ]]; then
    run /bin/sh "$command" --help
    [ "$status" -eq 0 ] && [[ $out == "usage: "* ]] || fail "sh $name --help: status $status: $out$err"
  fi
  for option in --no-such-option -x --hel -; do
    run "$command" "$option"
    [ "$status" -eq 2 ] || fail "$name $option: status $status, not 2: $out$err"
    [ -z "$out" ] || fail "$name $option wrote on standard output: $out"
    [ -n "$err" ] || fail "$name $option said nothing on standard error"
  done
done

# An option after the arguments is refused as well: the demo generator is
# given a directory and then something that looks like an option.
run "$demo_bbs" demo --help
[ "$status" -eq 2 ] || fail "veltrask-demo-bbs demo --help: status $status, not 2"
run "$demo_bbs" --viewer "$demo_lists" -h
[ "$status" -eq 2 ] || fail "veltrask-demo-bbs --viewer VIEWER -h: status $status, not 2"
run "$src/tools/run_demo.sh" "$work" --help
[ "$status" -eq 0 ] && [[ $out == "usage: "* ]] || fail "run_demo.sh DIR --help: status $status: $out"

# And what they do take still works: the generator fills a directory.
(cd "$work" && "$demo_bbs" made 3 2)
[ -s "$work/made/MSGAREAS.PB" ] && [ -s "$work/made/FILECFG.PRO" ] ||
  fail "veltrask-demo-bbs DIR 3 2 made no lists"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every script and demo program answers --help and refuses options, touching nothing"
