// The npm package in Node beside the native library on the same inputs, in
// one run: the best of a few conversions of 200 screenshot-like PNGs and
// 20 photo-like JPEGs (make_inputs standard DIR), each build of the
// package against the native program scripts/wasm.sh builds, on one
// thread and on all.
//   node bench/wasm_node.mjs DIR [NATIVE]     (NATIVE: build/wasm/native/wasm_reference)
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { builds } from "../js/test/support.mjs";

const [dir, native = "build/wasm/native/wasm_reference"] = process.argv.slice(2);
const files = (sub, n) => readdirSync(join(dir, sub)).sort().slice(0, n).map((f) => join(dir, sub, f));
const sets = { "200 screenshots": files("screens", 200), "20 photos": files("photos", 20) };
const defaults = ["compression=compact", "order=natural", "format-by-content=on"];
const tries = 5;

function best(run) {
  let least = Infinity;
  let size = 0;
  for (let i = 0; i < tries; ++i) {
    const t = performance.now();
    size = run();
    least = Math.min(least, performance.now() - t);
  }
  return { ms: least, size };
}

async function bestAsync(run) {
  await run();
  let least = Infinity;
  let size = 0;
  for (let i = 0; i < tries; ++i) {
    const t = performance.now();
    size = await run();
    least = Math.min(least, performance.now() - t);
  }
  return { ms: least, size };
}

console.log("| inputs | run | ms | bytes | × native, one thread |");
console.log("|---|---|---|---|---|");
for (const [name, paths] of Object.entries(sets)) {
  const images = paths.map((p) => new Uint8Array(readFileSync(p)));
  const rows = [];
  for (const threads of ["1", "auto"]) {
    // The program's own start and file reading are in its time.
    rows.push([`native, threads=${threads}`, best(() =>
      execFileSync(native, [...defaults, `threads=${threads}`, "--", ...paths], { maxBuffer: 1 << 30 }).length)]);
  }
  for (const [build, convert] of Object.entries(builds)) {
    rows.push([`wasm ${build}`, await bestAsync(async () => (await convert(images)).length)]);
  }
  const base = rows[0][1].ms;
  for (const [run, r] of rows) {
    console.log(`| ${name} | ${run} | ${r.ms.toFixed(1)} | ${r.size} | ${(r.ms / base).toFixed(2)} |`);
  }
}
