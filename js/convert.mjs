// The package's conversion over one instance of the library built for
// WebAssembly: the images copied into its memory, the options handed to the
// library's own parser by name, the document copied out, and failures made
// into PaginoError.  index.mjs chooses the instance; the tests take both.
// stream.mjs makes the document a stream with the same pieces.

/** What kind of failure a PaginoError reports, by the library's error kind. */
const KINDS = ["none", "arguments", "input-open", "input-format", "input-damaged",
  "input-unsupported", "output", "memory", "too-large", "stopped", "output-is-input"];

// The package's defaults are the tool's (and the Python package's), which
// differ from a bare context's.
// Each as [option, setting, text].
const DEFAULTS = [["compression", "compression", "compact"], ["order", "order", "natural"],
  ["formatByContent", "format-by-content", "on"]];

// Options whose setting is not their name in dashes.
const SETTING_NAMES = { creationDate: "date" };

export class PaginoError extends Error {
  /**
   * @param {string} message the library's message
   * @param {{index?: number, kind?: string, status?: string}} [about]
   */
  constructor(message, { index = -1, kind = "arguments", status = "" } = {}) {
    super(message);
    this.name = "PaginoError";
    /** The input the failure is about (from 0), or -1 when it is none's. */
    this.index = index;
    /** One of the library's kinds of failure ("input-damaged", ...). */
    this.kind = kind;
    /** The library's status by its name ("PNG_TRUNCATED_CHUNK", ...); "" for the package's own. */
    this.status = status;
  }
}

function typeName(v) {
  if (v === null) return "null";
  if (typeof v === "object") return v.constructor?.name ?? "object";
  return typeof v;
}

function two(n) {
  return String(n).padStart(2, "0");
}

// A Date as a PDF date in UTC.
function pdfDate(when) {
  if (Number.isNaN(when.getTime())) throw new TypeError("pagino: option creationDate is an invalid Date");
  return `D:${String(when.getUTCFullYear()).padStart(4, "0")}${two(when.getUTCMonth() + 1)}` +
    `${two(when.getUTCDate())}${two(when.getUTCHours())}${two(when.getUTCMinutes())}` +
    `${two(when.getUTCSeconds())}Z`;
}

function settingName(key) {
  return SETTING_NAMES[key] ?? key.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
}

// The text the library's parser receives for one option.
function settingText(key, value) {
  if (key === "creationDate") {
    if (value === "now") return pdfDate(new Date());
    if (value instanceof Date) return pdfDate(value);
    if (typeof value === "string") return value;
    throw new TypeError(`pagino: option creationDate must be a Date, "now" or a string ` +
      `D:YYYYMMDDHHmmSS, not ${typeName(value)}`);
  }
  if (typeof value === "boolean") return value ? "on" : "off";
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value === "string") return value;
  throw new TypeError(`pagino: option ${key} must be a string, a number or a boolean, not ${typeName(value)}`);
}

/**
 * The options as [option, setting, text] for the library, the defaults
 * first, checked for type (TypeError); progress and signal are the
 * package's own, and progress is checked here too.
 */
export function settingsOf(options) {
  if (options === null || typeof options !== "object") {
    throw new TypeError(`pagino: options must be an object, not ${typeName(options)}`);
  }
  const settings = [...DEFAULTS];
  for (const [key, value] of Object.entries(options)) {
    if (key === "progress" || key === "signal" || value === undefined || value === null) continue;
    const text = settingText(key, value);
    if (text.includes("\0")) throw new TypeError(`pagino: option ${key} holds a NUL character`);
    settings.push([key, settingName(key), text]);
  }
  const { progress } = options;
  if (progress !== undefined && progress !== null && typeof progress !== "function") {
    throw new TypeError(`pagino: option progress must be a function, not ${typeName(progress)}`);
  }
  return settings;
}

function isImage(x) {
  return x instanceof ArrayBuffer || ArrayBuffer.isView(x) ||
    (typeof SharedArrayBuffer !== "undefined" && x instanceof SharedArrayBuffer) ||
    (typeof Blob !== "undefined" && x instanceof Blob);
}

/**
 * The images as a list, each checked for type: one image alone or an
 * iterable of them.  Throws TypeError before any work.
 */
export function imageList(images) {
  if (isImage(images)) images = [images];
  if (images === null || typeof images !== "object" || typeof images[Symbol.iterator] !== "function") {
    throw new TypeError("pagino: images must be a Uint8Array, an ArrayBuffer, a Blob or an " +
      `iterable of them, not ${typeName(images)}`);
  }
  const list = [...images];
  list.forEach((image, i) => {
    if (!isImage(image)) {
      throw new TypeError(`pagino: images[${i}] must be a Uint8Array, an ArrayBuffer or a Blob, ` +
        `not ${typeName(image)}`);
    }
  });
  return list;
}

const isBlob = (x) => typeof Blob !== "undefined" && x instanceof Blob;

// An image's bytes as a Uint8Array over its own data (not a Blob's).
function bytesOf(image) {
  if (ArrayBuffer.isView(image)) return new Uint8Array(image.buffer, image.byteOffset, image.byteLength);
  return new Uint8Array(image);
}

// The module's memory as bytes, made anew at each use: it may have grown
// (and, shared between threads, been replaced) since the last.
export function heap(m) {
  return m.wasmMemory ? new Uint8Array(m.wasmMemory.buffer) : m.HEAPU8;
}

// Addresses come back from the module as signed 32-bit numbers: those past
// 2 GiB read as unsigned.
export function allocate(m, n) {
  return m._malloc(n) >>> 0;
}

function cString(m, text, owned) {
  const n = m.lengthBytesUTF8(text) + 1;
  const p = allocate(m, n);
  if (!p) throw new PaginoError("pagino: out of memory", { kind: "memory", status: "OUT_OF_MEMORY" });
  owned.push(p);
  m.stringToUTF8(text, p, n);
  return p;
}

// The context's last failure in the library's plain words ("image 2: not
// a PNG or JPEG file"), or for a refused setting under the name of the
// option it came from, with its status, kind and entry.
export function lastFailure(m, ctx, option, owned) {
  const message = option === undefined ? m.UTF8ToString(m._pagino_context_last_message(ctx))
    : "pagino: " + m.UTF8ToString(m._pagino_context_last_message_as(ctx, cString(m, `option ${option}`, owned)));
  const status = m._pagino_context_last_status(ctx);
  return new PaginoError(message, {
    index: m._pagino_context_last_failed_index(ctx),
    kind: KINDS[m._pagino_status_kind(status)] ?? "arguments",
    status: m.UTF8ToString(m._pagino_status_name(status)),
  });
}

// The images as pagino_memory_image records (16 bytes each: the data's
// address, four bytes of padding, its 64-bit size), their data beside.
// Blobs are read together, as one Blob made of them all (a browser reads
// each through a request to another process, and one for hundreds of
// files takes a fraction of the time), and streamed into their places:
// the module's memory holds them once, and nothing else holds them whole.
async function placeImages(m, list, owned) {
  const records = allocate(m, 16 * Math.max(list.length, 1));
  if (!records) throw new PaginoError("pagino: out of memory", { kind: "memory", status: "OUT_OF_MEMORY" });
  owned.push(records);
  const places = []; // each Blob's [address, size], in order
  list.forEach((image, i) => {
    const size = isBlob(image) ? image.size : bytesOf(image).length;
    const p = allocate(m, Math.max(size, 1));
    if (!p) throw new PaginoError("pagino: out of memory", { kind: "memory", status: "OUT_OF_MEMORY", index: i });
    owned.push(p);
    if (isBlob(image)) places.push([p, size]);
    else heap(m).set(bytesOf(image), p);
    const record = new DataView(heap(m).buffer, records + 16 * i, 16);
    record.setUint32(0, p, true);
    record.setUint32(4, 0, true);
    record.setBigUint64(8, BigInt(size), true);
  });
  if (places.length) {
    let k = 0;
    let at = 0; // bytes of places[k] filled
    for await (const chunk of new Blob(list.filter(isBlob)).stream()) {
      for (let from = 0; from < chunk.length;) {
        while (at === places[k][1]) [k, at] = [k + 1, 0];
        const n = Math.min(chunk.length - from, places[k][1] - at);
        heap(m).set(chunk.subarray(from, from + n), places[k][0] + at);
        from += n;
        at += n;
      }
    }
  }
  return records;
}

// A context in `m` with the settings set and the images (imageList's)
// placed, and the way to free them all; a refused setting throws its
// PaginoError, having freed what it made.
export async function begin(m, settings, list) {
  const ctx = m._pagino_context_new();
  if (!ctx) throw new PaginoError("pagino: out of memory", { kind: "memory", status: "OUT_OF_MEMORY" });
  const owned = [];
  const end = () => {
    for (const p of owned) m._free(p);
    owned.length = 0;
    m._pagino_context_free(ctx);
  };
  try {
    for (const [key, name, text] of settings) {
      if (!m._pagino_context_set_text(ctx, cString(m, name, owned), cString(m, text, owned))) {
        throw lastFailure(m, ctx, key, owned);
      }
    }
    const records = await placeImages(m, list, owned);
    return { ctx, records, owned, end };
  } catch (e) {
    end();
    throw e;
  }
}

// The progress function the bindings ask after each page, on this thread,
// while the library waits: an exception must not unwind through it, so it
// is kept in `thrown` and thrown once the library has stopped.
export function asker(progress, signal, thrown) {
  return (done, total) => {
    try {
      progress?.(done, total);
    } catch (e) {
      thrown.e ??= e;
      return 1;
    }
    return signal?.aborted ? 1 : 0;
  };
}

/**
 * convert() over the module that load() gives (loaded once, at the first
 * call).
 * @param {() => Promise<object>} load
 */
export function converter(load) {
  let instance;
  return async function convert(images, options = {}) {
    const settings = settingsOf(options);
    const { progress, signal } = options;
    signal?.throwIfAborted();
    const list = imageList(images);
    const m = await (instance ??= load());
    signal?.throwIfAborted();
    const { ctx, records, owned, end } = await begin(m, settings, list);
    const thrown = {};
    try {
      const out = allocate(m, 16);
      if (!out) throw new PaginoError("pagino: out of memory", { kind: "memory", status: "OUT_OF_MEMORY" });
      owned.push(out);
      m.paginoProgress = asker(progress, signal, thrown);
      const asked = progress || signal ? 1 : 0;
      const ok = m._pagino_js_convert(ctx, records, list.length, asked, out, out + 8);
      m.paginoProgress = undefined;
      if (!ok) {
        if ("e" in thrown) throw thrown.e;
        signal?.throwIfAborted();
        throw lastFailure(m, ctx, undefined, owned);
      }
      const view = new DataView(heap(m).buffer, out, 16);
      const pdf = view.getUint32(0, true);
      const size = Number(view.getBigUint64(8, true));
      const document = heap(m).slice(pdf, pdf + size);
      m._free(pdf);
      return document;
    } finally {
      m.paginoProgress = undefined;
      end();
    }
  };
}

/** The library's version of a loaded module. */
export function versionOf(m) {
  return m.UTF8ToString(m._pagino_version());
}
