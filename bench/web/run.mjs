// The npm package beside pdf-lib 1.17 and jsPDF 4, one image a page, and
// beside the native library, measured in one run in Node and in headless
// Chromium on the same inputs: the first 200 screenshots and 20 photos of
// `make_inputs standard DIR`.  Time is the best of five runs after one to
// warm up, or that one alone when it took seconds; peak memory is the
// resident peak of a process that runs the one library: a Node process of
// its own, or the renderer of a browser context of its own (the page with
// its workers), beside a row that only reads the inputs.
//   node bench/web/run.mjs DIR [NATIVE]     (NATIVE: build/wasm/native/wasm_reference)
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { assemble } from "../../web/assemble.mjs";
import { serve } from "../../web/serve.mjs";
import { launch } from "../../web/test/browser.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const [dir, native = "build/wasm/native/wasm_reference"] = process.argv.slice(2).map((p) => resolve(p));
if (!dir) {
  console.error("usage: node bench/web/run.mjs DIR [NATIVE]");
  process.exit(2);
}
const TRIES = 5;
const names = (sub, n) => readdirSync(join(dir, sub)).sort().slice(0, n).map((f) => `${sub}/${f}`);
const sets = { "200 screenshots": names("screens", 200), "20 photos": names("photos", 20) };
const defaults = ["compression=compact", "order=natural", "format-by-content=on"];
const peers = new Set(["pdf-lib", "jspdf"]);

function nativeRow(paths, threads) {
  const args = [...defaults, `threads=${threads}`, "--", ...paths];
  let ms = Infinity;
  let size = 0;
  for (let i = 0; i <= TRIES; ++i) {
    const t = performance.now();
    size = execFileSync(native, args, { maxBuffer: 1 << 30 }).length;
    if (i > 0) ms = Math.min(ms, performance.now() - t);
  }
  // GNU time's report of the peak, in KiB, on standard error.
  let rss = NaN;
  if (existsSync("/usr/bin/time")) {
    const { stderr } = spawnSync("/usr/bin/time", ["-f", "peak %M", native, ...args],
      { maxBuffer: 1 << 30, stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" });
    rss = Number(/peak (\d+)/.exec(stderr)[1]) * 1024;
  }
  return { ms, size, rss };
}

function nodeRow(lib, paths) {
  const out = execFileSync("node", [join(here, "node-run.mjs"), lib, String(TRIES), ...paths],
    { maxBuffer: 1 << 20, encoding: "utf8" });
  return JSON.parse(out);
}

// The site the browser loads: the package beside the bench page, the
// peers' browser bundles, and the inputs.
function site() {
  const out = assemble(mkdtempSync(join(tmpdir(), "pagino-bench-")));
  mkdirSync(join(out, "peers"));
  copyFileSync(join(here, "node_modules/pdf-lib/dist/pdf-lib.min.js"), join(out, "peers/pdf-lib.min.js"));
  copyFileSync(join(here, "node_modules/jspdf/dist/jspdf.umd.min.js"), join(out, "peers/jspdf.umd.min.js"));
  for (const f of ["page.html", "page.mjs", "peers.mjs"]) copyFileSync(join(here, f), join(out, f));
  symlinkSync(dir, join(out, "inputs"));
  return out;
}

async function renderers(session) {
  const { processInfo } = await session.send("SystemInfo.getProcessInfo");
  return new Set(processInfo.filter((p) => p.type === "renderer").map((p) => p.id));
}

function peakOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

async function browserRow(chromium, server, lib, inputs) {
  const session = await chromium.browser.target().createCDPSession();
  const before = await renderers(session);
  const context = await chromium.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}page.html`);
    await page.waitForFunction(() => window.benchReady === true);
    const result = await page.evaluate((lib, tries, inputs) => window.bench(lib, tries, inputs), lib, TRIES, inputs);
    // Chromium may start spare renderers beside the page's: the page's is
    // the one of the new that grew most.
    const fresh = [...(await renderers(session))].filter((p) => !before.has(p));
    return { ...result, rss: Math.max(...fresh.map(peakOf)) };
  } finally {
    await context.close();
    await session.detach();
  }
}

const mb = (n) => (n / 1e6).toFixed(1);
const rows = [];
const root = site();
const chromium = await launch();
const servers = { plain: await serve(root), isolated: await serve(root, { isolated: true }) };
try {
  for (const [set, inputs] of Object.entries(sets)) {
    const paths = inputs.map((n) => join(dir, n));
    const bytes = paths.reduce((n, p) => n + statSync(p).size, 0);
    const add = (where, run, r) => rows.push({ set: `${set} (${mb(bytes)} MB)`, where, run, ...r });
    add("native", "pagino, threads=1", nativeRow(paths, 1));
    add("native", "pagino, threads=auto", nativeRow(paths, "auto"));
    for (const lib of ["none", "pagino-single", "pagino-threads", "pagino-worker", "pdf-lib", "jspdf"]) {
      add("Node", lib === "none" ? "inputs read, nothing run" : lib, nodeRow(lib, paths));
    }
    for (const [lib, mode, name] of [["none", "plain", "inputs read, nothing run"],
      ["pagino-page", "plain", "pagino on the page's thread (single)"],
      ["pagino-worker", "plain", "pagino-worker, Blobs (single)"], ["pagino-worker", "isolated", "pagino-worker, Blobs (threads)"],
      ["pagino-worker-bytes", "plain", "pagino-worker, bytes (single)"],
      ["pagino-worker-bytes", "isolated", "pagino-worker, bytes (threads)"],
      ["pdf-lib", "plain", "pdf-lib"], ["jspdf", "plain", "jspdf"]]) {
      add("Chromium", name, await browserRow(chromium, servers[mode], lib, inputs));
    }
  }
} finally {
  await chromium.close();
  for (const s of Object.values(servers)) await s.close();
  rmSync(root, { recursive: true, force: true });
}

console.log("| inputs | where | run | ms | bytes | peak MB | time × faster peer | size × smaller peer | time × native, 1 thread |");
console.log("|---|---|---|---|---|---|---|---|---|");
for (const r of rows) {
  const same = rows.filter((o) => o.set === r.set);
  const mates = same.filter((o) => o.where === r.where && peers.has(o.run));
  const base = same.find((o) => o.run === "pagino, threads=1");
  const fast = Math.min(...mates.map((o) => o.ms));
  const small = Math.min(...mates.map((o) => o.size));
  const ratio = (a, b) => (r.size && Number.isFinite(b) && b > 0 ? (a / b).toFixed(3) : "");
  console.log(`| ${r.set} | ${r.where} | ${r.run} | ${r.size ? r.ms.toFixed(0) : ""} | ${r.size || ""} | ${mb(r.rss)} | ` +
    `${mates.length ? ratio(r.ms, fast) : ""} | ${mates.length ? ratio(r.size, small) : ""} | ${ratio(r.ms, base.ms)} |`);
}
