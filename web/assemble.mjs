// Puts the page and the package it runs into one static folder, which any
// web server can serve as it is:
//   node web/assemble.mjs OUT        (after scripts/wasm.sh has built js/dist)
import { copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const js = join(here, "..", "js");

/** The page's own files. */
export const pageFiles = ["index.html", "app.mjs", "style.css", "icon.svg"];

/** Copies the page into `out`, and the package's files into `out/pagino/`. */
export function assemble(out) {
  const { files } = JSON.parse(readFileSync(join(js, "package.json"), "utf8"));
  for (const f of files) {
    if (!existsSync(join(js, f))) throw new Error(`${join(js, f)} is missing: run scripts/wasm.sh first`);
  }
  for (const f of pageFiles) {
    mkdirSync(dirname(join(out, f)), { recursive: true });
    copyFileSync(join(here, f), join(out, f));
  }
  for (const f of files) {
    mkdirSync(dirname(join(out, "pagino", f)), { recursive: true });
    copyFileSync(join(js, f), join(out, "pagino", f));
  }
  return out;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [out] = process.argv.slice(2);
  if (!out) {
    console.error("usage: node web/assemble.mjs OUT");
    process.exit(2);
  }
  assemble(out);
  console.log(`The page is in ${out}: serve it, e.g. node web/serve.mjs ${out} --isolated`);
}
