"""An output that is one of the inputs refused before any work, every bad
input of a conversion in pagino.Error.errors, and a directory's files that
look like pages but are none, each a pagino.SkippedWarning (or, with
strict=True, one of the errors)."""
import os
import warnings

import pytest

import pagino
from conftest import png_bytes


def cut_png():
    return png_bytes(8, 8, 2, lambda x, y: (x, y, 0))[:60]


def test_an_output_that_is_an_input_is_refused(pages, tmp_path):
    victim = tmp_path / "victim.png"
    data = open(pages[0], "rb").read()
    victim.write_bytes(data)
    (tmp_path / "link.pdf").symlink_to(victim)
    for output in (victim, str(victim), tmp_path / "link.pdf"):
        with pytest.raises(pagino.Error) as info:
            pagino.convert([pages[1], victim], output=output)
        assert info.value.kind == pagino.ErrorKind.OUTPUT_IS_INPUT
        assert info.value.status == pagino.Status.OUTPUT_IS_INPUT
        assert str(info.value) == f"{output}: is also an input"
        assert victim.read_bytes() == data
    with pytest.raises(pagino.Error) as info:
        pagino.convert_directory(tmp_path, output=victim)
    assert info.value.kind == pagino.ErrorKind.OUTPUT_IS_INPUT
    assert victim.read_bytes() == data


def test_every_bad_input_is_one_of_the_errors(pages, tmp_path):
    out = tmp_path / "out.pdf"
    out.write_bytes(b"old")
    missing, cut = str(tmp_path / "missing.png"), tmp_path / "cut.png"
    cut.write_bytes(cut_png())
    with pytest.raises(pagino.Error) as info:
        pagino.convert([pages[0], missing, pages[1], str(cut), pages[2]], output=out)
    e = info.value
    assert str(e) == f"{missing}: cannot open: No such file or directory (and 1 more)"
    assert [(x.path, x.status, str(x)) for x in e.errors] == [
        (missing, pagino.Status.CANNOT_OPEN, f"{missing}: cannot open: No such file or directory"),
        (str(cut), pagino.Status.PNG_TRUNCATED_CHUNK, f"{cut}: damaged PNG: truncated chunk"),
    ]
    assert all(type(x) is pagino.Error and type(x.kind) is pagino.ErrorKind for x in e.errors)
    assert e.errors[1].errno == 0 and e.errors[0].errno != 0
    assert out.read_bytes() == b"old"
    # Data given in memory is named by its place, a file the package reads
    # beside it by its path.
    with pytest.raises(pagino.Error) as info:
        pagino.convert([b"", open(pages[0], "rb").read(), cut_png(), str(cut)])
    assert [(x.path, str(x)) for x in info.value.errors] == [
        (0, "image 1: empty"),
        (2, "image 3: damaged PNG: truncated chunk"),
        (str(cut), f"{cut}: damaged PNG: truncated chunk"),
    ]
    assert str(info.value) == "image 1: empty (and 2 more)"
    # A failure that is no input's is its own only error.
    with pytest.raises(pagino.Error) as info:
        pagino.convert([pages[0]], output=tmp_path / "no" / "such.pdf")
    assert info.value.errors == [info.value]


@pytest.fixture
def scans(pages, tmp_path):
    d = tmp_path / "scans"
    d.mkdir()
    for i, page in enumerate(pages[:2]):
        (d / f"p{i + 1}{os.path.splitext(page)[1]}").write_bytes(open(page, "rb").read())
    (d / "p3.png").write_bytes(b"")
    (d / "p4.jpg").write_bytes(b"text")
    os.mkfifo(d / "p5.png")  # never opened: nothing writes to it
    (d / "notes.txt").write_bytes(b"hi")
    return d


def test_a_directorys_files_that_cannot_be_pages_are_warned_about(scans):
    with pytest.warns(pagino.SkippedWarning) as caught:
        data = pagino.convert_directory(scans)
    assert data.startswith(b"%PDF-")
    assert [str(w.message) for w in caught] == [
        f"pagino: {scans}/p3.png: skipped: empty file",
        f"pagino: {scans}/p4.jpg: skipped: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file",
        f"pagino: {scans}/p5.png: skipped: not a regular file",
    ]
    # Named as the caller's line, wherever in the package they were met.
    assert {w.filename for w in caught} == {__file__}
    with pytest.warns(pagino.SkippedWarning):
        assert pagino.Converter().convert_directory(scans, output=scans / "book.pdf") == 2


def test_strict_makes_them_errors(scans, tmp_path):
    out = tmp_path / "out.pdf"
    out.write_bytes(b"old")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(pagino.Error) as info:
            pagino.convert_directory(scans, output=out, strict=True)
    assert [(x.status, str(x)) for x in info.value.errors] == [
        (pagino.Status.EMPTY_FILE, f"{scans}/p3.png: empty file"),
        (pagino.Status.NOT_IMAGE, f"{scans}/p4.jpg: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file"),
        (pagino.Status.NOT_REGULAR_FILE, f"{scans}/p5.png: not a regular file"),
    ]
    assert info.value.path == f"{scans}/p3.png"
    assert out.read_bytes() == b"old"
