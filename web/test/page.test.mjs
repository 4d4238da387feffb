// The page in headless Chromium, served from its static folder with the
// headers of cross-origin isolation and without: real files set on its
// input make the native library's document byte for byte, through the
// mouse and through the keyboard alone, streamed into a file the user
// picks or gathered for the Save link where the browser has no picker;
// nothing is fetched once the page has loaded; a conversion can be
// stopped; dropped files and a damaged one; a phone's width.
import { strict as assert } from "node:assert";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { makePng, nativeDocument, root } from "../../js/test/support.mjs";
import { assemble } from "../assemble.mjs";
import { serve } from "../serve.mjs";
import { launch } from "./browser.mjs";

const work = mkdtempSync(join(tmpdir(), "pagino-page-"));
const site = assemble(join(work, "site"));
const downloads = join(work, "downloads");

function saved(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

const corpus = (name) => join(root, "tests", "corpus", name);
const files = [corpus("pngsuite/basn6a08.png"), corpus("jpeg/testorig.jpg"), corpus("pngsuite/basn3p04.png"),
  corpus("jpeg/testcmyk.jpg"), corpus("pngsuite/basn0g16.png"),
  // Large enough that the threaded build shares its work out.
  saved("photo.png", makePng(1600, 1200, 3, (x, y) => [(x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255]))];
// A page that takes the library a while, to be stopped during.
const slow = saved("slow.png", makePng(2400, 2400, 4, (x, y) => [(x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255, (x * y) & 255]));

// The package's defaults, which the native program does not take by itself.
const defaults = ["compression=compact", "order=natural", "format-by-content=on"];
const native = (options, paths) => nativeDocument([...defaults,
  ...Object.entries(options).map(([k, v]) => `${k.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase())}=${v}`)], paths);

let chromium;
const servers = {};
before(async () => {
  chromium = await launch();
  servers.isolated = await serve(site, { isolated: true });
  servers.plain = await serve(site, { isolated: false });
});
after(async () => {
  await chromium?.close();
  for (const s of Object.values(servers)) await s.close();
  rmSync(work, { recursive: true, force: true });
});

// A browser without the file picker, as the page meets in most: it saves
// through the Save link.  With `picker`, the picker's window (which a
// headless browser cannot show) answers with a file of the origin's
// private file system named as the page suggests, or declines when the
// page's `declinePick` is set: the page writes it through the same calls
// as a file on disk.
function pickerScript(picker) {
  if (!picker) return () => Object.defineProperty(window, "showSaveFilePicker", { value: undefined });
  return () => {
    window.showSaveFilePicker = async (options) => {
      window.pickedWith = options;
      if (window.declinePick) throw new DOMException("The user aborted a request.", "AbortError");
      const dir = await navigator.storage.getDirectory();
      return dir.getFileHandle(options.suggestedName, { create: true });
    };
  };
}

// What a file of the origin's private file system holds.
async function privateFile(page, name) {
  const base64 = await page.evaluate(async (name) => {
    const dir = await navigator.storage.getDirectory();
    const bytes = new Uint8Array(await (await (await dir.getFileHandle(name)).getFile()).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, name);
  return new Uint8Array(Buffer.from(base64, "base64"));
}

// The page loaded, with the library ready in its worker, and every request
// it makes from now on counted: the page's own, and those its server saw
// from any of its workers.
async function open(server, viewport = { width: 1200, height: 900 }, { picker = false } = {}) {
  const page = await chromium.browser.newPage();
  await page.evaluateOnNewDocument(pickerScript(picker));
  await page.setViewport(viewport);
  const failures = [];
  page.on("pageerror", (e) => failures.push(e.message));
  await page.goto(server.url);
  await page.waitForSelector("html[data-ready]", { timeout: 30_000 });
  await page.waitForNetworkIdle({ idleTime: 200 });
  // What the browser had to ask a server for: not its own blobs, nor what
  // its cache already held.
  const fetched = [];
  const seen = (r) => {
    if (!/^(blob|data):/.test(r.url()) && !r.response()?.fromCache()) fetched.push(r.url());
  };
  page.on("requestfinished", seen);
  page.on("requestfailed", seen);
  const before = server.served.length;
  return {
    page,
    failures,
    fetchedSince: () => [...fetched, ...server.served.slice(before)],
    servedSince: () => server.served.slice(before),
  };
}

// Downloads land in a folder of their own, named by Chromium's id.
async function savedDocument(page, save) {
  const session = await chromium.browser.target().createCDPSession();
  const folder = mkdtempSync(join(downloads + "-"));
  await session.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: folder, eventsEnabled: true });
  const done = new Promise((resolve, reject) => {
    session.on("Browser.downloadProgress", (e) => {
      if (e.state === "completed") resolve(e.guid);
      if (e.state === "canceled") reject(new Error("the download was cancelled"));
    });
  });
  await save();
  const guid = await done;
  await session.detach();
  assert.deepEqual(readdirSync(folder), [guid]);
  return new Uint8Array(readFileSync(join(folder, guid)));
}

const order = (page) => page.$$eval("#list li .name", (names) => names.map((n) => n.textContent));
const basename = (p) => p.slice(p.lastIndexOf("/") + 1);

for (const mode of ["isolated", "plain"]) {
  describe(`served ${mode === "isolated" ? "cross-origin isolated" : "without isolation"}`, () => {
    test("picked files and the form's settings make the native document; nothing fetched after load", async () => {
      const { page, failures, fetchedSince } = await open(servers[mode]);
      assert.equal(await page.$eval("html", (h) => h.dataset.ready), mode === "isolated" ? "threads" : "single");
      assert.equal(await page.evaluate(() => crossOriginIsolated), mode === "isolated");
      const input = await page.$("#files");
      await input.uploadFile(...files);
      assert.deepEqual(await order(page), files.map(basename));
      const options = { pageSize: "letter", orientation: "landscape", margin: "0.5in", fit: "fill", grid: "2x2",
        compression: "compact", title: "Été" };
      for (const [name, value] of Object.entries(options)) {
        const id = name === "pageSize" ? "page-size" : name;
        if (await page.$eval(`#${id}`, (e) => e.tagName === "SELECT")) await page.select(`#${id}`, value);
        else await page.$eval(`#${id}`, (e, v) => (e.value = v), value);
      }
      await page.click("#convert");
      await page.waitForSelector("#save:not([hidden])", { timeout: 60_000 });
      assert.equal(await page.$eval("#save", (a) => a.download), "Été.pdf");
      const got = await savedDocument(page, () => page.click("#save"));
      const want = native(options, files);
      assert.equal(got.length, want.length);
      assert.ok(Buffer.from(got).equals(Buffer.from(want)), "documents differ");
      assert.equal(await page.$eval("#progress", (p) => p.value), 1);
      // Selecting another picture keeps the document; moving one does not.
      await page.click("#list li:nth-child(2) .name");
      assert.equal(await page.$eval("#save", (a) => a.hidden), false);
      await page.click("#list li:nth-child(2) button[aria-label^='Move'][aria-label$=down]");
      assert.equal(await page.$eval("#save", (a) => a.hidden), true);
      assert.match(await page.$eval("#status", (e) => e.textContent), /make the PDF again/);
      assert.deepEqual(fetchedSince(), []);
      assert.deepEqual(failures, []);
      await page.close();
    });

    test("with a file picker the document streams into the file chosen, and declining it makes nothing", async () => {
      const { page, failures, fetchedSince } = await open(servers[mode], undefined, { picker: true });
      await (await page.$("#files")).uploadFile(...files);
      await page.$eval("#title", (e) => (e.value = "Book"));
      await page.evaluate(() => (window.declinePick = true));
      await page.click("#convert");
      await page.waitForFunction(() => /^No file was chosen/.test(document.getElementById("status").textContent));
      await page.evaluate(() => (window.declinePick = false));
      await page.click("#convert");
      await page.waitForFunction(() => /^The PDF is saved as Book\.pdf: /.test(document.getElementById("status").textContent),
        { timeout: 60_000 });
      assert.equal(await page.evaluate(() => window.pickedWith.suggestedName), "Book.pdf");
      assert.equal(await page.$eval("#save", (a) => a.hidden), true);
      const got = await privateFile(page, "Book.pdf");
      const want = native({ pageSize: "A4", margin: "1cm", title: "Book" }, files);
      assert.equal(got.length, want.length);
      assert.ok(Buffer.from(got).equals(Buffer.from(want)), "documents differ");
      assert.deepEqual(fetchedSince(), []);
      assert.deepEqual(failures, []);
      await page.close();
    });
  });
}

describe("the keyboard alone", () => {
  test("reorders, removes, sets paper and margins, converts and saves", async () => {
    const { page, fetchedSince } = await open(servers.isolated);
    const picked = files.slice(0, 4);
    await (await page.$("#files")).uploadFile(...picked);
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return { id: e.id, tag: e.tagName, name: e.querySelector?.(".name")?.textContent ?? null,
        outline: getComputedStyle(e).outlineStyle };
    });
    await page.focus("#files");
    // From the file input, Tab reaches the list's selected picture: the first.
    await page.keyboard.press("Tab");
    assert.deepEqual(await focused(), { id: "", tag: "LI", name: basename(picked[0]), outline: "solid" });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal((await focused()).name, basename(picked[2]));
    // Alt+Up moves it above the second, keeping the focus on it.
    await page.keyboard.down("Alt");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.up("Alt");
    assert.equal((await focused()).name, basename(picked[2]));
    assert.deepEqual(await order(page), [picked[0], picked[2], picked[1], picked[3]].map(basename));
    await page.keyboard.press("End");
    await page.keyboard.press("Delete");
    assert.deepEqual(await order(page), [picked[0], picked[2], picked[1]].map(basename));
    assert.equal((await focused()).name, basename(picked[1]));
    // Said to screen readers, on the next frame.
    await page.waitForFunction(() => /^testcmyk\.jpg removed, 3 left\.$/.test(document.getElementById("announce").textContent),
      { timeout: 5_000 });

    // Tab on to the paper, every stop on the way with a visible focus.
    const stops = [];
    for (let i = 0; i < 12 && (await focused()).id !== "page-size"; ++i) {
      await page.keyboard.press("Tab");
      const f = await focused();
      stops.push(f.id || f.tag);
      assert.equal(f.outline, "solid", `no visible focus on ${f.id || f.tag}`);
    }
    assert.equal((await focused()).id, "page-size", stops.join(" "));
    // A closed list box steps through its choices with the arrows: A4 to letter.
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.$eval("#page-size", (s) => s.value), "letter");
    await page.keyboard.press("Tab"); // orientation
    await page.keyboard.press("Tab"); // margins
    assert.equal((await focused()).id, "margin");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Control");
    await page.keyboard.type("5mm");
    // Enter in a text field converts instead of sending the form.
    await page.keyboard.press("Enter");
    await page.waitForSelector("#save:not([hidden])", { timeout: 60_000 });
    // The focus moves to Save, which Enter follows.
    assert.equal((await focused()).id, "save");
    const got = await savedDocument(page, () => page.keyboard.press("Enter"));
    const want = native({ pageSize: "letter", margin: "5mm" }, [picked[0], picked[2], picked[1]]);
    assert.ok(Buffer.from(got).equals(Buffer.from(want)), "documents differ");
    assert.deepEqual(fetchedSince(), []);
    await page.close();
  });

  test("every control has a label, every button a name", async () => {
    const { page } = await open(servers.plain);
    await (await page.$("#files")).uploadFile(files[0]);
    const unnamed = await page.evaluate(() => [
      ...[...document.querySelectorAll("input, select")].filter((e) => e.labels.length === 0).map((e) => e.id),
      ...[...document.querySelectorAll("button, a")].filter((b) => !(b.getAttribute("aria-label") || b.textContent.trim()))
        .map((b) => b.outerHTML),
    ]);
    assert.deepEqual(unnamed, []);
    await page.close();
  });
});

describe("the page's other paths", () => {
  test("Cancel stops a conversion under way, and the next one runs", async () => {
    const { page, servedSince } = await open(servers.isolated);
    await (await page.$("#files")).uploadFile(files[0], slow, slow, slow);
    await page.click("#convert");
    await page.waitForFunction(() => /^1 of 4/.test(document.getElementById("status").textContent), { timeout: 60_000 });
    await page.click("#cancel");
    await page.waitForFunction(() => document.getElementById("status").textContent === "Stopped.", { timeout: 10_000 });
    assert.equal(await page.$eval("#save", (a) => a.hidden), true);
    assert.equal(await page.$eval("#cancel", (b) => b.hidden), true);
    assert.equal(await page.$eval("#error", (e) => e.textContent), "");
    // The worker ended is replaced, and the library loaded again from the
    // browser's cache of its modules: the server sees no request.  (The
    // page's record of them does not say they came from the cache.)
    for (let i = 0; i < 3; ++i) {
      await page.click("#list li:last-child button[aria-label^=Remove]");
    }
    await page.click("#convert");
    await page.waitForSelector("#save:not([hidden])", { timeout: 60_000 });
    const got = await savedDocument(page, () => page.click("#save"));
    assert.ok(Buffer.from(got).equals(Buffer.from(native({ pageSize: "A4", margin: "1cm" }, [files[0]]))));
    assert.deepEqual(servedSince(), []);
    await page.close();
  });

  test("dropped files are added; a damaged one is named in the message", async () => {
    const { page } = await open(servers.plain);
    const good = [...readFileSync(files[1])];
    const damaged = [...readFileSync(files[0]).subarray(0, 80)];
    await page.evaluate((good, damaged) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(good)], "good.jpg", { type: "image/jpeg" }));
      data.items.add(new File([new Uint8Array(damaged)], "cut.png", { type: "image/png" }));
      const at = document.getElementById("drop");
      for (const type of ["dragover", "drop"]) {
        at.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      }
    }, good, damaged);
    assert.deepEqual(await order(page), ["good.jpg", "cut.png"]);
    await page.click("#convert");
    await page.waitForFunction(() => document.getElementById("error").textContent !== "", { timeout: 30_000 });
    assert.match(await page.$eval("#error", (e) => e.textContent), /^cut\.png: /);
    assert.equal(await page.$eval("#status", (e) => e.textContent), "No PDF was made.");
    await page.close();
  });

  test("on a phone's width nothing is wider than the screen and controls are large enough to touch", async () => {
    const { page } = await open(servers.plain, { width: 375, height: 740, isMobile: true, hasTouch: true });
    await (await page.$("#files")).uploadFile(...files.slice(0, 3));
    const { wide, small } = await page.evaluate(() => ({
      wide: document.documentElement.scrollWidth - innerWidth,
      small: [...document.querySelectorAll("button:not([hidden]), select, input[type=text], label.button")]
        .filter((e) => {
          const r = e.getBoundingClientRect();
          return r.height < 44 || r.width < 44;
        }).map((e) => e.id || e.getAttribute("aria-label")),
    }));
    assert.equal(wide, 0);
    assert.deepEqual(small, []);
    await page.close();
  });
});
