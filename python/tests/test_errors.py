"""Failed conversions raise pagino.Error naming the input and write
nothing; bad settings raise ValueError or TypeError before any work."""
import errno
import io
import os

import pytest

import pagino
from conftest import corpus, png_bytes


def read(p):
    with open(p, "rb") as f:
        return f.read()


def damaged_png():
    good = png_bytes(16, 16, 2, lambda x, y: (x, y, 0))
    return good[:60] + b"\0" * 10 + good[70:]  # inside IDAT


# (images built from the good pages, what .path must be, the kind)
def cases(pages, tmp):
    missing = str(tmp / "missing.png")
    not_image = tmp / "notes.png"
    return [
        ("missing path", [pages[0], missing], missing, pagino.ErrorKind.INPUT_OPEN),
        ("missing path among bytes", [read(pages[0]), missing], missing,
         pagino.ErrorKind.INPUT_OPEN),
        ("text bytes", [pages[0], b"not an image"], 1, pagino.ErrorKind.INPUT_FORMAT),
        ("empty bytes", [b"", pages[0]], 0, None),
        ("text file object", [io.BytesIO(b"GIF89a...."), pages[0]], 0,
         pagino.ErrorKind.INPUT_FORMAT),
        ("damaged PNG bytes", [pages[1], damaged_png()], 1, pagino.ErrorKind.INPUT_DAMAGED),
        ("damaged PNG path among bytes", [read(pages[1]), str(tmp / "bad.png")],
         str(tmp / "bad.png"), pagino.ErrorKind.INPUT_DAMAGED),
        ("text file named .png", [pages[0], str(not_image)], str(not_image), None),
    ]


@pytest.fixture
def error_cases(pages, tmp_path):
    (tmp_path / "bad.png").write_bytes(damaged_png())
    (tmp_path / "notes.png").write_bytes(b"hello, this is text")
    table = {name: rest for name, *rest in cases(pages, tmp_path)}
    assert sorted(table) == sorted(CASE_NAMES)
    return table


CASE_NAMES = ["missing path", "missing path among bytes", "text bytes", "empty bytes",
              "text file object", "damaged PNG bytes", "damaged PNG path among bytes",
              "text file named .png"]


@pytest.mark.parametrize("name", CASE_NAMES)
def test_a_failure_names_the_input_and_writes_nothing(name, error_cases, tmp_path):
    images, path, kind = error_cases[name]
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
def test_a_failure_has_its_kind(name, error_cases):
    images, path, kind = error_cases[name]
    if kind is None:
        pytest.skip("no single kind expected")
    with pytest.raises(pagino.Error) as info:
        pagino.convert(images)
    assert info.value.kind == kind


def test_a_missing_input_carries_its_errno(tmp_path):
    with pytest.raises(pagino.Error) as info:
        pagino.convert([str(tmp_path / "nope.jpg")])
    assert info.value.errno == errno.ENOENT
    assert info.value.kind == pagino.ErrorKind.INPUT_OPEN
    assert "nope.jpg" in str(info.value)


def test_an_unwritable_output(pages, tmp_path):
    with pytest.raises(pagino.Error) as info:
        pagino.convert(pages, output=tmp_path / "no" / "such" / "dir.pdf")
    assert info.value.kind == pagino.ErrorKind.OUTPUT
    assert info.value.path is None


def test_directory_failures(tmp_path, pages):
    with pytest.raises(pagino.Error) as info:
        pagino.convert_directory(tmp_path / "absent")
    assert info.value.kind in (pagino.ErrorKind.INPUT_OPEN, pagino.ErrorKind.ARGUMENTS)
    (tmp_path / "a.png").write_bytes(damaged_png())
    with pytest.raises(pagino.Error) as info:
        pagino.convert_directory(tmp_path)
    assert info.value.path == str(tmp_path / "a.png")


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


def test_an_error_survives_pickling(tmp_path):
    # As a cluster sends a worker's exception back to its client.
    import pickle

    with pytest.raises(pagino.Error) as info:
        pagino.convert([b"GIF89a", str(tmp_path / "nope.png")])
    e = pickle.loads(pickle.dumps(info.value))
    assert type(e) is pagino.Error and str(e) == str(info.value)
    assert (e.path, e.kind, e.errno) == (info.value.path, info.value.kind, info.value.errno)
