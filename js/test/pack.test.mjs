// The package as npm packs it installs into an empty folder and converts
// there with the native library's bytes, carrying its modules, types and
// licence, and nothing of the source tree besides.
import { strict as assert } from "node:assert";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { nativeDocument, root } from "./support.mjs";

const work = mkdtempSync(join(tmpdir(), "pagino-pack-"));
after(() => rmSync(work, { recursive: true, force: true }));

test("npm pack gives a package that installs and converts, as a stream and in a worker too", () => {
  const npm = (args, cwd) => execFileSync("npm", [...args, "--no-audit", "--no-fund", "--loglevel=error"],
    { cwd, encoding: "utf8" });
  const [packed] = JSON.parse(npm(["pack", "--json", "--pack-destination", work], join(root, "js")));
  const files = packed.files.map((f) => f.path).sort();
  assert.deepEqual(files, ["LICENSE", "README.md", "build.mjs", "convert.mjs", "dist/pagino-single.mjs", "dist/pagino-threads.mjs",
    "dist/pagino-threads.worker.js", "index.d.mts", "index.mjs", "package.json", "stream.mjs", "worker-thread.mjs", "worker.d.mts", "worker.mjs"]);

  const app = join(work, "app");
  execFileSync("mkdir", [app]);
  writeFileSync(join(app, "package.json"), JSON.stringify({ name: "app", version: "1.0.0", private: true }));
  npm(["install", "--offline", "--ignore-scripts", join(work, packed.filename)], app);
  writeFileSync(join(app, "use.mjs"), [
    'import { readFileSync } from "node:fs";',
    'import { convert, convertToStream } from "pagino";',
    "const images = process.argv.slice(2).map((f) => readFileSync(f));",
    'const options = { pageSize: "A4", margin: "1cm" };',
    "const pdf = await convert(images, options);",
    "const pieces = [];",
    "for await (const piece of convertToStream(images, options)) pieces.push(piece);",
    "if (!Buffer.concat(pieces).equals(Buffer.from(pdf))) throw new Error(\"the stream's document differs\");",
    'const { convert: inWorker, close } = await import("pagino/worker");',
    "const same = Buffer.from(await inWorker(images, { ...options, transfer: false })).equals(Buffer.from(pdf));",
    "close();",
    "if (!same) throw new Error(\"the worker's document differs\");",
    "process.stdout.write(pdf);",
  ].join("\n"));
  const images = ["pngsuite/basn6a08.png", "jpeg/testorig.jpg"].map((f) => join(root, "tests", "corpus", f));
  const got = execFileSync("node", ["use.mjs", ...images], { cwd: app, maxBuffer: 1 << 28 });
  const want = nativeDocument(["compression=compact", "order=natural", "format-by-content=on", "page-size=A4",
    "margin=1cm"], images);
  assert.ok(Buffer.from(want).equals(got), "documents differ");
});
