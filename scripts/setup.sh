#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes sure that this machine has what the demo or the tests need.
#
#   scripts/setup.sh demo   what building the program needs
#   scripts/setup.sh test   that, and what the tests call (the default)
#
# Installs the Debian packages that are missing with apt-get, as root or with
# sudo. With VELTRASK_NO_SETUP=1 it installs nothing and looks for the tools
# and libraries themselves instead: it names whatever is missing and fails
# when the build needs it; a tool that only one check of the tests needs
# (the formatter, the Debian package tools, lintian, hardening-check) is
# named, and the test command skips that check.
# Started with sh, it starts again in bash, which it is written for.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail
# A CDPATH of the caller's must not send a cd below somewhere else.
unset CDPATH

profile=${1:-test}
case "$profile" in
  demo | test) [ $# -le 1 ] || profile= ;;
  -h | --help)
    echo "usage: $0 [demo|test]"
    echo "Installs what the demo (demo) or the tests (test, the default) need."
    exit 0
    ;;
esac
if [ "$profile" != demo ] && [ "$profile" != test ]; then
  echo "usage: $0 [demo|test]" >&2
  exit 2
fi

# Each need: the Debian package, how to find what it gives without apt (a
# command, a pkg-config module or a terminfo entry), and what it is for.
build_needs=(
  "g++|command:c++|compiling"
  "cmake|command:cmake|building"
  "ninja-build|command:ninja|building"
  "pkg-config|command:pkg-config|finding the libraries"
  "libncurses-dev|pkg-config:tinfo|the terminfo library"
)
test_needs=(
  "libgtest-dev|pkg-config:gtest|the tests"
  "libvterm-dev|pkg-config:vterm|the terminal tests"
  "ncurses-bin|command:tic|the terminal tests (tic)"
  "ncurses-base|terminfo:xterm-256color|the terminal tests (terminfo entries)"
  "nasm|command:nasm|assembling the DOS test programs"
  "dosbox|command:dosbox|running the DOS test programs"
  "tmux|command:tmux|the end-to-end test in tmux"
)
# Without them one check of the test command is skipped, when opted out.
test_checks=(
  "clang-format-14|command:clang-format-14|the format check"
  "dpkg|command:dpkg-deb|the Debian package check"
  "dpkg-dev|command:dpkg-shlibdeps|the Debian package check"
  "file|command:file|the Debian package check"
  "man-db|command:man|the Debian package check"
  "lintian|command:lintian|the lintian check of the Debian package"
  "devscripts|command:hardening-check|the hardening check of the Debian package"
  "binutils|command:readelf|the hardening check of the Debian package"
  "git|command:git|the reproducibility check of the Debian package"
  "systemd|command:systemd-analyze|the check of the systemd units"
  "locales|locale:de_DE.ISO-8859-1|the single-byte locale test"
  "dosfstools|command:mkfs.fat|the runs on a FAT file system"
  "fusefat|command:fusefat|the runs on a FAT file system (mounted through FUSE)"
  "acl|command:setfacl|the refusal of a BBS directory of root's that an ACL opens to others"
  "openssh-server|command:/usr/sbin/sshd|the runs on a network share (a private sshd on 127.0.0.1)"
  "sshfs|command:sshfs|the runs on a network share (mounted twice through sshfs)"
)

needs=("${build_needs[@]}")
checks=()
if [ "$profile" = test ]; then
  needs+=("${test_needs[@]}")
  checks=("${test_checks[@]}")
fi

found() {
  local probe=$1
  case "$probe" in
    command:*) command -v "${probe#command:}" >/dev/null 2>&1 ;;
    pkg-config:*) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "${probe#pkg-config:}" ;;
    terminfo:*)
      local name=${probe#terminfo:} dir
      for dir in "${TERMINFO:-}" "${HOME:-}/.terminfo" /etc/terminfo /lib/terminfo /usr/share/terminfo; do
        [ -n "$dir" ] && [ -e "$dir/${name:0:1}/$name" ] && return 0
      done
      return 1
      ;;
    locale:*)
      # locale -a writes the code set without case or dashes: de_DE.iso88591.
      local name=${probe#locale:} code_set listed
      code_set=${name#*.}
      code_set=${code_set//-/}
      name=${name%%.*}.${code_set,,}
      command -v locale >/dev/null 2>&1 || return 1
      while read -r listed; do
        [ "$listed" = "$name" ] && return 0
      done < <(locale -a 2>/dev/null)
      return 1
      ;;
  esac
}

# The locales a test needs are made from the definitions of the package
# locales, once the package is there.
make_locales() {
  local check package probe purpose name
  for check in "${checks[@]}"; do
    IFS="|" read -r package probe purpose <<<"$check"
    [ "${probe%%:*}" = locale ] || continue
    found "$probe" && continue
    name=${probe#locale:}
    if [ "${as_root[*]}" = false ]; then
      echo "setup: no locale $name and no sudo to make it: $purpose will be skipped"
      continue
    fi
    echo "setup: making the locale $name for $purpose"
    "${as_root[@]}" localedef -i "${name%%.*}" -f "${name#*.}" "$name"
  done
}

if [ "${VELTRASK_NO_SETUP:-}" = 1 ]; then
  missing=()
  for need in "${needs[@]}"; do
    IFS="|" read -r package probe purpose <<<"$need"
    found "$probe" || missing+=("${probe#*:} ($purpose; Debian package $package)")
  done
  for check in "${checks[@]}"; do
    IFS="|" read -r package probe purpose <<<"$check"
    found "$probe" || echo "setup: no ${probe#*:}: $purpose will be skipped (Debian package $package)"
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: VELTRASK_NO_SETUP=1, and this machine lacks:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
  exit 0
fi

missing=()
for need in "${needs[@]}" "${checks[@]}"; do
  IFS="|" read -r package probe purpose <<<"$need"
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(false)
fi

if [ ${#missing[@]} -eq 0 ]; then
  make_locales
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: missing packages (${missing[*]}) and no apt-get to install them;" >&2
  echo "setup: install them another way and run with VELTRASK_NO_SETUP=1" >&2
  exit 1
fi
if [ "${as_root[*]}" = false ]; then
  echo "setup: missing packages (${missing[*]}) and no sudo to install them;" >&2
  echo "setup: install them as root, or run with VELTRASK_NO_SETUP=1" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
make_locales
