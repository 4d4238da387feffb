#!/usr/bin/env python3
"""Measures every speed target of the library beside its peers, side by side
in one run, and prints one table of ratios.

    bench/targets.py [--build DIR] [--reps N] [--runs N] [--only micro|cli] [--overwrite]

DIR holds a build configured with -DPAGINO_BUILD_BENCH=ON (default
build/bench).  The codec figures are medians of N repetitions of the Google
Benchmark programs (default 5); the whole-job figures are hyperfine medians of
N runs (default 5) of the pagino tool beside the command each target names,
each run writing a new output file (--overwrite: replacing the previous one).
Inputs are the deterministic files of `make_inputs standard`, written once
into $TMPDIR/pagino-targets.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Codec targets: (program, target, inputs, peers, rule, limit).  The rule
# says how our median time t compares with the peers' medians p:
#   "ratio": t / p[0] <= limit;  "best": t <= min(p);  "faster": p[0] / t >= limit.
CODECS = [
    ("bench_inflate", "inflate", ["photo_idat", "screens_idat"], ["libdeflate"], "ratio", 1.25),
    ("bench_png_decode", "png_decode", ["photo_rgb", "rgba", "grey", "screens"],
     ["libpng", "libspng", "stb_image"], "best", 1.0),
    ("bench_jpeg_decode", "jpeg_decode", ["big_baseline", "big_progressive", "photos"],
     ["turbo_float_nofancy"], "ratio", 1.5),
    ("bench_jpeg_encode", "jpeg_encode", ["photo_rgba"], ["turbo_q50_444"], "ratio", 2.0),
    ("bench_png_encode", "png_encode", ["photo_rgba"], ["libspng_level0"], "faster", 1.5),
]

RULE_TEXT = {
    "ratio": "time <= {:g}x {}",
    "best": "time <= best of {}",
    "faster": "speed >= {:g}x {}",
}


def run_codecs(build, reps):
    rows = []
    for program, target, inputs, peers, rule, limit in CODECS:
        exe = os.path.join(build, "bench", program)
        names = "|".join(inputs)
        impls = "|".join(["pagino"] + peers)
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            cmd = [exe, f"--benchmark_filter=^{target}/({names})/({impls})(/|$)",
                   f"--benchmark_repetitions={reps}", "--benchmark_enable_random_interleaving=true",
                   f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            data = json.load(open(out.name))
        median = {}
        for b in data["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"].removesuffix("/real_time")
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            median[name] = b["real_time"] * scale
        for inp in inputs:
            ours = median.get(f"{target}/{inp}/pagino")
            theirs = [median.get(f"{target}/{inp}/{p}") for p in peers]
            if ours is None or None in theirs:
                rows.append((target, inp, ours, "missing", None, "?", False))
                continue
            if rule == "best":
                ref = min(theirs)
                peer = peers[theirs.index(ref)]
                ratio, ok = ours / ref, ours <= ref
                text = RULE_TEXT[rule].format("/".join(peers))
            elif rule == "ratio":
                ref, peer = theirs[0], peers[0]
                ratio, ok = ours / ref, ours <= limit * ref
                text = RULE_TEXT[rule].format(limit, peer)
            else:
                ref, peer = theirs[0], peers[0]
                ratio, ok = ours / ref, ref / ours >= limit
                text = RULE_TEXT[rule].format(limit, peer)
            rows.append((target, inp, ours, f"{peer} {ref:.1f} ms", ratio, text, ok))
    return rows


def hyperfine(commands, runs, outputs, overwrite, shell=False):
    """Median milliseconds of each command.  Unless overwrite is set, the
    outputs are removed before every run (untimed), so that each command
    writes a new file: replacing a large file costs the file system time
    (freeing the old pages, flushing at close) that belongs to no converter."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["hyperfine", "--warmup", "1", "--runs", str(runs), "--export-json", out.name]
        if not shell:
            cmd.append("-N")
        if not overwrite:
            cmd += ["--prepare", "rm -f " + " ".join(outputs)]
        subprocess.run(cmd + commands, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["median"] * 1e3 for r in json.load(open(out.name))["results"]]


def peak_kib(command):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def png_pixels(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big") * int.from_bytes(head[20:24], "big")


def run_cli(build, runs, work, overwrite):
    tool = os.path.join(build, "cli", "pagino")
    floor = os.path.join(build, "bench", "png_floor")
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    photos = sorted(glob.glob(os.path.join(work, "in", "photos", "*.jpg")))
    screens = sorted(glob.glob(os.path.join(work, "in", "screens", "*.png")))
    big = os.path.join(work, "in", "big.jpg")
    photo_png = os.path.join(work, "in", "photo.png")
    ours_pdf = os.path.join(out, "ours.pdf")
    rows = []

    def cat(files):
        return "cat " + " ".join(files) + " > " + os.path.join(out, "copy")

    # The JPEG jobs beside cat writing the same bytes to a new file.
    for name, files in (("one 6000x4000 JPEG", [big]), ("100 JPEGs 1600x1200", photos)):
        t = hyperfine([cat(files), " ".join([tool, "-o", ours_pdf] + files)], runs,
                      [os.path.join(out, "copy"), ours_pdf], overwrite, shell=True)
        rows.append(("pagino CLI", name, t[1], f"cat {t[0]:.1f} ms", t[1] / t[0], "time <= 3x cat",
                     t[1] <= 3 * t[0]))
    # The PNG job beside its floor.
    t = hyperfine([" ".join([floor, photo_png, os.path.join(out, "floor")]),
                   " ".join([tool, "-o", ours_pdf, photo_png])], runs,
                  [os.path.join(out, "floor"), ours_pdf], overwrite)
    rows.append(("pagino CLI", "4000x3000 PNG", t[1], f"floor {t[0]:.1f} ms", t[1] / t[0],
                 "time <= 1.3x floor", t[1] <= 1.3 * t[0]))
    # The screenshots beside img2pdf, and the peak memory of our job.
    theirs_pdf = os.path.join(out, "theirs.pdf")
    t = hyperfine([" ".join(["img2pdf", "-o", theirs_pdf] + screens),
                   " ".join([tool, "-o", ours_pdf] + screens)], runs, [theirs_pdf, ours_pdf], overwrite)
    rows.append(("pagino CLI", "200 screenshots", t[1], f"img2pdf {t[0]:.1f} ms", t[1] / t[0],
                 "time <= 0.5x img2pdf", t[1] <= 0.5 * t[0]))
    peak = peak_kib([tool, "-o", ours_pdf] + screens) * 1024
    records = sum(png_pixels(s) * 4 for s in screens)
    limit = records + 1.1 * os.path.getsize(ours_pdf)
    rows.append(("peak memory", "200 screenshots", None, f"{peak / 2**20:.0f} MiB",
                 peak / limit, f"<= records + 1.1x output = {limit / 2**20:.0f} MiB", peak <= limit))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["micro", "cli"])
    ap.add_argument("--overwrite", action="store_true",
                    help="time the tools replacing existing output files")
    args = ap.parse_args()
    for need in ("hyperfine", "img2pdf"):
        if args.only != "micro" and not shutil.which(need):
            sys.exit(f"needs {need} (scripts/deps.sh bench)")
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "pagino-targets")
    os.makedirs(work, exist_ok=True)
    if not os.path.exists(os.path.join(work, "in", "photos", "p100.jpg")):
        subprocess.run([os.path.join(args.build, "bench", "make_inputs"), "standard",
                        os.path.join(work, "in")], check=True)
    rows = []
    if args.only != "cli":
        rows += run_codecs(args.build, args.reps)
    if args.only != "micro":
        rows += run_cli(args.build, args.runs, work, args.overwrite)
    print(f"| what | input | pagino | against | ratio | target | met |")
    print(f"|---|---|---:|---|---:|---|---|")
    for what, inp, ours, against, ratio, target, ok in rows:
        t = "" if ours is None else f"{ours:.1f} ms"
        r = "?" if ratio is None else f"{ratio:.2f}"
        print(f"| {what} | {inp} | {t} | {against} | {r} | {target} | {'yes' if ok else 'no'} |")


if __name__ == "__main__":
    main()
