#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan, and runs
# each for a fixed time over a copy of its seeds, several at once.  Fails on
# any finding.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh test
dir=${1:-build/fuzz}
seconds=${2:-60}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAGINO_BUILD_FUZZ=ON -DPAGINO_SANITIZE=ON -DPAGINO_BUILD_CLI=OFF >/dev/null
cmake --build "$dir"
# Runs one target; its log tells what it found.
fuzz_one() {
  local target=$1 seeds=$2
  local work="$dir/corpus-$target"
  mkdir -p "$work"
  # New inputs go to the work folder; the seed folders are only read.
  # shellcheck disable=SC2086
  if ! "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$dir/$target-" "$work" $seeds \
      > "$dir/$target.log" 2>&1; then
    echo "!! $target found a failure:"
    tail -n 60 "$dir/$target.log"
    return 1
  fi
  echo "== $target: $(grep -E '^stat::number_of_executed_units' "$dir/$target.log" | awk '{print $2}') runs"
}

# As many targets at once as there are processors, so that the whole run
# takes the time of a few targets, not of all of them.
jobs=$(nproc)
status=0
running=0
while read -r target seeds; do
  [ -n "$target" ] || continue
  fuzz_one "$target" "$seeds" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done < "$dir/fuzz/fuzz_seeds.txt"
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
