// pdf-lib and jsPDF each making one page an image, as their documentation
// shows, in Node and in a page alike: given the library's module (or its
// browser bundle's global) and the images as {bytes, kind}, the document.

/** pdf-lib 1.17: embedPng or embedJpg, a page of the image's size, drawImage, save. */
export function pdfLib(PDFLib) {
  return async (images) => {
    const doc = await PDFLib.PDFDocument.create();
    for (const { bytes, kind } of images) {
      const image = kind === "png" ? await doc.embedPng(bytes) : await doc.embedJpg(bytes);
      const page = doc.addPage([image.width, image.height]);
      page.drawImage(image, { x: 0, y: 0, width: image.width, height: image.height });
    }
    return doc.save();
  };
}

/** jsPDF 4: a page of the image's size in points, addImage on it, output as an ArrayBuffer. */
export function jsPdf(jspdf) {
  return async (images) => {
    let doc;
    for (const { bytes, kind } of images) {
      const format = kind === "png" ? "PNG" : "JPEG";
      const probe = doc ?? new jspdf.jsPDF({ unit: "pt" });
      const { width, height } = probe.getImageProperties(bytes);
      const orientation = width > height ? "landscape" : "portrait";
      if (!doc) doc = new jspdf.jsPDF({ unit: "pt", format: [width, height], orientation });
      else doc.addPage([width, height], orientation);
      doc.addImage(bytes, format, 0, 0, width, height);
    }
    return new Uint8Array(doc.output("arraybuffer"));
  };
}

/** The images' kind, by their first bytes. */
export function kindOf(bytes) {
  return bytes[0] === 0x89 && bytes[1] === 0x50 ? "png" : "jpeg";
}

/**
 * The time of a run and the document's size: the first run's time when it
 * took seconds, otherwise the best of `tries` runs after it, the first
 * warming up.
 */
export async function best(run, tries) {
  let t = performance.now();
  let size = (await run()).length;
  let ms = performance.now() - t;
  if (ms > 2000) return { ms, size };
  ms = Infinity;
  for (let i = 0; i < tries; ++i) {
    t = performance.now();
    size = (await run()).length;
    ms = Math.min(ms, performance.now() - t);
  }
  return { ms, size };
}
