#!/usr/bin/env bash
# Builds the library and the command-line tool, then converts a folder of
# images (examples/ by default) into one PDF (examples.pdf by default).
#   scripts/run.sh [INPUT_DIR_OR_FILES...]      (OUT=file.pdf to choose the output)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
out=${OUT:-examples.pdf}
if [ $# -eq 0 ]; then set -- examples; fi
./build/release/cli/pagino -o "$out" "$@"
echo "wrote $out"
