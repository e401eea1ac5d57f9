#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in the
# normal build and under AddressSanitizer and UndefinedBehaviorSanitizer;
# then builds the Debian package of the release build and installs it into
# a scratch root. Any compiler warning, and any source not formatted with the
# committed .clang-format, fails the run.
#
# With VELTRASK_NO_SETUP=1 nothing is installed (see scripts/setup.sh); a
# check whose tool this machine lacks is then skipped, and says so.
# Started with sh, it starts again in bash, which it is written for.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail
# A CDPATH of the caller's must not send a cd below somewhere else.
unset CDPATH
cd "$(dirname "$0")/.."

./scripts/setup.sh test

skipped=()

echo "== layers"
tools/check_layers.sh src

echo "== systemd units"
if command -v systemd-analyze >/dev/null 2>&1; then
  echo "contrib/systemd: verified with systemd-analyze by SystemdUnitsTest"
else
  echo "contrib/systemd: NOT verified: systemd-analyze is not installed (SystemdUnitsTest skips)"
  skipped+=("systemd units check (no systemd-analyze)")
fi

# The formatter is the one the committed .clang-format was written for: a
# newer clang-format formats some constructs differently, which would fail
# a run with no change to the code.
formatter=clang-format-14
echo "== format ($formatter)"
if command -v "$formatter" >/dev/null 2>&1; then
  find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 "$formatter" --dry-run --Werror
else
  echo "SKIPPED: no $formatter on this machine"
  skipped+=("format check (no $formatter)")
fi

jobs=$(nproc 2>/dev/null || echo 2)
for preset in debug asan; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

echo "== package"
package_tools=(dpkg-deb dpkg-shlibdeps file man)
missing_tools=()
for tool in "${package_tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing_tools+=("$tool")
done
if [ ${#missing_tools[@]} -eq 0 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
  (cd build/release && cpack -G DEB >/dev/null)
  tests/package/deb_test.sh build/release .
else
  echo "SKIPPED: no ${missing_tools[*]} on this machine"
  skipped+=("Debian package check (no ${missing_tools[*]})")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo
  echo "Passed, but skipped:"
  printf '  %s\n' "${skipped[@]}"
fi
