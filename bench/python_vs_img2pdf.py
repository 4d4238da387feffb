#!/usr/bin/env python3
"""The Python package beside img2pdf's Python call, and on threads.

    bench/python_vs_img2pdf.py [--build DIR] [--reps N] [--photos N]

Rows, all from one run, each the median of N repetitions (default 5) of a
call inside this interpreter (no process start-up in any figure), the runs
of the two sides of a row interleaved:
  - pagino.convert(paths) against img2pdf.convert(paths) on the 200
    standard screenshots and on the 40 photo-like 4000x3000 PNGs (--photos
    takes the first N of them): time <= 0.1x img2pdf's, size <= its size;
  - 8 documents on 8 threads against the same 8 one after another (each
    document 100 standard JPEG photos and 20 screenshots of its own, to
    bytes, as bench_contexts does), from files and from memory: >= 6x,
    the threads left free, each held on a core of its own (with its
    loaders), and each conversion asked for one thread (threads=1);
  - memory inputs (bytes) against the same files by path: no slower.

DIR is a build with the bench/make_inputs program (configure with
-DPAGINO_BUILD_BENCH=ON; default build/bench); the inputs are the sets
targets.py writes, in $TMPDIR/pagino-targets, reused.  Run it with the
installed package first on sys.path and Debian's python3-img2pdf beside it
(`python3 -m venv --system-site-packages .venv && .venv/bin/pip install
./python`, with /usr/bin/python3).
"""
import argparse
import concurrent.futures
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import img2pdf

import pagino

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def inputs(build, name):
    work = os.path.join(os.environ.get("TMPDIR", tempfile.gettempdir()), "pagino-targets")
    folder = os.path.join(work, "in" if name == "standard" else name)
    if not os.path.isdir(folder):
        os.makedirs(work, exist_ok=True)
        part = folder + ".part"
        shutil.rmtree(part, ignore_errors=True)
        subprocess.run([os.path.join(build, "bench", "make_inputs"), name, part], check=True)
        os.rename(part, folder)
    return folder


def median_ms(*fns, reps):
    """The median milliseconds of each function, their runs interleaved so
    that a change in the machine's load falls on all of them alike."""
    for fn in fns:
        fn()  # warm the page cache and the allocator
    times = [[] for _ in fns]
    for _ in range(reps):
        for fn, ts in zip(fns, times):
            t = time.perf_counter()
            fn()
            ts.append((time.perf_counter() - t) * 1e3)
    return [statistics.median(ts) for ts in times]


ROWS = []


def row(what, inputs_text, ours, theirs, ratio, target, ok):
    ROWS.append((what, inputs_text, ours, theirs, f"{ratio:.3f}", target, "yes" if ok else "no"))


def against_img2pdf(name, files, reps):
    ours = pagino.convert(files)
    theirs = img2pdf.convert(files)
    t_ours, t_theirs = median_ms(lambda: pagino.convert(files), lambda: img2pdf.convert(files),
                                 reps=reps)
    r = t_ours / t_theirs
    row("pagino.convert time", name, f"{t_ours:.1f} ms", f"img2pdf.convert {t_theirs:.1f} ms", r,
        "<= 0.1x", r <= 0.1)
    s = len(ours) / len(theirs)
    row("pagino.convert size", name, f"{len(ours) / 2**20:.2f} MiB",
        f"img2pdf {len(theirs) / 2**20:.2f} MiB", s, "<= 1x", s <= 1.0)


def threads(std, reps):
    photos = sorted(glob.glob(os.path.join(std, "photos", "*.jpg")))
    screens = sorted(glob.glob(os.path.join(std, "screens", "*.png")))
    # Each job its own copies of its files, so that no two share a page of
    # the cache.
    work = tempfile.mkdtemp(prefix="pagino-py-threads-")
    jobs = []
    for j in range(8):
        d = os.path.join(work, str(j))
        os.mkdir(d)
        files = []
        for k, f in enumerate(photos + screens[20 * j:20 * j + 20]):
            dst = os.path.join(d, f"{k:04d}{os.path.splitext(f)[1]}")
            shutil.copyfile(f, dst)
            files.append(dst)
        jobs.append(files)
    cores = sorted(os.sched_getaffinity(0))
    try:
        for kind in ("files", "memory"):
            if kind == "memory":
                jobs = [[open(f, "rb").read() for f in files] for files in jobs]
            threads_rows(jobs, cores, kind, reps)
    finally:
        shutil.rmtree(work)
        os.sched_setaffinity(0, set(cores))


def threads_rows(jobs, cores, kind, reps):
    serial_docs = [pagino.convert(f) for f in jobs]

    # Each way: the threads left free; each held on a core of its own (its
    # loaders with it); each conversion asked to run on its own thread
    # alone (threads=1), the way a pool of workers would ask.
    ways = (("8 threads / 1", False, {}), ("8 threads / 1, pinned", True, {}),
            ("8 threads / 1, threads=1 each", False, {"threads": 1}))
    for what, pin, settings in ways:
        def serial():
            for f in jobs:
                pagino.convert(f, **settings)

        def parallel():
            barrier = threading.Barrier(8)

            def job(j):
                if pin:
                    os.sched_setaffinity(0, {cores[j % len(cores)]})
                barrier.wait()
                return pagino.convert(jobs[j], **settings)

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                docs = list(pool.map(job, range(8)))
            assert docs == serial_docs

        def one_thread():
            if pin:
                os.sched_setaffinity(0, {cores[0]})
            try:
                serial()
            finally:
                os.sched_setaffinity(0, set(cores))

        t1, t8 = median_ms(one_thread, parallel, reps=reps)
        r = t1 / t8
        row(what, f"8 documents of 120 pages, {kind}", f"{t8:.1f} ms",
            f"1 thread {t1:.1f} ms", r, ">= 6x", r >= 6)


def memory_inputs(name, files, reps):
    data = [open(f, "rb").read() for f in files]
    assert pagino.convert(data) == pagino.convert(files)
    t_mem, t_path = median_ms(lambda: pagino.convert(data), lambda: pagino.convert(files),
                              reps=reps)
    r = t_mem / t_path
    row("memory inputs", name, f"{t_mem:.1f} ms", f"paths {t_path:.1f} ms", r, "<= 1x (+2 %)",
        r <= 1.02)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--photos", type=int, default=40)
    ap.add_argument("--rows", default="img2pdf,threads,memory")
    args = ap.parse_args()
    want = set(args.rows.split(","))
    std = inputs(args.build, "standard")
    screens = sorted(glob.glob(os.path.join(std, "screens", "*.png")))
    print(f"pagino {pagino.__version__} ({pagino.__file__}), img2pdf {img2pdf.__version__}, "
          f"{len(os.sched_getaffinity(0))} cores", file=sys.stderr)
    if "img2pdf" in want:
        against_img2pdf("200 screenshots", screens, args.reps)
        big = sorted(glob.glob(os.path.join(inputs(args.build, "photos40"), "*.png")))
        big = big[:args.photos]
        against_img2pdf(f"{len(big)} PNGs 4000x3000", big, max(1, min(args.reps, 3)))
    if "threads" in want:
        threads(std, args.reps)
    if "memory" in want:
        memory_inputs("200 screenshots", screens, args.reps)
        memory_inputs("100 JPEGs 1600x1200",
                      sorted(glob.glob(os.path.join(std, "photos", "*.jpg"))), args.reps)
    head = ("what", "inputs", "pagino", "against", "ratio", "target", "met")
    widths = [max(len(str(r[i])) for r in ROWS + [head]) for i in range(len(head))]
    for r in [head] + ROWS:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return 0 if all(r[-1] == "yes" for r in ROWS) else 1


if __name__ == "__main__":
    sys.exit(main())
