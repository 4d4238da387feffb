// A small static server for the page, on this machine's loopback only:
// with --isolated it sends the headers that make the page cross-origin
// isolated, so that it runs the library's threaded build; without, the
// page runs the build without threads.  Files may be kept for ten minutes,
// as static hosts let them be: a worker started again after a stopped
// conversion then loads its modules from the browser's cache.
//   node web/serve.mjs DIR [--isolated] [--port N]
import { createReadStream, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".wasm": "application/wasm",
  ".json": "application/json",
  ".ts": "text/plain; charset=utf-8",
  ".mts": "text/plain; charset=utf-8",
};

/**
 * Serves `root` on 127.0.0.1.
 * @returns {Promise<{url: string, served: string[], close: () => Promise<void>}>}
 * where `served` lists the paths asked for, in order.
 */
export function serve(root, { isolated = false, port = 0 } = {}) {
  const base = resolve(root);
  const served = [];
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
    } catch {
      return answer(res, 400);
    }
    served.push(path);
    let file = normalize(join(base, path));
    if (file !== base && !file.startsWith(base + sep)) return answer(res, 403);
    try {
      if (statSync(file).isDirectory()) file = join(file, "index.html");
      statSync(file);
    } catch {
      return answer(res, 404);
    }
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "max-age=600" };
    if (isolated) {
      headers["Cross-Origin-Opener-Policy"] = "same-origin";
      headers["Cross-Origin-Embedder-Policy"] = "require-corp";
    }
    res.writeHead(200, headers);
    if (req.method === "HEAD") return res.end();
    createReadStream(file).pipe(res);
  });
  return new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      ok({
        url,
        served,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

function answer(res, code) {
  res.writeHead(code, { "Content-Type": "text/plain" });
  res.end({ 400: "bad request\n", 403: "forbidden\n", 404: "not found\n" }[code]);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const root = args.find((a, i) => !a.startsWith("--") && args[i - 1] !== "--port");
  const at = args.indexOf("--port");
  if (!root) {
    console.error("usage: node web/serve.mjs DIR [--isolated] [--port N]");
    process.exit(2);
  }
  const { url } = await serve(root, { isolated: args.includes("--isolated"), port: at >= 0 ? Number(args[at + 1]) : 8080 });
  console.log(`Serving ${root} at ${url}${args.includes("--isolated") ? " (cross-origin isolated)" : ""}`);
}
