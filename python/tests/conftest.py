"""Shared fixtures: small images made here or taken from the library's test
corpus, and the tool, whose output the package must match byte for byte."""
import os
import shutil
import struct
import subprocess
import zlib

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("PAGINO_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(SOURCE, "tests", "corpus")


def png_bytes(width, height, color_type, pixel):
    """An 8-bit PNG whose pixel (x, y) is pixel(x, y) (a tuple of samples),
    every row filtered with Sub so the compact mode has rows to refilter."""
    rows = bytearray()
    for y in range(height):
        row = [s for x in range(width) for s in pixel(x, y)]
        n = len(row) // width
        rows.append(1)
        rows.extend((row[i] - (row[i - n] if i >= n else 0)) & 255 for i in range(len(row)))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def corpus(*parts):
    return os.path.join(CORPUS, *parts)


@pytest.fixture(scope="session")
def image_dir(tmp_path_factory):
    """A folder of five pages of every kind: RGB and RGBA PNGs made here, an
    interlaced grey PNG, a baseline and a progressive JPEG from the corpus."""
    d = tmp_path_factory.mktemp("images")
    (d / "p1.png").write_bytes(png_bytes(64, 40, 2, lambda x, y: (x * 4, y * 6, (x ^ y) & 255)))
    (d / "p2.png").write_bytes(png_bytes(30, 50, 6, lambda x, y: (200, x * 8, y * 5, x * y & 255)))
    shutil.copy(corpus("pngsuite", "basi0g04.png"), d / "p3.png")
    shutil.copy(corpus("jpeg", "testorig.jpg"), d / "p10.jpg")
    shutil.copy(corpus("jpeg", "testprog.jpg"), d / "p9.jpeg")
    return d


@pytest.fixture(scope="session")
def pages(image_dir):
    """The pages as a list of paths (str), in a fixed order."""
    return [str(image_dir / n) for n in ("p1.png", "p10.jpg", "p2.png", "p3.png", "p9.jpeg")]


def find_tool():
    tool = os.environ.get("PAGINO_CLI") or shutil.which("pagino")
    return tool if tool and os.access(tool, os.X_OK) else None


@pytest.fixture(scope="session")
def tool(tmp_path_factory):
    """tool(inputs, flags) -> the bytes the command-line tool writes."""
    exe = find_tool()
    if not exe:
        pytest.skip("no pagino tool: set PAGINO_CLI (the test suite of the tree does)")
    out_dir = tmp_path_factory.mktemp("tool")
    counter = [0]

    def run(inputs, flags=()):
        counter[0] += 1
        out = out_dir / f"out{counter[0]}.pdf"
        subprocess.run([exe, "-q", "-o", str(out), *flags, *map(str, inputs)], check=True)
        return out.read_bytes()

    return run
