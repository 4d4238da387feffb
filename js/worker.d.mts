import type { ConvertOptions, Image } from "./index.mjs";

export type { Alignment, ConvertOptions, ErrorKind, Image, Length } from "./index.mjs";
export { PaginoError } from "./index.mjs";

/** The options of a conversion in the worker: the package's, and how images are handed over. */
export interface WorkerConvertOptions extends ConvertOptions {
  /**
   * Hand each ArrayBuffer (or view over all of one) to the worker instead of copying it: the
   * caller's buffer is empty afterwards. Blobs and Files are never copied, views over part of a
   * buffer always are. Default: true.
   */
  transfer?: boolean;
  /** Called with the pages done and their total after each page, as the worker reports them; an exception thrown in it ends the conversion and is what convert() rejects with. */
  progress?: (done: number, total: number) => void;
  /** Ends the conversion: waiting, it is taken from the queue; running, its worker is ended at once. convert() rejects with the signal's reason. */
  signal?: AbortSignal;
}

/** What the worker loaded. */
export interface Loaded {
  /** Whether the build with threads runs (the page is cross-origin isolated, or in Node). */
  threads: boolean;
  /** The library's version. */
  version: string;
}

/** A worker that runs conversions one after another; convert() uses one of the realm's. */
export class PaginoWorker {
  constructor();
  /** Starts the worker and loads the library in it now. */
  load(): Promise<Loaded>;
  /** The images, one page each in order, as a PDF document, made in the worker. */
  convert(images: Image | Iterable<Image>, options?: WorkerConvertOptions): Promise<Uint8Array>;
  /**
   * The same document as a stream of its pieces, made in the worker and sent one at a time as the
   * stream is read; the worker's conversion waits for the reader where it runs with threads.
   * Cancelling the stream stops the conversion (waiting, it is taken from the queue); failures
   * error the stream; wrong types throw a TypeError at once.
   */
  convertToStream(images: Image | Iterable<Image>, options?: WorkerConvertOptions): ReadableStream<Uint8Array>;
  /** Ends the worker; calls waiting for it reject. The next call starts another. */
  close(): void;
}

/** The images, one page each in order, as a PDF document, made in the realm's worker. */
export function convert(images: Image | Iterable<Image>, options?: WorkerConvertOptions): Promise<Uint8Array>;

/** The images' document as a stream of its pieces, made in the realm's worker. */
export function convertToStream(images: Image | Iterable<Image>, options?: WorkerConvertOptions): ReadableStream<Uint8Array>;

/** Starts the realm's worker and loads the library in it now, so that the first conversion fetches nothing. */
export function load(): Promise<Loaded>;

/** Ends the realm's worker; the next call starts another. */
export function close(): void;

/** The library's version, which is the package's. */
export const version: string;
