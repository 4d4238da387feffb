// convertToStream: the reader sets the pace of a threaded conversion,
// cancelling the stream stops the library through its write callback,
// and failures error the stream as convert() would reject.
import { strict as assert } from "node:assert";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, test } from "node:test";

import { convert, convertToStream, PaginoError } from "../index.mjs";
import { streamer } from "../stream.mjs";
import { builds, corpus, joined, makePng, pieces, streams } from "./support.mjs";

const png = corpus("pngsuite/basn2c08.png");
const jpeg = corpus("jpeg/testorig.jpg");
// Stored, a page of this is 2.9 MB: a document of many pieces.
const big = makePng(1100, 880, 3, (x, y) => [(x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255]);
const book = Array(12).fill(big);
const stored = { compression: "stored" };

// Stopped by a callback's refusal: the write callback's, or the progress
// callback's when the stop comes between two pieces.
const stopped = (status) => status === "WRITE_STOPPED" || status === "STOPPED";

// A stream over a module of its own, with the library's last status read
// from each context as the package frees it: what stopped the conversion.
async function watched() {
  const { default: create } = await import("../dist/pagino-threads.mjs");
  const m = await create();
  for (const w of m.PThread.unusedWorkers) w.unref();
  const statuses = [];
  // The module binds each export at its first call, replacing the property
  // that would be watched: bound first, then watched.
  m._pagino_context_free(m._pagino_context_new());
  const free = m._pagino_context_free;
  m._pagino_context_free = (ctx) => {
    statuses.push(m.UTF8ToString(m._pagino_status_name(m._pagino_context_last_status(ctx))));
    free(ctx);
  };
  return { m, stream: streamer(async () => m), statuses };
}

describe("the document as a stream", () => {
  test("the package's stream has convert()'s bytes, in pieces, with progress after each page", async () => {
    const images = [png, jpeg, ...book.slice(0, 3), png];
    const want = await convert(images, stored);
    const seen = [];
    const got = await pieces(convertToStream(images, { ...stored, progress: (done, total) => seen.push([done, total]) }));
    assert.ok(got.length >= 3, `${got.length} pieces`);
    assert.ok(joined(got).equals(Buffer.from(want)), "documents differ");
    assert.deepEqual(seen, images.map((_, i) => [i + 1, images.length]));
  });

  test("a threaded conversion waits for its reader", async () => {
    const { m, stream } = await watched();
    let done = 0;
    const before = process.memoryUsage().arrayBuffers;
    const reader = stream(book, { ...stored, progress: (d) => (done = d) }).getReader();
    const first = await reader.read();
    assert.ok(first.value.length > 0);
    // Long enough for the library to convert the whole book had it not
    // waited (a small fraction of a second here).
    await sleep(400);
    const held = process.memoryUsage().arrayBuffers - before;
    assert.ok(done <= 2, `${done} pages converted while the reader waited`);
    assert.ok(held < 4 * big.length + (8 << 20), `${held} bytes held while the reader waited`);
    const heap = m.wasmMemory.buffer.byteLength;
    const rest = [first.value];
    for (let r; !(r = await reader.read()).done;) rest.push(r.value);
    assert.ok(joined(rest).equals(Buffer.from(await builds.threads(book, stored))), "documents differ");
    // The module never held the document.
    assert.ok(m.wasmMemory.buffer.byteLength - heap < 8 << 20);
  });

  test("cancelling the stream stops the library, which the module then serves again", async () => {
    const { m, stream, statuses } = await watched();
    for (let i = 0; i < 3; ++i) {
      const reader = stream(book, stored).getReader();
      await reader.read();
      await reader.cancel();
    }
    assert.equal(statuses.length, 3);
    assert.ok(statuses.every(stopped), statuses.join());
    // Freed, the images and the contexts of the cancelled ones: six more
    // that kept theirs would take six books' images.
    const heap = m.wasmMemory.buffer.byteLength;
    for (let i = 0; i < 6; ++i) {
      const reader = stream(book, stored).getReader();
      await reader.read();
      await reader.cancel();
    }
    const grown = m.wasmMemory.buffer.byteLength - heap;
    assert.ok(grown < 2 * book.length * big.length, `grew by ${grown} bytes`);
    assert.ok(joined(await pieces(stream([png, jpeg]))).equals(Buffer.from(await convert([png, jpeg]))));
  });

  test("a stream cancelled before its first read converts nothing", async () => {
    const { stream, statuses } = await watched();
    await stream(book, stored).cancel();
    const reader = stream(book, stored).getReader();
    const read = reader.read();
    await reader.cancel();
    assert.equal((await read).done, true);
    assert.ok(statuses.every(stopped), statuses.join());
  });
});

describe("failures on the stream", () => {
  const damaged = png.slice(0, png.length - 30);
  for (const build of ["single", "threads"]) {
    test(`an image that fails errors the stream with convert()'s PaginoError (${build})`, async () => {
      const images = [...book.slice(0, 2), damaged, png];
      const expected = await builds[build](images, stored).catch((e) => e);
      assert.ok(expected instanceof PaginoError);
      const got = await pieces(streams[build](images, stored)).catch((e) => e);
      assert.ok(got instanceof PaginoError, String(got));
      for (const key of ["message", "index", "kind", "status"]) assert.equal(got[key], expected[key], key);
      assert.equal(got.index, 2);
    });

    test(`a refused setting errors the stream at its first read (${build})`, async () => {
      const stream = streams[build]([png], { pageSize: "A11" });
      await assert.rejects(pieces(stream), { name: "PaginoError", message: /^pagino: option pageSize: "A11" is not /, status: "BAD_SETTING" });
    });

    test(`an exception in the progress callback errors the stream with it (${build})`, async () => {
      const failure = new RangeError("enough");
      const progress = (done) => {
        if (done === 2) throw failure;
      };
      await assert.rejects(pieces(streams[build](book, { ...stored, progress })), (e) => e === failure);
    });
  }

  test("an abort during the stream stops the library and errors the stream with its reason", async () => {
    const { stream, statuses } = await watched();
    const control = new AbortController();
    const reader = stream(book, { ...stored, signal: control.signal }).getReader();
    await reader.read();
    control.abort(new Error("no more"));
    await assert.rejects(async () => {
      for (;;) if ((await reader.read()).done) break;
    }, { message: "no more" });
    // Its memory is freed once the library has stopped.
    while (statuses.length === 0) await sleep(5);
    assert.equal(statuses.length, 1);
    assert.ok(stopped(statuses[0]), statuses[0]);
  });

  test("a signal aborted already errors the stream; wrong types throw at once", async () => {
    const control = new AbortController();
    control.abort(new Error("before"));
    await assert.rejects(pieces(convertToStream([png], { signal: control.signal })), { message: "before" });
    assert.throws(() => convertToStream([png, "cover.png"]), { name: "TypeError", message: /images\[1\] must be/ });
    assert.throws(() => convertToStream([png], { title: {} }), { name: "TypeError", message: /option title/ });
  });
});

test("a stream started as another ends waits for its threads rather than running unpaced", async () => {
  const { stream, statuses } = await watched();
  // The build's threads, held by a conversion that waits for its reader
  // (its own and its loaders').
  const holder = stream(book, stored).getReader();
  await holder.read();
  const late = stream(book, stored).getReader();
  const first = late.read();
  await sleep(20);
  await holder.cancel();
  await first;
  await late.cancel();
  assert.equal(statuses.length, 2);
  assert.ok(statuses.every(stopped), statuses.join());
});
