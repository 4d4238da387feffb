#!/usr/bin/python3
"""Converts the machine's own PNG files in the compact mode and asks the four
readers to draw every page: MuPDF (mutool draw), poppler Splash (pdftoppm)
and Cairo (pdftocairo) and Ghostscript, at four device pixels to an image
pixel, read at their middles.  A page the readers draw differently is
reported with the reader that stands apart.  A one-off sweep, not a test:

    bench/reader_sweep.py --tool build/t/cli/pagino [--jobs 4] [--limit N]
                          [--most-pixels 262144] [--report FILE]

Files are found with `find / -name '*.png' -size -2M` outside /proc, /sys,
/dev, /tmp and /work; pictures larger than --most-pixels are left out (their
renders at 4x would take minutes).  Needs Debian's python3-pil (it runs
under /usr/bin/python3).
"""
import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops

READERS = ("mupdf", "splash", "cairo", "ghostscript")
BATCH = 40
TOLERANCE = 2  # levels: the readers' own rounding of 16-bit samples and soft masks


def find_pngs():
    cmd = ["find", "/", "(", "-path", "/proc", "-o", "-path", "/sys", "-o", "-path", "/dev", "-o",
           "-path", "/tmp", "-o", "-path", "/work", ")", "-prune", "-o", "-name", "*.png", "-size", "-2M",
           "-type", "f", "-print"]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return sorted(p for p in out.split("\n") if p)


def size_of(path):
    try:
        with Image.open(path) as im:
            return im.format, im.size
    except Exception:
        return None, None


def render(pdf, reader, dpi, out_dir):
    q = os.path.join(out_dir, reader)
    os.makedirs(q)
    cmds = {
        "mupdf": ["mutool", "draw", "-q", "-r", str(dpi), "-c", "rgb", "-o", os.path.join(q, "p%d.ppm"), pdf],
        "splash": ["pdftoppm", "-r", str(dpi), pdf, os.path.join(q, "p")],
        "cairo": ["pdftocairo", "-png", "-r", str(dpi), pdf, os.path.join(q, "p")],
        "ghostscript": ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r" + str(dpi),
                        "-o", os.path.join(q, "p%d.ppm"), pdf],
    }
    subprocess.run(cmds[reader], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return q


def page_image(folder, reader, page, pages):
    n = str(page)
    if reader in ("splash", "cairo"):
        n = "-" + n.rjust(len(str(pages)), "0")
    path = os.path.join(folder, "p" + n + (".png" if reader == "cairo" else ".ppm"))
    try:
        im = Image.open(path)
        im.load()
    except Exception:
        return None
    if im.mode in ("RGBA", "LA", "P"):
        white = Image.new("RGBA", im.size, (255, 255, 255, 255))
        im = Image.alpha_composite(white, im.convert("RGBA"))
    return im.convert("RGB")


def centres(im, size):
    # Four device pixels to an image pixel (more on a page enlarged to its
    # least side of 3 pt): the nearest of a resize to the picture's size is
    # the middle of each.
    least = min(size)
    k = 4 * max(1.0, 3.0 / least)
    if im.size != (round(k * size[0]), round(k * size[1])):
        return None
    return im.resize(size, Image.NEAREST)


def worst_difference(a, b):
    return max(hi for lo, hi in ImageChops.difference(a, b).getextrema())


def convert(tool, files, pdf):
    cmd = [tool, "-q", "--dpi", "72", "--no-auto-orient", "--compression", "compact", "-o", pdf] + files
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def sweep_batch(job):
    tool, batch = job
    result = {"pages": 0, "refused": [], "differ": [], "unrendered": []}
    with tempfile.TemporaryDirectory() as tmp:
        pdf = os.path.join(tmp, "b.pdf")
        files = [f for f, _ in batch]
        if not convert(tool, files, pdf):
            # A file the tool refuses: the others again without it.
            kept = []
            for f, s in batch:
                if convert(tool, [f], pdf):
                    kept.append((f, s))
                else:
                    result["refused"].append(f)
            batch = kept
            if not batch or not convert(tool, [f for f, _ in batch], pdf):
                return result
        folders = {r: render(pdf, r, 288, tmp) for r in READERS}
        for i, (f, size) in enumerate(batch):
            got = {}
            for r in READERS:
                im = page_image(folders[r], r, i + 1, len(batch))
                got[r] = centres(im, size) if im is not None else None
            if any(v is None for v in got.values()):
                result["unrendered"].append((f, [r for r, v in got.items() if v is None]))
                continue
            result["pages"] += 1
            worst = {}
            for r in READERS:
                worst[r] = max(worst_difference(got[r], got[o]) for o in READERS if o != r)
            if max(worst.values()) > TOLERANCE:
                # The reader that differs from every other, if one does.
                apart = [r for r in READERS
                         if all(worst_difference(got[r], got[o]) > TOLERANCE for o in READERS if o != r)]
                result["differ"].append((f, apart, max(worst.values())))
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--most-pixels", type=int, default=262144)
    ap.add_argument("--report", default="")
    args = ap.parse_args()
    found = find_pngs()
    if args.limit:
        found = found[:args.limit]
    usable, large, not_png = [], 0, 0
    for f in found:
        fmt, size = size_of(f)
        if fmt != "PNG":
            not_png += 1
        elif size[0] * size[1] > args.most_pixels:
            large += 1
        else:
            usable.append((f, size))
    batches = [(args.tool, usable[i:i + BATCH]) for i in range(0, len(usable), BATCH)]
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(sweep_batch, batches)
    pages = sum(r["pages"] for r in results)
    refused = [f for r in results for f in r["refused"]]
    differ = [d for r in results for d in r["differ"]]
    unrendered = [u for r in results for u in r["unrendered"]]
    apart = {}
    for _, who, _ in differ:
        key = ",".join(who) or "no single reader"
        apart[key] = apart.get(key, 0) + 1
    print(f"files found: {len(found)}; not PNG to Pillow: {not_png}; over {args.most_pixels} pixels: {large}")
    print(f"refused by the tool: {len(refused)}; pages drawn by all four: {pages}; "
          f"not drawn by some reader: {len(unrendered)}")
    print(f"pages the readers draw differently: {len(differ)}")
    for who, n in sorted(apart.items()):
        print(f"  apart: {who}: {n}")
    if args.report:
        with open(args.report, "w") as out:
            for f, who, worst in differ:
                out.write(f"differ\t{f}\t{','.join(who)}\t{worst}\n")
            for f, who in unrendered:
                out.write(f"unrendered\t{f}\t{','.join(who)}\n")
            for f in refused:
                out.write(f"refused\t{f}\n")


if __name__ == "__main__":
    sys.exit(main())
