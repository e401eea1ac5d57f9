#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/setup.sh with VELTRASK_NO_SETUP=1 on machines that lack one thing
# or another: each run gets a PATH of its own holding only the tools of this
# machine that the case gives it, and is started from an unrelated
# directory with a CDPATH that would mislead a plain cd.
#
# Usage: setup_test.sh SETUP_SCRIPT
set -euo pipefail
unset CDPATH

setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/elsewhere/scripts" "$work/start"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

build_tools=(bash c++ cmake ninja pkg-config)
test_tools=(tic nasm dosbox tmux)

# A directory of links to the named tools of this machine.
tools_dir() {
  local dir=$work/bin-$1
  shift
  mkdir -p "$dir"
  local tool
  for tool in "$@"; do
    ln -sf "$(command -v "$tool")" "$dir/$tool"
  done
  echo "$dir"
}

# run NAME PATH-DIR SHELL PROFILE: the set-up's status, standard output and
# standard error in $status, $out and $err.
run() {
  local name=$1 path=$2 shell=$3 profile=$4
  status=0
  (cd "$work/start" &&
    env -i PATH="$path" CDPATH="$work/elsewhere" VELTRASK_NO_SETUP=1 HOME="$work" \
      "$shell" "$setup" $profile >"$work/$name.out" 2>"$work/$name.err") || status=$?
  out=$(cat "$work/$name.out")
  err=$(cat "$work/$name.err")
}

# Nothing missing for the demo: status 0, nothing said, nothing installed.
run demo "$(tools_dir demo "${build_tools[@]}")" bash demo
[ "$status" -eq 0 ] || fail "demo profile with every build tool: status $status: $err"
[ -z "$out$err" ] || fail "demo profile with every build tool said: $out$err"

# The same, started with sh: it goes on in bash.
run sh "$(tools_dir demo "${build_tools[@]}")" /bin/sh demo
[ "$status" -eq 0 ] || fail "started with sh: status $status: $err"

# No ninja: the build cannot go on; the set-up says what is missing and
# which Debian package has it, and fails.
no_ninja=(bash c++ cmake pkg-config)
run no-ninja "$(tools_dir no-ninja "${no_ninja[@]}")" bash demo
[ "$status" -eq 1 ] || fail "without ninja: status $status, not 1"
grep -qxF "  ninja (building; Debian package ninja-build)" <<<"$err" ||
  fail "without ninja it said: $err"

# The test profile also needs tic (and nasm, dosbox and tmux).
run no-tic "$(tools_dir no-tic "${build_tools[@]}")" bash test
[ "$status" -eq 1 ] || fail "test profile without tic: status $status, not 1"
grep -qxF "  tic (the terminal tests (tic); Debian package ncurses-bin)" <<<"$err" ||
  fail "test profile without tic it said: $err"

# No formatter and no package tools (lintian and hardening-check among
# them): only their checks are skipped, each named with its Debian package,
# and the set-up succeeds.
run no-checks "$(tools_dir no-checks "${build_tools[@]}" "${test_tools[@]}")" bash test
[ "$status" -eq 0 ] || fail "test profile without the check tools: status $status: $err"
grep -qxF "setup: no clang-format-14: the format check will be skipped (Debian package clang-format-14)" \
  <<<"$out" || fail "without clang-format-14 it said: $out"
grep -qxF "setup: no dpkg-deb: the Debian package check will be skipped (Debian package dpkg)" \
  <<<"$out" || fail "without dpkg-deb it said: $out"
grep -qxF "setup: no lintian: the lintian check of the Debian package will be skipped (Debian package lintian)" \
  <<<"$out" || fail "without lintian it said: $out"
grep -qxF "setup: no hardening-check: the hardening check of the Debian package will be skipped (Debian package devscripts)" \
  <<<"$out" || fail "without hardening-check it said: $out"

# A newer formatter is not the pinned one.
newer=$(tools_dir newer "${build_tools[@]}" "${test_tools[@]}")
ln -sf /bin/true "$newer/clang-format"
run newer "$newer" bash test
grep -qF "no clang-format-14:" <<<"$out" || fail "a plain clang-format passed for clang-format-14"

run bad-profile "$(tools_dir demo "${build_tools[@]}")" bash everything
[ "$status" -eq 2 ] || fail "an unknown profile: status $status, not 2"
grep -qF "usage:" <<<"$err" || fail "an unknown profile said: $err"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "setup with VELTRASK_NO_SETUP=1: every case as expected"
