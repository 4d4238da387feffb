// One book in a Node process of its own: prints {pages, bytes, rss} as
// JSON, rss the process's peak resident memory in bytes.  The document
// goes to a file, whole (convert) or piece by piece as it is written
// (convertToStream), in this thread or in the package's worker.
//   node peak-node.mjs HOW OUT FILE...
// HOW: none (the inputs read, nothing run), whole, stream, worker-stream.
import { createWriteStream, readFileSync, statSync, writeFileSync } from "node:fs";
import { Writable } from "node:stream";

const [how, out, ...paths] = process.argv.slice(2);
// Each page its own buffer, as a book of distinct files would be.
const images = paths.map((p) => new Uint8Array(readFileSync(p)));

switch (how) {
  case "none":
    break;
  case "whole": {
    const { convert } = await import("../../js/index.mjs");
    writeFileSync(out, await convert(images));
    break;
  }
  case "stream": {
    const { convertToStream } = await import("../../js/index.mjs");
    await convertToStream(images).pipeTo(Writable.toWeb(createWriteStream(out)));
    break;
  }
  case "worker-stream": {
    const worker = await import("../../js/worker.mjs");
    await worker.convertToStream(images).pipeTo(Writable.toWeb(createWriteStream(out)));
    worker.close();
    break;
  }
  default:
    throw new Error(`no way ${how}`);
}
const bytes = how === "none" ? 0 : statSync(out).size;
console.log(JSON.stringify({ pages: images.length, bytes, rss: process.resourceUsage().maxRSS * 1024 }));
