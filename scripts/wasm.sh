#!/usr/bin/env bash
# Builds the library for WebAssembly with Debian's Emscripten, without
# threads and with them, into js/dist/ (the npm package's modules), and the
# native program that the package's tests compare its documents with.
#   scripts/wasm.sh [BUILD_DIR]      (default build/wasm)
# Then: node --test js/test/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh wasm
dir=${1:-build/wasm}
# Debian's emcc finds acorn, for its JavaScript optimiser, among Debian's
# Node modules.
export NODE_PATH=/usr/share/nodejs

# The calls the package makes: the context, its settings and messages, the
# conversions through the bindings, and the heap's own; the threaded build
# adds the stream that waits for its reader.
exports=_malloc,_free,_pagino_version,_pagino_context_new,_pagino_context_free
exports+=,_pagino_context_set_text,_pagino_context_last_message,_pagino_context_last_message_as
exports+=,_pagino_context_last_status,_pagino_context_last_failed_index,_pagino_status_kind
exports+=,_pagino_status_name,_pagino_js_convert,_pagino_js_convert_to_writer
# -fexceptions: without it catch blocks are dropped and a failed allocation
# in the library's C++ aborts instead of failing the conversion; memory
# growth makes such an allocation fail rather than abort.
common=(-O3 -fexceptions -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createPagino
        -sENVIRONMENT=web,worker,node -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB
        -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8
        --extern-pre-js js/src/prelude.mjs)
# 128-bit vectors and bulk memory: the library's routines written for
# them (Adler-32, the Up filter, the matcher's compare) and memcpy and
# memmove as single instructions.  Both are in Chrome and Firefox since
# 2021, Safari since 16.4 and Node since 16.4.
vector=(-msimd128 -mbulk-memory)
mkdir -p js/dist
for variant in single threads; do
  flags=(-fexceptions "${vector[@]}")
  link=("${common[@]}")
  if [ "$variant" = single ]; then
    link+=(-sEXPORTED_FUNCTIONS="$exports")
    # One file: Node 20's fetch cannot read a .wasm beside the module.
    link+=(-sSINGLE_FILE=1)
  else
    # Workers made before the first call, and a thread refused (as the
    # library allows) rather than waited for when all of them are busy:
    # a worker made during a call would start only after it.
    flags+=(-pthread)
    link+=(-sEXPORTED_FUNCTIONS="$exports,_pagino_js_stream_start")
    link+=(-pthread -sPTHREAD_POOL_SIZE=8 -sPTHREAD_POOL_SIZE_STRICT=2 -sSINGLE_FILE=1)
  fi
  emcmake cmake -S . -B "$dir/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGINO_BUILD_CLI=OFF \
    -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_CXX_FLAGS="${flags[*]}" >/dev/null
  cmake --build "$dir/$variant" --target pagino_static
  emcc "${flags[@]}" -O3 -Iinclude -c js/src/bindings.c -o "$dir/$variant/bindings.o"
  em++ "${flags[@]}" "${link[@]}" "$dir/$variant/bindings.o" "$dir/$variant/libpagino_static.a" \
    -o "js/dist/pagino-$variant.mjs"
done
# The routines written with vectors against plain loops, and the deflate
# digests that the same program built natively must print too.
em++ -fexceptions "${vector[@]}" -O2 -std=c++20 -Iinclude -Isrc tests/wasm_kernels.cpp \
  "$dir/single/libpagino_static.a" -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -o "$dir/wasm_kernels.js"
# The package carries the library's licence.
cp LICENSE js/LICENSE

# The same library for this machine, and the program that converts as the
# package does.  PAGINO_NATIVE_ARCHIVE names a libpagino_static.a already
# built from this tree (CI's), which makes the same documents, instead of a
# build of its own.
mkdir -p "$dir/native"
native=${PAGINO_NATIVE_ARCHIVE:-}
if [ -z "$native" ]; then
  cmake -S . -B "$dir/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGINO_BUILD_CLI=OFF >/dev/null
  cmake --build "$dir/native" --target pagino_static
  native="$dir/native/libpagino_static.a"
fi
cc -O2 -std=c99 -Iinclude -c tests/wasm_reference.c -o "$dir/native/wasm_reference.o"
c++ "$dir/native/wasm_reference.o" "$native" -lm -lpthread -o "$dir/native/wasm_reference"
c++ -O2 -std=c++20 -Iinclude -Isrc tests/wasm_kernels.cpp "$native" -lpthread \
  -o "$dir/native/wasm_kernels"
