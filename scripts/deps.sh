#!/usr/bin/env bash
# Installs the Debian packages a task needs (run as root):
#   deps.sh build   compiler and build tools
#   deps.sh test    everything the tests and fuzz targets need
#   deps.sh bench   the peers the benchmarks measure against
#   deps.sh wasm    the WebAssembly toolchain and Node, for the npm package
#   deps.sh browser the same and Chromium, for the web page's tests
set -euo pipefail

build=(g++ cmake ninja-build pkg-config)
test=("${build[@]}" libgtest-dev zlib1g-dev libpng-dev libjpeg-dev libtiff-dev libtiff-tools python3-pil qpdf mupdf-tools
      poppler-utils ghostscript libjpeg-turbo-progs pngcheck locales clang-14 libclang-rt-14-dev)
# The decoders of GIF, BMP, PNM, JPEG 2000 and multi-picture JPEG are held
# against Pillow and netpbm, with fixtures from ImageMagick, OpenJPEG's tools
# and exiftool.
test+=(python3-pil imagemagick netpbm libopenjp2-tools libimage-exiftool-perl)
# The tool's tests: a terminal to draw a progress bar on, zsh to complete in,
# man and groff to render its manual page.
test+=(tmux zsh man-db groff-base)
# Memcheck over the tool's PNG pages.
test+=(valgrind)
# Archival documents: PDFBox's Preflight (with the Java runtime and the XML
# binding it needs beside Java 17), and pikepdf to read documents back.
test+=(default-jre-headless libpdfbox2-java libactivation-java libjaxb-api-java python3-pikepdf)
# The Python package: built (by a backend of its own, which needs neither
# setuptools nor wheel), installed into a fresh environment and tested, its
# stubs checked by mypy, its table for img2pdf users held against img2pdf.
test+=(python3-dev python3-pip python3-venv python3-build
       python3-pytest python3-distributed python3-mypy python3-img2pdf)
bench=("${test[@]}" libbenchmark-dev libdeflate-dev libspng-dev libstb-dev img2pdf
       hyperfine time python3-img2pdf)
# Emscripten's Debian build takes its JavaScript tools (acorn) from Debian's
# Node modules.
wasm=("${build[@]}" emscripten nodejs)
# The web page is tested, and the package measured, in headless Chromium.
browser=("${wasm[@]}" chromium)

case "${1:-build}" in
  build) pkgs=("${build[@]}") ;;
  test) pkgs=("${test[@]}") ;;
  bench) pkgs=("${bench[@]}") ;;
  wasm) pkgs=("${wasm[@]}") ;;
  browser) pkgs=("${browser[@]}") ;;
  *) echo "usage: $0 build|test|bench|wasm|browser" >&2; exit 2 ;;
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
