// The worker's side of pagino/worker (worker.mjs describes the messages):
// the library loaded once, as the realm allows, and each conversion run as
// it comes, its progress posted after every page and its document
// transferred back, whole or piece by piece as the caller asks for them.
import { loadBuild, threadsUsable } from "./build.mjs";
import { converter, versionOf } from "./convert.mjs";
import { streamer } from "./stream.mjs";

const onNode = typeof process === "object" && typeof process.versions?.node === "string";
const port = onNode ? (await import("node:worker_threads")).parentPort : globalThis;

let module;
const library = () => (module ??= loadBuild());
const convert = converter(library);
const convertToStream = streamer(library);

// The stream being read, by its call's id: its reader, the pieces the
// caller has asked for and not yet been sent, and whether one is being read.
const streams = new Map();

function post(message, transfer = []) {
  port.postMessage(message, transfer);
}

// What the caller's side rebuilds the failure from.
function described(e) {
  if (e?.name === "PaginoError") return { name: e.name, message: e.message, index: e.index, kind: e.kind, status: e.status };
  return { name: e?.name ?? "Error", message: String(e?.message ?? e) };
}

// Sends the pieces asked for, one read at a time, and the end.
async function pump(id) {
  const s = streams.get(id);
  if (!s || s.reading) return;
  s.reading = true;
  try {
    while (s.wanted > 0 && streams.get(id) === s) {
      const { done, value } = await s.reader.read();
      // Cancelled during the read: the cancel answers.
      if (streams.get(id) !== s) return;
      if (done) {
        streams.delete(id);
        post({ id, type: "done" });
        return;
      }
      s.wanted -= 1;
      post({ id, type: "chunk", bytes: value }, [value.buffer]);
    }
  } catch (e) {
    if (streams.get(id) !== s) return;
    streams.delete(id);
    post({ id, type: "error", error: described(e) });
  } finally {
    s.reading = false;
  }
}

async function run({ id, type, images, options, progress, count }) {
  if (type === "pull") {
    const s = streams.get(id);
    if (s) s.wanted += count;
    pump(id);
    return;
  }
  if (type === "cancel") {
    const s = streams.get(id);
    if (!s) return;
    streams.delete(id);
    // The library stops at its next piece or page; the caller's next call
    // waits for this answer.
    await s.reader.cancel().catch(() => {});
    post({ id, type: "done" });
    return;
  }
  try {
    if (type === "load") {
      const m = await library();
      post({ id, type: "loaded", threads: threadsUsable(), version: versionOf(m) });
      return;
    }
    if (progress) options.progress = (done, total) => post({ id, type: "progress", done, total });
    if (type === "stream") {
      streams.set(id, { reader: convertToStream(images, options).getReader(), wanted: 0, reading: false });
      return;
    }
    const pdf = await convert(images, options);
    post({ id, type: "done", pdf }, [pdf.buffer]);
  } catch (e) {
    post({ id, type: "error", error: described(e) });
  }
}

// Calls come one at a time: the caller sends the next when this one is
// done; pulls and a cancel come for the stream that runs.
if (onNode) port.on("message", run);
else port.onmessage = (e) => run(e.data);
