"""Every kind of input and output, and the settings, against the tool's
bytes for the same files and flags."""
import datetime
import io
import mmap
import os
import pathlib
import shutil
import subprocess

import pytest

import pagino
from conftest import CORPUS


def test_version_is_the_librarys():
    root = os.environ.get("PAGINO_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    text = open(os.path.join(root, "CMakeLists.txt")).read()
    assert f"project(pagino VERSION {pagino.__version__} " in text
    from importlib import metadata
    assert metadata.version("pagino") == pagino.__version__


def read(p):
    with open(p, "rb") as f:
        return f.read()


def mapped(p):
    with open(p, "rb") as f:
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


# Each way of handing over the same five pages.
INPUT_KINDS = {
    "str paths": lambda ps: list(ps),
    "PathLike": lambda ps: [pathlib.Path(p) for p in ps],
    "tuple of paths": lambda ps: tuple(ps),
    "generator": lambda ps: (p for p in ps),
    "bytes": lambda ps: [read(p) for p in ps],
    "bytearray": lambda ps: [bytearray(read(p)) for p in ps],
    "memoryview": lambda ps: [memoryview(read(p)) for p in ps],
    "mmap": lambda ps: [mapped(p) for p in ps],
    "BytesIO": lambda ps: [io.BytesIO(read(p)) for p in ps],
    "open files": lambda ps: [open(p, "rb") for p in ps],
    "mixed": lambda ps: [ps[0], read(ps[1]), io.BytesIO(read(ps[2])), pathlib.Path(ps[3]),
                         memoryview(bytearray(read(ps[4])))],
}


@pytest.mark.parametrize("kind", INPUT_KINDS)
def test_every_input_kind_gives_the_tools_bytes(kind, pages, tool):
    expected = tool(pages)
    assert expected.startswith(b"%PDF-")
    assert pagino.convert(INPUT_KINDS[kind](pages)) == expected


def test_a_single_image_stands_for_a_list_of_one(pages, tool):
    expected = tool(pages[:1])
    assert pagino.convert(pages[0]) == expected
    assert pagino.convert(read(pages[0])) == expected
    assert pagino.convert(io.BytesIO(read(pages[0]))) == expected


def test_a_file_object_is_read_from_its_position(pages, tool):
    f = io.BytesIO(b"junk" + read(pages[1]))
    f.seek(4)
    assert pagino.convert([f]) == tool(pages[1:2])


def test_bytes_like_inputs_are_read_in_place_and_held(pages):
    # While the library reads a bytearray, the buffer is exported: it can
    # be neither resized nor freed under the conversion.
    data = bytearray(read(pages[0]))
    seen = []

    def progress(done, total):
        try:
            data.extend(b"x")
            seen.append("resized")
        except BufferError:
            seen.append("held")

    pagino.convert([data, pages[1]], progress=progress)
    assert seen and set(seen) == {"held"}
    data.extend(b"x")  # released afterwards


def test_every_output_kind(pages, tool, tmp_path):
    expected = tool(pages)
    assert pagino.convert(pages, output=None) == expected

    target = tmp_path / "a.pdf"
    assert pagino.convert(pages, output=str(target)) is None
    assert target.read_bytes() == expected
    target.write_bytes(b"old")
    assert pagino.convert(pages, output=target) is None  # PathLike, replaced
    assert target.read_bytes() == expected

    buf = io.BytesIO()
    assert pagino.convert(pages, output=buf) is None
    assert buf.getvalue() == expected

    with open(tmp_path / "b.pdf", "wb") as f:
        f.write(b"head")
        pagino.convert(pages, output=f)
    assert (tmp_path / "b.pdf").read_bytes() == b"head" + expected

    fd = os.open(tmp_path / "c.pdf", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        assert pagino.convert(pages, output=fd) is None
        os.write(fd, b"!")  # still open
    finally:
        os.close(fd)
    assert (tmp_path / "c.pdf").read_bytes() == expected + b"!"


def test_output_to_a_pipe(pages, tool):
    r, w = os.pipe()
    expected = tool(pages)
    reader = subprocess.Popen(["cat"], stdin=r, stdout=subprocess.PIPE)
    os.close(r)
    pagino.convert(pages, output=w)
    os.close(w)
    assert reader.communicate()[0] == expected


def test_the_document_passes_qpdf(pages, tmp_path):
    if not shutil.which("qpdf"):
        pytest.skip("qpdf is not installed")
    out = tmp_path / "q.pdf"
    pagino.convert(INPUT_KINDS["mixed"](pages), output=out, title="Übersicht")
    r = subprocess.run(["qpdf", "--check", str(out)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    r = subprocess.run(["qpdf", "--show-npages", str(out)], capture_output=True, text=True)
    assert r.stdout.strip() == "5"


UTC = datetime.timezone.utc
IST = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
WEST = datetime.timezone(-datetime.timedelta(hours=3))

# Keyword arguments beside the tool's flags that must give the same bytes.
SETTINGS = [
    ({}, []),
    ({"page_size": "a4"}, ["--page-size", "a4"]),
    ({"page_size": "LETTER", "dpi": 300}, ["--page-size", "letter", "--dpi", "300"]),
    ({"page_size": "a3", "dpi": "72"}, ["--page-size", "a3", "--dpi", "72"]),
    ({"compression": "stored"}, ["--compression", "stored"]),
    ({"compression": "compact", "dpi_from_file": True}, ["--dpi-from-file"]),
    ({"auto_orient": False}, ["--no-auto-orient"]),
    ({"auto_orient": "off", "dpi_from_file": "yes"}, ["--no-auto-orient", "--dpi-from-file"]),
    ({"title": "Minutes – März", "author": "A. Author", "subject": "S", "keywords": "k1, k2",
      "creator": "scanner 3"},
     ["--title", "Minutes – März", "--author", "A. Author", "--subject", "S",
      "--keywords", "k1, k2", "--creator", "scanner 3"]),
    ({"creation_date": datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=UTC)},
     ["--date", "D:20260102030405Z"]),
    ({"creation_date": datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=IST)},
     ["--date", "D:20260102030405+05'30'"]),
    ({"creation_date": datetime.datetime(1999, 12, 31, 23, 59, 58, tzinfo=WEST)},
     ["--date", "D:19991231235958-03'00'"]),
    ({"creation_date": datetime.datetime(2026, 7, 1, 12, 0, 0)}, ["--date", "D:20260701120000"]),
    ({"creation_date": datetime.date(2026, 7, 1)}, ["--date", "D:20260701"]),
    ({"creation_date": "D:20260102"}, ["--date", "D:20260102"]),
    ({"title": None, "dpi": None}, []),
]


@pytest.mark.parametrize("settings,flags", SETTINGS, ids=[str(s) for s, _ in SETTINGS])
def test_settings_give_the_tools_bytes(settings, flags, pages, tool):
    expected = tool(pages, flags)
    assert pagino.convert(pages, **settings) == expected
    # Through memory too: the same document.
    assert pagino.convert([read(p) for p in pages], **settings) == expected


def test_creation_date_now(pages, tool):
    before = datetime.datetime.now(UTC).replace(microsecond=0)
    # Stored: the compact mode deflates the information into an object stream.
    doc = pagino.convert(pages[:1], creation_date="now", compression="stored")
    after = datetime.datetime.now(UTC)
    stamp = doc.split(b"/CreationDate (D:", 1)[1][:15]
    assert stamp.endswith(b"Z")
    when = datetime.datetime.strptime(stamp[:14].decode(), "%Y%m%d%H%M%S").replace(tzinfo=UTC)
    assert before <= when <= after
    assert doc == tool(pages[:1], ["--compression", "stored", "--date", "D:" + stamp.decode()])


def test_directory_in_either_order(image_dir, tool, tmp_path):
    assert pagino.convert_directory(image_dir) == tool([image_dir])
    assert pagino.convert_directory(str(image_dir), order="name") == \
        tool([image_dir], ["--order", "name"])
    out = tmp_path / "d.pdf"
    assert pagino.convert_directory(image_dir, output=out, page_size="a4") == 5
    assert out.read_bytes() == tool([image_dir], ["--page-size", "a4"])
    conv = pagino.Converter(order="name", compression="stored")
    buf = io.BytesIO()
    assert conv.convert_directory(image_dir, output=buf) == 5
    assert buf.getvalue() == tool([image_dir], ["--order", "name", "--compression", "stored"])


def test_a_converter_is_reusable(pages, tool):
    conv = pagino.Converter(page_size="a4", title="T")
    expected = tool(pages, ["--page-size", "a4", "--title", "T"])
    for _ in range(3):
        assert conv.convert(pages) == expected
    assert conv.convert([read(p) for p in pages[:2]]) == \
        tool(pages[:2], ["--page-size", "a4", "--title", "T"])
    assert "page_size='a4'" in repr(conv)


def test_misnamed_files_go_by_content(pages, tool, tmp_path):
    # The package tells formats by their first bytes, as the tool does.
    renamed = tmp_path / "photo.png"
    shutil.copy(pages[1], renamed)
    assert pagino.convert([renamed]) == pagino.convert([read(pages[1])])


def test_help_reads_well():
    for thing in (pagino, pagino.convert, pagino.convert_directory, pagino.Converter,
                  pagino.Converter.convert, pagino.Error):
        assert thing.__doc__ and len(thing.__doc__.strip()) > 60, thing
    assert "page_size" in pagino.Converter.__doc__ and "progress" in pagino.Converter.__doc__
    here = os.path.dirname(pagino.__file__)
    for name in ("py.typed", "__init__.pyi", "_pagino.pyi"):
        assert os.path.exists(os.path.join(here, name)), name
