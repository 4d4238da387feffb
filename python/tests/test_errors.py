"""Failed conversions raise pagino.Error naming the input, with the
library's status and its message in plain words, and write nothing; bad
settings raise ValueError or TypeError before any work."""
import errno
import io
import os
import pickle
import re
import tempfile

import pytest

import pagino
from pagino import _pagino
from conftest import png_bytes


def read(p):
    with open(p, "rb") as f:
        return f.read()


def damaged_png():
    good = png_bytes(16, 16, 2, lambda x, y: (x, y, 0))
    return good[:60] + b"\0" * 10 + good[70:]  # inside IDAT


# (images built from the good pages, what .path must be, the status, the
# message: a path is named as given, an image given as data as "image N")
def cases(pages, tmp):
    missing = str(tmp / "missing.png")
    not_image = str(tmp / "notes.png")
    bad = str(tmp / "bad.png")
    S = pagino.Status
    no_file = ": cannot open: No such file or directory"
    corrupt = ": damaged PNG: corrupt compressed data"
    return [
        ("missing path", [pages[0], missing], missing, S.CANNOT_OPEN, missing + no_file),
        ("missing path among bytes", [read(pages[0]), missing], missing, S.CANNOT_OPEN,
         missing + no_file),
        ("text bytes", [pages[0], b"not an image"], 1, S.NOT_IMAGE,
         "image 2: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file"),
        ("empty bytes", [b"", pages[0]], 0, S.EMPTY_IMAGE, "image 1: empty"),
        ("text file object", [io.BytesIO(b"not an image"), pages[0]], 0, S.NOT_IMAGE,
         "image 1: not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file"),
        ("damaged GIF file object", [io.BytesIO(b"GIF89a...."), pages[0]], 0, S.GIF_DAMAGED,
         "image 1: damaged GIF: truncated header"),
        ("damaged PNG bytes", [pages[1], damaged_png()], 1, S.PNG_INFLATE, "image 2" + corrupt),
        ("damaged PNG path among bytes", [read(pages[1]), bad], bad, S.PNG_INFLATE, bad + corrupt),
        ("text file named .png", [pages[0], not_image], not_image, S.NOT_IMAGE,
         not_image + ": not a PNG, JPEG, TIFF, GIF, BMP, netpbm or JPEG 2000 file"),
    ]


@pytest.fixture
def error_cases(pages, tmp_path):
    (tmp_path / "bad.png").write_bytes(damaged_png())
    (tmp_path / "notes.png").write_bytes(b"hello, this is text")
    table = {name: rest for name, *rest in cases(pages, tmp_path)}
    assert sorted(table) == sorted(CASE_NAMES)
    return table


CASE_NAMES = ["missing path", "missing path among bytes", "text bytes", "empty bytes",
              "text file object", "damaged GIF file object", "damaged PNG bytes", "damaged PNG path among bytes",
              "text file named .png"]


@pytest.mark.parametrize("name", CASE_NAMES)
def test_a_failure_names_the_input_and_writes_nothing(name, error_cases, tmp_path):
    images, path, status, message = error_cases[name]
    with pytest.raises(pagino.Error) as info:
        pagino.convert(images)
    e = info.value
    assert e.path == path
    assert isinstance(e.kind, pagino.ErrorKind) and e.kind != pagino.ErrorKind.NONE
    assert str(e)

    # Nothing written to any kind of output.
    target = tmp_path / "keep.pdf"
    target.write_bytes(b"previous document")
    buf = io.BytesIO()
    fd = os.open(tmp_path / "fd.pdf", os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for output in (target, str(tmp_path / "new.pdf"), buf, fd):
            with pytest.raises(pagino.Error):
                pagino.convert(images, output=output)
    finally:
        os.close(fd)
    assert target.read_bytes() == b"previous document"
    assert not (tmp_path / "new.pdf").exists()
    assert buf.getvalue() == b""
    assert (tmp_path / "fd.pdf").read_bytes() == b""
    assert sorted(os.listdir(tmp_path)) == sorted(
        [n for n in ("keep.pdf", "fd.pdf", "bad.png", "notes.png") if (tmp_path / n).exists()])


@pytest.mark.parametrize("name", CASE_NAMES)
def test_a_failure_has_its_status_kind_and_the_librarys_words(name, error_cases):
    images, path, status, message = error_cases[name]
    with pytest.raises(pagino.Error) as info:
        pagino.convert(images)
    e = info.value
    assert type(e.status) is pagino.Status and e.status == status
    assert type(e.kind) is pagino.ErrorKind and e.kind == status // 100
    assert str(e) == message
    assert not hasattr(e, "index")


def test_the_enums_are_the_librarys():
    assert {k.name: k.value for k in pagino.ErrorKind} == _pagino.error_kinds()
    assert {s.name: s.value for s in pagino.Status} == _pagino.statuses()
    assert pagino.Status.CANNOT_OPEN == 200 and pagino.Status.PNG_TRUNCATED_CHUNK == 410
    assert all(s // 100 in set(pagino.ErrorKind) for s in pagino.Status)
    # The type stubs list the same members.
    stub = open(os.path.join(os.path.dirname(pagino.__file__), "__init__.pyi")).read()
    for enum in (pagino.ErrorKind, pagino.Status):
        body = stub.split(f"class {enum.__name__}(enum.IntEnum):\n", 1)[1].split("\n\n", 1)[0]
        listed = dict(re.findall(r"^    (\w+) = (\d+)$", body, re.M))
        assert {k: int(v) for k, v in listed.items()} == {m.name: m.value for m in enum}


def test_a_missing_input_carries_its_errno(tmp_path):
    with pytest.raises(pagino.Error) as info:
        pagino.convert([str(tmp_path / "nope.jpg")])
    assert info.value.errno == errno.ENOENT
    assert info.value.kind == pagino.ErrorKind.INPUT_OPEN
    assert info.value.status == pagino.Status.CANNOT_OPEN
    assert str(info.value) == str(tmp_path / "nope.jpg") + ": cannot open: No such file or directory"


def test_a_name_that_would_show_wrongly_is_quoted(pages, tmp_path):
    name = str(tmp_path / "scan 1.png") + "\r"
    with pytest.raises(pagino.Error) as info:
        pagino.convert([pages[0], name])
    assert str(info.value) == ("'" + str(tmp_path / "scan 1.png") + "'$'\\r': cannot open: "
                               "No such file or directory")
    assert info.value.path == name


def test_an_unwritable_output(pages, tmp_path):
    target = tmp_path / "no" / "such" / "dir.pdf"
    with pytest.raises(pagino.Error) as info:
        pagino.convert(pages, output=target)
    assert info.value.kind == pagino.ErrorKind.OUTPUT
    assert info.value.status == pagino.Status.OUTPUT_NO_DIRECTORY
    assert str(info.value) == f"{target}: output directory does not exist"
    assert info.value.path is None


def test_directory_failures(tmp_path, pages):
    with pytest.raises(pagino.Error) as info:
        pagino.convert_directory(tmp_path / "absent")
    assert info.value.kind in (pagino.ErrorKind.INPUT_OPEN, pagino.ErrorKind.ARGUMENTS)
    assert info.value.status == pagino.Status.CANNOT_OPEN_DIRECTORY
    assert str(info.value) == f"{tmp_path / 'absent'}: cannot open: No such file or directory"
    (tmp_path / "a.png").write_bytes(damaged_png())
    with pytest.raises(pagino.Error) as info:
        pagino.convert_directory(tmp_path)
    assert info.value.path == str(tmp_path / "a.png")
    assert str(info.value) == f"{tmp_path / 'a.png'}: damaged PNG: corrupt compressed data"


BAD_VALUES = [
    ({"dpi": 0}, "dpi"),
    ({"dpi": 10001}, "dpi"),
    ({"dpi": "150dpi"}, "dpi"),
    ({"compression": "zip"}, "compression"),
    ({"page_size": "huge"}, "page_size"),
    ({"order": "random"}, "order"),
    ({"threads": 0}, "threads"),
    ({"threads": "many"}, "threads"),
    ({"auto_orient": "maybe"}, "auto_orient"),
    ({"creation_date": "yesterday"}, "creation_date"),
    ({"creation_date": "2026-13-02"}, "creation_date"),
]


@pytest.mark.parametrize("settings,keyword", BAD_VALUES, ids=[k for _, k in BAD_VALUES])
def test_a_bad_value_raises_value_error_before_any_work(settings, keyword, tmp_path):
    target = tmp_path / "out.pdf"
    # The input does not exist: the setting must be refused before it is read.
    with pytest.raises(ValueError) as info:
        pagino.convert([str(tmp_path / "missing.png")], output=target, **settings)
    assert keyword in str(info.value)
    assert not isinstance(info.value, pagino.Error)
    assert not target.exists()
    with pytest.raises(ValueError):
        pagino.Converter(**settings)


BAD_TYPES = [
    ({"no_such_setting": "1"}, "no_such_setting"),
    ({"pagesize": "A4"}, "pagesize"),
    ({"dpi": 150.0}, "dpi"),
    ({"title": b"bytes"}, "title"),
    ({"page_size": ["a4"]}, "page_size"),
    ({"creation_date": 20260102}, "creation_date"),
    ({"progress": 3}, "progress"),
]


@pytest.mark.parametrize("settings,keyword", BAD_TYPES, ids=[k for _, k in BAD_TYPES])
def test_a_value_of_the_wrong_type_raises_type_error(settings, keyword, tmp_path):
    with pytest.raises(TypeError) as info:
        pagino.convert([str(tmp_path / "missing.png")], **settings)
    assert keyword in str(info.value)


def test_bad_arguments_raise_type_error(pages):
    for images in (3, [3], [None], [pages[0], 2.5], [io.StringIO("text")]):
        with pytest.raises(TypeError):
            pagino.convert(images)
    for output in (2.5, True, object()):
        with pytest.raises(TypeError):
            pagino.convert(pages, output=output)
    with pytest.raises(TypeError):
        pagino.convert_directory(b"bytes are image data, not a directory")


def test_an_empty_list(tmp_path):
    with pytest.raises(pagino.Error) as info:
        pagino.convert([])
    assert info.value.kind == pagino.ErrorKind.ARGUMENTS
    assert info.value.status == pagino.Status.BAD_ARGUMENTS
    assert str(info.value) == "bad arguments"


def test_an_error_survives_pickling(tmp_path):
    # As a cluster sends a worker's exception back to its client.
    with pytest.raises(pagino.Error) as info:
        pagino.convert([b"GIF89a", str(tmp_path / "nope.png")])
    e = pickle.loads(pickle.dumps(info.value))
    assert type(e) is pagino.Error and str(e) == str(info.value)
    assert (e.path, e.kind, e.errno, e.status) == (info.value.path, info.value.kind,
                                                    info.value.errno, info.value.status)
    assert type(e.status) is pagino.Status


class Untouched(io.BytesIO):
    """An image that must not be read: a later entry is refused first."""

    def read(self, *args):
        raise AssertionError("read before the other entries were checked")


def closed_file(path, mode):
    f = open(path, mode)
    f.close()
    return f


# (what the images or the output are, given the pages and a scratch folder;
# the exception raised before any work, and words of its message)
FILE_OBJECTS = {
    "text-mode image": (lambda p, t: ([Untouched(), open(p[0])], None),
                        TypeError, "images[1] is a file object opened in text mode; open it in binary mode"),
    "text-mode temporary image": (lambda p, t: ([Untouched(), tempfile.NamedTemporaryFile("w+")], None),
                                  TypeError, "images[1] is a file object opened in text mode"),
    "closed image": (lambda p, t: ([Untouched(), closed_file(p[0], "rb")], None),
                     ValueError, "images[1] is a closed file"),
    "image not open for reading": (lambda p, t: ([Untouched(), open(t / "w.png", "wb")], None),
                                   io.UnsupportedOperation, "images[1] is not open for reading"),
    "text-mode output": (lambda p, t: (p, open(t / "out.pdf", "w")),
                         TypeError, "output is a file object opened in text mode; open it in binary mode"),
    "StringIO output": (lambda p, t: (p, io.StringIO()), TypeError, "opened in text mode"),
    "closed output": (lambda p, t: (p, closed_file(t / "out.pdf", "wb")), ValueError,
                      "output is a closed file"),
    "output not open for writing": (lambda p, t: (p, open(p[0], "rb")), io.UnsupportedOperation,
                                    "output is not open for writing"),
}


@pytest.mark.parametrize("name", FILE_OBJECTS)
def test_file_objects_are_checked_before_any_work(name, pages, tmp_path):
    make, exc, words = FILE_OBJECTS[name]
    images, output = make(pages, tmp_path)
    calls = []
    with pytest.raises(exc) as info:
        pagino.convert(images, output=output, progress=lambda d, t: calls.append(d))
    assert words in str(info.value) and not isinstance(info.value, UnicodeError)
    assert calls == []


@pytest.mark.parametrize("flags", [None, os.O_RDONLY], ids=["closed", "read-only"])
def test_a_bad_descriptor_fails_before_any_work(flags, pages, tmp_path):
    if flags is None:
        fd = os.open(tmp_path / "gone.pdf", os.O_WRONLY | os.O_CREAT, 0o644)
        os.close(fd)
    else:
        (tmp_path / "old.pdf").write_bytes(b"old")
        fd = os.open(tmp_path / "old.pdf", flags)
    calls = []
    try:
        with pytest.raises(pagino.Error) as info:
            pagino.convert(pages, output=fd, progress=lambda d, t: calls.append(d))
    finally:
        if flags is not None:
            os.close(fd)
    e = info.value
    assert calls == []
    assert (e.kind, e.status, e.errno, e.path) == (pagino.ErrorKind.OUTPUT, pagino.Status.OUTPUT_OPEN,
                                                    errno.EBADF, None)
    assert str(e) == f"descriptor {fd}: cannot write output: Bad file descriptor"
