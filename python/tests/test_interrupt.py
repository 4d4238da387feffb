"""Signals during a conversion: a process converting 300 large pictures
gets SIGINT, stops within half a second with KeyboardInterrupt, and the old
output is left byte for byte; a handler of the program's own runs while the
conversion does, and the conversion goes on if it raises nothing."""
import os
import random
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import time
import zlib

import pytest

import pagino


def screenshot_png(width, height, seed):
    """An RGB picture of runs of 200 colours, which the compact mode turns
    into a palette: decoded, indexed and compressed, the slow way a page
    can go."""
    r = random.Random(seed)
    colours = [bytes(r.randrange(256) for _ in range(3)) for _ in range(200)]
    rows = bytearray()
    for _ in range(height):
        rows.append(0)
        row = bytearray()
        while len(row) < 3 * width:
            row += colours[r.randrange(200)] * r.randrange(1, 12)
        rows += row[:3 * width]

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """A folder of 300 large pages: links to one picture, which the library
    reads and converts once for each."""
    d = tmp_path_factory.mktemp("book")
    first = d / "p1.png"
    first.write_bytes(screenshot_png(1600, 1000, 1))
    for i in range(2, 301):
        os.link(first, d / f"p{i}.png")
    return d


# The child converts, told by one word how, and prints when it starts and
# when KeyboardInterrupt reaches it (monotonic time, the same clock in
# every process).
CHILD = textwrap.dedent("""
    import os, sys, time, pagino
    how, folder, out = sys.argv[1:4]
    pages = sorted((os.path.join(folder, n) for n in os.listdir(folder)), key=len)
    done = [0]
    def progress(d, t):
        done[0] = d
    print("ready", flush=True)
    try:
        if how == "paths":
            pagino.convert(pages, output=out)
        elif how == "bytes":
            with open(pages[0], "rb") as f:
                data = f.read()
            pagino.convert([data] * len(pages), output=out)
        elif how == "directory":
            pagino.convert_directory(folder, output=out)
        elif how == "stored":
            pagino.convert(pages, output=out, compression="stored")
        elif how == "progress":
            pagino.Converter(progress=progress).convert(pages, output=out)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), done[0], flush=True)
        sys.exit(3)
    print("finished", flush=True)
""")


@pytest.mark.parametrize("how", ["paths", "bytes", "directory", "stored", "progress"])
def test_sigint_stops_within_half_a_second_and_keeps_the_old_output(book, tmp_path, how):
    out = tmp_path / "book.pdf"
    old = pagino.convert([screenshot_png(40, 30, 2)])
    out.write_bytes(old)
    child = subprocess.Popen([sys.executable, "-c", CHILD, how, str(book), str(out)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        # Well into the conversion, which takes seconds on any machine.
        time.sleep(0.4)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 3, stdout + stderr
    word, when, done = stdout.split()
    assert word == "interrupted"
    assert float(when) - sent < 0.5
    if how == "progress":
        assert 0 < int(done) < 300  # stopped in the middle, seen by the callback
    assert out.read_bytes() == old
    assert os.listdir(tmp_path) == ["book.pdf"]  # no temporary file left


class Stop(Exception):
    pass


@pytest.mark.parametrize("raises", [True, False])
def test_a_handler_runs_during_the_conversion(book, tmp_path, raises):
    pages = sorted((str(p) for p in book.iterdir()), key=len)[:20]
    out = tmp_path / "part.pdf"
    out.write_bytes(b"old")
    seen = []

    def handler(signum, frame):
        # Run while converting: the document is not yet in place.
        seen.append(out.read_bytes() == b"old")
        if raises:
            raise Stop

    previous = signal.signal(signal.SIGUSR1, handler)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1))
    try:
        conv = pagino.Converter(threads=2)  # half a second of work or more
        timer.start()
        if raises:
            with pytest.raises(Stop):
                conv.convert(pages, output=out)
        else:
            conv.convert(pages, output=out)
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGUSR1, previous)
    assert seen == [True]
    if raises:
        assert out.read_bytes() == b"old"
        assert os.listdir(tmp_path) == ["part.pdf"]
    else:
        assert out.read_bytes() == pagino.convert(pages, threads=2)
    # The same converter converts on as before.
    assert conv.convert(pages[:2]) == pagino.convert(pages[:2])
