"""The README's table for img2pdf users, row by row: each row's img2pdf call
and its pagino counterpart run on the same files make the same document as
a reader shows it - the same pages in the same order, the same sizes, the
same pictures drawn (rendered by poppler and compared), the same
information - or, where a row says how they differ, differ just so."""
import datetime
import glob
import io
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

import pagino
from conftest import SOURCE, corpus, png_bytes

img2pdf = pytest.importorskip("img2pdf")
Image = pytest.importorskip("PIL.Image")
if not shutil.which("pdftoppm") or not shutil.which("pdfinfo"):
    pytest.skip("poppler's pdftoppm and pdfinfo are not installed", allow_module_level=True)

# What the README says img2pdf's resolution is for files that state none,
# as pagino's keywords: the table's pagino column runs with them.
AS_IMG2PDF = {"dpi": 96, "dpi_from_file": True}
UTC = datetime.timezone.utc


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("img2pdf")
    shutil.copy(corpus("jpeg", "testorig.jpg"), d / "a.jpg")  # states no resolution
    (d / "b.png").write_bytes(png_bytes(64, 40, 2, lambda x, y: (x * 4, y * 6, (x ^ y) & 255)))
    picture = Image.new("RGB", (60, 40), (200, 30, 30))
    picture.paste((20, 20, 220), (0, 0, 20, 10))  # a corner that shows the orientation
    picture.save(d / "c.png", dpi=(300, 300))
    for orientation in (6, 2):
        exif = Image.Exif()
        exif[0x0112] = orientation
        picture.save(d / f"o{orientation}.jpg", dpi=(150, 150), exif=exif.tobytes(), quality=95)
    exif = Image.Exif()
    exif[0x0112] = 1
    picture.save(d / "exif.jpg", exif=exif.tobytes(), quality=95)  # EXIF, no resolution
    scans = d / "scans"
    scans.mkdir()
    for width, name in ((30, "B.png"), (40, "a.png"), (50, "c.png")):
        (scans / name).write_bytes(png_bytes(width, 20, 2, lambda x, y: (x * 5, y * 9, 70)))
    shutil.copy(d / "a.jpg", scans / "d.jpg")
    return d


def pdfinfo(pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        text = subprocess.run(["pdfinfo", "-f", "1", "-l", "1000", "-isodates", f.name],
                              capture_output=True, text=True, check=True).stdout
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields


def pages(pdf):
    """(width, height) of each page as shown: /Rotate applied."""
    info = pdfinfo(pdf)
    shown = []
    for n in range(1, int(info["Pages"]) + 1):
        w, _, h = info[f"Page {n:4d} size"].split()[:3]
        w, h = float(w), float(h)
        shown.append((h, w) if int(info[f"Page {n:4d} rot"]) % 180 else (w, h))
    return shown


def rendered(pdf):
    """Each page drawn by poppler at 72 dpi, grey, as bytes of rows."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "doc.pdf")
        with open(path, "wb") as f:
            f.write(pdf)
        subprocess.run(["pdftoppm", "-r", "72", "-gray", path, os.path.join(d, "p")], check=True)
        out = []
        for name in sorted(os.listdir(d), key=lambda n: (len(n), n)):
            if name.endswith(".pgm"):
                with open(os.path.join(d, name), "rb") as f:
                    data = f.read()
                magic, w, h, _max, pixels = data.split(maxsplit=4)
                out.append((int(w), int(h), pixels))
        return out


def information(pdf, dates):
    info = pdfinfo(pdf)
    keys = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"]
    return {k: info.get(k) for k in keys + (["CreationDate", "ModDate"] if dates else [])}


def difference(a, b, dates=False):
    """How two documents show differently, or None: their pages, sizes
    (within a hundredth of a point), every page's pixels (within two steps
    of grey but for an outline's worth of edge pixels, which may fall a
    fraction of a pixel apart) and information (dates only where asked:
    img2pdf stamps every document with the time unless nodate)."""
    pa, pb = pages(a), pages(b)
    if len(pa) != len(pb) or any(abs(x - y) > 0.01 for p, q in zip(pa, pb) for x, y in zip(p, q)):
        return f"pages {pa} and {pb}"
    for n, ((wa, ha, ra), (wb, hb, rb)) in enumerate(zip(rendered(a), rendered(b)), 1):
        off = sum(abs(x - y) > 2 for x, y in zip(ra, rb))
        if (wa, ha) != (wb, hb) or off > (wa + ha) * 2:
            return f"page {n} drawn {off} pixels apart"
    ia, ib = information(a, dates), information(b, dates)
    return None if ia == ib else f"information {ia} and {ib}"


def conv(**settings):
    return pagino.Converter(**AS_IMG2PDF, **settings)


A4 = (img2pdf.mm_to_pt(210), img2pdf.mm_to_pt(297))


# (the README's img2pdf column, its pagino column, the img2pdf call and
# the pagino call on the files of the fixture, in its folder)
def rows(d):
    a, b, c = str(d / "a.jpg"), str(d / "b.png"), str(d / "c.png")
    files = [a, b, c]
    when = datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=UTC)

    def written(how):
        out = d / "out.pdf"
        how(out)
        return out.read_bytes()

    def streamed(how):
        f = io.BytesIO()
        how(f)
        return f.getvalue()

    return [
        ('`img2pdf.convert("a.jpg", "b.png")` or `img2pdf.convert(["a.jpg", "b.png"])`',
         '`pagino.convert(["a.jpg", "b.png"])`',
         lambda: img2pdf.convert(a, b), lambda: conv().convert([a, b])),
        ("`img2pdf.convert(jpeg_bytes)`", "`pagino.convert(jpeg_bytes)` (or `[jpeg_bytes, png_bytes, ...]`)",
         lambda: img2pdf.convert(open(a, "rb").read()), lambda: conv().convert(open(a, "rb").read())),
        ('`img2pdf.convert(open("a.png", "rb"))`', '`pagino.convert(open("a.png", "rb"))`',
         lambda: img2pdf.convert(open(b, "rb")), lambda: conv().convert(open(b, "rb"))),
        ('`open("out.pdf", "wb").write(img2pdf.convert(files))`',
         '`pagino.convert(files, output="out.pdf")` (replaced only by a complete document)',
         lambda: written(lambda out: open(out, "wb").write(img2pdf.convert(files))),
         lambda: written(lambda out: conv().convert(files, output=str(out)))),
        ("`img2pdf.convert(files, outputstream=f)`", "`pagino.convert(files, output=f)`",
         lambda: streamed(lambda f: img2pdf.convert(files, outputstream=f)),
         lambda: streamed(lambda f: conv().convert(files, output=f))),
        ('`img2pdf.convert(sorted(glob.glob("scans/*.png")))`',
         '`pagino.convert(sorted(glob.glob("scans/*.png")))`',
         lambda: img2pdf.convert(sorted(glob.glob(str(d / "scans" / "*.png")))),
         lambda: conv().convert(sorted(glob.glob(str(d / "scans" / "*.png"))))),
        ("`layout_fun=img2pdf.get_layout_fun((img2pdf.mm_to_pt(210), img2pdf.mm_to_pt(297)))`",
         '`page_size="A4"`',
         lambda: img2pdf.convert(files, layout_fun=img2pdf.get_layout_fun(A4)),
         lambda: conv(page_size="A4").convert(files)),
        ("`get_layout_fun(pagesize, fit=img2pdf.FitMode.into)`", '`page_size="A4", fit="into"`',
         lambda: img2pdf.convert(files, layout_fun=img2pdf.get_layout_fun(A4, fit=img2pdf.FitMode.into)),
         lambda: conv(page_size="A4", fit="into").convert(files)),
        ("`get_layout_fun(pagesize, border=(img2pdf.mm_to_pt(10),) * 2)`",
         '`page_size="A4", margin="10mm"`',
         lambda: img2pdf.convert(files, layout_fun=img2pdf.get_layout_fun(
             A4, border=(img2pdf.mm_to_pt(10),) * 2)),
         lambda: conv(page_size="A4", margin="10mm").convert(files)),
        ("`title=`, `author=`, `subject=`, `creator=`", "the same keywords",
         lambda: img2pdf.convert(a, title="Minutes", author="A. Author", subject="S", creator="scanner"),
         lambda: conv(title="Minutes", author="A. Author", subject="S", creator="scanner").convert(a)),
        ('`keywords=["a", "b"]`', '`keywords="a,b"`',
         lambda: img2pdf.convert(a, keywords=["a", "b"]), lambda: conv(keywords="a,b").convert(a)),
        ("`creationdate=datetime(..., tzinfo=timezone.utc), nodate=True`",
         "`creation_date=datetime(..., tzinfo=timezone.utc)`",
         lambda: img2pdf.convert(a, creationdate=when, nodate=True),
         lambda: conv(creation_date=when).convert(a)),
        ("`nodate=True`", "the default: no date unless `creation_date`",
         lambda: img2pdf.convert(a, nodate=True), lambda: conv().convert(a)),
        ("`rotation=img2pdf.Rotation.ifvalid`, or the default (EXIF)", "`auto_orient=True` (the default)",
         lambda: img2pdf.convert(str(d / "o6.jpg"), rotation=img2pdf.Rotation.ifvalid),
         lambda: conv().convert(str(d / "o6.jpg"))),
        ("`rotation=img2pdf.Rotation.none`", "`auto_orient=False`",
         lambda: img2pdf.convert(str(d / "o6.jpg"), rotation=img2pdf.Rotation.none),
         lambda: conv(auto_orient=False).convert(str(d / "o6.jpg"))),
    ]


def readme_table():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    table = text.split("### For img2pdf users", 1)[1].split("\n\n")
    return next(block for block in table if block.startswith("| img2pdf | pagino |"))


RESOLUTION_ROW = ("| pages at the file's resolution, else 96 dpi (72 for a JPEG whose EXIF states none) "
                  "| `dpi=96, dpi_from_file=True` (96 for that JPEG too; without them: 150 dpi) |")
ERRORS_ROW = ("| `except (img2pdf.ImageOpenError, ValueError)`, which misses damaged files (`OSError`, "
              "`Exception`) and missing paths (`TypeError`) | `except pagino.Error as e:` "
              "(`e.path`, `e.status`, `e.kind`), whatever input or output failed |")


def test_every_row_of_the_readme_is_checked(files):
    checked = {f"| {i} | {p} |" for i, p, _, _ in rows(files)} | {RESOLUTION_ROW, ERRORS_ROW}
    assert set(readme_table().splitlines()[2:]) == checked


@pytest.mark.parametrize("k", range(len(rows(pathlib.Path("unused")))))  # rows() reads nothing
def test_a_row_makes_img2pdfs_document(files, k):
    text, _, theirs, ours = rows(files)[k]
    assert difference(theirs(), ours(), dates="date" in text) is None


def test_the_resolution_row(files):
    # Files that state none: img2pdf's 96 dpi with the row's keywords,
    # pagino's 150 without; a JPEG whose EXIF states none is 72 dpi in
    # img2pdf (Pillow's reading), 96 in pagino.
    a, b, exif = str(files / "a.jpg"), str(files / "b.png"), str(files / "exif.jpg")
    assert difference(img2pdf.convert(a, b), pagino.convert([a, b], dpi=96, dpi_from_file=True)) is None
    ours, theirs = pages(pagino.convert([a, b])), pages(img2pdf.convert(a, b))
    assert len(ours) == 2 and all(abs(x * 150 / 96 - y) < 0.01 for p, q in zip(ours, theirs) for x, y in zip(p, q))
    assert pages(img2pdf.convert(exif)) == [(60.0, 40.0)]
    assert pages(pagino.convert(exif, dpi=96, dpi_from_file=True)) == [(45.0, 30.0)]


def test_mirrored_orientations_are_pagino_s_alone(files):
    # img2pdf draws a mirrored picture as stored with ifvalid, and refuses
    # it by default; pagino mirrors it as the EXIF says.
    mirrored = str(files / "o2.jpg")
    with pytest.raises(img2pdf.ExifOrientationError):
        img2pdf.convert(mirrored)
    as_stored = img2pdf.convert(mirrored, rotation=img2pdf.Rotation.ifvalid)
    assert difference(as_stored, pagino.convert(mirrored, auto_orient=False, **AS_IMG2PDF)) is None
    assert difference(as_stored, pagino.convert(mirrored, **AS_IMG2PDF)) is not None


def test_failures_img2pdf_raises_are_pagino_errors(files, tmp_path):
    png = (files / "b.png").read_bytes()
    for bad, theirs in ((b"not an image", img2pdf.ImageOpenError), (png[:60], OSError),
                        (png[:-20], Exception), (str(tmp_path / "missing.png"), TypeError)):
        with pytest.raises(Exception) as info:
            img2pdf.convert(bad)
        assert type(info.value) is theirs
        with pytest.raises(pagino.Error):
            pagino.convert(bad)


def test_a_directory_is_not_a_sorted_glob(files):
    # sorted() puts capitals first and the pattern takes PNGs alone;
    # convert_directory folds case (order="name") and takes the JPEG too.
    scans = files / "scans"
    widths = [w * 96 / 72 for w, _ in pages(img2pdf.convert(sorted(glob.glob(str(scans / "*.png")))))]
    assert widths == [30, 40, 50]
    widths = [w * 96 / 72 for w, _ in pages(pagino.convert_directory(scans, order="name", **AS_IMG2PDF))]
    assert widths == [40, 30, 50, 227]


def test_dates_part_as_the_readme_says(files):
    def dates(pdf):
        return dict(re.findall(rb"/(CreationDate|ModDate) *\((D:[^)]*)\)", pdf))

    a = str(files / "a.jpg")
    naive = datetime.datetime(2026, 1, 2, 3, 4, 5)
    east = naive.replace(tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
    for when, ours in ((naive, b"D:20260102030405"), (east, b"D:20260102030405+02'00'")):
        theirs = dates(img2pdf.convert(a, creationdate=when))
        assert theirs[b"CreationDate"] == b"D:20260102030405Z" and b"ModDate" in theirs
        assert dates(pagino.convert(a, creation_date=when, compression="stored")) == {b"CreationDate": ours}
