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

export { PaginoError };

/** The library's version, which is the package's. */
export const version = "0.2.0";

/**
 * The images, one page each in order, as a PDF document.
 * @param {Uint8Array | ArrayBuffer | Blob | Iterable<Uint8Array | ArrayBuffer | ArrayBufferView | Blob>} images
 * @param {import("./index.d.mts").ConvertOptions} [options]
 * @returns {Promise<Uint8Array>}
 */
export const convert = converter(loadBuild);
