// The package's calls: every kind of image, the options as the library's
// parser takes them, failures as PaginoError, progress, and stopping.
import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { convert, PaginoError, version } from "../index.mjs";
import { builds, corpus, root } from "./support.mjs";

const png = corpus("pngsuite/basn2c08.png");
const jpeg = corpus("jpeg/testorig.jpg");
const text = (pdf) => Buffer.from(pdf).toString("latin1");

describe("images", () => {
  test("every kind of image gives the same document", async () => {
    const want = await convert([png, jpeg]);
    assert.equal(text(want.subarray(0, 5)), "%PDF-");
    // The same bytes at an offset inside a larger buffer, as views of
    // other types, as buffers, and as blobs and files.
    const padded = new Uint8Array(png.length + 7);
    padded.set(png, 3);
    const kinds = [
      [padded.subarray(3, 3 + png.length), jpeg],
      [png.slice().buffer, new DataView(jpeg.slice().buffer)],
      [Buffer.from(png), new Uint16Array(jpeg.slice().buffer)],
      [new Blob([png]), new File([jpeg], "photo.jpg")],
    ];
    for (const images of kinds) assert.deepEqual(await convert(images), want);
    // Blobs among other images, each in its place.
    assert.deepEqual(await convert([new Blob([png]), jpeg, new File([png], "p.png"), new Blob([jpeg])]),
      await convert([png, jpeg, png, jpeg]));
    // Any iterable.
    assert.deepEqual(await convert(new Set([png, jpeg])), want);
    // One image alone, not in a list.
    assert.deepEqual(await convert(jpeg), await convert([jpeg]));
  });

  test("what is not an image is refused before any work", async () => {
    const cases = [
      [42, /images must be/],
      ["cover.png", /images must be/],
      [[png, "cover.png"], /images\[1\] must be/],
      [[png, { data: jpeg }], /images\[1\] must be/],
      [null, /images must be/],
    ];
    for (const [images, message] of cases) await assert.rejects(convert(images), { name: "TypeError", message });
  });
});

describe("options", () => {
  test("named in camelCase, as text, numbers or booleans, with the tool's defaults", async () => {
    // Stored: no object streams, so that the dictionaries read as text.
    const options = { pageSize: "a5", margin: 36, title: "Minutes", autoOrient: false, dpi: 300, compression: "stored" };
    const pdf = text(await convert([png], options));
    assert.match(pdf, /\/Title \(Minutes\)/);
    assert.match(pdf, /\/MediaBox \[0 0 419\.53 595\.28\]/);
    assert.match(pdf, /\n347\.53 0 0 347\.53 36\.00 123\.87 cm\n/);
    // Compact by default: the PNG's data passed through.
    assert.match(text(await convert([png])), /\/DecodeParms/);
    assert.doesNotMatch(text(await convert([png], { compression: "stored" })), /\/DecodeParms/);
  });

  test("dates as Date, in UTC", async () => {
    const when = new Date(Date.UTC(2026, 11, 25, 12, 30, 5));
    const pdf = text(await convert([png], { creationDate: when, compression: "stored" }));
    assert.match(pdf, /\/CreationDate \(D:20261225123005Z\)/);
    const given = text(await convert([png], { creationDate: "D:20200101000000Z", compression: "stored" }));
    assert.match(given, /\/CreationDate \(D:20200101000000Z\)/);
  });

  test("a setting the library refuses is a PaginoError naming it", async () => {
    const cases = [
      [{ pageSize: "A11" }, /^pagino: option pageSize: "A11" is not /],
      [{ grid: "0x2" }, /^pagino: option grid: "0x2" is not /],
      [{ dpi: 0 }, /^pagino: option dpi: "0" is not /],
      [{ dpi: 1.5 }, /^pagino: option dpi: "1.5" is not /],
      [{ margin: "-1cm" }, /^pagino: option margin: "-1cm" is not /],
      [{ pageSise: "A4" }, /^pagino: option pageSise: unknown setting$/, "UNKNOWN_SETTING"],
      [{ compression: "zip" }, /^pagino: option compression: "zip" is not /],
    ];
    for (const [options, message, status = "BAD_SETTING"] of cases) {
      await assert.rejects(convert([png], options), (e) => {
        assert.ok(e instanceof PaginoError, String(e));
        assert.equal(e.kind, "arguments");
        assert.equal(e.status, status);
        assert.equal(e.index, -1);
        assert.match(e.message, message);
        return true;
      });
    }
    // Margins that leave no room are found before any image is read.
    await assert.rejects(convert([png], { pageSize: "a6", margin: "6cm" }),
      { name: "PaginoError", kind: "arguments", status: "NO_ROOM", index: -1 });
  });

  test("values of other types are refused", async () => {
    const cases = [[{ title: {} }, /option title must be/], [{ dpi: NaN }, /option dpi must be/],
      [{ creationDate: 5 }, /option creationDate must be/], [{ creationDate: new Date(NaN) }, /invalid Date/],
      [{ title: "a\0b" }, /NUL/], [{ progress: 3 }, /option progress must be a function/]];
    for (const [options, message] of cases) await assert.rejects(convert([png], options), { name: "TypeError", message });
    await assert.rejects(convert([png], "A4"), { name: "TypeError", message: /options must be an object/ });
  });
});

describe("failures", () => {
  const damaged = png.slice(0, png.length - 30);
  const cases = [
    { what: "a damaged PNG", images: [png, jpeg, damaged], index: 2, kind: "input-damaged",
      status: "PNG_TRUNCATED_CHUNK", message: "image 3: damaged PNG: truncated chunk" },
    { what: "no image", images: [new TextEncoder().encode("not an image")], index: 0, kind: "input-format",
      status: "NOT_IMAGE", message: "image 1: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file" },
    { what: "a damaged GIF", images: [new TextEncoder().encode("GIF89a......")], index: 0, kind: "input-damaged",
      status: "GIF_DAMAGED", message: "image 1: damaged GIF: truncated header" },
    { what: "an empty image", images: [png, new Uint8Array(0)], index: 1, kind: "input-format",
      status: "EMPTY_IMAGE", message: "image 2: empty" },
    { what: "a 12-bit JPEG", images: [corpus("jpeg/monkey12.jpg")], index: 0, kind: "input-unsupported",
      status: "JPEG_12_BIT", message: "image 1: unsupported JPEG: only 8-bit JPEG files can go into a PDF" },
  ];
  // The library's words, the same the tool and the Python package give.
  for (const c of cases) {
    test(c.what, async () => {
      await assert.rejects(convert(c.images), (e) => {
        assert.ok(e instanceof PaginoError);
        assert.equal(e.index, c.index);
        assert.equal(e.kind, c.kind);
        assert.equal(e.status, c.status);
        assert.equal(e.message, c.message);
        return true;
      });
    });
  }
});

describe("progress and stopping", () => {
  const pages = [png, jpeg, png, jpeg, png];
  for (const [build, run] of Object.entries(builds)) {
    test(`progress after every page (${build})`, async () => {
      const seen = [];
      await run(pages, { progress: (done, total) => seen.push([done, total]) });
      assert.deepEqual(seen, [[1, 5], [2, 5], [3, 5], [4, 5], [5, 5]]);
    });

    test(`an abort after a page stops the conversion (${build})`, async () => {
      const stop = new AbortController();
      const seen = [];
      const progress = (done) => {
        seen.push(done);
        if (done === 2) stop.abort();
      };
      await assert.rejects(run(pages, { progress, signal: stop.signal }), { name: "AbortError" });
      assert.deepEqual(seen, [1, 2]);
      // The library is ready for the next conversion.
      assert.equal(text((await run(pages)).subarray(0, 5)), "%PDF-");
    });

    test(`an exception in the progress callback stops it and is thrown (${build})`, async () => {
      const oops = new Error("oops");
      await assert.rejects(run(pages, { progress: (done) => { if (done === 3) throw oops; } }), (e) => e === oops);
    });
  }

  test("a signal aborted already rejects with its reason", async () => {
    const reason = new Error("no longer wanted");
    await assert.rejects(convert(pages, { signal: AbortSignal.abort(reason) }), (e) => e === reason);
  });
});

test("the version is the library's and the package's", async () => {
  const pkg = JSON.parse(readFileSync(join(root, "js", "package.json"), "utf8"));
  const cmake = readFileSync(join(root, "CMakeLists.txt"), "utf8");
  assert.equal(version, pkg.version);
  assert.match(cmake, new RegExp(`project\\(pagino VERSION ${version.replace(/\./g, "\\.")}`));
  const m = await (await import("../dist/pagino-single.mjs")).default();
  assert.equal(m.UTF8ToString(m._pagino_version()), version);
});
