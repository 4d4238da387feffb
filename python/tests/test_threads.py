"""Conversions on threads give the documents serial runs give."""
import concurrent.futures
import threading

import pagino
from conftest import png_bytes


def documents():
    """Eight different documents, each of several generated pages."""
    docs = []
    for d in range(8):
        pages = [png_bytes(96 + 8 * d, 64 + p, 2 if p % 2 else 6,
                           lambda x, y, d=d, p=p: (x * d & 255, y * p & 255, (x + y) & 255, 255)[
                               :3 if p % 2 else 4])
                 for p in range(6)]
        docs.append(pages)
    return docs


def test_eight_threads_give_the_serial_documents(pages):
    docs = documents()
    settings = [dict(page_size="a4" if i % 2 else "image", compression=("compact", "stored")[i % 3 == 0],
                     title=f"document {i}") for i in range(8)]
    serial = [pagino.convert(doc, **s) for doc, s in zip(docs, settings)]
    barrier = threading.Barrier(8)

    def job(i):
        barrier.wait()
        return pagino.convert(docs[i], **settings[i])

    for _ in range(3):
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            assert list(pool.map(job, range(8))) == serial
    assert len(set(serial)) == 8


def test_any_number_of_threads_gives_the_same_document():
    docs = documents()
    for compression in ("compact", "stored"):
        alone = pagino.convert(docs[3], compression=compression)
        for threads in (1, 2, "auto"):
            assert pagino.convert(docs[3], compression=compression, threads=threads) == alone


def test_one_converter_shared_by_threads(pages):
    conv = pagino.Converter(page_size="letter")
    expected = conv.convert(pages)
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        results = list(pool.map(lambda _: conv.convert(pages), range(12)))
    assert results == [expected] * 12


def test_progress_callbacks_on_many_threads(pages):
    seen = {}

    def job(i):
        calls = []
        pagino.convert(pages, progress=lambda d, t: calls.append((threading.get_ident(), d)))
        seen[i] = calls
        return threading.get_ident()

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        idents = list(pool.map(job, range(8)))
    for i, ident in enumerate(idents):
        assert {t for t, _ in seen[i]} == {ident}
        assert seen[i][-1][1] == len(pages)


def convert_in_worker(converter, doc):
    return converter.convert(doc)


def progress_counter(done, total):
    pass


def test_a_converter_pickles_with_its_settings_for_process_pools():
    import datetime
    import multiprocessing
    import pickle

    docs = documents()[:3]
    conv = pagino.Converter(page_size="a4", margin="1cm", compression="stored", title="Pickled",
                            creation_date=datetime.datetime(2026, 1, 2, 3, 4, 5), dpi=None,
                            progress=progress_counter)
    copy = pickle.loads(pickle.dumps(conv))
    assert repr(copy) == repr(conv)
    assert [copy.convert(d) for d in docs] == [conv.convert(d) for d in docs]
    # A setting that is only warned about keeps its effect and is not
    # warned about again where the copy arrives.
    import warnings
    with warnings.catch_warnings(record=True) as made:
        warnings.simplefilter("always")
        warned = pagino.Converter(fit="fill")
    with warnings.catch_warnings(record=True) as unpickled:
        warnings.simplefilter("always")
        pickle.loads(pickle.dumps(warned))
    assert len(made) == 1 and unpickled == []
    # Worker processes started afresh, as Dask's and spawn pools start them.
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        assert pool.starmap(convert_in_worker, [(conv, d) for d in docs]) == \
            [conv.convert(d) for d in docs]
