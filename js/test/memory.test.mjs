// The threaded build runs threads, and conversions one after another keep
// to the memory the first one took: the threads that no worker was free to run during a
// conversion (most, once the first pages have taken the workers) cost
// nothing that stays.
import { strict as assert } from "node:assert";
import { test } from "node:test";

import { converter } from "../convert.mjs";
import { makePng } from "./support.mjs";

test("the threaded build's memory stays flat over many conversions", async () => {
  let m;
  const convert = converter(async () => {
    m = await (await import("../dist/pagino-threads.mjs")).default();
    for (const w of m.PThread.unusedWorkers) w.unref();
    return m;
  });
  // A screenshot-like picture: compact mode reduces and deflates it in
  // bands on the threads it can get.
  const screen = makePng(900, 600, 3, (x, y) => {
    const c = (x / 40 + y / 25) % 7 < 1 ? 30 : 240;
    return [c, c, y % 50 < 3 ? 255 : c];
  });
  const pages = Array(12).fill(screen);
  // Threads do run: workers are busy while pages are written.
  let busy = 0;
  await convert(pages, { progress: () => (busy = Math.max(busy, m.PThread.runningWorkers.length)) });
  assert.ok(busy >= 1, "no worker ran a thread");
  const after = m.wasmMemory.buffer.byteLength;
  for (let i = 0; i < 4; ++i) await convert(pages);
  const grown = m.wasmMemory.buffer.byteLength - after;
  assert.ok(grown <= 16 << 20, `grew by ${grown} bytes over four conversions`);
});
