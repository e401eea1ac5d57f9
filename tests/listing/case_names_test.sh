#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every parameterised case is listed by a name in words: neither the name nor
# the "GetParam() = ..." text that gtest lists (and ctest shows) may be the
# bytes of the case struct or hold a pointer value.
# Usage: case_names_test.sh TEST_PROGRAM...
set -euo pipefail

failures=0
listed=0
for program in "$@"; do
  listing=$("$program" --gtest_list_tests)
  while IFS= read -r line; do
    case $line in
      *"GetParam() = "*) ;;
      *) continue ;;
    esac
    listed=$((listed + 1))
    shown=${line#*GetParam() = }
    if [[ $shown == *byte\ object* || $shown =~ 0x[0-9a-fA-F]{4,} || ! $shown =~ ^[A-Za-z0-9_]+$ ]]; then
      echo "FAIL: $(basename "$program"):$line"
      failures=$((failures + 1))
    fi
  done <<<"$listing"
done

if ((listed == 0)); then
  echo "FAIL: no parameterised case was listed"
  exit 1
fi
if ((failures > 0)); then
  echo "$failures of $listed cases are not listed by their name"
  exit 1
fi
echo "all $listed parameterised cases are listed by their name"
