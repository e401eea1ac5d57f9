#!/usr/bin/env bash
# What `cmake --install` puts in place: the program, the DOSBox runner as an
# executable copy of the one in the source tree, and the manual; the runner
# as installed answers --help.
# Usage: install_test.sh BUILD_DIRECTORY RUNNER_SOURCE
set -euo pipefail

build=$1
runner_source=$2
prefix=$(mktemp -d)
trap 'rm -rf -- "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for program in veltrask veltrask-dosbox; do
  [ -f "$prefix/bin/$program" ] && [ -x "$prefix/bin/$program" ] ||
    fail "bin/$program is not an installed program"
done
[ -f "$prefix/share/man/man1/veltrask.1" ] || fail "share/man/man1/veltrask.1 is missing"
cmp -s "$runner_source" "$prefix/bin/veltrask-dosbox" ||
  fail "bin/veltrask-dosbox differs from the runner in the source tree"
if ! help=$(env -i PATH=/usr/bin:/bin "$prefix/bin/veltrask-dosbox" --help); then
  fail "the installed runner's --help did not end with status 0"
fi
case $help in
  "Usage: veltrask-dosbox PROGRAM [ARGUMENTS...]"*) ;;
  *) fail "the installed runner's --help shows no usage line" ;;
esac

if ((failures > 0)); then
  exit 1
fi
echo "installed: bin/veltrask, bin/veltrask-dosbox, share/man/man1/veltrask.1"
