// The page as the README shows it: a few pictures added, a PDF made.
//   node web/test/screenshot.mjs OUT.png [WIDTHxHEIGHT]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { root } from "../../js/test/support.mjs";
import { assemble } from "../assemble.mjs";
import { serve } from "../serve.mjs";
import { launch } from "./browser.mjs";

const [out, size = "1200x820"] = process.argv.slice(2);
const [width, height] = size.split("x").map(Number);
const work = mkdtempSync(join(tmpdir(), "pagino-shot-"));
const server = await serve(assemble(work), { isolated: true });
const chromium = await launch();
try {
  const page = await chromium.browser.newPage();
  // As a browser without a file picker shows it, with its Save link: a
  // headless one cannot show the picker's window.
  await page.evaluateOnNewDocument(() => Object.defineProperty(window, "showSaveFilePicker", { value: undefined }));
  await page.setViewport({ width, height, deviceScaleFactor: 1, isMobile: width < 600 });
  await page.goto(server.url);
  await page.waitForSelector("html[data-ready]");
  const pictures = ["jpeg/testorig.jpg", "pngsuite/basn6a08.png", "jpeg/testgray.jpg", "pngsuite/basn3p04.png"];
  await (await page.$("#files")).uploadFile(...pictures.map((p) => join(root, "tests", "corpus", p)));
  await page.select("#grid", "2x2");
  await page.$eval("#title", (e) => (e.value = "Holiday"));
  await page.click("#convert");
  await page.waitForSelector("#save:not([hidden])");
  await page.focus("#list li");
  await page.keyboard.press("ArrowDown");
  await page.screenshot({ path: out, fullPage: width < 600 });
} finally {
  await chromium.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
