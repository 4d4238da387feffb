#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh test
dir=${1:-build/test}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAGINO_BUILD_TESTS=ON \
  -DPAGINO_FUZZ_REPLAY=ON -DPAGINO_WERROR=ON "$@" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
