// The browser's side of the benchmark: window.bench(lib, tries, names)
// fetches the inputs (before any timing), then runs the library on them as
// a page would, and answers {ms, size}.  pagino runs in its worker with the
// inputs as Blobs, which is how a page hands it files, or as bytes (copied
// to it at each call), or on the page's thread with the bytes, as the
// peers run, as their documentation shows.
import { convert as onPage } from "./pagino/index.mjs";
import { convert, convertToStream, load } from "./pagino/worker.mjs";
import { best, jsPdf, kindOf, pdfLib } from "./peers.mjs";

window.bench = async (lib, tries, names) => {
  const images = await Promise.all(names.map(async (n) => new Uint8Array(await (await fetch(`inputs/${n}`)).arrayBuffer())));
  if (lib === "none") return { ms: 0, size: 0 };
  if (lib === "pagino-worker") {
    await load();
    const blobs = images.map((bytes) => new Blob([bytes]));
    return best(() => convert(blobs), tries);
  }
  if (lib === "pagino-worker-bytes") {
    await load();
    return best(() => convert(images, { transfer: false }), tries);
  }
  if (lib === "pagino-page") return best(() => onPage(images), tries);
  const typed = images.map((bytes) => ({ bytes, kind: kindOf(bytes) }));
  const run = lib === "pdf-lib" ? pdfLib(window.PDFLib) : jsPdf(window.jspdf);
  return best(() => run(typed), tries);
};
// A book in the worker, from Blobs as a page has its files: the document
// whole (convert, then a Blob of it) or streamed into a file of the
// origin's private file system as it is written.  Answers {bytes}.
window.peak = async (how, names) => {
  const blobs = await Promise.all(names.map(async (n) => (await fetch(`inputs/${n}`)).blob()));
  if (how === "none") return { bytes: 0 };
  await load();
  if (how === "whole") return { bytes: new Blob([await convert(blobs)]).size };
  const file = await (await navigator.storage.getDirectory()).getFileHandle("book.pdf", { create: true });
  await convertToStream(blobs).pipeTo(await file.createWritable());
  return { bytes: (await file.getFile()).size };
};
window.benchReady = true;
