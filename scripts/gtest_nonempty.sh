#!/usr/bin/env bash
# Runs a GoogleTest program and fails unless at least one of its tests ran
# and passed.  A name filter (--gtest_filter, or GTEST_FILTER in the
# environment) that matches nothing once a test is renamed would otherwise
# pass without testing anything, and so would a selection whose every test
# skips itself.  A command may come before the program (setarch, env); the
# program's output and its failing status pass through unchanged.
#   scripts/gtest_nonempty.sh [COMMAND...] PROGRAM [gtest options...]
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 [COMMAND...] PROGRAM [gtest options...]" >&2
  exit 2
fi
log=$(mktemp) || exit 2
trap 'rm -f "$log"' EXIT
"$@" | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
# One summary line per iteration (--gtest_repeat), each of which must have
# passed a test; colours, where forced, are taken off first.
passed=$(sed -e 's/\x1b\[[0-9;]*m//g' "$log" | sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p')
if [ -z "$passed" ]; then
  echo "$0: $*: no GoogleTest summary in the output" >&2
  exit 1
fi
for n in $passed; do
  if [ "$n" -eq 0 ]; then
    echo "$0: $*: no test ran and passed (does the filter still match a test?)" >&2
    exit 1
  fi
done
