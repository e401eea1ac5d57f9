#!/usr/bin/env bash
# Installs what is missing, builds the program, makes a demo BBS directory in
# a fresh temporary place and runs the program on it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target veltrask veltrask-demo-bbs

demo=$(mktemp -d "${TMPDIR:-/tmp}/veltrask-demo.XXXXXX")
build/release/veltrask-demo-bbs "$demo"

status=0
PROBOARD="$demo" build/release/veltrask || status=$?

echo
echo "veltrask ended with status $status."
echo "The demo BBS directory is $demo"
ls -l "$demo"
