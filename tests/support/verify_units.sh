#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# systemd's own verifier on the nightly units as an installation put them:
#
#   verify_units.sh UNIT-DIRECTORY PROGRAM MAN-DIRECTORY
#
# UNIT-DIRECTORY holds veltrask.service, veltrask.timer, veltrask@.service,
# veltrask@.timer and veltrask-failure@.service. In a root of their own, with the system's units beside
# them, PROGRAM (the installed veltrask) at the place each ExecStart names and
# MAN-DIRECTORY as the manual pages, systemd-analyze verifies the two plain
# units and an instance of the templates. Prints what the verifier says and
# ends with its status; with 77, and one line saying why, where the verifier
# cannot run here. No running systemd is needed.
set -euo pipefail

units=$1
program=$2
manuals=$3

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (Debian package systemd; scripts/setup.sh installs it)"
  exit 77
fi
system_units=
for dir in /usr/lib/systemd/system /lib/systemd/system; do
  if [ -e "$dir/timers.target" ]; then
    system_units=$dir
    break
  fi
done
if [ -z "$system_units" ]; then
  echo "no systemd unit directory with timers.target to verify against"
  exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/veltrask-units.XXXXXX")
trap 'rm -rf -- "$root"' EXIT
mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -a "$system_units" "$root/usr/lib/systemd/system"
ln -s usr/lib "$root/lib"
for unit in veltrask.service veltrask.timer veltrask@.service veltrask@.timer \
  veltrask-failure@.service; do
  cp "$units/$unit" "$root/etc/systemd/system/$unit"
  exec_start=$(sed -n 's/^ExecStart=//p' "$units/$unit")
  executable=${exec_start%% *}
  if [ -n "$executable" ] && [ ! -e "$root$executable" ]; then
    mkdir -p "$root$(dirname "$executable")"
    cp "$program" "$root$executable"
  fi
done
MANPATH=$manuals systemd-analyze verify --root="$root" \
  veltrask.service veltrask.timer veltrask@main.service veltrask@main.timer \
  veltrask-failure@veltrask.service.service 2>&1
