// What the tests share: the corpus, PNG files made here, the native
// library's document for the same inputs and settings, and both builds.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

import { converter } from "../convert.mjs";
import { streamer } from "../stream.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, "..", "..");

export function corpus(name) {
  return new Uint8Array(readFileSync(join(root, "tests", "corpus", name)));
}

// The native program scripts/wasm.sh builds beside the modules.
export const reference = process.env.PAGINO_NATIVE_REFERENCE ??
  join(root, "build", "wasm", "native", "wasm_reference");

/** The native library's document: settings as "name=value" (the library's names). */
export function nativeDocument(settings, images) {
  return new Uint8Array(execFileSync(reference, [...settings, "--", ...images], { maxBuffer: 1 << 30 }));
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** An 8-bit PNG of `channels` samples a pixel (1 grey, 3 RGB, 4 RGBA), pixel(x, y) giving them. */
export function makePng(width, height, channels, pixel) {
  const raw = new Uint8Array(height * (1 + width * channels));
  let o = 0;
  for (let y = 0; y < height; ++y) {
    raw[o++] = 0;
    for (let x = 0; x < width; ++x) {
      const p = pixel(x, y);
      for (let c = 0; c < channels; ++c) raw[o++] = p[c];
    }
  }
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([8, { 1: 0, 3: 2, 4: 6 }[channels], 0, 0, 0], 8);
  const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 6 })), chunk("IEND", new Uint8Array(0))];
  const png = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) png.set(p, (at += p.length) - p.length);
  return png;
}

/** Each build's module, loaded once: the one without threads and the one with them. */
export const modules = {
  single: once(async () => (await import("../dist/pagino-single.mjs")).default()),
  threads: once(async () => {
    const m = await (await import("../dist/pagino-threads.mjs")).default();
    for (const w of m.PThread.unusedWorkers) w.unref();
    return m;
  }),
};

function once(load) {
  let loaded;
  return () => (loaded ??= load());
}

/** convert() over each build. */
export const builds = { single: converter(modules.single), threads: converter(modules.threads) };

/** convertToStream() over each build, on the same modules as builds'. */
export const streams = { single: streamer(modules.single), threads: streamer(modules.threads) };

/** A stream's pieces, read to its end. */
export async function pieces(stream) {
  const out = [];
  for await (const piece of stream) out.push(piece);
  return out;
}

/** Bytes joined into one Buffer. */
export function joined(parts) {
  return Buffer.concat(parts.map((p) => Buffer.from(p.buffer, p.byteOffset, p.byteLength)));
}
