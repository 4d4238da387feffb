"""The settings as the library's table gives them: keywords checked before
any work, typed in the stubs (a type checker refuses a mistyped keyword or
value), the resolution each file states unless dpi is given, order= on a
list as the tool's --order, dates in ISO 8601, and warnings about settings
that do nothing together."""
import datetime
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import warnings

import pytest

import pagino
from conftest import SOURCE, corpus

STUB = os.path.join(os.path.dirname(pagino.__file__), "__init__.pyi")


def test_the_stub_is_made_from_the_librarys_table():
    spec = importlib.util.spec_from_file_location(
        "stub_settings", os.path.join(SOURCE, "python", "stub_settings.py"))
    made = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(made)
    with open(STUB, encoding="utf-8") as f:
        stub = f.read()
    assert made.made(stub, pagino._pagino.settings()) == stub, \
        "python/pagino/__init__.pyi differs from the table: run python/stub_settings.py"
    # Every block is there: Converter, and each overload of the two calls.
    assert stub.count(made.BEGIN) == 5
    for name, kind, *_ in pagino._pagino.settings():
        if kind != made.PRESET:
            assert stub.count("    %s: Optional[" % made.keyword_of(name)) == 5, name


def mypy_errors(tmp_path, code):
    """mypy's complaints about a script that uses the installed package."""
    script = tmp_path / "uses.py"
    script.write_text(code)
    r = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir",
                        str(tmp_path / "cache"), "--strict-optional", str(script)],
                       capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode in (0, 1), r.stdout + r.stderr
    return [line for line in r.stdout.splitlines() if ": error:" in line]


def test_a_type_checker_knows_every_keyword_and_what_each_call_returns(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    good = (
        "import datetime\nimport pagino\n"
        "doc: bytes = pagino.convert(['a.png'], page_size='A4', fit='fill', align='top-left',\n"
        "                            dpi=300, dpi_from_file=True, threads='auto', order='natural',\n"
        "                            creation_date=datetime.date(2026, 12, 25), margin='1cm')\n"
        "nothing: None = pagino.convert(['a.png'], output='out.pdf')\n"
        "pages: int = pagino.convert_directory('scans', output='out.pdf', order='name')\n"
        "book: bytes = pagino.convert_directory('scans')\n"
        "c = pagino.Converter(compression='stored', auto_orient=False, title='T')\n"
        "again: bytes = c.convert([b'...'])\n"
        "written: int = c.convert_directory('scans', output=1)\n"
    )
    assert mypy_errors(tmp_path, good) == []
    # For an overloaded call mypy says no variant matches; the good calls
    # above show that the variants take the same call with a right keyword.
    no_variant = 'No overload variant of "convert" matches'
    bad = {
        "pagino.convert(['a.png'], pagesize='A4')": no_variant,
        "pagino.Converter(pagesize='A4')": 'Unexpected keyword argument "pagesize"',
        "pagino.convert(['a.png'], fit='squeeze')": no_variant,
        "pagino.Converter(orientation='sideways')": 'Argument "orientation"',
        "pagino.Converter(dpi=150.5)": 'Argument "dpi"',
        "doc: bytes = pagino.convert(['a.png'], output='out.pdf')": 'has type "None"',
        "n: int = pagino.convert_directory('d')": 'has type "bytes"',
    }
    lines = mypy_errors(tmp_path, "import pagino\n" + "\n".join(bad) + "\n")
    for number, (code, word) in enumerate(bad.items(), start=2):
        found = [line for line in lines if re.search(r":%d: error:" % number, line)]
        assert found and word in " ".join(found), (code, lines)


def test_an_unknown_keyword_is_a_type_error_before_any_work(tmp_path):
    target = tmp_path / "out.pdf"
    for call in (lambda: pagino.convert([str(tmp_path / "missing.png")], output=target,
                                        pagesize="A4"),
                 lambda: pagino.convert_directory(tmp_path / "nowhere", output=target, pagesize="A4"),
                 lambda: pagino.Converter(pagesize="A4")):
        with pytest.raises(TypeError, match="unexpected keyword argument 'pagesize'; "
                                            "did you mean 'page_size'"):
            call()
    with pytest.raises(TypeError, match="'preset'"):
        pagino.Converter(preset="library")  # the package's own
    assert not target.exists()


def test_the_docstring_lists_the_tables_settings_and_values():
    doc = pagino.Converter.__doc__
    for name, kind, _f, _d, tool_default, *_rest, values in pagino._pagino.settings():
        if kind == 9:
            continue
        keyword = "creation_date" if name == "date" else name.replace("-", "_")
        assert f"{keyword} (default {repr(tool_default) if tool_default else 'none'})" in doc
        for text, _h, _n, flags in values:
            if not flags & 5:  # neither alias nor member
                assert text in doc, (name, text)


# ---- The resolution each file states, unless dpi is given ----------------------

@pytest.fixture(scope="module")
def at300(tmp_path_factory):
    """testorig.jpg (227 px wide, no resolution) stating 300 dots per inch."""
    data = bytearray(open(corpus("jpeg", "testorig.jpg"), "rb").read())
    assert data[6:11] == b"JFIF\0"
    data[13:18] = bytes([1, 300 >> 8, 300 & 255, 300 >> 8, 300 & 255])
    path = tmp_path_factory.mktemp("dpi") / "at300.jpg"
    path.write_bytes(bytes(data))
    return str(path)


def widths(doc):
    """Page widths of a stored document, from its MediaBoxes."""
    return [float(w) for w in re.findall(rb"/MediaBox \[0 0 ([0-9.]+) ", doc)]


@pytest.mark.parametrize("settings,flags,want", [
    ({}, [], [54.48, 108.96]),
    ({"dpi": 72}, ["--dpi", "72"], [227, 227]),
    ({"dpi": 72, "dpi_from_file": True}, ["--dpi", "72", "--dpi-from-file"], [54.48, 227]),
    ({"dpi_from_file": False}, None, [108.96, 108.96]),
], ids=["as the files say", "dpi for all", "dpi as the fallback", "off"])
def test_pages_take_their_files_resolution_unless_dpi_is_given(settings, flags, want, at300, tool):
    files = [at300, corpus("jpeg", "testorig.jpg")]
    doc = pagino.convert(files, compression="stored", **settings)
    assert widths(doc) == pytest.approx(want, abs=0.006)
    if flags is not None:
        assert doc == tool(files, ["--compression", "stored", *flags])


# ---- order= on a list --------------------------------------------------------------

def test_order_sorts_a_list_as_the_tools_order_does(image_dir, tool):
    # Names that tell the orders apart: p10 after p9 naturally, before it by name.
    shuffled = [str(image_dir / n) for n in ("p9.jpeg", "p2.png", "p10.jpg", "p1.png", "p3.png")]
    for order in ("natural", "name"):
        expected = tool(shuffled, ["--order", order])
        assert pagino.convert(shuffled, order=order) == expected
        assert pagino.Converter(order=order).convert(shuffled) == expected
        assert pagino.convert_directory(image_dir, order=order) == expected
    # Without it a list keeps the order given.
    assert pagino.convert(shuffled) == tool(shuffled)
    assert pagino.convert(shuffled) != pagino.convert(shuffled, order="natural")
    with pytest.raises(TypeError, match=r"order= sorts a list of paths; images\[1\] is bytes"):
        pagino.convert([shuffled[0], b"\x89PNG"], order="natural")


# ---- Dates -----------------------------------------------------------------------

@pytest.mark.parametrize("given", ["2026-12-25", "2026-12-25T10:30", "2026-12-25T10:30:00+01:00",
                                   "2026-12-25T10:30:00Z",
                                   datetime.datetime(2026, 12, 25, 10, 30, 0, 500000,
                                                     tzinfo=datetime.timezone.utc)])
def test_dates_in_iso_8601_as_the_tool_takes_them(given, pages, tool):
    text = given if isinstance(given, str) else "2026-12-25T10:30:00Z"
    assert pagino.convert(pages[:1], creation_date=given) == tool(pages[:1], ["--date", text])


# ---- Settings that do nothing together ---------------------------------------------

def test_a_setting_that_does_nothing_gets_a_warning(pages):
    with pytest.warns(pagino.SettingWarning) as seen:
        doc = pagino.convert(pages[:1], fit="fill", orientation="landscape")
    assert [str(w.message) for w in seen] == [
        'pagino: fit: "fill" has no effect on image-sized pages without a grid',
        'pagino: orientation: "landscape" has no effect on image-sized pages']
    assert seen[0].filename == __file__  # the caller's line, not the package's
    assert doc == pagino.convert(pages[:1])
    assert issubclass(pagino.SettingWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pagino.Converter(fit="fill", page_size="A4")
        pagino.Converter(fit="fill", grid="2x1")
    with pytest.warns(pagino.SettingWarning, match="gap"):
        pagino.Converter(gap="5mm")
