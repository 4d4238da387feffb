// pagino/worker: the package's calls run in a worker beside the caller, so
// that a page's interface goes on answering while a conversion runs.
//
//   import { convert } from "pagino/worker";
//   const pdf = await convert(fileInput.files, { pageSize: "A4", signal });
//
// One worker serves every call of a realm, one conversion at a time, in
// order; it loads the library once, choosing the build there as the package
// does.  Images go to it without a copy: a Blob or File as a handle that the
// worker reads, an ArrayBuffer (or a view over all of one) transferred, so
// that it is empty afterwards in the caller unless `transfer: false` is
// given; a view over part of a buffer is copied, as the rest of its buffer
// is the caller's.  The document comes back transferred.
//
// Aborting a conversion that runs ends its worker: the library checks for
// a stop only between pages, and one page can take seconds, while ending
// the worker stops it at once and gives its memory back.  The next call
// starts a new worker.  An exception thrown by the progress function does
// the same, and the call rejects with it.
//
// convertToStream() runs the package's stream in the worker and sends each
// piece as the caller's stream asks for it: the caller's queue holds one
// piece, and the worker's stream paces the conversion as it does in the
// caller's realm (with threads, it waits; without, it runs to its end and
// its pieces wait in the worker).  Cancelling the stream stops the
// conversion, and the worker serves the next call.
//
// The messages between the two sides, each with the call's `id`:
//   to the worker    {type: "load"}                      load the library now
//                    {type: "convert", images, options, progress}
//                    {type: "stream", images, options, progress}
//                    {type: "pull", count}               send that many more pieces
//                    {type: "cancel"}                    stop the stream's conversion
//   from the worker  {type: "loaded", threads, version}
//                    {type: "progress", done, total}     after each page, if asked
//                    {type: "chunk", bytes}              a piece of a stream, transferred
//                    {type: "done", pdf}                 the document, transferred (no pdf
//                                                        for a stream: its end, or its cancel)
//                    {type: "error", error}              {name, message, index?, kind?, status?}
import { imageList, PaginoError, settingsOf } from "./convert.mjs";

export { PaginoError };

/** The library's version, which is the package's. */
export const version = "0.2.0";

const onNode = typeof process === "object" && typeof process.versions?.node === "string";
const script = new URL("./worker-thread.mjs", import.meta.url);

// A worker behind one small interface, the web's or Node's.
async function spawn() {
  if (!onNode) {
    const w = new Worker(script, { type: "module", name: "pagino" });
    return {
      post: (message, transfer) => w.postMessage(message, transfer),
      listen(onMessage, onFailure) {
        w.onmessage = (e) => onMessage(e.data);
        w.onerror = (e) => {
          e.preventDefault();
          onFailure(new Error(`pagino: the worker failed: ${e.message || "it could not start"}`));
        };
        w.onmessageerror = () => onFailure(new Error("pagino: a message from the worker could not be read"));
      },
      terminate: () => w.terminate(),
      hold() {},
      release() {},
    };
  }
  const { Worker: NodeWorker } = await import("node:worker_threads");
  const w = new NodeWorker(script);
  return {
    post: (message, transfer) => w.postMessage(message, transfer),
    listen(onMessage, onFailure) {
      w.on("message", onMessage);
      w.on("error", (e) => onFailure(new Error(`pagino: the worker failed: ${e.message}`)));
      w.on("exit", (code) => onFailure(new Error(`pagino: the worker stopped (exit code ${code})`)));
    },
    terminate: () => w.terminate(),
    // An idle worker must not keep Node's process alive.
    hold: () => w.ref(),
    release: () => w.unref(),
  };
}

function errorOf(e) {
  if (e.name === "PaginoError") return new PaginoError(e.message, { index: e.index, kind: e.kind, status: e.status });
  if (e.name === "TypeError") return new TypeError(e.message);
  const error = new Error(e.message);
  error.name = e.name;
  return error;
}

function isShared(buffer) {
  return typeof SharedArrayBuffer !== "undefined" && buffer instanceof SharedArrayBuffer;
}

function isDetached(buffer) {
  if (typeof buffer.detached === "boolean") return buffer.detached;
  try {
    new Uint8Array(buffer);
    return false;
  } catch {
    return true;
  }
}

// The images as the worker receives them, and the buffers transferred.
function outgoing(list, transfer) {
  const moved = new Set();
  const images = list.map((image, i) => {
    if (typeof Blob !== "undefined" && image instanceof Blob) return image;
    const buffer = ArrayBuffer.isView(image) ? image.buffer : image;
    // A buffer handed to a worker before is empty now, and no view can be
    // made over it.
    if (buffer.byteLength === 0 && !isShared(buffer) && isDetached(buffer)) {
      throw new TypeError(`pagino: images[${i}] is a buffer transferred before (give transfer: false to keep it)`);
    }
    const bytes = ArrayBuffer.isView(image)
      ? new Uint8Array(image.buffer, image.byteOffset, image.byteLength)
      : new Uint8Array(image);
    // Shared memory is posted as it is: the worker sees the same bytes.
    if (isShared(bytes.buffer)) return bytes;
    if (transfer && bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) {
      moved.add(bytes.buffer);
      return bytes;
    }
    const copy = bytes.slice();
    moved.add(copy.buffer);
    return copy;
  });
  return { images, transfer: [...moved] };
}

/**
 * A worker that runs conversions for its caller, one after another.  The
 * package's own convert() is one of these; more run side by side.
 */
export class PaginoWorker {
  #worker = null; // the running worker's interface, or a promise of it
  #queue = []; // calls waiting for the worker, the running one first
  #nextId = 1;
  #loaded = null; // the promise of the "loaded" answer

  /**
   * Starts the worker and loads the library in it now, so that the first
   * conversion does not wait for it (and fetches nothing).
   * @returns {Promise<{threads: boolean, version: string}>}
   */
  load() {
    if (!this.#loaded) {
      this.#loaded = new Promise((resolve, reject) => {
        const loaded = ({ threads, version }) => resolve({ threads, version });
        this.#enqueue({ request: { type: "load" }, transfer: [], resolve: loaded, reject });
      });
      // A failed load is tried again at the next call.
      this.#loaded.catch(() => (this.#loaded = null));
    }
    return this.#loaded;
  }

  /**
   * The images, one page each in order, as a PDF document.
   * @param {import("./worker.d.mts").Image | Iterable<import("./worker.d.mts").Image>} images
   * @param {import("./worker.d.mts").WorkerConvertOptions} [options]
   * @returns {Promise<Uint8Array>}
   */
  async convert(images, options = {}) {
    settingsOf(options);
    const { progress, signal, transfer = true, ...settings } = options;
    if (typeof transfer !== "boolean") throw new TypeError("pagino: option transfer must be a boolean");
    signal?.throwIfAborted();
    const list = imageList(images);
    const sent = outgoing(list, transfer);
    return new Promise((resolve, reject) => {
      const call = {
        request: { type: "convert", images: sent.images, options: settings, progress: Boolean(progress) },
        transfer: sent.transfer,
        progress,
        resolve: (message) => resolve(new Uint8Array(message.pdf)),
        reject,
      };
      if (signal) {
        const onAbort = () => this.#stop(call, signal.reason);
        signal.addEventListener("abort", onAbort, { once: true });
        call.done = () => signal.removeEventListener("abort", onAbort);
      }
      this.#enqueue(call);
    });
  }

  /**
   * The same document as a stream of its pieces, made in the worker and
   * sent as the stream is read.  Wrong types throw at once; failures error
   * the stream.
   * @param {import("./worker.d.mts").Image | Iterable<import("./worker.d.mts").Image>} images
   * @param {import("./worker.d.mts").WorkerConvertOptions} [options]
   * @returns {ReadableStream<Uint8Array>}
   */
  convertToStream(images, options = {}) {
    settingsOf(options);
    const { progress, signal, transfer = true, ...settings } = options;
    if (typeof transfer !== "boolean") throw new TypeError("pagino: option transfer must be a boolean");
    const list = imageList(images);
    const sent = outgoing(list, transfer);
    let call;
    // A pull's promise settles when its piece (or the end) has come.
    const answered = () => {
      const pulled = call.pulled;
      call.pulled = null;
      pulled?.();
    };
    return new ReadableStream({
      start: (controller) => {
        call = {
          request: { type: "stream", images: sent.images, options: settings, progress: Boolean(progress) },
          transfer: sent.transfer,
          progress,
          wanted: 0,
          chunk: (bytes) => {
            if (!call.cancelled) controller.enqueue(new Uint8Array(bytes));
            answered();
          },
          resolve: () => {
            if (!call.cancelled) controller.close();
            answered();
          },
          reject: (e) => {
            if (!call.cancelled) controller.error(e);
            answered();
          },
        };
        if (signal?.aborted) {
          controller.error(signal.reason);
          return;
        }
        if (signal) {
          const onAbort = () => this.#stop(call, signal.reason);
          signal.addEventListener("abort", onAbort, { once: true });
          call.done = () => signal.removeEventListener("abort", onAbort);
        }
        this.#enqueue(call);
      },
      pull: () => new Promise((resolve) => {
        call.pulled = resolve;
        this.#want(call, 1);
      }),
      cancel: () => {
        call.cancelled = true;
        answered();
        return this.#cancel(call);
      },
    }, { highWaterMark: 1 });
  }

  /** Ends the worker, and every call waiting for it rejects. */
  close() {
    const calls = this.#queue.splice(0);
    this.#end();
    for (const call of calls) this.#settle(call, () => call.reject(new Error("pagino: the worker was closed")));
  }

  #enqueue(call) {
    call.id = this.#nextId++;
    this.#queue.push(call);
    if (this.#queue.length === 1) this.#next();
  }

  // Sends the first waiting call to the worker, starting one if none runs.
  async #next() {
    const call = this.#queue[0];
    if (!call) {
      if (this.#worker && !(this.#worker instanceof Promise)) this.#worker.release();
      return;
    }
    let worker;
    try {
      worker = await this.#started();
    } catch (e) {
      if (this.#queue[0] === call) this.#failAll(e);
      return;
    }
    // Stopped or closed while the worker started.
    if (this.#queue[0] !== call) return;
    worker.hold();
    try {
      worker.post({ ...call.request, id: call.id }, call.transfer);
      call.posted = worker;
      // Cancelled while the worker started, or pieces asked for before.
      if (call.cancelled) worker.post({ type: "cancel", id: call.id });
      else if (call.wanted) this.#want(call, 0);
    } catch (e) {
      this.#finish(call, () => call.reject(e));
    }
  }

  // Asks the worker for `more` pieces of a stream, with those asked for
  // while the call waited.
  #want(call, more) {
    call.wanted += more;
    if (!call.posted || call.posted !== this.#worker || this.#queue[0] !== call || !call.wanted) return;
    call.posted.post({ type: "pull", id: call.id, count: call.wanted });
    call.wanted = 0;
  }

  // A stream's reader has gone: a waiting call leaves the queue, a running
  // one's conversion is stopped and the worker's answer ends the call.
  #cancel(call) {
    const at = this.#queue.indexOf(call);
    if (at < 0) return Promise.resolve();
    if (at > 0) {
      this.#queue.splice(at, 1);
      this.#settle(call, () => {});
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      call.resolve = call.reject = resolve;
      if (call.posted === this.#worker) call.posted.post({ type: "cancel", id: call.id });
    });
  }

  async #started() {
    if (!this.#worker) {
      const starting = spawn().then((worker) => {
        // Ended while it started: it is not wanted any more.
        if (this.#worker !== starting) {
          worker.terminate();
          return worker;
        }
        worker.listen((message) => this.#receive(worker, message), (e) => this.#failed(worker, e));
        this.#worker = worker;
        return worker;
      }, (e) => {
        if (this.#worker === starting) this.#worker = null;
        throw e;
      });
      this.#worker = starting;
    }
    return this.#worker;
  }

  #receive(worker, message) {
    const call = this.#queue[0];
    if (worker !== this.#worker || !call || message.id !== call.id) return;
    switch (message.type) {
      case "progress":
        try {
          call.progress?.(message.done, message.total);
        } catch (e) {
          this.#stop(call, e);
        }
        return;
      case "chunk":
        call.chunk?.(message.bytes);
        return;
      case "loaded":
      case "done":
        this.#finish(call, () => call.resolve(message));
        return;
      case "error":
        this.#finish(call, () => call.reject(errorOf(message.error)));
        return;
    }
  }

  // The worker broke: the call it ran fails, those waiting go to a new one.
  #failed(worker, e) {
    if (worker !== this.#worker) return;
    this.#worker = null;
    this.#loaded = null;
    const call = this.#queue[0];
    if (call) this.#finish(call, () => call.reject(e));
  }

  #failAll(e) {
    for (const call of this.#queue.splice(0)) this.#settle(call, () => call.reject(e));
  }

  // Rejects a call with `reason`: taken from the queue if it waits, its
  // worker ended if it runs.
  #stop(call, reason) {
    const at = this.#queue.indexOf(call);
    if (at < 0) return;
    if (at > 0) {
      this.#queue.splice(at, 1);
      this.#settle(call, () => call.reject(reason));
      return;
    }
    this.#end();
    this.#finish(call, () => call.reject(reason));
  }

  #end() {
    const worker = this.#worker;
    this.#worker = null;
    this.#loaded = null;
    // One still starting is ended once it has started.
    if (!(worker instanceof Promise)) worker?.terminate();
  }

  // Settles the running call and sends the next.
  #finish(call, settle) {
    if (this.#queue[0] !== call) return;
    this.#queue.shift();
    this.#settle(call, settle);
    this.#next();
  }

  #settle(call, settle) {
    call.done?.();
    settle();
  }
}

let shared;

function worker() {
  return (shared ??= new PaginoWorker());
}

/**
 * The images, one page each in order, as a PDF document, made in the
 * realm's worker.
 */
export function convert(images, options) {
  return worker().convert(images, options);
}

/**
 * The images' document as a stream of its pieces, made in the realm's
 * worker.
 */
export function convertToStream(images, options) {
  return worker().convertToStream(images, options);
}

/** Starts the realm's worker and loads the library in it now. */
export function load() {
  return worker().load();
}

/** Ends the realm's worker; the next call starts another. */
export function close() {
  shared?.close();
}
