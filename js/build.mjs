// The choice between the two builds of the library, made once where it is
// loaded: the one with threads where memory can be shared between them
// (Node, and pages that are cross-origin isolated, with their workers), the
// one without elsewhere.  Both make the same bytes.

/** Whether this realm can run the threaded build. */
export function threadsUsable() {
  if (typeof SharedArrayBuffer === "undefined") return false;
  // Browsers say whether the page (or the worker, as its page) may share
  // memory with other workers; Node always may.
  if (typeof globalThis.crossOriginIsolated === "boolean") return globalThis.crossOriginIsolated;
  return true;
}

/** The build this realm can run, instantiated. */
export async function loadBuild() {
  const threads = threadsUsable();
  const { default: create } = threads
    ? await import("./dist/pagino-threads.mjs")
    : await import("./dist/pagino-single.mjs");
  const m = await create();
  // The workers that run the threads wait for work between conversions;
  // in Node they must not keep the process alive.
  for (const worker of m.PThread?.unusedWorkers ?? []) worker.unref?.();
  return m;
}
