// One library on one set of inputs in a process of its own, so that its
// peak memory is its own: prints {ms, size, rss} as JSON, rss the process's
// peak resident memory in bytes (Node, the inputs and the runs).
//   node node-run.mjs LIB TRIES FILE...
// LIB: pagino-single, pagino-threads, pagino-worker, pdf-lib, jspdf, or
// none (the inputs read and nothing run).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { best, jsPdf, kindOf, pdfLib } from "./peers.mjs";

const [lib, tries, ...paths] = process.argv.slice(2);
const images = paths.map((p) => new Uint8Array(readFileSync(p)));
const require = createRequire(import.meta.url);

async function runner() {
  switch (lib) {
    case "pagino-single":
    case "pagino-threads": {
      const { builds } = await import("../../js/test/support.mjs");
      const convert = builds[lib.slice("pagino-".length)];
      return () => convert(images);
    }
    case "pagino-worker": {
      const worker = await import("../../js/worker.mjs");
      await worker.load();
      return () => worker.convert(images, { transfer: false });
    }
    case "pdf-lib": {
      const run = pdfLib(require("pdf-lib"));
      const typed = images.map((bytes) => ({ bytes, kind: kindOf(bytes) }));
      return () => run(typed);
    }
    case "jspdf": {
      const run = jsPdf(require("jspdf"));
      const typed = images.map((bytes) => ({ bytes, kind: kindOf(bytes) }));
      return () => run(typed);
    }
    case "none":
      return null;
  }
  throw new Error(`no library ${lib}`);
}

const run = await runner();
const result = run ? await best(run, Number(tries)) : { ms: 0, size: 0 };
console.log(JSON.stringify({ ...result, rss: process.resourceUsage().maxRSS * 1024 }));
if (lib === "pagino-worker") (await import("../../js/worker.mjs")).close();
