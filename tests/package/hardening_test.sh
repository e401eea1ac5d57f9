#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packaged program as hardened and stripped as a Debian package's:
#
#   tests/package/hardening_test.sh PACKAGE.deb BUILD-DIR
#
# hardening-check (Debian's devscripts) on /usr/bin/veltrask as the package
# holds it, each of its lines passed; every compiler line of the build that
# made the package with the distribution's hardening flags; and no symbol
# table, debug section or .comment in the packaged program.
#
# One line hardening-check cannot pass everywhere: control-flow protection
# is marked in a program only when every object linked into it is marked,
# the C library's start files included. Where those lack the mark (Debian 12
# builds its C library without it), no program linked there can carry it:
# the line is then not asked for, the test says so, and the program's own
# code must show the branch-target instructions that -fcf-protection puts
# at the start of its functions.
set -euo pipefail
unset CDPATH

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE.deb BUILD-DIR" >&2
  exit 2
fi
deb=$1
build=$2

check=hardening
. "$(dirname "$0")/check_lines.sh"
dpkg-deb -x "$deb" "$scratch/unpacked"
program=$scratch/unpacked/usr/bin/veltrask

# ---- the flags, on every line that compiles a source of the program (one
# "command" a line in CMake's list of them)
flags=(-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection
  -Werror=format-security)
commands=$build/compile_commands.json
grep '^ *"command": ' "$commands" >"$scratch/commands" 2>/dev/null || :
compiled=$(wc -l <"$scratch/commands")
lacking=0
if [ "$compiled" -eq 0 ]; then
  fail "no compiler line in $commands"
fi
for flag in "${flags[@]}"; do
  without=$(grep -cvF -- " $flag " "$scratch/commands" || :)
  [ "$without" -eq 0 ] || fail "$without of $compiled compiler lines lack $flag"
  lacking=$((lacking + without))
done
# Position-independent code: -fPIE for the program, -fPIC for its libraries.
without=$(grep -cvE -- ' -fPI[EC] ' "$scratch/commands" || :)
[ "$without" -eq 0 ] || fail "$without of $compiled compiler lines lack -fPIE or -fPIC"
lacking=$((lacking + without))
if [ "$compiled" -gt 0 ] && [ "$lacking" -eq 0 ]; then
  pass "all $compiled compiler lines with ${flags[*]} and -fPIE or -fPIC"
fi

# ---- hardening-check, line by line
status=0
hardening-check "$program" >"$scratch/check" 2>&1 || status=$?
sed "s|$scratch/unpacked||" "$scratch/check"
line() { grep -F " $1:" "$scratch/check" | sed 's/^[^:]*: //'; }
for name in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
  'Read-only relocations' 'Immediate binding'; do
  case $(line "$name") in
    yes*) ;;
    *) fail "$name: $(line "$name")" ;;
  esac
done
# Stack-clash probes are in a function whose frame is larger than a page;
# where there is none, hardening-check finds nothing to look at and says so,
# which it counts as passed.
case $(line 'Stack clash protection') in
  yes | 'unknown, no -fstack-clash-protection instructions found') ;;
  *) fail "Stack clash protection: $(line 'Stack clash protection')" ;;
esac
start_files=$(realpath "$(c++ -print-file-name=Scrt1.o)")
if readelf -n "$start_files" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
  [ "$(line 'Control flow integrity')" = yes ] ||
    fail "Control flow integrity: $(line 'Control flow integrity')"
  [ "$status" -eq 0 ] || fail "hardening-check ended with status $status"
else
  echo "hardening: NOT CHECKED: control-flow integrity: the C library's start file" \
    "$start_files carries no control-flow mark, so no program linked here can"
  branch_targets=$(objdump -d --no-show-raw-insn "$program" | grep -c $'\tendbr64' || :)
  if [ "$branch_targets" -gt 100 ]; then
    pass "the program's code has $branch_targets branch-target instructions (endbr64)"
  else
    fail "the program's code has $branch_targets branch-target instructions (endbr64): no -fcf-protection"
  fi
  status=0
  hardening-check --nocfprotection "$program" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "hardening-check --nocfprotection ended with status $status"
fi

# ---- stripped: no symbols, no debug sections, no .comment
readelf -S -W "$program" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' >"$scratch/sections"
for unneeded in .symtab .comment; do
  ! grep -qx -- "$unneeded" "$scratch/sections" || fail "the packaged program has a $unneeded section"
done
! grep -q '^\.debug' "$scratch/sections" ||
  fail "the packaged program has debug sections: $(grep '^\.debug' "$scratch/sections" | paste -sd ' ')"
pass "the packaged program: $(wc -l <"$scratch/sections") sections, none of symbols, debugging or .comment"

end_checks
