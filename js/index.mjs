// pagino: PNG and JPEG images to PDF documents, in the page or in Node,
// with the library itself built for WebAssembly: nothing leaves the machine.
//
//   import { convert } from "pagino";
//   const pdf = await convert([png, jpegFile], { pageSize: "A4", margin: "1cm" });
//
// The build with threads is taken where memory can be shared between them
// (Node, and pages that are cross-origin isolated), the one without
// elsewhere; both make the same bytes.
import { loadBuild } from "./build.mjs";
import { converter, PaginoError } from "./convert.mjs";
import { streamer } from "./stream.mjs";

export { PaginoError };

/** The library's version, which is the package's. */
export const version = "0.2.0";

/**
 * The images, one page each in order, as a PDF document.
 * @param {Uint8Array | ArrayBuffer | Blob | Iterable<Uint8Array | ArrayBuffer | ArrayBufferView | Blob>} images
 * @param {import("./index.d.mts").ConvertOptions} [options]
 * @returns {Promise<Uint8Array>}
 */
// Both calls share the one instance.
let library;
const load = () => (library ??= loadBuild());

export const convert = converter(load);

/**
 * The same document as convert() gives, as a stream of its pieces in order,
 * each as the library writes it.  With threads the conversion waits for
 * the reader; without, it runs to its end at the first read, its pieces
 * queued (stream.mjs says why).  Cancelling the stream stops the
 * conversion; a failure errors the stream with a PaginoError.
 * @param {Uint8Array | ArrayBuffer | Blob | Iterable<Uint8Array | ArrayBuffer | ArrayBufferView | Blob>} images
 * @param {import("./index.d.mts").ConvertOptions} [options]
 * @returns {ReadableStream<Uint8Array>}
 */
export const convertToStream = streamer(load);
