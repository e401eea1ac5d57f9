#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the program, makes a demo BBS directory in
# a fresh temporary place and runs the program on it in this terminal; at the
# end shows the lists before and after. Ends with the program's exit status.
#
#   ./scripts/demo.sh [COUNT]    COUNT areas in each list (the sorts of 65535
#                                take about a second each to watch)
# Started with sh, it starts again in bash, which it is written for.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

usage() {
  echo "usage: $0 [COUNT]"
  echo "Installs what is missing, builds the program, makes a demo BBS directory"
  echo "with COUNT message areas and COUNT file areas (without COUNT 120 and 80)"
  echo "in a fresh temporary place and runs the program on it in this terminal."
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage && exit 0 ;;
    -*) echo "$0: unknown option '$arg'; try '$0 --help'" >&2 && exit 2 ;;
  esac
done
if [ $# -gt 1 ]; then
  usage >&2
  exit 2
fi
# A CDPATH of the caller's must not send a cd below somewhere else.
unset CDPATH
cd "$(dirname "$0")/.."

./scripts/setup.sh demo

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" \
  --target veltrask veltrask-demo-bbs veltrask-demo-lists

exec tools/run_demo.sh build/release "$@"
