#!/usr/bin/env bash
# The test of scripts/gtest_nonempty.sh: each selection from the probe
# program, with the status the wrapper must end with and, where the wrapper
# itself refuses, its message.
#   run.sh WRAPPER PROBE
set -uo pipefail
wrapper=$1 probe=$2
failures=0

# check NAME STATUS MESSAGE COMMAND...: MESSAGE (a fixed string, or empty
# where the wrapper must not complain) is looked for in the wrapper's
# standard error.
check() {
  local name=$1 want=$2 message=$3
  shift 3
  local err status
  err=$("$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne "$want" ]; then
    echo "FAIL $name: status $status, want $want"
    failures=$((failures + 1))
  elif [ -n "$message" ] && ! grep -qF -- "$message" <<<"$err"; then
    echo "FAIL $name: no \"$message\" in: $err"
    failures=$((failures + 1))
  elif [ -z "$message" ] && grep -qF "gtest_nonempty.sh:" <<<"$err"; then
    echo "FAIL $name: the wrapper complained: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

none="no test ran and passed"
check "a test passes" 0 "" bash "$wrapper" "$probe" --gtest_filter=Probe.Passes
check "one passes, one skips" 0 "" bash "$wrapper" "$probe" --gtest_filter=Probe.*
check "a filter that matches nothing" 1 "$none" bash "$wrapper" "$probe" --gtest_filter=Renamed.*
check "GTEST_FILTER that matches nothing" 1 "$none" env GTEST_FILTER=Renamed.* bash "$wrapper" "$probe"
check "a negative filter that leaves nothing" 1 "$none" bash "$wrapper" "$probe" --gtest_filter=-Probe*
check "every selected test skips" 1 "$none" bash "$wrapper" "$probe" --gtest_filter=Probe.Skips
check "a failing test's status passes through" 1 "" bash "$wrapper" "$probe" --gtest_filter=ProbeFails.*
check "a command before the program" 0 "" bash "$wrapper" env PROBE=1 "$probe" --gtest_filter=Probe.Passes
check "every repetition counts" 0 "" bash "$wrapper" "$probe" --gtest_filter=Probe.Passes --gtest_repeat=3
check "forced colours" 0 "" env GTEST_COLOR=yes bash "$wrapper" "$probe" --gtest_filter=Probe.Passes
check "a forced colour on nothing" 1 "$none" env GTEST_COLOR=yes bash "$wrapper" "$probe" --gtest_filter=Renamed.*
check "a program that prints no summary" 1 "no GoogleTest summary" bash "$wrapper" true
check "a program that is missing" 127 "$probe.missing" bash "$wrapper" "$probe.missing"
check "no program" 2 "usage" bash "$wrapper"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
