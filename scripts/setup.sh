#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that are missing. Works as root, or as a normal user with sudo.
set -euo pipefail

# systemd brings systemd-analyze, which verifies the unit files in
# contrib/systemd without a running systemd; man-db lets it check their
# Documentation= against the manual page. nasm assembles the DOS test
# programs, which dosbox runs. locales: the sources from which the tests
# compile a Latin-1 locale of their own; tmux: the terminal emulator the
# end-to-end tests run the program in.
packages=(g++ cmake ninja-build pkg-config clang-format libgtest-dev libncurses-dev libvterm-dev
  systemd man-db nasm dosbox locales tmux)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: missing packages (${missing[*]}) and no sudo to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
