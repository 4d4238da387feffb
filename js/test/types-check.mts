// Compiled by types.test.mjs with tsc --strict and never run: calls the
// types must take, and, under @ts-expect-error, calls they must refuse (an
// expected error that does not come fails the compile).
import { convert, convertToStream, PaginoError, version, type ConvertOptions, type ErrorKind } from "../index.mjs";
import * as worker from "../worker.mjs";

async function uses(png: Uint8Array, file: File, blob: Blob, buffer: ArrayBuffer): Promise<void> {
  const pdf: Uint8Array = await convert([png, file, blob, buffer, new DataView(buffer)], {
    pageSize: "A4",
    orientation: "landscape",
    margin: "1cm",
    gap: 12,
    fit: "fill",
    align: "top-left",
    grid: "2x2",
    dpi: 300,
    dpiFromFile: true,
    compression: "stored",
    autoOrient: false,
    threads: "auto",
    title: "Minutes",
    creationDate: new Date(),
    progress: (done: number, total: number) => void (done / total),
    signal: AbortSignal.timeout(1000),
  });
  void pdf;
  await convert(png);
  await convert(new Set([png]));
  const stream: ReadableStream<Uint8Array> = convertToStream([png, file], { pageSize: "A4", signal: AbortSignal.timeout(1000) });
  const piece: Uint8Array | undefined = (await stream.getReader().read()).value;
  void piece;
  try {
    await convert([png], { threads: 2, creationDate: "now" });
  } catch (e) {
    if (e instanceof PaginoError) {
      const index: number = e.index;
      const kind: ErrorKind = e.kind;
      const status: string = e.status;
      void index, kind, status;
    }
  }
  const v: string = version;
  void v;

  // @ts-expect-error: a path is not an image
  await convert(["cover.png"]);
  // @ts-expect-error: not a compression
  await convert([png], { compression: "zip" });
  // @ts-expect-error: not a fit
  await convert([png], { fit: "cover" });
  // @ts-expect-error: dpi is a number
  await convert([png], { dpi: "300" });
  // @ts-expect-error: an unknown option
  await convert([png], { pageSise: "A4" });
  // An archival book read right to left.
  await convert([png], { pdfa: "2b", bookmarks: true, pageLabels: "i:4", direction: "r2l", pageLayout: "two-right",
    pageMode: "outline", fitWindow: true, centerWindow: true, displayTitle: true });
  // @ts-expect-error: not a part of PDF/A
  await convert([png], { pdfa: "4b" });
  // @ts-expect-error: not a page layout
  await convert([png], { pageLayout: "spread" });
  // @ts-expect-error: progress takes two numbers
  await convert([png], { progress: (done: string) => done });
  // @ts-expect-error: a stream is no promise of a document
  const notWhole: Uint8Array = await convertToStream([png]);
  void notWhole;
  const loaded: { threads: boolean; version: string } = await worker.load();
  const fromWorker: Uint8Array = await worker.convert([png, file], { pageSize: "A4", transfer: false });
  const pieces: ReadableStream<Uint8Array> = worker.convertToStream([png, file], { transfer: false });
  void pieces;
  const own = new worker.PaginoWorker();
  await own.convertToStream(blob, { signal: AbortSignal.timeout(1000) }).cancel();
  await own.convert(blob, { signal: AbortSignal.timeout(1000), progress: (done, total) => void (done + total) });
  own.close();
  worker.close();
  void loaded, fromWorker;
  // @ts-expect-error: transfer is a boolean
  await worker.convert([png], { transfer: "no" });
  // @ts-expect-error: not a fit
  await worker.convert([png], { fit: "cover" });
  const kind: ErrorKind = "input-damaged";
  // @ts-expect-error: not a kind
  const other: ErrorKind = "damaged";
  const options: ConvertOptions = {};
  void kind, other, options;
}
void uses;
