#!/usr/bin/env bash
# Times whole conversions with the pagino tool beside img2pdf, and beside
# copying the same input with cp, on deterministic JPEG inputs: one 6000x4000
# photo and 100 photos of 1600x1200.  Prints medians, ratios and peak memory.
#   bench/cli_vs_img2pdf.sh [BUILD_DIR] [RUNS]
# BUILD_DIR must hold a build with -DPAGINO_BUILD_BENCH=ON (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-10}
tool=$build/cli/pagino
make_inputs=$build/bench/make_inputs
work=${TMPDIR:-/tmp}/pagino-cli-bench
mkdir -p "$work/many"
[ -x "$tool" ] && [ -x "$make_inputs" ] || { echo "build $build first (-DPAGINO_BUILD_BENCH=ON)" >&2; exit 2; }
command -v hyperfine >/dev/null && command -v img2pdf >/dev/null && [ -x /usr/bin/time ] ||
  { echo "needs hyperfine, img2pdf and GNU time (scripts/deps.sh bench)" >&2; exit 2; }

[ -f "$work/big.jpg" ] || "$make_inputs" jpeg photo 6000 4000 92 "$work/big.jpg"
for i in $(seq -w 1 100); do
  [ -f "$work/many/p$i.jpg" ] || SEED=$((10#$i)) "$make_inputs" jpeg photo 1600 1200 88 "$work/many/p$i.jpg"
done

median() {  # hyperfine JSON file -> median seconds of each command, one a line
  python3 -c 'import json,sys; [print(r["median"]) for r in json.load(open(sys.argv[1]))["results"]]' "$1"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

job() {  # name, copy command, pagino command, img2pdf command
  local name=$1 copy=$2 ours=$3 theirs=$4
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/$name.json" \
    "$copy" "$ours" "$theirs" >/dev/null
  mapfile -t t < <(median "$work/$name.json")
  local m_ours m_theirs
  m_ours=$(peak_kib $ours)
  m_theirs=$(peak_kib $theirs)
  local size
  size=$(du -ck $5 | tail -n 1 | cut -f1)
  python3 - "$name" "${t[0]}" "${t[1]}" "${t[2]}" "$m_ours" "$m_theirs" "$size" <<'PY'
import sys
name, copy, ours, theirs, mo, mt, size = sys.argv[1], *map(float, sys.argv[2:])
print(f"{name}: input {size/1024:.1f} MiB")
print(f"  copy     {copy*1e3:8.1f} ms")
print(f"  pagino   {ours*1e3:8.1f} ms  = {ours/copy:5.2f} x copy   peak {mo/1024:7.1f} MiB")
print(f"  img2pdf  {theirs*1e3:8.1f} ms  = {theirs/copy:5.2f} x copy   peak {mt/1024:7.1f} MiB")
print(f"  pagino / img2pdf = {ours/theirs:.2f}")
PY
}

job one-6000x4000 "cp $work/big.jpg $work/copy.jpg" \
  "$tool -o $work/ours.pdf $work/big.jpg" "img2pdf -o $work/theirs.pdf $work/big.jpg" "$work/big.jpg"
# The same hundred files, named one by one, for all three commands.
files=$(ls "$work"/many/*.jpg | tr '\n' ' ')
mkdir -p "$work/many-copy"
job hundred-1600x1200 "cp $files $work/many-copy" \
  "$tool -o $work/ours-many.pdf $files" "img2pdf -o $work/theirs-many.pdf $files" "$work/many"
rm -rf "$work/many-copy" "$work/copy.jpg"
