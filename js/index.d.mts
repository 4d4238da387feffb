/** An image's bytes: a PNG or a JPEG file, told apart by its first bytes. */
export type Image = Uint8Array | ArrayBuffer | ArrayBufferView | Blob;

/** What kind of failure a PaginoError reports. */
export type ErrorKind =
  | "arguments"
  | "input-open"
  | "input-format"
  | "input-damaged"
  | "input-unsupported"
  | "output"
  | "memory"
  | "too-large"
  | "stopped"
  | "output-is-input";

/** A length: a number of points, or a text with a unit ("1cm", "10mm", "0.5in", "36pt"). */
export type Length = string | number;

export type Alignment =
  | "center" | "top" | "bottom" | "left" | "right"
  | "top-left" | "top-right" | "bottom-left" | "bottom-right";

/**
 * The settings, named as the Python package's keywords in camelCase; each
 * goes to the library's own parser, which takes the same texts as the
 * tool's flags (names and keywords in any case).  Left out: the default.
 */
export interface ConvertOptions {
  /** "image" (each page its image at dpi), a paper name ("A4", "letter", "B5"...) or "WxH" ("210x297mm"). Default: "image". */
  pageSize?: string;
  /** How paper is turned. Default: "as-given". */
  orientation?: "portrait" | "landscape" | "auto" | "as-given";
  /** One length for all four sides, "V:H" or "T:R:B:L". Default: 0. */
  margin?: Length;
  /** How an image is sized on paper. Default: "into". */
  fit?: "into" | "shrink" | "enlarge" | "fill" | "exact" | "none";
  /** Where an image sits on paper when it does not fill it. Default: "center". */
  align?: Alignment;
  /** Images per sheet, "CxR" (1 to 100 each). Default: "1x1". */
  grid?: string;
  /** The space between the images of a grid. Default: 0. */
  gap?: Length;
  /** Pixels per inch, 1 to 10000. Default: 150. */
  dpi?: number;
  /** Each page at the resolution its file states; dpi for files that state none. Default: false. */
  dpiFromFile?: boolean;
  /** "compact": PNG data passed through or deflated, ICC profiles kept; "stored": uncompressed RGB. Default: "compact". */
  compression?: "compact" | "stored";
  /** Pages turned as their EXIF or TIFF orientation says. Default: true. */
  autoOrient?: boolean;
  /** Taken for the settings' sake; images in memory are always told by content. Default: true. */
  formatByContent?: boolean;
  /** Which pictures of a GIF, a netpbm file of several images or a multi-picture JPEG become pages ("all": every one); every page of a TIFF file is one either way. Default: "first". */
  frames?: "first" | "all";
  /** The threads a conversion runs on at most ("auto" or 1 to 1024); the document is the same whatever the number. Default: "auto". */
  threads?: "auto" | number;
  /** The document information, as UTF-8 text. Default: none. */
  title?: string;
  author?: string;
  subject?: string;
  keywords?: string;
  creator?: string;
  /** The creation date: a Date (written in UTC), "now", or "D:YYYYMMDDHHmmSS" with an offset. Default: none, so that the same inputs give the same bytes. */
  creationDate?: Date | "now" | string;
  /** PDF/A of that part and level, for archives; pictures the part cannot hold are refused with the reason. Default: "off". */
  pdfa?: "off" | "1b" | "2b" | "2u" | "3b";
  /** With pdfa "1b": pictures with alpha composed onto white instead of refused. Default: false. */
  flatten?: boolean;
  /** A bookmark for each image ("image N"), to its page. Default: false. */
  bookmarks?: boolean;
  /** "i:N,S" or "I:N,S": the first N pages numbered in roman, the rest from S (",S" left out: 1); or "off". Default: "off". */
  pageLabels?: string;
  /** The reading direction. Default: "unset" (the viewer's choice). */
  direction?: "l2r" | "r2l" | "unset";
  /** How a viewer first shows the pages. Default: "unset". */
  pageLayout?: "single" | "one-column" | "two-left" | "two-right" | "unset";
  /** What a viewer first shows. Default: "unset". */
  pageMode?: "none" | "outline" | "fullscreen" | "unset";
  /** The viewer's window sized to the first page, centred on the screen, titled with the title. Default: false. */
  fitWindow?: boolean;
  centerWindow?: boolean;
  displayTitle?: boolean;
  /** Called after each page with the pages done and their total, while the conversion waits; an exception thrown in it stops the conversion and is what convert() rejects with. */
  progress?: (done: number, total: number) => void;
  /** Stops the conversion: checked before it starts and after each page; convert() then rejects with the signal's reason. */
  signal?: AbortSignal;
}

/** A failed conversion, or a setting the library refused. */
export class PaginoError extends Error {
  readonly name: "PaginoError";
  /** The input the failure is about (from 0), or -1 when it is none's. */
  readonly index: number;
  readonly kind: ErrorKind;
  /** The library's status by its name in pagino.h ("PNG_TRUNCATED_CHUNK", "NOT_IMAGE", "BAD_SETTING"...); "" for a failure of the package's own. */
  readonly status: string;
}

/** The images, one page each in order, as a PDF document. */
export function convert(images: Image | Iterable<Image>, options?: ConvertOptions): Promise<Uint8Array>;

/**
 * convert()'s document as a stream of its pieces, in order, as the library writes them. With the
 * threaded build the conversion runs on a thread of its own and waits for the reader, so that
 * memory holds a piece of the document, not all of it; without threads it runs to its end at the
 * first read and its pieces wait in the stream's queue. Cancelling the stream stops the
 * conversion. A setting refused or an image that fails errors the stream with a PaginoError, an
 * abort with the signal's reason; images or options of the wrong type throw a TypeError at once.
 */
export function convertToStream(images: Image | Iterable<Image>, options?: ConvertOptions): ReadableStream<Uint8Array>;

/** The library's version, which is the package's. */
export const version: string;
