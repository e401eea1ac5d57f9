#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the
# normal build and under AddressSanitizer and UndefinedBehaviorSanitizer.
# Any compiler warning, and any source not formatted with the committed
# .clang-format, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

echo "== layers"
tools/check_layers.sh src

echo "== systemd units"
if command -v systemd-analyze >/dev/null 2>&1; then
  echo "contrib/systemd: verified with systemd-analyze by SystemdUnitsTest"
else
  echo "contrib/systemd: NOT verified: systemd-analyze is not installed (SystemdUnitsTest skips)"
fi

echo "== format"
find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

jobs=$(nproc 2>/dev/null || echo 2)
for preset in debug asan; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
