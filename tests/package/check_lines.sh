# SPDX-License-Identifier: MIT
# What the checks of the package share, sourced by each once it has set
# `check` to its name: a line for each check passed ("NAME: ok: ...") and
# failed ("NAME: FAILED: ..." on standard error, counted), a scratch
# directory removed however the check ends, and end_checks, which ends with
# status 1 and the count when any check failed.
failures=0
fail() {
  echo "$check: FAILED: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "$check: ok: $*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veltrask-$check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

end_checks() {
  if [ "$failures" -gt 0 ]; then
    echo "$check: $failures check(s) failed" >&2
    exit 1
  fi
}
