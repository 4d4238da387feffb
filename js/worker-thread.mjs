// The worker's side of pagino/worker (worker.mjs describes the messages):
// the library loaded once, as the realm allows, and each conversion run as
// it comes, its progress posted after every page and its document
// transferred back.
import { loadBuild, threadsUsable } from "./build.mjs";
import { converter, versionOf } from "./convert.mjs";

const onNode = typeof process === "object" && typeof process.versions?.node === "string";
const port = onNode ? (await import("node:worker_threads")).parentPort : globalThis;

let module;
const library = () => (module ??= loadBuild());
const convert = converter(library);

function post(message, transfer = []) {
  port.postMessage(message, transfer);
}

// What the caller's side rebuilds the failure from.
function described(e) {
  if (e?.name === "PaginoError") return { name: e.name, message: e.message, index: e.index, kind: e.kind };
  return { name: e?.name ?? "Error", message: String(e?.message ?? e) };
}

async function run({ id, type, images, options, progress }) {
  try {
    if (type === "load") {
      const m = await library();
      post({ id, type: "loaded", threads: threadsUsable(), version: versionOf(m) });
      return;
    }
    if (progress) options.progress = (done, total) => post({ id, type: "progress", done, total });
    const pdf = await convert(images, options);
    post({ id, type: "done", pdf }, [pdf.buffer]);
  } catch (e) {
    post({ id, type: "error", error: described(e) });
  }
}

// Calls come one at a time: the caller sends the next when this one is done.
if (onNode) port.on("message", run);
else port.onmessage = (e) => run(e.data);
