"""The progress callback: every page reported, and an exception raised in
it stops the conversion and propagates, leaving nothing written."""
import io
import threading

import pytest

import pagino


def read(p):
    with open(p, "rb") as f:
        return f.read()


@pytest.mark.parametrize("as_bytes", [False, True])
def test_progress_reports_every_page_on_the_calling_thread(pages, tool, as_bytes):
    calls = []
    threads = set()

    def progress(done, total):
        calls.append((done, total))
        threads.add(threading.get_ident())

    images = [read(p) for p in pages] if as_bytes else pages
    doc = pagino.convert(images, progress=progress)
    assert doc == tool(pages)
    n = len(pages)
    assert calls[-1] == (n, n)
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)
    assert all(t == n for _, t in calls) and all(1 <= d <= n for d, _ in calls)
    assert threads == {threading.get_ident()}


def test_progress_on_a_directory_and_a_converter(image_dir):
    calls = []
    conv = pagino.Converter(progress=lambda d, t: calls.append((d, t)))
    conv.convert_directory(image_dir)
    conv.convert_directory(image_dir)
    assert calls.count((5, 5)) == 2


class Stop(Exception):
    pass


@pytest.mark.parametrize("stop_at", [1, 3, 5])
def test_an_exception_in_progress_stops_and_propagates(pages, tmp_path, stop_at):
    calls = []

    def progress(done, total):
        calls.append(done)
        if done >= stop_at:
            raise Stop(done)

    target = tmp_path / "out.pdf"
    target.write_bytes(b"previous")
    with pytest.raises(Stop) as info:
        pagino.convert(pages, output=target, progress=progress)
    assert info.value.args == (calls[-1],) and calls[-1] >= stop_at
    assert calls.count(calls[-1]) == 1  # not called again after raising
    assert target.read_bytes() == b"previous"
    buf = io.BytesIO()
    with pytest.raises(Stop):
        pagino.convert(pages, output=buf, progress=progress)
    assert buf.getvalue() == b""
    with pytest.raises(Stop):
        pagino.convert(pages, progress=progress)


def test_a_converter_works_after_a_stopped_conversion(pages, tool):
    stop = [True]

    def progress(done, total):
        if stop[0]:
            raise KeyboardInterrupt

    conv = pagino.Converter(progress=progress)
    with pytest.raises(KeyboardInterrupt):
        conv.convert(pages)
    stop[0] = False
    assert conv.convert(pages) == tool(pages)


def test_the_callback_may_convert_other_documents(pages, tool):
    inner = []

    def progress(done, total):
        if done == 1:
            inner.append(pagino.convert(pages[:2]))

    assert pagino.convert(pages, progress=progress) == tool(pages)
    assert inner == [tool(pages[:2])]


def test_an_error_raised_in_the_callback_is_not_renamed(pages):
    def progress(done, total):
        raise pagino.Error("from the callback")

    with pytest.raises(pagino.Error) as info:
        pagino.convert([open(pages[0], "rb")], progress=progress)
    assert str(info.value) == "from the callback" and not hasattr(info.value, "path")
