// Put before the module that Emscripten writes: it is an ES module, but
// reaches Node's own modules with require() and finds its folder with
// __dirname, as a CommonJS file would.  Browsers take neither.
const paginoOnNode = typeof process == "object" && typeof process.versions == "object" &&
  typeof process.versions.node == "string";
const require = paginoOnNode ? (await import("node:module")).createRequire(import.meta.url) : undefined;
const __filename = paginoOnNode ? require("node:url").fileURLToPath(import.meta.url) : undefined;
const __dirname = paginoOnNode ? require("node:path").dirname(__filename) : undefined;
