#!/usr/bin/env python3
"""Measures every speed, memory and size target of the library beside its
peers, side by side in one run, and prints one table of ratios.

    bench/targets.py [--build DIR] [--reps N] [--runs N] [--only micro|cli]
                     [--rows PATTERN,...] [--list-rows] [--overwrite]
                     [--baseline-tool PATH]

DIR holds a build configured with -DPAGINO_BUILD_BENCH=ON (default
build/bench).  The codec figures are medians of N repetitions of the Google
Benchmark programs (default 5); the whole-job figures are hyperfine medians of
N runs (default 5) of the pagino tool beside the command each target names,
each run writing a new output file (--overwrite: replacing the previous one);
peak memory is the median of three runs' maximum resident size
(/usr/bin/time -f %M).  --rows keeps only the row groups whose names match
one of the shell patterns (--list-rows names them).  --baseline-tool names an
older build of the tool to time the PNG jobs against; its rows are skipped
without it, as the compact-mode rows are while the tool has no --compression.
Inputs are the deterministic files of `make_inputs standard|pages|photos40|icons|icons2000`,
each set written once into $TMPDIR/pagino-targets/in and reused; the other
formats' rows take the files of `make_format_inputs` (TIFF files through
libtiff) and, made from its pages, GIF and BMP files through Pillow and
JPEG 2000 files through OpenJPEG's opj_compress.
"""
import argparse
import fnmatch
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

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
    ("bench_fax_decode", "fax_decode", ["g4", "g3_2d_fill", "g3_1d", "mh"], ["libtiff"], "best", 1.0),
]

RULE_TEXT = {
    "ratio": "time <= {:g}x {}",
    "best": "time <= best of {}",
    "faster": "speed >= {:g}x {}",
}


def ms(t):
    return f"{t:.1f} ms"


def size_text(n):
    return f"{n / 2**20:.2f} MiB" if n >= 2**20 else f"{n / 2**10:.1f} KiB"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def row(what, inp, ours, against, ratio, target, ok):
    """One table row; ok is True, False, or the reason the row was not measured."""
    met = ok if isinstance(ok, str) else ("yes" if ok else "no")
    return (what, inp, ours or "", against, "?" if ratio is None else f"{ratio:.2f}", target, met)


def run_codec(build, reps, codec):
    program, target, inputs, peers, rule, limit = codec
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
    rows = []
    for inp in inputs:
        ours = median.get(f"{target}/{inp}/pagino")
        theirs = [median.get(f"{target}/{inp}/{p}") for p in peers]
        if ours is None or None in theirs:
            rows.append(row(target, inp, None if ours is None else ms(ours), "missing", None, "?",
                            "n/a: missing in the benchmark's output"))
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
        rows.append(row(target, inp, ms(ours), f"{peer} {ref:.1f} ms", ratio, text, ok))
    return rows


def hyperfine(commands, runs, prepare=None, shell=False):
    """Median milliseconds of each command; prepare (shell commands, one for
    each command) runs untimed before every run of its command.  Every run
    starts after a sync: the jobs write hundreds of megabytes, and the
    write-back of one run's output would otherwise land in the next run,
    often another command's."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["hyperfine", "--warmup", "1", "--runs", str(runs), "--export-json", out.name]
        if not shell:
            cmd.append("-N")
        for step in prepare or [None] * len(commands):
            step = "sync" if step is None else step + " && sync"
            # Without a shell (-N) hyperfine splits the prepare step into words too.
            cmd += ["--prepare", step if shell else f"sh -c '{step}'"]
        subprocess.run(cmd + commands, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["median"] * 1e3 for r in json.load(open(out.name))["results"]]


def fresh(outputs, overwrite):
    """The prepare steps that have each command write a new file: unless
    overwrite is set each command's output is removed before its runs, since
    replacing a large file costs the file system time (freeing the old
    pages, flushing at close) that belongs to no converter."""
    return None if overwrite else ["rm -f " + o for o in outputs]


def peak_kib(command, repeats=3):
    """The median over a few runs of the command's maximum resident size."""
    peaks = []
    for _ in range(repeats):
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        peaks.append(int(r.stderr.strip().splitlines()[-1]))
    return sorted(peaks)[len(peaks) // 2]


def png_pixels(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big") * int.from_bytes(head[20:24], "big")


class Job:
    """What every row group needs: the tools, the inputs and a scratch folder."""

    def __init__(self, args, work):
        self.build, self.runs, self.overwrite = args.build, args.runs, args.overwrite
        self.tool = os.path.join(args.build, "cli", "pagino")
        self.baseline = args.baseline_tool
        self.work = work
        self.out = os.path.join(work, "out")
        os.makedirs(self.out, exist_ok=True)
        self.timings = []
        self._compression = None

    def has_compression(self):
        if self._compression is None:
            r = subprocess.run([self.tool, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
            self._compression = "--compression" in r.stdout
        return self._compression

    def has_layout(self):
        if getattr(self, "_layout", None) is None:
            r = subprocess.run([self.tool, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
            self._layout = "--margin" in r.stdout
        return self._layout

    def stored(self):
        """The tool's options for stored pixel data, and how the row says so."""
        if self.has_compression():
            return ["--compression", "stored"], "stored"
        return [], "default mode"

    def inputs(self, name):
        """The folder of a set of inputs, written on first use (into a
        temporary name, so that an interrupted run leaves no half set)."""
        folder = os.path.join(self.work, "in" if name == "standard" else name)
        if not os.path.isdir(folder):
            started = time.monotonic()
            part = folder + ".part"
            shutil.rmtree(part, ignore_errors=True)
            if name == "formats":
                os.makedirs(part)
                write_formats(self, part)
            else:
                subprocess.run([os.path.join(self.build, "bench", "make_inputs"), name, part], check=True)
            os.rename(part, folder)
            self.timings.append((f"writing inputs: {name}", time.monotonic() - started))
        return folder

    def files(self, name, pattern):
        return sorted(glob.glob(os.path.join(self.inputs(name), pattern)))

    def path(self, name):
        return os.path.join(self.out, name)


# ---- The whole-job row groups: each returns its rows ----

def jpeg_cat(job):
    # The JPEG jobs beside cat writing the same bytes to a new file.
    big = os.path.join(job.inputs("standard"), "big.jpg")
    photos = job.files("standard", "photos/*.jpg")
    copy, pdf = job.path("copy"), job.path("ours.pdf")
    rows = []
    for name, files in (("one 6000x4000 JPEG", [big]), ("100 JPEGs 1600x1200", photos)):
        t = hyperfine(["cat " + " ".join(files) + " > " + copy, " ".join([job.tool, "-o", pdf] + files)],
                      job.runs, fresh([copy, pdf], job.overwrite), shell=True)
        rows.append(row("pagino CLI", name, ms(t[1]), f"cat {t[0]:.1f} ms", t[1] / t[0], "time <= 3x cat",
                        t[1] <= 3 * t[0]))
    return rows


def jpeg_cp(job):
    # The JPEG jobs beside cp making a new copy of the files: one file, or a
    # new folder of them.  cp takes the kernel's copy path too, so this is
    # the floor for a tool that copies the JPEG bytes file to file.
    big = os.path.join(job.inputs("standard"), "big.jpg")
    photos = job.files("standard", "photos/*.jpg")
    copy, folder, pdf = job.path("copy.jpg"), job.path("copies"), job.path("ours.pdf")
    rows = []
    t = hyperfine(["cp " + big + " " + copy, " ".join([job.tool, "-o", pdf, big])], job.runs,
                  fresh([copy, pdf], job.overwrite))
    rows.append(row("pagino CLI", "one 6000x4000 JPEG", ms(t[1]), f"cp {t[0]:.1f} ms", t[1] / t[0],
                    "time <= 1.2x cp", t[1] <= 1.2 * t[0]))
    os.makedirs(folder, exist_ok=True)
    prepare = None if job.overwrite else [f"rm -rf {folder} && mkdir {folder}", f"rm -f {pdf}"]
    t = hyperfine([" ".join(["cp"] + photos + [folder]), " ".join([job.tool, "-o", pdf] + photos)], job.runs,
                  prepare)
    rows.append(row("pagino CLI", "100 JPEGs 1600x1200", ms(t[1]), f"cp {t[0]:.1f} ms", t[1] / t[0],
                    "time <= 1.3x cp", t[1] <= 1.3 * t[0]))
    return rows


def png_floor(job):
    # The PNG job beside its floor.
    photo_png = os.path.join(job.inputs("standard"), "photo.png")
    floor_exe = os.path.join(job.build, "bench", "png_floor")
    floor, pdf = job.path("floor"), job.path("ours.pdf")
    t = hyperfine([" ".join([floor_exe, photo_png, floor]), " ".join([job.tool, "-o", pdf, photo_png])],
                  job.runs, fresh([floor, pdf], job.overwrite))
    return [row("pagino CLI", "4000x3000 PNG", ms(t[1]), f"floor {t[0]:.1f} ms", t[1] / t[0],
                "time <= 1.3x floor", t[1] <= 1.3 * t[0])]


def screens_img2pdf(job):
    screens = job.files("standard", "screens/*.png")
    theirs, ours = job.path("theirs.pdf"), job.path("ours.pdf")
    t = hyperfine([" ".join(["img2pdf", "-o", theirs] + screens), " ".join([job.tool, "-o", ours] + screens)],
                  job.runs, fresh([theirs, ours], job.overwrite))
    return [row("pagino CLI", "200 screenshots", ms(t[1]), f"img2pdf {t[0]:.1f} ms", t[1] / t[0],
                "time <= 0.5x img2pdf", t[1] <= 0.5 * t[0])]


def screens_peak(job):
    screens = job.files("standard", "screens/*.png")
    pdf = job.path("ours.pdf")
    peak = peak_kib([job.tool, "-o", pdf] + screens) * 1024
    records = sum(png_pixels(s) * 4 for s in screens)
    limit = records + 1.1 * os.path.getsize(pdf)
    return [row("peak memory", "200 screenshots", None, f"{peak / 2**20:.0f} MiB", peak / limit,
                f"<= records + 1.1x output = {limit / 2**20:.0f} MiB", peak <= limit)]


def peak_pages(job):
    # Streaming: a hundred times the pages may not cost more memory.
    pages = job.files("pages", "*.png")
    options, mode = job.stored()
    pdf = job.path("ours.pdf")
    many = peak_kib([job.tool, "-o", pdf] + options + pages)
    few = peak_kib([job.tool, "-o", pdf] + options + pages[:20])
    return [row(f"peak memory, {mode}", f"{len(pages)} pages 320x240", mib(many), f"20 pages {mib(few)}",
                many / few, "<= 1.1x 20 pages", many <= 1.1 * few)]


def peak_limit(job, name, files, limit_mib):
    options, mode = job.stored()
    peak = peak_kib([job.tool, "-o", job.path("ours.pdf")] + options + files)
    return row(f"peak memory, {mode}", name, mib(peak), f"limit {limit_mib} MiB", peak / (limit_mib * 1024),
               f"<= {limit_mib} MiB", peak <= limit_mib * 1024)


def peak_screens(job):
    return [peak_limit(job, "200 screenshots", job.files("standard", "screens/*.png"), 64)]


def peak_photos40(job):
    return [peak_limit(job, "40 PNGs 4000x3000", job.files("photos40", "*.png"), 320)]


def against_old(job, name, files):
    """The tool beside its older build on the same job, writing new files and
    replacing existing ones.  Both in stored mode: the older tool has no
    other.  files is called only for a row that runs."""
    target = "time <= 1.0x old tool"
    if not job.baseline:
        return [row("vs old tool", f"{name}, {how}", None, "", None, target, "n/a: no --baseline-tool")
                for how in ("new file", "--overwrite")]
    options, mode = job.stored()
    files = files()
    old_pdf, pdf = job.path("old.pdf"), job.path("ours.pdf")
    rows = []
    for how, overwrite in (("new file", False), ("--overwrite", True)):
        t = hyperfine([" ".join([job.baseline, "-o", old_pdf] + files),
                       " ".join([job.tool, "-o", pdf] + options + files)], job.runs,
                      fresh([old_pdf, pdf], overwrite))
        rows.append(row(f"vs old tool, {mode}", f"{name}, {how}", ms(t[1]), f"old {t[0]:.1f} ms", t[1] / t[0],
                        target, t[1] <= t[0]))
    return rows


def old_screens(job):
    return against_old(job, "200 screenshots", lambda: job.files("standard", "screens/*.png"))


def old_png(job):
    return against_old(job, "4000x3000 PNG", lambda: [os.path.join(job.inputs("standard"), "photo.png")])


def compact(job, name, files, size_limit, time_limit, peak_mib=None):
    """Compact mode beside img2pdf: the PDF's size, the time, and optionally
    the peak memory.  img2pdf keeps PNG data as it is where it can and
    deflates the rest; an alpha channel becomes a soft mask (img2pdf 0.4.4
    takes images with alpha as they are, no option needed).  files is
    called only when the rows run."""
    targets = [("PDF size", f"size <= {size_limit:g}x img2pdf"), ("compact CLI", f"time <= {time_limit:g}x img2pdf")]
    if peak_mib:
        targets.append(("peak memory, compact", f"<= {peak_mib} MiB"))
    if not job.has_compression():
        return [row(what, name, None, "", None, target, "n/a: no --compression") for what, target in targets]
    files = files()
    theirs, ours = job.path("theirs.pdf"), job.path("ours.pdf")
    ours_cmd = [job.tool, "-o", ours, "--compression", "compact"] + files
    t = hyperfine([" ".join(["img2pdf", "-o", theirs] + files), " ".join(ours_cmd)], job.runs,
                  fresh([theirs, ours], job.overwrite))
    size, their_size = os.path.getsize(ours), os.path.getsize(theirs)
    rows = [row("PDF size", name, size_text(size), f"img2pdf {size_text(their_size)}", size / their_size,
                targets[0][1], size <= size_limit * their_size),
            row("compact CLI", name, ms(t[1]), f"img2pdf {t[0]:.1f} ms", t[1] / t[0], targets[1][1],
                t[1] <= time_limit * t[0])]
    if peak_mib:
        peak = peak_kib(ours_cmd)
        rows.append(row(targets[2][0], name, mib(peak), f"limit {peak_mib} MiB", peak / (peak_mib * 1024),
                        targets[2][1], peak <= peak_mib * 1024))
    return rows


def compact_screens(job):
    return compact(job, "200 screenshots", lambda: job.files("standard", "screens/*.png"), 1.001, 0.2)


def compact_photos40(job):
    return compact(job, "40 PNGs 4000x3000", lambda: job.files("photos40", "*.png"), 1.001, 0.1, 320)


def compact_icons(job):
    return compact(job, "1000 RGBA icons", lambda: job.files("icons", "*.png"), 0.9, 0.3)


def layout_command(job, settings, pdf, files):
    """A conversion with layout settings: through the tool once it takes the
    layout flags, else through bench/layout_job (the same library calls)."""
    if job.has_layout():
        flags = []
        for name, value in settings:
            flags += ["--" + name, value]
        return " ".join([job.tool, "-o", pdf] + flags + files), "pagino CLI"
    # The tool writes compact documents by default.
    return " ".join([os.path.join(job.build, "bench", "layout_job"), pdf, "compression=compact"] +
                    [f"{n}={v}" for n, v in settings] + files), "layout_job"


def layout_a4(job):
    # A photo copied into a page with margins costs what the copy costs.
    big = os.path.join(job.inputs("standard"), "big.jpg")
    copy, pdf = job.path("copy.jpg"), job.path("ours.pdf")
    cmd, who = layout_command(job, [("page-size", "a4"), ("orientation", "landscape"), ("margin", "1cm")],
                              pdf, [big])
    t = hyperfine(["cp " + big + " " + copy, cmd], job.runs, fresh([copy, pdf], job.overwrite))
    return [row(who, "one 6000x4000 JPEG, A4 landscape, 1cm margins", ms(t[1]), f"cp {t[0]:.1f} ms",
                t[1] / t[0], "time <= 1.2x cp", t[1] <= 1.2 * t[0])]


def layout_grid(job):
    # Four screenshots a page against one a page, same program, same files.
    screens = job.files("standard", "screens/*.png")
    one, four = job.path("one.pdf"), job.path("grid.pdf")
    cmd1, who = layout_command(job, [("page-size", "a4")], one, screens)
    cmd4, _ = layout_command(job, [("page-size", "a4"), ("grid", "2x2"), ("gap", "5mm")], four, screens)
    t = hyperfine([cmd1, cmd4], job.runs, fresh([one, four], job.overwrite))
    return [row(who, "200 screenshots, A4, 2x2 grid", ms(t[1]), f"one a page {t[0]:.1f} ms", t[1] / t[0],
                "time <= one a page", t[1] <= t[0])]


def check_rest(job):
    # After a bad first input nothing more is written, but every other input
    # is still checked, once and keeping nothing: less work than converting
    # them.  Both runs go through the shell, the failing one's status ignored.
    screens = job.files("standard", "screens/*.png")
    bad, pdf = job.path("cut.png"), job.path("ours.pdf")
    with open(screens[0], "rb") as f, open(bad, "wb") as out:
        out.write(f.read(100))
    rows = []
    for options, mode in ([], "compact"), job.stored():
        tool = " ".join([job.tool, "-q"] + options + ["-o", pdf])
        t = hyperfine([" ".join([tool] + screens) + " || true", " ".join([tool, bad] + screens) + " || true"],
                      job.runs, fresh([pdf, pdf], job.overwrite), shell=True)
        rows.append(row(f"checking after a failure, {mode}", "200 screenshots", ms(t[1]),
                        f"converting {t[0]:.1f} ms", t[1] / t[0], "time <= 0.5x converting",
                        t[1] <= 0.5 * t[0]))
    return rows


def layout_grid_peak(job):
    # A page of four pictures holds four pictures, not the document: the
    # peak with 200 screenshots four a page stays near the peak with 20.
    screens = job.files("standard", "screens/*.png")
    pdf = job.path("grid.pdf")
    settings = [("page-size", "a4"), ("grid", "2x2"), ("compression", "stored")]
    many = peak_kib(layout_command(job, settings, pdf, screens)[0].split())
    few = peak_kib(layout_command(job, settings, pdf, screens[:20])[0].split())
    return [row("peak memory, 2x2 grid", "200 screenshots", mib(many), f"20 screenshots {mib(few)}",
                many / few, "<= 1.1x 20 screenshots", many <= 1.1 * few)]


def compact_textscan(job):
    return compact(job, "300-dpi text scan as 8-bit grey PNG",
                   lambda: [os.path.join(job.inputs("reducible"), "textscan.png")], 0.55, 0.1)


def compact_greyphoto(job):
    return compact(job, "2000x1500 grey photo as RGB PNG",
                   lambda: [os.path.join(job.inputs("reducible"), "greyphoto.png")], 0.65, 0.1)


def compact_rgba(job):
    return compact(job, "2000x2000 RGBA PNG", lambda: [os.path.join(job.inputs("standard"), "rgba.png")], 0.9, 0.3)


def image_data_bytes(pdf):
    """The bytes of a PDF's image streams' data (images and soft masks, as
    qpdf reads them), and its page count."""
    out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=none", pdf],
                         stdout=subprocess.PIPE, check=True).stdout
    objects = json.loads(out)["qpdf"][1]
    data = pages = 0
    for key, obj in objects.items():
        if not key.startswith("obj:"):
            continue
        if "stream" in obj:
            d = obj["stream"]["dict"]
            if d.get("/Subtype") == "/Image":
                length = d["/Length"]
                data += objects["obj:" + length]["value"] if isinstance(length, str) else length
        elif isinstance(obj.get("value"), dict) and obj["value"].get("/Type") == "/Page":
            pages += 1
    return data, pages


def image_object_bytes(pdf):
    """The bytes of a PDF's image XObjects written whole (dictionary, data
    and framing), counted in the file as it stands: object streams cannot
    hold streams, so every image object lies at the top level."""
    import re
    with open(pdf, "rb") as f:
        d = f.read()
    starts = [m.start() for m in re.finditer(rb"(?m)^\d+ 0 obj", d)]
    total = 0
    for i, at in enumerate(starts):
        chunk = d[at:starts[i + 1] if i + 1 < len(starts) else len(d)]
        head = chunk[:chunk.find(b"stream")] if b"stream" in chunk else chunk
        if re.search(rb"/Subtype\s*/Image", head):
            total += len(chunk)
    return total


def icons2000_pair(job, files):
    """Ours (compact) and img2pdf's document of files; their paths."""
    theirs, ours = job.path("theirs.pdf"), job.path("ours.pdf")
    subprocess.run([job.tool, "-o", ours, "--compression", "compact"] + files, check=True)
    subprocess.run(["img2pdf", "-o", theirs] + files, check=True, stderr=subprocess.DEVNULL)
    return ours, theirs


def objstm_overhead(job):
    """Everything that is not picture data, per page, on 2,000 icons with
    soft masks in one document."""
    target = "<= 150 B a page"
    if not job.has_compression():
        return [row("overhead a page", "2000 RGBA icons", None, "", None, target, "n/a: no --compression")]
    ours, theirs = icons2000_pair(job, job.files("icons2000", "*.png"))
    per, besides = [], []
    for pdf in (ours, theirs):
        data, pages = image_data_bytes(pdf)
        per.append((os.path.getsize(pdf) - data) / pages)
        besides.append((os.path.getsize(pdf) - image_object_bytes(pdf)) / pages)
    # The second reading leaves out the image objects whole, dictionaries
    # included, which no object stream may hold.
    return [row("overhead a page, compact", "2000 RGBA icons", f"{per[0]:.0f} B", f"img2pdf {per[1]:.0f} B",
                per[0] / 150, target, per[0] <= 150),
            row("overhead a page besides image objects", "2000 RGBA icons", f"{besides[0]:.0f} B",
                f"img2pdf {besides[1]:.0f} B", besides[0] / 150, target, besides[0] <= 150)]


def objstm_icons(job):
    """2,000 icons in one document, and each in a document of its own,
    beside img2pdf's."""
    name = "2000 RGBA icons"
    targets = [("one document", 0.7), ("a document each", 0.6)]
    if not job.has_compression():
        return [row(f"PDF size, {what}", name, None, "", None, f"size <= {lim:g}x img2pdf", "n/a: no --compression")
                for what, lim in targets]
    files = job.files("icons2000", "*.png")
    ours, theirs = icons2000_pair(job, files)
    sizes = [(os.path.getsize(ours), os.path.getsize(theirs))]
    folder = job.path("each")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)

    def each(f):
        base = os.path.join(folder, os.path.basename(f))
        subprocess.run([job.tool, "-o", base + ".ours.pdf", "--compression", "compact", f], check=True)
        subprocess.run(["img2pdf", "-o", base + ".theirs.pdf", f], check=True, stderr=subprocess.DEVNULL)
        return os.path.getsize(base + ".ours.pdf"), os.path.getsize(base + ".theirs.pdf")

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=4) as pool:
        pairs = list(pool.map(each, files))
    sizes.append((sum(p[0] for p in pairs), sum(p[1] for p in pairs)))
    shutil.rmtree(folder, ignore_errors=True)
    return [row(f"PDF size, {what}", name, size_text(o), f"img2pdf {size_text(t)}", o / t,
                f"size <= {lim:g}x img2pdf", o <= lim * t) for (what, lim), (o, t) in zip(targets, sizes)]


# ---- The formats beside PNG and JPEG ----

def write_formats(job, folder):
    """make_format_inputs' TIFF files and pages; the twenty pages as GIF
    and BMP files (Pillow), the hundred standard photos as JPEG 2000 files
    (opj_compress at 20:1, as archives keep them)."""
    subprocess.run([os.path.join(job.build, "bench", "make_format_inputs"), folder], check=True)
    program = ("import sys, glob\nfrom PIL import Image\n"
               "for p in sorted(glob.glob(sys.argv[1] + '/p*.ppm')):\n"
               "    im = Image.open(p)\n"
               "    im.save(p[:-4] + '.gif')\n"
               "    im.save(p[:-4] + '.bmp')\n"
               "for i, j in enumerate(sorted(glob.glob(sys.argv[2] + '/*.jpg'))):\n"
               "    Image.open(j).save(sys.argv[1] + '/photo%03d.ppm' % i)\n")
    photos = os.path.join(job.inputs("standard"), "photos")
    subprocess.run(["/usr/bin/python3", "-c", program, folder, photos], check=True)
    for ppm in sorted(glob.glob(os.path.join(folder, "photo*.ppm"))):
        subprocess.run(["opj_compress", "-i", ppm, "-o", ppm[:-4] + ".jp2", "-r", "20"], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(ppm)


def beside_peers(job, name, files, size_limit, time_limit=None, tiff2pdf=False):
    """Compact documents of files beside img2pdf's (and tiff2pdf's, for one
    TIFF file): their sizes, and the time where time_limit is given."""
    theirs, ours, t2p = job.path("theirs.pdf"), job.path("ours.pdf"), job.path("tiff2pdf.pdf")
    commands = [" ".join(["img2pdf", "-o", theirs] + files), " ".join([job.tool, "-o", ours] + files)]
    outputs = [theirs, ours]
    if tiff2pdf:
        commands.append(" ".join(["tiff2pdf", "-o", t2p] + files))
        outputs.append(t2p)
    t = hyperfine(commands, job.runs, fresh(outputs, job.overwrite))
    size, their_size = os.path.getsize(ours), os.path.getsize(theirs)
    rows = [row("PDF size", name, size_text(size), f"img2pdf {size_text(their_size)}", size / their_size,
                f"size <= {size_limit:g}x img2pdf", size <= size_limit * their_size)]
    if tiff2pdf:
        t2p_size = os.path.getsize(t2p)
        rows.append(row("PDF size", name, size_text(size), f"tiff2pdf {size_text(t2p_size)}", size / t2p_size,
                        "beside tiff2pdf", "-"))
    if time_limit:
        rows.append(row("pagino CLI", name, ms(t[1]), f"img2pdf {t[0]:.1f} ms", t[1] / t[0],
                        f"time <= {time_limit:g}x img2pdf", t[1] <= time_limit * t[0]))
    if tiff2pdf:
        rows.append(row("pagino CLI", name, ms(t[1]), f"tiff2pdf {t[2]:.1f} ms", t[1] / t[2], "beside tiff2pdf", "-"))
    return rows


def formats_g4(job):
    scans = [os.path.join(job.inputs("formats"), "scans.tif")]
    return beside_peers(job, "100-page G4 scan in one TIFF", scans, 1.0, 0.1, tiff2pdf=True)


def formats_lzw(job):
    colour = [os.path.join(job.inputs("formats"), "colour.tif")]
    rows = beside_peers(job, "20 LZW colour pages in one TIFF", colour, 0.9, tiff2pdf=True)
    # The same pages apart: ten of flat colours (documents, screens), ten
    # of photographs' shading and grain, by their PPM files, which both
    # tools read as they read the TIFF's pages.
    pages = job.files("formats", "p*.ppm")
    rows += beside_peers(job, "10 of them: flat colours", pages[:10], 0.9)
    rows += beside_peers(job, "10 of them: photographs", pages[10:], 0.9)
    return rows


def formats_jpeg_tiff(job):
    pages = [os.path.join(job.inputs("formats"), "jpeg.tif")]
    return beside_peers(job, "20 JPEG-in-TIFF pages in one TIFF", pages, 0.6, tiff2pdf=True)


def formats_gif_bmp_pnm(job):
    rows = []
    for ext, what in (("gif", "GIF"), ("bmp", "BMP"), ("ppm", "PNM")):
        rows += beside_peers(job, f"20 {what} pages", job.files("formats", f"p*.{ext}"), 1.0)
    return rows


def formats_jp2_cp(job):
    # JPEG 2000 files go in as they stand, copied file to file as cp copies
    # them into a new folder.
    files = job.files("formats", "photo*.jp2")
    folder, pdf = job.path("copies"), job.path("ours.pdf")
    os.makedirs(folder, exist_ok=True)
    prepare = None if job.overwrite else [f"rm -rf {folder} && mkdir {folder}", f"rm -f {pdf}"]
    t = hyperfine([" ".join(["cp"] + files + [folder]), " ".join([job.tool, "-o", pdf] + files)], job.runs,
                  prepare)
    return [row("pagino CLI", f"{len(files)} JPEG 2000 files 1600x1200", ms(t[1]), f"cp {t[0]:.1f} ms",
                t[1] / t[0], "time <= 1.3x cp", t[1] <= 1.3 * t[0])]


CLI_GROUPS = [
    ("jpeg-cat", jpeg_cat), ("jpeg-cp", jpeg_cp), ("png-floor", png_floor),
    ("screens-img2pdf", screens_img2pdf), ("screens-peak", screens_peak),
    ("peak-pages", peak_pages), ("peak-screens", peak_screens), ("peak-photos40", peak_photos40),
    ("old-screens", old_screens), ("old-png", old_png),
    ("compact-screens", compact_screens), ("compact-photos40", compact_photos40),
    ("compact-icons", compact_icons), ("compact-rgba", compact_rgba),
    ("objstm-overhead", objstm_overhead), ("objstm-icons", objstm_icons),
    ("layout-a4", layout_a4), ("layout-grid", layout_grid), ("layout-grid-peak", layout_grid_peak),
    ("check-rest", check_rest),
    ("compact-textscan", compact_textscan), ("compact-greyphoto", compact_greyphoto),
    ("formats-g4", formats_g4), ("formats-lzw", formats_lzw), ("formats-jpeg-tiff", formats_jpeg_tiff),
    ("formats-gif-bmp-pnm", formats_gif_bmp_pnm), ("formats-jp2-cp", formats_jp2_cp),
]


def groups():
    """Every row group as (name, kind, function of the job)."""
    out = [(f"codec-{c[1]}", "micro", lambda job, c=c: run_codec(job.build, job.reps, c)) for c in CODECS]
    return out + [(name, "cli", fn) for name, fn in CLI_GROUPS]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["micro", "cli"])
    ap.add_argument("--rows", help="comma-separated shell patterns of row groups to run (see --list-rows)")
    ap.add_argument("--list-rows", action="store_true", help="name the row groups and stop")
    ap.add_argument("--overwrite", action="store_true",
                    help="time the tools replacing existing output files")
    ap.add_argument("--baseline-tool", metavar="PATH", help="an older pagino tool to time the PNG jobs against")
    args = ap.parse_args()
    chosen = [g for g in groups() if args.only in (None, g[1])]
    if args.rows:
        patterns = [p for p in args.rows.split(",") if p]
        chosen = [g for g in chosen if any(fnmatch.fnmatchcase(g[0], p) for p in patterns)]
    if args.list_rows:
        for name, kind, _ in chosen:
            print(f"{name} ({kind})")
        return
    if not chosen:
        sys.exit("no row group matches --rows (see --list-rows)")
    if any(kind == "cli" for _, kind, _ in chosen):
        for need in ("hyperfine", "img2pdf", "tiff2pdf", "opj_compress"):
            if not shutil.which(need):
                sys.exit(f"needs {need} (scripts/deps.sh bench)")
    if args.baseline_tool and not os.access(args.baseline_tool, os.X_OK):
        sys.exit(f"--baseline-tool {args.baseline_tool}: not an executable")
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "pagino-targets")
    os.makedirs(work, exist_ok=True)
    job = Job(args, work)
    job.reps = args.reps
    rows = []
    for name, _, fn in chosen:
        before = len(job.timings)
        started = time.monotonic()
        try:
            rows += fn(job)
        except subprocess.CalledProcessError as e:
            # One failing command (a peer refusing an input, say) costs its
            # group's rows, not the rest of the table.
            cmd = e.cmd[3:] if e.cmd[0] == "/usr/bin/time" else e.cmd
            tool = os.path.basename(cmd[0])
            why = "a timed command failed" if tool == "hyperfine" else f"{tool} exited with {e.returncode}"
            rows.append(row(name, "", None, "", None, "", f"n/a: {why}"))
        spent = time.monotonic() - started - sum(s for _, s in job.timings[before:])
        job.timings.append((name, spent))
    print("| what | input | pagino | against | ratio | target | met |")
    print("|---|---|---:|---|---:|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print()
    print("| part | seconds |")
    print("|---|---:|")
    for name, spent in job.timings:
        print(f"| {name} | {spent:.0f} |")


if __name__ == "__main__":
    main()
