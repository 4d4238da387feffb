"""examples/dask_books.py on a two-worker LocalCluster: one PDF per book,
each the document pagino makes of its folder, and a bad book reported
without stopping the others; on a cluster whose worker lacks the package,
every book reported failed, the run itself intact."""
import json
import os
import subprocess
import sys
import time

import pytest

import pagino
from conftest import SOURCE, png_bytes

pytest.importorskip("distributed")


def make_books(root):
    root.mkdir()
    books = {}
    for b, (name, count) in enumerate([("alpha", 3), ("beta", 12), ("gamma", 1), ("delta", 4)]):
        d = root / name
        d.mkdir()
        for p in range(1, count + 1):
            (d / f"p{p}.png").write_bytes(
                png_bytes(40 + b, 30 + p, 2, lambda x, y, b=b, p=p: (x * b & 255, y * p & 255, 7)))
        books[name] = d
    (root / "broken").mkdir()
    (root / "broken" / "p1.png").write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    (root / "loose-file.png").write_bytes(b"")  # not a book: a file at the top
    return books


@pytest.mark.parametrize("extra", [[], ["--gather", "--set", "page_size=a4", "--set", "dpi=200"]])
def test_books_on_a_two_worker_cluster(tmp_path, extra):
    books = make_books(tmp_path / "books")
    out = tmp_path / "out"
    r = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "dask_books.py"),
                        str(tmp_path / "books"), str(out), "--workers", "2", *extra],
                       capture_output=True, text=True, timeout=180, cwd=tmp_path)
    assert r.returncode == 1, r.stderr  # the broken book
    assert "broken: FAILED" in r.stderr and "4 of 5 books converted" in r.stderr
    # The reason is the library's message, naming the file once.
    broken = str(tmp_path / "books" / "broken" / "p1.png")
    assert f"broken: FAILED: {broken}: damaged PNG: truncated chunk\n" in r.stderr
    assert sorted(os.listdir(out)) == sorted(f"{n}.pdf" for n in books)
    settings = {"page_size": "a4", "dpi": 200} if extra else {}
    for name, folder in books.items():
        assert (out / f"{name}.pdf").read_bytes() == pagino.convert_directory(folder, **settings)
        assert f"{name}: " in r.stdout


def test_a_bad_setting_is_a_usage_error(tmp_path):
    (tmp_path / "books").mkdir()
    r = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "dask_books.py"),
                        str(tmp_path / "books"), str(tmp_path / "out"), "--set", "dpi=0"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "dpi" in r.stderr


# A worker on which the package cannot be imported, as on a machine it was
# never installed on: the worker runs in its own process, without a nanny.
NO_PAGINO_WORKER = (
    "import sys; sys.modules['pagino'] = None\n"
    "from distributed.cli.dask_worker import main\n"
    "sys.argv = ['dask-worker', '--scheduler-file', sys.argv[1], '--no-nanny', '--nthreads', '2',\n"
    "            '--no-dashboard']\n"
    "main()\n")


def test_a_worker_without_the_package_fails_books_not_the_run(tmp_path):
    books = make_books(tmp_path / "books")
    address_file = tmp_path / "scheduler.json"
    scheduler = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
         "--no-dashboard", "--scheduler-file", str(address_file)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    worker = None
    try:
        for _ in range(600):
            if address_file.exists() and address_file.stat().st_size:
                break
            time.sleep(0.05)
        worker = subprocess.Popen([sys.executable, "-c", NO_PAGINO_WORKER, str(address_file)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        address = json.loads(address_file.read_text())["address"]
        r = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "dask_books.py"),
                            str(tmp_path / "books"), str(tmp_path / "out"), "--scheduler", address],
                           capture_output=True, text=True, timeout=180, cwd=tmp_path)
    finally:
        for p in (worker, scheduler):
            if p is not None:
                p.terminate()
                p.wait(timeout=30)
    assert r.returncode == 1, r.stderr
    assert "Traceback" not in r.stderr
    for name in list(books) + ["broken"]:
        assert f"{name}: FAILED: no pagino package on the worker: " in r.stderr
    assert "0 of 5 books converted" in r.stderr
    assert os.listdir(tmp_path / "out") == []
