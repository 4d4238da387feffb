// The document as a ReadableStream of its pieces, in order, as the library
// writes them through its write callback: never whole in memory, neither
// the module's nor JavaScript's, when the reader keeps up.
//
// How the conversion waits for its reader depends on the build:
//  - with threads (Node, and pages that are cross-origin isolated), the
//    conversion runs on a thread of its own and hands over each piece (and
//    each page's progress) through two words of the module's shared
//    memory: it waits on Atomics.wait until this thread, awaiting
//    Atomics.waitAsync, has copied the piece out.  So it runs only as fast
//    as the stream is read, one piece ahead of the reader, and this thread
//    stays free the while.
//  - without threads, the conversion has to run to its end on this thread
//    within one pull, before the reader can run: the pieces are queued, and
//    the queue holds the document until it is read (the module's memory
//    still does not).  pagino/worker's stream in such a page keeps that
//    queue off the page's thread, but not out of memory.
// A threaded conversion waiting for its reader keeps the build's threads
// (its own and its loaders'): a stream started meanwhile waits a fifth of
// a second for one, and then runs as the build without threads does.
// Cancelling the stream stops the conversion at its next piece or page
// (the callback's refusal), and its memory is freed once it has stopped.
import { asker, begin, heap, imageList, lastFailure, PaginoError, settingsOf } from "./convert.mjs";

// The stream record's words, as js/src/bindings.c lays them out.
const RECORD = 48;
const TURN = 0, EVENT = 1, STOP = 2, OK = 3, DONE = 4, TOTAL = 5, DATA = 6, SIZE = 7;
const CTX = 8, IMAGES = 9, COUNT = 10, PROGRESS = 11;
const READER = 1;
const PIECE = 1, PROGRESSED = 2, FINISHED = 3;

const onNode = typeof process === "object" && typeof process.versions?.node === "string";

// Node's process ends when nothing it waits for holds its event loop, and
// a pending Atomics.waitAsync holds nothing: a read waiting for the
// conversion holds it with a timer, as a file's read would with its
// request.  A conversion waiting for its reader holds nothing.
function holdProcess() {
  if (!onNode) return () => {};
  const timer = setInterval(() => {}, 1 << 30);
  return () => clearInterval(timer);
}

function words(m) {
  return new Int32Array(m.wasmMemory.buffer);
}

// One conversion handed to a stream's controller.
class Job {
  #m;
  #work; // begin()'s context, images and their freeing
  #record = 0; // the threaded conversion's record, while it runs
  #progress;
  #signal;
  #thrown = {}; // what the progress function threw, in e
  #ask; // the progress function, made safe to call inside the library
  #stopped = false;
  #failed = false; // the stream has errored: nothing more is enqueued
  #done; // called once the conversion has ended

  constructor(m, work, progress, signal, done) {
    this.#done = done;
    this.#m = m;
    this.#work = work;
    this.#progress = progress;
    this.#signal = signal;
    this.#ask = asker(progress, signal, this.#thrown);
  }

  /** Starts the conversion on a thread of its own: false when the build has none free. */
  start(count) {
    const m = this.#m;
    if (typeof m._pagino_js_stream_start !== "function") return false;
    const s = m._malloc(RECORD) >>> 0;
    if (!s) throw new PaginoError("pagino: out of memory", { kind: "memory", status: "OUT_OF_MEMORY" });
    const w = words(m);
    w.fill(0, s >> 2, (s >> 2) + RECORD / 4);
    w[(s >> 2) + CTX] = this.#work.ctx;
    w[(s >> 2) + IMAGES] = this.#work.records;
    w[(s >> 2) + COUNT] = count;
    w[(s >> 2) + PROGRESS] = this.#progress ? 1 : 0;
    if (!m._pagino_js_stream_start(s)) {
      m._free(s);
      return false;
    }
    this.#record = s;
    return true;
  }

  /**
   * start(), trying again for a while when every thread of the build is
   * taken: the threads of conversions just ended go back to the build's
   * pool only once this thread has run its events.
   */
  async startSoon(count) {
    if (this.start(count)) return true;
    if (typeof this.#m._pagino_js_stream_start !== "function") return false;
    for (let i = 0; i < 40; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 5));
      if (this.#failed || this.#stopped) return false;
      if (this.start(count)) return true;
    }
    return false;
  }

  /** Frees a job that never ran. */
  discard() {
    this.#work.end();
    this.#done?.();
  }

  /** The whole conversion on this thread, each piece enqueued as it comes. */
  runHere(controller, count) {
    const m = this.#m;
    m.paginoProgress = this.#ask;
    // Called inside the library, which no exception may unwind.
    m.paginoWrite = (p, n) => {
      if (this.#stopped || this.#failed) return 1;
      try {
        controller.enqueue(heap(m).slice(p, p + n));
      } catch (e) {
        this.#thrown.e ??= e;
        return 1;
      }
      return 0;
    };
    let ok;
    try {
      ok = m._pagino_js_convert_to_writer(this.#work.ctx, this.#work.records, count, this.#progress || this.#signal ? 1 : 0);
    } finally {
      m.paginoProgress = m.paginoWrite = undefined;
    }
    this.#finish(controller, ok);
  }

  /** The next piece enqueued, or the end: progress events are answered on the way. */
  async pull(controller) {
    const m = this.#m;
    const s = this.#record;
    for (;;) {
      await this.#readersTurn();
      const w = words(m);
      const event = w[(s >> 2) + EVENT];
      if (event === FINISHED) {
        const ok = w[(s >> 2) + OK];
        m._free(s);
        this.#record = 0;
        this.#finish(controller, ok);
        return;
      }
      let piece;
      if (event === PIECE && !this.#stopped) {
        const p = w[(s >> 2) + DATA] >>> 0;
        piece = heap(m).slice(p, p + (w[(s >> 2) + SIZE] >>> 0));
      } else if (event === PROGRESSED && !this.#stopped) {
        if (this.#ask(w[(s >> 2) + DONE], w[(s >> 2) + TOTAL])) this.stop();
      }
      this.#handBack();
      if (piece) {
        controller.enqueue(piece);
        return;
      }
    }
  }

  /** Asks the conversion to stop at its next piece or page. */
  stop() {
    this.#stopped = true;
    const s = this.#record;
    if (!s) return;
    const w = words(this.#m);
    Atomics.store(w, (s >> 2) + STOP, 1);
    if (Atomics.load(w, (s >> 2) + TURN) === READER && w[(s >> 2) + EVENT] !== FINISHED) this.#handBack();
    else Atomics.notify(w, s >> 2);
  }

  /** Stops it and waits for its end, freeing its memory; nothing more is enqueued. */
  async cancel() {
    this.#failed = true;
    this.stop();
    const discard = { enqueue() {}, close() {}, error() {} };
    while (this.#record) await this.pull(discard);
  }

  /** Errors the stream now, for a reason of the caller's (an abort). */
  fail(controller, reason) {
    if (this.#failed) return;
    this.#failed = true;
    controller.error(reason);
  }

  get running() {
    return this.#record !== 0;
  }

  async #readersTurn() {
    const s = this.#record;
    let release;
    try {
      for (;;) {
        const w = words(this.#m);
        if (Atomics.load(w, s >> 2) === READER) return;
        const wait = Atomics.waitAsync(w, s >> 2, 0);
        release ??= holdProcess();
        if (wait.async) await wait.value;
      }
    } finally {
      release?.();
    }
  }

  #handBack() {
    const w = words(this.#m);
    Atomics.store(w, (this.#record >> 2) + TURN, 0);
    Atomics.notify(w, this.#record >> 2);
  }

  // A failure is reported as convert() would: what the progress function
  // threw, the signal's reason, or the library's; a stop of the stream's
  // own is no failure, as its reader has gone.
  #finish(controller, ok) {
    let failed = !ok;
    let error;
    if (!ok) {
      if ("e" in this.#thrown) error = this.#thrown.e;
      else if (this.#signal?.aborted) error = this.#signal.reason;
      else if (this.#stopped) failed = false;
      else error = lastFailure(this.#m, this.#work.ctx, undefined, this.#work.owned);
    }
    this.#work.end();
    this.#done?.();
    if (this.#failed) return;
    if (failed) this.fail(controller, error);
    else if (ok) controller.close();
  }
}

/**
 * convertToStream() over the module that load() gives (loaded once, at
 * the first call).  Wrong types throw TypeError at once; everything else
 * (a setting refused, an image that fails) errors the stream.
 * @param {() => Promise<object>} load
 */
export function streamer(load) {
  let instance;
  return function convertToStream(images, options = {}) {
    const settings = settingsOf(options);
    const { progress, signal } = options;
    const list = imageList(images);
    let job;
    let opened; // the promise of the job, made at the first pull
    let cancelled = false;
    // One step at a time: a cancel waits for the pull it interrupts.
    let step = Promise.resolve();
    const open = async (controller) => {
      signal?.throwIfAborted();
      const m = await (instance ??= load());
      signal?.throwIfAborted();
      if (cancelled) return;
      const work = await begin(m, settings, list);
      // Placed, the images are the module's: buffers handed over (to a
      // worker) are held no more than by their caller.
      const count = list.length;
      list.length = 0;
      if (cancelled || signal?.aborted) {
        work.end();
        signal?.throwIfAborted();
        return;
      }
      const onAbort = () => {
        job.fail(controller, signal.reason);
        job.stop();
        step = step.then(() => job.cancel());
      };
      job = new Job(m, work, progress, signal,
        () => signal?.removeEventListener("abort", onAbort));
      signal?.addEventListener("abort", onAbort, { once: true });
      if (await job.startSoon(count)) return;
      // Cancelled or aborted while it waited for a thread: nothing to run.
      if (cancelled || signal?.aborted) job.discard();
      else job.runHere(controller, count);
    };
    return new ReadableStream({
      pull(controller) {
        step = step.then(async () => {
          try {
            // Each pull enqueues a piece or ends the stream: the stream
            // asks for the next only when this one has come.
            if (!opened) await (opened = open(controller));
            if (job?.running) await job.pull(controller);
          } catch (e) {
            if (job) await job.cancel();
            controller.error(e);
          }
        });
        return step;
      },
      cancel() {
        cancelled = true;
        job?.stop();
        step = step.then(() => job?.cancel());
        return step;
      },
    }, { highWaterMark: 1 });
  };
}
