#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place, and the nightly run as it installs
# it: the program, the DOSBox runner (an executable copy of the one in the
# source tree, answering --help), both manual pages, the settings file, the
# systemd units under lib/systemd/system, the report of a failed night and
# the crontab line, these naming where this installation put the program
# and the settings; the units verified by systemd-analyze and enabled in a
# scratch root (the package's test); and the installed crontab line run as cron runs it on a
# BBS directory whose follow-up programs are DOS programs, under the real
# DOSBox.
# Usage: install_test.sh BUILD_DIRECTORY SOURCE_DIRECTORY DEMO_BBS PROCFG_COM PBUTIL_EXE
set -euo pipefail

build=$1
source=$2
demo_bbs=$3
procfg=$4
pbutil=$5
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for program in veltrask veltrask-dosbox; do
  [ -f "$prefix/bin/$program" ] && [ -x "$prefix/bin/$program" ] ||
    fail "bin/$program is not an installed program"
done
# The manual pages gzipped, as Debian has them in every package.
for page in veltrask.1 veltrask-dosbox.1; do
  if [ -f "$prefix/share/man/man1/$page" ]; then
    fail "share/man/man1/$page is not gzipped"
  elif ! gzip -dc "$prefix/share/man/man1/$page.gz" | cmp -s "$source/docs/$page" -; then
    fail "share/man/man1/$page.gz is not docs/$page gzipped"
  fi
done
# The licence and the changelog beside the README.
doc=$prefix/share/doc/veltrask
grep -qxF " Permission is hereby granted, free of charge, to any person obtaining a copy" \
  "$doc/copyright" 2>/dev/null || fail "share/doc/veltrask/copyright does not hold the licence"
gzip -dc "$doc/changelog.gz" 2>/dev/null | grep -q '^veltrask (' ||
  fail "share/doc/veltrask/changelog.gz is no changelog of veltrask"
cmp -s "$source/tools/veltrask-dosbox" "$prefix/bin/veltrask-dosbox" ||
  fail "bin/veltrask-dosbox differs from the runner in the source tree"
if ! help=$(env -i PATH=/usr/bin:/bin "$prefix/bin/veltrask-dosbox" --help); then
  fail "the installed runner's --help did not end with status 0"
fi
case $help in
  "Usage: veltrask-dosbox PROGRAM [ARGUMENTS...]"*) ;;
  *) fail "the installed runner's --help shows no usage line" ;;
esac

# ---- completion for bash: the installed file, sourced by bash itself, as
# bash-completion loads it by the command's name.
completions=$prefix/share/bash-completion/completions
cmp -s "$source/contrib/bash-completion/veltrask" "$completions/veltrask" ||
  fail "share/bash-completion/completions/veltrask is not contrib/bash-completion/veltrask"
[ "$(readlink "$completions/veltrask-dosbox")" = veltrask ] ||
  fail "share/bash-completion/completions/veltrask-dosbox does not lead to veltrask"
mkdir -p "$scratch/completing" && : >"$scratch/completing/PBUTIL.EXE" && : >"$scratch/completing/NOTES.TXT"
# complete FILE WORD...: what bash offers for the last word.
complete_words() {
  (cd "$scratch/completing" && bash --norc --noprofile -c '
    file=$1; shift
    . "$file"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    complete -p "$1" >/dev/null || exit 1
    function=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")
    "$function" && echo "${COMPREPLY[*]}"' completing "$@")
}
for case in "veltrask --b|--batch" "veltrask --q|--quiet" "veltrask -|--batch --quiet -q --dry-run -n --help -h --version -V" \
  "veltrask PRO|PROBOARD=" "veltrask VELTRASK_T|VELTRASK_TIME_LIMIT=" \
  "veltrask-dosbox --c|--check" "veltrask-dosbox P|PBUTIL.EXE" "veltrask-dosbox --check P|PBUTIL.EXE" \
  "veltrask-dosbox VELTRASK_DOSBOX_D|VELTRASK_DOSBOX_DIR="; do
  read -r -a words <<<"${case%%|*}"
  [[ ${case%%|*} == *" " ]] && words+=("")
  offered=$(complete_words "$completions/${words[0]}" "${words[@]}") || offered="(no completion)"
  [ "$offered" = "${case#*|}" ] || fail "bash completes '${case%%|*}' as '$offered', not '${case#*|}'"
done

# ---- the nightly run: each file is its source with the package's paths
# turned into this installation's.
examples=$prefix/share/doc/veltrask/examples
units=$prefix/lib/systemd/system
here() {
  sed -e "s|/usr/bin/veltrask|$prefix/bin/veltrask|g" \
    -e "s|/usr/libexec/veltrask/|$prefix/libexec/veltrask/|g" \
    -e "s|/etc/default/veltrask|$prefix/etc/default/veltrask|g" \
    -e "s|/etc/veltrask/|$prefix/etc/veltrask/|g" "$1"
}
# installed SOURCE INSTALLED: the installed file is the source for this prefix.
installed() {
  if [ ! -f "$2" ]; then
    fail "no ${2#"$prefix"/}"
  elif ! diff -u <(here "$1") "$2" >"$scratch/diff"; then
    fail "${2#"$prefix"/} is not ${1#"$source"/} for this prefix: $(cat "$scratch/diff")"
  fi
}
for unit in veltrask.service veltrask.timer veltrask@.service veltrask@.timer \
  veltrask-failure@.service; do
  installed "$source/contrib/systemd/$unit" "$units/$unit"
done
[ ! -e "$examples/systemd" ] || fail "the units are also under share/doc/veltrask/examples"
installed "$source/contrib/cron/veltrask" "$examples/cron/veltrask"
installed "$source/tools/veltrask-failure" "$prefix/libexec/veltrask/veltrask-failure"
[ -x "$prefix/libexec/veltrask/veltrask-failure" ] ||
  fail "libexec/veltrask/veltrask-failure is not executable"
grep -qx "ExecStart=$prefix/libexec/veltrask/veltrask-failure %i" "$units/veltrask-failure@.service" ||
  fail "the failure unit does not start the installed report"
grep -qx "OnFailure=veltrask-failure@%n.service" "$units/veltrask.service" ||
  fail "the installed service names no unit for a failed night"
settings=$prefix/etc/default/veltrask
if [ ! -f "$settings" ]; then
  fail "no etc/default/veltrask"
elif ! diff -u <(here "$source/contrib/default/veltrask") "$settings" >"$scratch/diff"; then
  fail "etc/default/veltrask is not contrib/default/veltrask for this prefix: $(cat "$scratch/diff")"
fi
grep -qx "ExecStart=$prefix/bin/veltrask --batch" "$units/veltrask.service" ||
  fail "the installed service does not start $prefix/bin/veltrask --batch"
grep -qx "EnvironmentFile=$prefix/etc/default/veltrask" "$units/veltrask.service" ||
  fail "the installed service does not read $settings"
grep -qx "VELTRASK_DOS=$prefix/bin/veltrask-dosbox" "$settings" ||
  fail "the installed settings do not name the installed runner"

# ---- the installed units, verified
verified=0
"$(dirname "$0")/../support/verify_units.sh" "$units" "$prefix/bin/veltrask" \
  "$prefix/share/man" >"$scratch/verify" || verified=$?
if [ "$verified" -eq 77 ]; then
  echo "SKIPPED: the installed units are not verified: $(cat "$scratch/verify")"
elif [ "$verified" -ne 0 ] || [ -s "$scratch/verify" ]; then
  fail "systemd-analyze verify on the installed units: $(cat "$scratch/verify")"
fi

# ---- the installed crontab line, as cron runs it: its command through
# /bin/sh in cron's environment, the settings file as the sysop edits it
# (PROBOARD set), the BBS's programs DOS programs under DOSBox.
bbs=$scratch/dos/PB
mkdir -p "$bbs" "$scratch/home"
"$demo_bbs" "$bbs" 40 30 >/dev/null
cp "$procfg" "$bbs/PROCFG.EXE"
cp "$pbutil" "$bbs/PBUTIL.EXE"
chmod 0644 "$bbs/PROCFG.EXE" "$bbs/PBUTIL.EXE"
sed -i "s|^PROBOARD=\$|PROBOARD=$bbs|" "$settings"
line=$(grep -v '^#' "$examples/cron/veltrask" | grep .)
command=$(printf '%s\n' "$line" | sed 's/^[^ ]* [^ ]* [^ ]* [^ ]* [^ ]* *//')
status=0
(cd "$scratch/home" &&
  env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME="$scratch/home" LOGNAME="$(id -un)" \
    setsid -w /bin/sh -c "$command" </dev/null >"$scratch/cron.out" 2>"$scratch/cron.err") ||
  status=$?
[ "$status" -eq 0 ] || fail "the crontab line ended with $status: $(cat "$scratch/cron.err")"
[ ! -s "$scratch/cron.err" ] || fail "the crontab line wrote to standard error: $(cat "$scratch/cron.err")"
order=$(cat "$bbs/ORDER.LOG" 2>/dev/null || :)
[ "$order" = $'PROCFG\r\nPBUTIL\r' ] || fail "the DOS programs ran as [$order], not PROCFG, PBUTIL"
[ ! -s "$scratch/cron.out" ] ||
  fail "the quiet crontab line wrote to standard output: $(cat "$scratch/cron.out")"
[ -f "$bbs/MSGAREAS.OLD" ] || fail "the lists were not done"

if ((failures > 0)); then
  exit 1
fi
echo "installed: bin/veltrask, bin/veltrask-dosbox, both manual pages, the licence, the changelog," \
  "etc/default/veltrask, the units, the report of a failed night and the crontab line; the" \
  "crontab line ran both DOS programs" \
  "under DOSBox"
