#!/usr/bin/env bash
# Installs the Debian packages a task needs (run as root):
#   deps.sh build   compiler and build tools
#   deps.sh test    everything the tests and fuzz targets need
#   deps.sh bench   the peers the benchmarks measure against
set -euo pipefail

build=(g++ cmake ninja-build pkg-config)
test=("${build[@]}" libgtest-dev zlib1g-dev libpng-dev libjpeg-dev libtiff-dev qpdf mupdf-tools
      poppler-utils ghostscript libjpeg-turbo-progs pngcheck locales clang-14 libclang-rt-14-dev)
# The tool's tests: a terminal to draw a progress bar on, zsh to complete in,
# man and groff to render its manual page.
test+=(tmux zsh man-db groff-base)
# Memcheck over the tool's PNG pages.
test+=(valgrind)
# The Python package: built, installed into a fresh environment and tested.
test+=(python3-dev python3-setuptools python3-pip python3-venv python3-wheel python3-build
       python3-pytest python3-distributed)
bench=("${test[@]}" libbenchmark-dev libdeflate-dev libspng-dev libstb-dev img2pdf
       hyperfine time python3-img2pdf)

case "${1:-build}" in
  build) pkgs=("${build[@]}") ;;
  test) pkgs=("${test[@]}") ;;
  bench) pkgs=("${bench[@]}") ;;
  *) echo "usage: $0 build|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
