// The peak memory of a book of 50 and of 500 pages (the standard photos
// or screenshots of `make_inputs standard DIR`, taken in turn, each page
// its own file), its document made whole (convert) or streamed to a file
// as it is written (convertToStream): in Node, the peak resident memory of
// a process of its own for each; in headless Chromium, that of the
// renderer of a browser context of its own (the page and its worker), the
// files handed over as Blobs and the stream written into a file of the
// origin's private file system, served with isolation (the threaded build,
// whose conversion waits for the stream's reader) and without (the build
// without threads, whose pieces wait in the worker).  Beside each, a row
// that only reads the inputs.
//   node bench/web/peak.mjs DIR [photos|screens]
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { assemble } from "../../web/assemble.mjs";
import { serve } from "../../web/serve.mjs";
import { launch } from "../../web/test/browser.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const [dir, set = "photos"] = process.argv.slice(2);
if (!dir || !["photos", "screens"].includes(set)) {
  console.error("usage: node bench/web/peak.mjs DIR [photos|screens]");
  process.exit(2);
}
const files = readdirSync(join(resolve(dir), set)).sort();
const book = (pages) => Array.from({ length: pages }, (_, i) => `${set}/${files[i % files.length]}`);
const work = mkdtempSync(join(tmpdir(), "pagino-peak-"));

function nodeRow(how, names) {
  const out = execFileSync("node", [join(here, "peak-node.mjs"), how, join(work, "book.pdf"),
    ...names.map((n) => join(resolve(dir), n))], { encoding: "utf8", maxBuffer: 1 << 20 });
  return JSON.parse(out);
}

function site() {
  const out = assemble(join(work, "site"));
  for (const f of ["page.html", "page.mjs", "peers.mjs"]) copyFileSync(join(here, f), join(out, f));
  symlinkSync(resolve(dir), join(out, "inputs"));
  return out;
}

async function renderers(session) {
  const { processInfo } = await session.send("SystemInfo.getProcessInfo");
  return new Set(processInfo.filter((p) => p.type === "renderer").map((p) => p.id));
}

const peakOf = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;

async function browserRow(chromium, server, how, names) {
  const session = await chromium.browser.target().createCDPSession();
  const before = await renderers(session);
  const context = await chromium.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}page.html`);
    await page.waitForFunction(() => window.benchReady === true);
    const { bytes } = await page.evaluate((how, names) => window.peak(how, names), how, names);
    // Chromium may start spare renderers beside the page's: the page's is
    // the one of the new that grew most.
    const fresh = [...(await renderers(session))].filter((p) => !before.has(p));
    return { pages: names.length, bytes, rss: Math.max(...fresh.map(peakOf)) };
  } finally {
    await context.close();
    await session.detach();
  }
}

const mb = (n) => (n / 1e6).toFixed(1);
const rows = [];
const chromium = await launch();
const root = site();
const servers = { plain: await serve(root), isolated: await serve(root, { isolated: true }) };
try {
  for (const pages of [50, 500]) {
    const names = book(pages);
    for (const [how, run] of [["none", "inputs read, nothing run"], ["whole", "convert()"],
      ["stream", "convertToStream()"], ["worker-stream", "pagino/worker convertToStream()"]]) {
      rows.push({ where: "Node (threads)", run, ...nodeRow(how, names) });
    }
    for (const [how, mode, run] of [["none", "plain", "inputs read, nothing run"],
      ["whole", "isolated", "worker convert() (threads)"], ["stream", "isolated", "worker convertToStream() (threads)"],
      ["whole", "plain", "worker convert() (single)"], ["stream", "plain", "worker convertToStream() (single)"]]) {
      rows.push({ where: "Chromium", run, ...(await browserRow(chromium, servers[mode], how, names)) });
    }
  }
} finally {
  await chromium.close();
  for (const s of Object.values(servers)) await s.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`| ${set} | where | run | document MB | peak MB | over the inputs read, MB |`);
console.log("|---|---|---|---|---|---|");
for (const r of rows) {
  const base = rows.find((o) => o.where === r.where && o.pages === r.pages && o.bytes === 0);
  console.log(`| ${r.pages} pages | ${r.where} | ${r.run} | ${r.bytes ? mb(r.bytes) : ""} | ${mb(r.rss)} | ` +
    `${r.bytes ? mb(r.rss - base.rss) : ""} |`);
}
