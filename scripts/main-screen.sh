#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes docs/main-screen.svg, the README's picture of the main screen, anew
# from a real run of the program in a pseudo-terminal (debug build).
# Started with sh, it starts again in bash, which it is written for.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

case "${1:-}" in
  -h | --help) echo "usage: $0" && echo "Makes docs/main-screen.svg anew." && exit 0 ;;
  ?*) echo "$0: takes no arguments, not '$1'; try '$0 --help'" >&2 && exit 2 ;;
esac
# A CDPATH of the caller's must not send a cd below somewhere else.
unset CDPATH
cd "$(dirname "$0")/.."

./scripts/setup.sh test
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc 2>/dev/null || echo 2)" --target veltrask-screen-svg
build/debug/tests/veltrask-screen-svg docs/main-screen.svg
echo "wrote docs/main-screen.svg"
