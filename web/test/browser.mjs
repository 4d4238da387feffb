// Headless Chromium for the page's tests and the browser benchmark: the
// one named by PAGINO_CHROMIUM, or the first on PATH, started with a fresh
// profile and nothing that reaches the network by itself.
import { accessSync, constants, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";

import puppeteer from "puppeteer-core";

const NAMES = ["chromium", "chromium-browser", "google-chrome", "chrome"];

/** Chromium's program, or undefined where there is none. */
export function findChromium() {
  if (process.env.PAGINO_CHROMIUM) return process.env.PAGINO_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of NAMES) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  }
  return undefined;
}

/** A browser, and close() that ends it and removes its profile. */
export async function launch() {
  const executablePath = findChromium();
  if (!executablePath) throw new Error("no Chromium: install Debian's chromium, or set PAGINO_CHROMIUM");
  const profile = mkdtempSync(join(tmpdir(), "pagino-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", `--user-data-dir=${profile}`];
  // Chromium's sandbox cannot start as root; as anyone else it stays on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath, headless: false, ignoreDefaultArgs: true,
    args: [...args, "--remote-debugging-pipe", "about:blank"], pipe: true, protocolTimeout: 120_000 });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
