#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian package of a release build as a sysop meets it:
#
#   tests/package/deb_test.sh BUILD-DIR SOURCE-DIR
#
# The package's name and control fields; its files, which must be exactly
# those that `cmake --install` installs; its licence and changelog as
# Debian's tools read them; and, installed into a scratch root, the
# installed program run and the installed manual pages read with man -l.
#
# As root the package is installed with dpkg -i into the scratch root, with
# a dpkg database of its own that starts as a copy of this machine's list of
# installed packages: dpkg itself then checks that the dependencies are
# there, and the package is removed again with dpkg -r, which must leave
# nothing behind. Nothing of this machine is touched either way. As a normal
# user, where dpkg -i cannot run, the package is unpacked with dpkg -x
# instead, and the test says so.
set -euo pipefail
unset CDPATH

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD-DIR SOURCE-DIR" >&2
  exit 2
fi
build=$1
source=$2

check=package
. "$(dirname "$0")/check_lines.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/veltrask_${version}_${arch}.deb"
if [ -z "$version" ] || [ ! -f "$deb" ]; then
  echo "package: FAILED: no package veltrask_${version}_${arch}.deb in $build" >&2
  exit 1
fi
pass "$(basename "$deb")"


# ---- control fields
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = veltrask ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for library in libc6 libstdc++6 libgcc-s1 libtinfo6; do
  grep -Eq "(^|, )${library//+/\\+}( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(field Recommends)" = dosbox ] || fail "Recommends is '$(field Recommends)', not dosbox"
[ -z "$(field Suggests)" ] || fail "Suggests is '$(field Suggests)', not empty"
# The maintainer the build names (the project, and no made-up address).
maintainer=$(sed -n 's/^VELTRASK_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ -n "$maintainer" ] && [ "$(field Maintainer)" = "$maintainer" ] ||
  fail "Maintainer is '$(field Maintainer)', not '$maintainer'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)', not utils"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)', not optional"
[ -n "$(field Description)" ] || fail "no Description"
# The settings file is a conffile: dpkg keeps the sysop's edits.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$scratch/conffiles" 2>/dev/null || :
grep -qx /etc/default/veltrask "$scratch/conffiles" ||
  fail "/etc/default/veltrask is not a conffile: $(cat "$scratch/conffiles")"
# Debian's tools refuse a control file they cannot parse.
dpkg-deb --info "$deb" >"$scratch/info" 2>&1 || fail "dpkg-deb --info: $(cat "$scratch/info")"
pass "control fields (Maintainer: $(field Maintainer); Depends: $depends; Recommends: $(field Recommends))"

# ---- files: exactly what cmake --install puts under /usr
DESTDIR="$scratch/install" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/root"
admin="$scratch/dpkg"
as_root=false
[ "$(id -u)" -eq 0 ] && as_root=true
if $as_root; then
  # The machine's installed packages, with empty file lists, so that dpkg
  # checks the dependencies against them and claims none of their files.
  mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
  cp /var/lib/dpkg/status "$admin/status"
  : >"$admin/available"
  dpkg-query --show --showformat='${binary:Package}\n' |
    while read -r package; do : >"$admin/info/$package.list"; done
  installer=(dpkg --instdir="$root" --admindir="$admin")
  if ! "${installer[@]}" -i "$deb" >"$scratch/dpkg.out" 2>&1; then
    fail "dpkg -i: $(cat "$scratch/dpkg.out")"
  fi
  status_line=$("${installer[@]}" --status veltrask 2>/dev/null | sed -n 's/^Status: //p')
  [ "$status_line" = "install ok installed" ] || fail "after dpkg -i the package is '$status_line'"
  pass "dpkg -i into a scratch root: $status_line"
else
  echo "package: not root, so no dpkg -i: the package is unpacked with dpkg -x instead"
  dpkg -x "$deb" "$root"
fi
(cd "$scratch/install" && find . ! -type d | sort) >"$scratch/installed"
(cd "$root" && find . ! -type d | sort) >"$scratch/packaged"
if ! diff -u "$scratch/installed" "$scratch/packaged" >"$scratch/files.diff"; then
  fail "the package's files differ from what cmake --install installs:"
  cat "$scratch/files.diff" >&2
fi
doc=usr/share/doc/veltrask
for file in usr/bin/veltrask usr/bin/veltrask-dosbox usr/share/man/man1/veltrask.1.gz \
  usr/share/man/man1/veltrask-dosbox.1.gz $doc/README.md $doc/copyright $doc/changelog.gz \
  etc/default/veltrask; do
  [ -f "$root/$file" ] || fail "no /$file in the package"
done
cmp -s "$root/$doc/README.md" "$source/README.md" || fail "/$doc/README.md is not the README"

# ---- the licence: the copyright file in Debian's machine-readable format,
# every file under LICENSE's copyright line and the text of LICENSE.
copyright=$root/$doc/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "/$doc/copyright is not in the machine-readable format: $(head -1 "$copyright")"
grep -qx 'Files: \*' "$copyright" || fail "/$doc/copyright has no paragraph for every file"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" ||
  fail "/$doc/copyright does not name the copyright of LICENSE"
# The licence's paragraph, its lines indented by one blank and an empty line
# a lone dot, is the text of LICENSE below its copyright line.
awk '/^License: MIT$/ { n++; next } n == 2' "$copyright" | sed -e 's/^ //' -e 's/^\.$//' \
  >"$scratch/licence"
sed -e '1,/^Copyright (c) /d' "$source/LICENSE" | sed -e '1{/^$/d}' >"$scratch/licence.source"
if [ "$(grep -c '^License: MIT$' "$copyright")" -ne 2 ] ||
  ! diff -u "$scratch/licence.source" "$scratch/licence" >"$scratch/licence.diff"; then
  fail "/$doc/copyright does not hold LICENSE: $(cat "$scratch/licence.diff" 2>/dev/null)"
fi
pass "/$doc/copyright: machine-readable, the MIT licence of LICENSE"

# ---- the changelog, as Debian's own parser reads it: its newest entry is
# the package's version, by the package's maintainer.
gzip -dc "$root/$doc/changelog.gz" >"$scratch/changelog"
parsed() { dpkg-parsechangelog -l "$scratch/changelog" --show-field "$1" 2>>"$scratch/parse.err"; }
[ "$(parsed Version)" = "$version" ] || fail "the changelog's newest entry is '$(parsed Version)', not $version"
[ "$(parsed Source)" = veltrask ] || fail "the changelog is of '$(parsed Source)', not veltrask"
case $(parsed Maintainer) in
  "$maintainer" | "$maintainer <>") ;;
  *) fail "the changelog's newest entry is by '$(parsed Maintainer)', not $maintainer" ;;
esac
[ ! -s "$scratch/parse.err" ] || fail "dpkg-parsechangelog: $(cat "$scratch/parse.err")"
entries=$(grep -c '^## ' "$source/CHANGELOG.md")
[ "$(grep -c '^veltrask (' "$scratch/changelog")" -eq "$entries" ] ||
  fail "the changelog has not the $entries entries of CHANGELOG.md"
pass "/$doc/changelog.gz: the entries of CHANGELOG.md ($entries), the newest $(parsed Version) of $(parsed Date)"
# The settings file, the units, the report of a failed night and the
# example crontab line are the shipped ones: their sources name the
# package's paths.
examples=usr/share/doc/veltrask/examples
units=lib/systemd/system
for file in $units/veltrask.service $units/veltrask.timer $units/veltrask@.service \
  $units/veltrask@.timer $units/veltrask-failure@.service $examples/cron/veltrask \
  usr/libexec/veltrask/veltrask-failure; do
  if [ ! -f "$root/$file" ]; then
    fail "no /$file in the package"
    continue
  fi
  case $file in
    usr/libexec/*) shipped=$source/tools/${file##*/} ;;
    $units/*) shipped=$source/contrib/systemd/${file##*/} ;;
    *) shipped=$source/contrib/cron/${file##*/} ;;
  esac
  diff -u "$shipped" "$root/$file" >"$scratch/unit.diff" ||
    fail "/$file is not ${shipped#"$source"/}: $(cat "$scratch/unit.diff")"
done
[ -x "$root/usr/libexec/veltrask/veltrask-failure" ] ||
  fail "/usr/libexec/veltrask/veltrask-failure is not executable"
diff -u "$source/contrib/default/veltrask" "$root/etc/default/veltrask" >"$scratch/unit.diff" ||
  fail "/etc/default/veltrask is not contrib/default/veltrask: $(cat "$scratch/unit.diff")"
grep -qx 'ExecStart=/usr/bin/veltrask --batch' "$root/$units/veltrask.service" ||
  fail "the service does not start /usr/bin/veltrask --batch"
grep -qx 'EnvironmentFile=/etc/default/veltrask' "$root/$units/veltrask.service" ||
  fail "the service does not read /etc/default/veltrask"
# Disabled as installed, enabled with one command: systemctl itself, on the
# scratch root, links the timer into timers.target (no running systemd is
# needed for that; --now, which also starts it, is for a running one).
if [ -n "$(find "$root/etc" -path '*.wants/*veltrask*' 2>/dev/null)" ]; then
  fail "the package enabled a unit: $(find "$root/etc" -path '*.wants/*veltrask*')"
fi
if command -v systemctl >/dev/null 2>&1; then
  systemctl --root="$root" enable veltrask.timer >"$scratch/enable" 2>&1 ||
    fail "systemctl --root enable veltrask.timer: $(cat "$scratch/enable")"
  [ "$(readlink "$root/etc/systemd/system/timers.target.wants/veltrask.timer")" = \
    /lib/systemd/system/veltrask.timer ] ||
    fail "systemctl enable veltrask.timer did not link it: $(cat "$scratch/enable")"
  enabled=$(systemctl --root="$root" is-enabled veltrask.timer 2>&1) || :
  [ "$enabled" = enabled ] || fail "veltrask.timer is '$enabled' after systemctl enable"
  systemctl --root="$root" disable veltrask.timer >"$scratch/enable" 2>&1 ||
    fail "systemctl --root disable veltrask.timer: $(cat "$scratch/enable")"
  pass "installed disabled; systemctl enable veltrask.timer links it into timers.target"
else
  echo "package: SKIPPED: systemctl is not installed: enabling the timer is not tried"
fi
# The units as the package installs them, verified by systemd itself with the
# packaged program where they name it.
verified=0
"$source/tests/support/verify_units.sh" "$root/$units" "$root/usr/bin/veltrask" \
  "$root/usr/share/man" >"$scratch/verify" || verified=$?
if [ "$verified" -eq 77 ]; then
  echo "package: SKIPPED: the packaged units are not verified: $(cat "$scratch/verify")"
elif [ "$verified" -ne 0 ] || [ -s "$scratch/verify" ]; then
  fail "systemd-analyze verify on the packaged units: $(cat "$scratch/verify")"
else
  pass "systemd-analyze verify: the five packaged units"
fi
for program in veltrask veltrask-dosbox; do
  [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
pass "$(wc -l <"$scratch/packaged") files, as cmake --install installs them"

# ---- the installed program: its version, and with no controlling terminal
# and no option it ends at once with status 1 and its one line on standard
# error, touching nothing.
shown=$("$root/usr/bin/veltrask" --version 2>&1) || fail "the installed veltrask --version failed: $shown"
[ "$(head -1 <<<"$shown")" = "veltrask $version" ] ||
  fail "the installed veltrask --version begins '$(head -1 <<<"$shown")'"
[ "$(sed -n 2p <<<"$shown")" = "$(grep '^Copyright (c) ' "$source/LICENSE")" ] ||
  fail "the installed veltrask --version does not give LICENSE's copyright line: $shown"
grep -q '^License MIT: ' <<<"$shown" || fail "the installed veltrask --version names no MIT licence: $shown"
pass "installed /usr/bin/veltrask --version: $(head -3 <<<"$shown" | paste -sd '|' | sed 's/|/; /g')"
# The DOSBox runner, as installed: its usage.
shown=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/veltrask-dosbox" --help 2>&1) ||
  fail "the installed veltrask-dosbox --help failed: $shown"
case $shown in
  "Usage: veltrask-dosbox PROGRAM [ARGUMENTS...]"*) pass "installed /usr/bin/veltrask-dosbox --help: ${shown%%$'\n'*}" ;;
  *) fail "the installed veltrask-dosbox --help says: $shown" ;;
esac
status=0
(cd "$scratch" && setsid -w "$root/usr/bin/veltrask" </dev/null >"$scratch/out" 2>"$scratch/err") ||
  status=$?
[ "$status" -eq 1 ] || fail "the installed veltrask gave status $status, not 1"
[ ! -s "$scratch/out" ] || fail "the installed veltrask wrote to standard output: $(cat "$scratch/out")"
grep -q '^veltrask: no controlling terminal: ' "$scratch/err" ||
  fail "the installed veltrask said: $(cat "$scratch/err")"
[ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "more than one line on standard error"
pass "installed /usr/bin/veltrask runs: $(cat "$scratch/err")"

# ---- the installed manual pages, as man shows them on an 80-column terminal
check_page() {
  local page=$1 heading=$2 name_line=$3
  shift 3
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >"$scratch/man" 2>"$scratch/man.err"; then
    fail "man -l $page failed: $(cat "$scratch/man.err")"
  fi
  [ ! -s "$scratch/man.err" ] || fail "man -l $page warned: $(cat "$scratch/man.err")"
  grep -q "^$heading" "$scratch/man" || fail "man -l shows no $heading heading"
  grep -q "$name_line" "$scratch/man" || fail "man -l $page shows no NAME line"
  for section in "$@"; do
    grep -q "^$section\$" "$scratch/man" || fail "man -l $page shows no $section section"
  done
  width=$(LC_ALL=C.UTF-8 wc -L <"$scratch/man")
  [ "$width" -le 80 ] || fail "$page is $width columns wide on an 80-column terminal"
  pass "man -l on the installed $(basename "$page"): $(wc -l <"$scratch/man") lines, no warnings"
}
check_page "$root/usr/share/man/man1/veltrask.1.gz" 'VELTRASK(1)' \
  'veltrask - compact and sort the area lists of a bulletin-board system' \
  SYNOPSIS DESCRIPTION OPTIONS 'UNATTENDED RUNS' ENVIRONMENT FILES 'EXIT STATUS' MESSAGES \
  EXAMPLES 'SEE ALSO'
check_page "$root/usr/share/man/man1/veltrask-dosbox.1.gz" 'VELTRASK-DOSBOX(1)' \
  'veltrask-dosbox - run a DOS program of a BBS under DOSBox' \
  SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO'
grep -q 'crontab(5)' <(LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man -l "$root/usr/share/man/man1/veltrask.1.gz") ||
  fail "veltrask(1) does not point to crontab(5)"

# ---- removal: dpkg -r takes every file it installed but the settings file,
# which is the sysop's, and dpkg --purge that too, leaving no folder of its
# own.
if $as_root; then
  if ! "${installer[@]}" -r veltrask >"$scratch/dpkg.out" 2>&1; then
    fail "dpkg -r: $(cat "$scratch/dpkg.out")"
  fi
  left=$(cd "$root" && find . -mindepth 1 ! -type d)
  [ "$left" = ./etc/default/veltrask ] || fail "dpkg -r left behind: [$left], not the settings file"
  if ! "${installer[@]}" --purge veltrask >"$scratch/dpkg.out" 2>&1; then
    fail "dpkg --purge: $(cat "$scratch/dpkg.out")"
  fi
  left=$(cd "$root" && find . -mindepth 1 ! -type d)
  [ -z "$left" ] || fail "dpkg --purge left files behind: $left"
  [ -z "$(find "$root" -mindepth 1 -type d -name veltrask)" ] || fail "dpkg --purge left a veltrask folder"
  pass "dpkg -r removes everything it installed but the settings file, dpkg --purge that too"
fi

end_checks
