// Both WebAssembly builds make the native library's document, byte for
// byte, from the same images and settings, whole or as a stream: PNG and
// JPEG files of the corpus, and pictures large enough that the threaded
// build shares their decoding and compression out (and that the stream
// comes in several pieces).
import { strict as assert } from "node:assert";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";

import { builds, joined, makePng, nativeDocument, pieces, root, streams } from "./support.mjs";

const work = mkdtempSync(join(tmpdir(), "pagino-bytes-"));
after(() => rmSync(work, { recursive: true, force: true }));

function saved(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

const small = ["pngsuite/basn6a08.png", "jpeg/testorig.jpg", "pngsuite/basn3p04.png", "jpeg/testprog.jpg",
  "pngsuite/basn0g16.png", "jpeg/testcmyk.jpg", "pngsuite/tbrn2c08.png", "jpeg/testgray.jpg"]
  .map((name) => join(root, "tests", "corpus", name));
// A photograph-like RGB picture, and a grey one stored as RGB: decoded
// while inflated, and made grey while decoded, in the threaded build.
const photo = saved("photo.png", makePng(1600, 1200, 3, (x, y) => [(x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255]));
const greyAsRgb = saved("grey.png", makePng(1400, 1000, 3, (x, y) => {
  const v = ((x >> 3) * 11 + (y >> 2) * 5) & 255;
  return [v, v, v];
}));

const cases = [
  { what: "the package's defaults", options: {}, native: [], files: small },
  { what: "stored", options: { compression: "stored" }, native: ["compression=stored"], files: small },
  {
    what: "A4 with margins, filled and aligned",
    options: { pageSize: "A4", margin: "0.5in:3mm", fit: "fill", align: "top-left" },
    native: ["page-size=A4", "margin=0.5in:3mm", "fit=fill", "align=top-left"],
    files: small,
  },
  {
    what: "a grid on letter, landscape, with a gap and a title",
    options: { pageSize: "letter", orientation: "landscape", grid: "2x2", gap: "3.5mm", title: "Été" },
    native: ["page-size=letter", "orientation=landscape", "grid=2x2", "gap=3.5mm", "title=Été"],
    files: small,
  },
  {
    what: "odd paper in millimetres at 72 dpi, stored",
    options: { pageSize: "123.45x67.891mm", fit: "none", dpi: 72, compression: "stored" },
    native: ["page-size=123.45x67.891mm", "fit=none", "dpi=72", "compression=stored"],
    files: small,
  },
  { what: "large pictures, stored", options: { compression: "stored" }, native: ["compression=stored"], files: [photo, greyAsRgb] },
  { what: "large pictures, compact", options: {}, native: [], files: [photo, greyAsRgb, photo] },
];

// The package's defaults, which the native program does not take by itself.
const defaults = ["compression=compact", "order=natural", "format-by-content=on"];

for (const [build, convert] of Object.entries(builds)) {
  describe(`the ${build} build`, () => {
    for (const c of cases) {
      test(c.what, async () => {
        const want = nativeDocument([...defaults, ...c.native], c.files);
        const images = c.files.map((f) => new Uint8Array(readFileSync(f)));
        const got = await convert(images, c.options);
        assert.equal(got.length, want.length);
        assert.ok(Buffer.from(got).equals(Buffer.from(want)), "documents differ");
        const streamed = joined(await pieces(streams[build](images, c.options)));
        assert.equal(streamed.length, want.length);
        assert.ok(streamed.equals(Buffer.from(want)), "the stream's document differs");
      });
    }
  });
}
