// pagino/worker in Node's workers: the documents of the package's own
// convert(), images handed over without copies, calls in order, failures
// rebuilt on the caller's side, and stopping that ends the worker at once.
import { strict as assert } from "node:assert";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, test } from "node:test";

import { convert as direct, PaginoError } from "../index.mjs";
import { convert, load, PaginoWorker } from "../worker.mjs";
import { corpus, makePng } from "./support.mjs";

const png = corpus("pngsuite/basn2c08.png");
const jpeg = corpus("jpeg/testorig.jpg");
// A page that takes the library a while: RGBA, so that its alpha is split
// out and both planes deflated.
const noise = (x, y) => [(x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255, (x * y) & 255];
const slow = makePng(2400, 2400, 4, noise);
const half = makePng(1700, 1700, 4, noise);

describe("the worker's documents", () => {
  test("it loads the threaded build, as Node shares memory", async () => {
    assert.deepEqual(await load(), { threads: true, version: "0.2.0" });
  });

  test("the package's bytes from every kind of image, with progress", async () => {
    const options = { pageSize: "A5", margin: "1cm", grid: "2x1", title: "Minutes" };
    const expected = [];
    const want = await direct([png, jpeg, png, jpeg, png],
      { ...options, progress: (done, total) => expected.push([done, total]) });
    const padded = new Uint8Array(png.length + 9);
    padded.set(png, 4);
    const shared = new Uint8Array(new SharedArrayBuffer(jpeg.length));
    shared.set(jpeg);
    const seen = [];
    const got = await convert([padded.subarray(4, 4 + png.length), new Blob([jpeg]), png.slice().buffer, shared,
      new File([png], "p.png")], { ...options, progress: (done, total) => seen.push([done, total]) });
    assert.ok(Buffer.from(got).equals(Buffer.from(want)), "documents differ");
    // After each sheet of two.
    assert.deepEqual(expected, [[2, 5], [4, 5], [5, 5]]);
    assert.deepEqual(seen, expected);
  });

  test("whole buffers are transferred unless asked not to; parts of one are copied", async () => {
    const whole = png.slice();
    const kept = png.slice();
    const big = new Uint8Array(png.length * 2);
    big.set(png);
    const part = big.subarray(0, png.length);
    // The same buffer twice is handed over once.
    await convert([whole, whole.buffer, part]);
    assert.equal(whole.byteLength, 0);
    assert.equal(part.byteLength, png.length);
    await convert([kept], { transfer: false });
    assert.equal(kept.byteLength, png.length);
    await assert.rejects(convert([whole]), { name: "TypeError", message: /images\[0\] is a buffer transferred before/ });
  });

  test("calls made together are answered in order, each with its own document", async () => {
    const lists = [[png], [jpeg], [png, jpeg], [jpeg, png, png]];
    const wants = await Promise.all(lists.map((images) => direct(images)));
    const order = [];
    const gots = await Promise.all(lists.map((images, i) =>
      convert(images.map((x) => x.slice())).then((pdf) => (order.push(i), pdf))));
    assert.deepEqual(order, [0, 1, 2, 3]);
    gots.forEach((got, i) => assert.ok(Buffer.from(got).equals(Buffer.from(wants[i])), `document ${i} differs`));
  });
});

describe("the worker's failures", () => {
  test("the library's failures are PaginoErrors on this side", async () => {
    const cases = [
      [[png.slice(), png.slice(0, 60)], { index: 1, kind: "input-damaged" }],
      [[png.slice()], { kind: "arguments", index: -1, message: /option pageSize: / }, { pageSize: "A11" }],
      [[new TextEncoder().encode("not an image")], { index: 0, kind: "input-format" }],
      [[new TextEncoder().encode("GIF89a......")], { index: 0, kind: "input-damaged" }],
    ];
    for (const [images, want, options] of cases) {
      await assert.rejects(convert(images, options), (e) => {
        assert.ok(e instanceof PaginoError, String(e));
        assert.equal(e.index, want.index);
        assert.equal(e.kind, want.kind);
        if (want.message) assert.match(e.message, want.message);
        return true;
      });
    }
    // The worker goes on.
    assert.equal(Buffer.from((await convert([png.slice()])).subarray(0, 5)).toString(), "%PDF-");
  });

  test("arguments of the wrong type are refused before the worker sees them", async () => {
    const cases = [[["cover.png"], {}, /images\[0\] must be/], [[png], { dpi: NaN }, /option dpi must be/],
      [[png], { progress: 1 }, /option progress must be a function/], [[png], { transfer: "yes" }, /transfer/]];
    for (const [images, options, message] of cases) {
      await assert.rejects(convert(images, options), { name: "TypeError", message });
    }
  });
});

describe("stopping", () => {
  test("an abort while the worker converts ends it at once; the next call starts another", async () => {
    // Two workers start together; one is aborted after its first page and
    // must reject before the other is through a second page of half the
    // pixels of its own, which the library's own check, between pages,
    // could not do.
    const pages = (second) => [png.slice(), second.slice(), slow.slice()];
    const stopped = new PaginoWorker();
    const other = new PaginoWorker();
    await Promise.all([stopped.load(), other.load()]);
    const events = [];
    const stop = new AbortController();
    const reason = new Error("no longer wanted");
    const aborted = stopped.convert(pages(slow), {
      signal: stop.signal,
      progress: (done) => {
        events.push(`stopped ${done}`);
        if (done === 1) stop.abort(reason);
      },
    }).catch((e) => {
      events.push("rejected");
      return e;
    });
    const finished = other.convert(pages(half), { progress: (done) => events.push(`other ${done}`) });
    assert.equal(await aborted, reason);
    await finished;
    assert.ok(events.indexOf("rejected") < events.indexOf("other 2"), events.join(", "));
    assert.deepEqual(events.filter((e) => e.startsWith("stopped")), ["stopped 1"]);
    const after = await stopped.convert([png.slice(), jpeg.slice()]);
    assert.ok(Buffer.from(after).equals(Buffer.from(await direct([png, jpeg]))));
    stopped.close();
    other.close();
  });

  test("an abort of a waiting call takes it from the queue alone", async () => {
    const w = new PaginoWorker();
    const stop = new AbortController();
    const first = w.convert([slow.slice()]);
    const second = w.convert([png.slice()], { signal: stop.signal });
    const third = w.convert([jpeg.slice()]);
    stop.abort();
    await assert.rejects(second, { name: "AbortError" });
    assert.ok(Buffer.from(await first).equals(Buffer.from(await direct([slow]))));
    assert.ok(Buffer.from(await third).equals(Buffer.from(await direct([jpeg]))));
    w.close();
  });

  test("an exception in the progress function ends the conversion and is thrown", async () => {
    const w = new PaginoWorker();
    const oops = new Error("oops");
    const seen = [];
    await assert.rejects(w.convert([png.slice(), slow.slice(), slow.slice()], {
      progress: (done) => {
        seen.push(done);
        throw oops;
      },
    }), (e) => e === oops);
    assert.deepEqual(seen, [1]);
    w.close();
  });

  test("closing rejects the calls waiting and a signal aborted already is never sent", async () => {
    const w = new PaginoWorker();
    const running = w.convert([slow.slice()]);
    const waiting = w.convert([png.slice()]);
    w.close();
    await assert.rejects(running, /closed/);
    await assert.rejects(waiting, /closed/);
    const reason = new Error("before");
    const mine = png.slice();
    await assert.rejects(w.convert([mine], { signal: AbortSignal.abort(reason) }), (e) => e === reason);
    assert.equal(mine.byteLength, png.length);
    w.close();
  });
});

describe("the worker's stream", () => {
  // Stored, a page of this is 2.9 MB: a document of many pieces.
  const big = makePng(1100, 880, 3, (x, y) => [(x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255]);
  const book = () => Array.from({ length: 12 }, () => big.slice());
  const stored = { compression: "stored" };
  const joined = async (stream) => {
    const parts = [];
    for await (const part of stream) parts.push(part);
    return Buffer.concat(parts);
  };

  test("the package's document in pieces, sent as they are read", async () => {
    const w = new PaginoWorker();
    const want = Buffer.from(await direct(book(), stored));
    let done = 0;
    const before = process.memoryUsage().arrayBuffers;
    const reader = w.convertToStream(book(), { ...stored, progress: (d) => (done = d) }).getReader();
    const parts = [(await reader.read()).value];
    // Long enough for the worker to send the whole book had it not waited.
    await sleep(400);
    assert.ok(done <= 2, `${done} pages converted while the reader waited`);
    const held = process.memoryUsage().arrayBuffers - before;
    assert.ok(held < 4 * big.length + (8 << 20), `${held} bytes held while the reader waited`);
    for (let r; !(r = await reader.read()).done;) parts.push(r.value);
    assert.ok(parts.length >= 10, `${parts.length} pieces`);
    assert.ok(Buffer.concat(parts).equals(want), "documents differ");
    assert.equal(done, 12);
    w.close();
  });

  test("a cancel stops the stream, and the calls behind it run", async () => {
    const w = new PaginoWorker();
    const first = w.convertToStream(book(), stored).getReader();
    const waiting = w.convertToStream([png.slice()]);
    const behind = w.convert([jpeg.slice()]);
    const queued = w.convertToStream(book(), stored);
    await first.read();
    await first.cancel();
    // A stream cancelled while it waits is never sent.
    await queued.cancel();
    assert.ok((await joined(waiting)).equals(Buffer.from(await direct([png]))));
    assert.ok(Buffer.from(await behind).equals(Buffer.from(await direct([jpeg]))));
    w.close();
  });

  test("failures error the stream as convert() rejects, and an abort with its reason", async () => {
    const w = new PaginoWorker();
    const damaged = [...book().slice(0, 2), png.slice(0, 60), png.slice()];
    await assert.rejects(joined(w.convertToStream(damaged, stored)), (e) => {
      assert.ok(e instanceof PaginoError, String(e));
      assert.deepEqual([e.index, e.kind, e.status], [2, "input-damaged", "PNG_TRUNCATED_CHUNK"]);
      return true;
    });
    await assert.rejects(joined(w.convertToStream([png.slice()], { pageSize: "A11" })), { name: "PaginoError", status: "BAD_SETTING" });
    const stop = new AbortController();
    const reason = new Error("no longer wanted");
    const reader = w.convertToStream(book(), { ...stored, signal: stop.signal }).getReader();
    await reader.read();
    stop.abort(reason);
    await assert.rejects(async () => {
      while (!(await reader.read()).done);
    }, (e) => e === reason);
    assert.throws(() => w.convertToStream([png], { transfer: "yes" }), { name: "TypeError" });
    assert.ok((await joined(w.convertToStream([png.slice()]))).equals(Buffer.from(await direct([png]))));
    w.close();
  });
});
