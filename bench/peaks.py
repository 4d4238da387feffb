#!/usr/bin/env python3
"""Peak memory of long conversions: a directory of 200 and of 2,000 links
to one 1024x768 photo-like PNG, in both modes, at each thread count, with
the pages written to a file.  A conversion's memory must follow the pages
in flight, not the pages written: 2,000 pages may peak at most 10 % (plus
4 MiB) above 200, and the default (a thread per processor) at about its
threads plus two pages' pictures.  The same holds for the pages of one
input: a TIFF file of 200 and one of 2,000 Deflate pages of a 512x384
photo (--tiff 0 leaves them out).

    bench/peaks.py [--build DIR] [--tool PATH] [--runs N] [--threads LIST]
                   [--modes LIST] [--out DIR] [--slow MB_PER_S] [--tiff 0|1]

DIR holds a build with the tool and bench/make_inputs (default build/bench);
--tool times another build of the tool on the same inputs.  Each figure is
the median over N runs (default 3) of the maximum resident size
(/usr/bin/time -f %M), beside the median wall time.  --out names where the
documents go (default: the scratch folder under $TMPDIR); a stored run of
2,000 pages writes 4.7 GB, replaced by the next run.  The last rows write
2,000 pages to a pipe read at --slow MB/s (default 400; 0 leaves them out),
a writer slower than its loaders, which must then wait for it.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH, HEIGHT = 1024, 768
PAGE_MIB = WIDTH * HEIGHT * 4 / 2**20  # a decoded page's picture, RGBA


def tiff_pages(build, work, n):
    """One TIFF file of n Deflate pages of a 512x384 photo-like picture,
    made once (ImageMagick makes the page, libtiff's tiffcp joins them)."""
    path = os.path.join(work, f"pages{n}.tif")
    if not os.path.exists(path):
        page = os.path.join(work, "page512.tif")
        if not os.path.exists(page):
            png = os.path.join(work, "photo512.png")
            subprocess.run([os.path.join(build, "bench", "make_inputs"), "png", "photo", "512", "384", png], check=True)
            subprocess.run(["convert", png, "-compress", "zip", page], check=True)
        subprocess.run(["tiffcp"] + [page] * n + [path + ".part"], check=True)
        os.rename(path + ".part", path)
    return path


def links(work, picture, n):
    """A folder of n links to picture, made once."""
    folder = os.path.join(work, f"links{n}")
    if not os.path.isdir(folder):
        part = folder + ".part"
        os.makedirs(part, exist_ok=True)
        for i in range(n):
            os.symlink(picture, os.path.join(part, f"p{i:05d}.png"))
        os.rename(part, folder)
    return folder


# Reads standard input at a steady rate (MB/s in argv[1]).
SLOW_READER = """
import os, sys, time
rate, start, n = float(sys.argv[1]) * 1e6, time.monotonic(), 0
while True:
    b = os.read(0, 1 << 20)
    if not b:
        break
    n += len(b)
    ahead = n / rate - (time.monotonic() - start)
    if ahead > 0:
        time.sleep(ahead)
"""


def peak(tool, args, runs, slow=0):
    """Median peak (KiB) and median seconds of runs of the tool; with slow,
    the document goes to a pipe read at that many MB/s."""
    peaks, times = [], []
    for _ in range(runs):
        started = time.monotonic()
        cmd = ["/usr/bin/time", "-f", "%M", tool] + args
        if slow:
            reader = subprocess.Popen([sys.executable, "-c", SLOW_READER, str(slow)], stdin=subprocess.PIPE)
            r = subprocess.run(cmd, stdout=reader.stdin, stderr=subprocess.PIPE, text=True)
            reader.stdin.close()
            reader.wait()
        else:
            r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        times.append(time.monotonic() - started)
        if r.returncode != 0:
            sys.exit(f"{tool} {' '.join(args)} failed:\n{r.stderr}")
        peaks.append(int(r.stderr.strip().splitlines()[-1]))
    return statistics.median(peaks), statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--tool")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--threads", default="1,2,4,8,auto")
    ap.add_argument("--modes", default="stored,compact")
    ap.add_argument("--out")
    ap.add_argument("--slow", type=float, default=400)
    ap.add_argument("--tiff", type=int, default=1)
    args = ap.parse_args()
    tool = args.tool or os.path.join(args.build, "cli", "pagino")
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "pagino-peaks")
    os.makedirs(work, exist_ok=True)
    picture = os.path.join(work, "photo1024.png")
    if not os.path.exists(picture):
        subprocess.run([os.path.join(args.build, "bench", "make_inputs"), "png", "photo", str(WIDTH),
                        str(HEIGHT), picture], check=True)
    folders = {n: links(work, picture, n) for n in (200, 2000)}
    out = os.path.join(args.out or work, "peaks.pdf")
    auto_threads = len(os.sched_getaffinity(0))

    print(f"| mode | --threads | 200 pages | 2,000 pages | ratio | time 200 / 2,000 | target | met |")
    print("|---|---:|---:|---:|---:|---:|---|---|")
    failed = 0
    for mode in args.modes.split(","):
        for threads in args.threads.split(","):
            base = ["-q", "--compression", mode, "--threads", threads, "-o", out]
            few, t_few = peak(tool, base + [folders[200]], args.runs)
            many, t_many = peak(tool, base + [folders[2000]], args.runs)
            limit = 1.1 * few + 4096
            target = "<= 1.1x 200 + 4 MiB"
            ok = many <= limit
            if threads == "auto":
                pictures = (auto_threads + 2) * PAGE_MIB * 1024
                target += f", <= {auto_threads + 2} pictures = {pictures / 1024:.0f} MiB"
                ok = ok and max(few, many) <= pictures
            failed += not ok
            print(f"| {mode} | {threads} | {few / 1024:.1f} MiB | {many / 1024:.1f} MiB | {many / few:.2f} | "
                  f"{t_few:.2f} s / {t_many:.2f} s | {target} | {'yes' if ok else 'no'} |")
    if args.slow:
        print()
        print(f"| mode | --threads | 200 pages | 2,000 pages to a pipe read at {args.slow:g} MB/s | ratio | "
              "time 2,000 | target | met |")
        print("|---|---:|---:|---:|---:|---:|---|---|")
        for mode in args.modes.split(","):
            for threads in ("4", "auto"):
                few, _ = peak(tool, ["-q", "--compression", mode, "--threads", threads, "-o", out, folders[200]],
                              args.runs)
                many, t_many = peak(tool, ["-q", "--compression", mode, "--threads", threads, "-o", "-",
                                           folders[2000]], args.runs, args.slow)
                ok = many <= 1.1 * few + 4096
                failed += not ok
                print(f"| {mode} | {threads} | {few / 1024:.1f} MiB | {many / 1024:.1f} MiB | {many / few:.2f} | "
                      f"{t_many:.2f} s | <= 1.1x 200 + 4 MiB | {'yes' if ok else 'no'} |")
    if args.tiff:
        tiffs = {n: tiff_pages(args.build, work, n) for n in (200, 2000)}
        print()
        print("| mode | --threads | a TIFF of 200 pages | of 2,000 pages | ratio | time 200 / 2,000 | target | met |")
        print("|---|---:|---:|---:|---:|---:|---|---|")
        for mode in args.modes.split(","):
            for threads in ("4", "auto"):
                base = ["-q", "--compression", mode, "--threads", threads, "-o", out]
                few, t_few = peak(tool, base + [tiffs[200]], args.runs)
                many, t_many = peak(tool, base + [tiffs[2000]], args.runs)
                ok = many <= 1.1 * few + 4096
                failed += not ok
                print(f"| {mode} | {threads} | {few / 1024:.1f} MiB | {many / 1024:.1f} MiB | {many / few:.2f} | "
                      f"{t_few:.2f} s / {t_many:.2f} s | <= 1.1x 200 + 4 MiB | {'yes' if ok else 'no'} |")
    try:
        os.remove(out)
    except OSError:
        pass
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
