// The routines the WebAssembly build writes with vectors, checked inside
// the build (tests/wasm_kernels.cpp, which scripts/wasm.sh builds for Node
// and for this machine): each must pass its own checks, and both must print
// the same deflate streams.
import { strict as assert } from "node:assert";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { reference } from "./support.mjs";

// Beside the native reference: BUILD_DIR/native/wasm_reference.
const built = dirname(dirname(reference));

function run(command, args) {
  const r = spawnSync(command, args, { encoding: "utf8", maxBuffer: 1 << 20 });
  assert.equal(r.error, undefined, `${command}: ${r.error}`);
  assert.equal(r.status, 0, `${command} ${args.join(" ")} failed:\n${r.stderr}`);
  return r.stdout;
}

test("the vector routines agree with plain loops, and deflate as the native build does", () => {
  const wasm = run(process.execPath, [join(built, "wasm_kernels.js")]);
  const native = run(join(built, "native", "wasm_kernels"), []);
  assert.match(native, /^deflate seed 6 row 301: /m);
  assert.equal(wasm, native);
});
