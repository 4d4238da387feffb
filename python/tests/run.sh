#!/usr/bin/env bash
# Installs the package from a copy of python/ into a fresh virtual environment
# (Debian's packages seen through --system-site-packages, nothing fetched) and
# runs its tests from outside the tree.
#   run.sh PYTHON SOURCE_DIR WORK_DIR STATIC_ARCHIVE [TOOL]
set -euo pipefail
python=$1 source=$2 work=$3 archive=$4 tool=${5:-}
rm -rf "$work"
mkdir -p "$work/run"
cp -r "$source/python" "$work/src"
rm -rf "$work/src/build" "$work/src/tests"
"$python" -m venv --system-site-packages "$work/venv"
export PAGINO_SOURCE_DIR=$source PAGINO_STATIC_LIBRARY=$archive PAGINO_CLI=$tool
# Nothing written into the source tree: no bytecode beside the tests.
export PYTHONDONTWRITEBYTECODE=1
"$work/venv/bin/pip" install -q --no-index --no-build-isolation "$work/src"
cd "$work/run"
status=0
"$work/venv/bin/python" -m pytest -q -rs -p no:cacheprovider "$source/python/tests" || status=$?
# 5: pytest collected no tests, which must not pass for a success.
if [ "$status" -eq 5 ]; then echo "run.sh: pytest found no tests" >&2; exit 1; fi
exit "$status"
