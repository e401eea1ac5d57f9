#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs every test twice: in the
# normal build and under AddressSanitizer and UndefinedBehaviorSanitizer;
# then builds the Debian package of the release build, installs it into a
# scratch root, has lintian and hardening-check look at it and makes it a
# second time to compare the bytes. Any compiler warning, any source not
# formatted with the committed .clang-format, and any source, script or build
# file without its licence line fails the run.
#
# With VELTRASK_NO_SETUP=1 nothing is installed (see scripts/setup.sh); a
# check whose tool this machine lacks is then skipped, and says so.
# Started with sh, it starts again in bash, which it is written for.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

case "${1:-}" in
  -h | --help)
    echo "usage: $0"
    echo "Installs what is missing, then runs every check and test (format, layers,"
    echo "licence lines, the debug and sanitizer builds' tests, the Debian package)."
    exit 0
    ;;
  ?*) echo "$0: takes no arguments, not '$1'; try '$0 --help'" >&2 && exit 2 ;;
esac
# A CDPATH of the caller's must not send a cd below somewhere else.
unset CDPATH
cd "$(dirname "$0")/.."

./scripts/setup.sh test

skipped=()

echo "== layers"
tools/check_layers.sh src

echo "== licence headers"
tools/check_licence_headers.sh .

echo "== systemd units"
if command -v systemd-analyze >/dev/null 2>&1; then
  echo "contrib/systemd: verified with systemd-analyze by SystemdUnitsTest"
  # The confinement's rating, which SystemdUnitsTest holds to 2.5 or less.
  for unit in contrib/systemd/veltrask.service contrib/systemd/veltrask@.service; do
    systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/^.*\(Overall exposure level\)/contrib\/systemd: \1/p'
  done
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

# lacking TOOL...: the tools of a check that this machine lacks, in $lacking.
lacking() {
  lacking=()
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || lacking+=("$tool")
  done
  [ ${#lacking[@]} -gt 0 ]
}

echo "== package"
if lacking dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file man; then
  echo "SKIPPED: no ${lacking[*]} on this machine"
  skipped+=("Debian package check and the checks of the package (no ${lacking[*]})")
else
  # The README's command, with the package's times from the last commit
  # (the reproducibility check compares them with it).
  (unset SOURCE_DATE_EPOCH && cmake --workflow --preset package)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
  deb=build/release/veltrask_${version}_$(dpkg --print-architecture).deb
  tests/package/deb_test.sh build/release .

  echo "== package: lintian"
  if lacking lintian; then
    echo "SKIPPED: no lintian on this machine"
    skipped+=("lintian check of the package (no lintian)")
  else
    tests/package/lintian_test.sh "$deb" .
  fi

  echo "== package: hardening"
  if lacking hardening-check readelf objdump; then
    echo "SKIPPED: no ${lacking[*]} on this machine"
    skipped+=("hardening check of the package (no ${lacking[*]})")
  else
    tests/package/hardening_test.sh "$deb" build/release
  fi

  echo "== package: reproducible"
  if lacking git; then
    echo "SKIPPED: no git on this machine"
    skipped+=("reproducibility check of the package (no git)")
  elif ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "SKIPPED: the source tree is no git checkout, so there is no commit time to compare with"
    skipped+=("reproducibility check of the package (no git checkout)")
  else
    tests/package/reproducible_test.sh "$deb" .
  fi
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo
  echo "Passed, but skipped:"
  printf '  %s\n' "${skipped[@]}"
fi
