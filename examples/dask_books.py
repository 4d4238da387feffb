#!/usr/bin/env python3
"""Converts a tree of books into one PDF per book on a Dask cluster.

    dask_books.py BOOKS_DIR OUT_DIR [--workers N | --scheduler ADDRESS]
                  [--set KEYWORD=VALUE]... [--gather]

BOOKS_DIR holds one folder of page images per book; each becomes
OUT_DIR/<book>.pdf, its pages in natural order (p2 before p10).  A book is
one task: the conversion is a pure function of the book's files, so the
cluster's own scheduling, retries and placement are all that is needed.

Without --scheduler, a LocalCluster of N worker processes (default: the
processor count) runs here.  With --scheduler tcp://HOST:8786 the books go
to an existing cluster, whose workers need the pagino package and must see
BOOKS_DIR under the same path; they write OUT_DIR themselves unless --gather
brings each document back to write here (for workers that cannot see
OUT_DIR).  --set passes a pagino setting (--set page_size=A4 --set dpi=300).

Prints one line per book as it finishes; exits 1 if any book failed (the
others are still written; a worker without the pagino package fails its
books, not the run), 2 on a usage error.
"""
import argparse
import os
import sys


def convert_book(book_dir, out_path, settings, gather):
    """One book, on a worker: (name, its size or, with gather, its bytes, None),
    or (name, None, the reason) when it failed."""
    name = os.path.basename(book_dir)
    try:
        import pagino
    except ImportError as e:
        # A worker machine the package was never installed on fails its
        # books, not the run.
        return name, None, f"no pagino package on the worker: {e}"
    try:
        if gather:
            return name, pagino.convert_directory(book_dir, **settings), None
        pagino.convert_directory(book_dir, output=out_path, **settings)
        return name, os.path.getsize(out_path), None
    except (pagino.Error, OSError) as e:
        # The library's message names the failing file itself.
        return name, None, str(e)


def parse_settings(pairs):
    settings = {}
    for pair in pairs:
        key, sep, value = pair.partition("=")
        if not sep or not key:
            raise SystemExit(f"dask_books.py: --set takes KEYWORD=VALUE, not {pair!r}")
        settings[key] = int(value) if value.isdigit() and key == "dpi" else value
    return settings


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("books_dir")
    parser.add_argument("out_dir")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                       help="worker processes of the local cluster")
    where.add_argument("--scheduler", help="address of an existing cluster's scheduler")
    parser.add_argument("--set", action="append", default=[], metavar="KEYWORD=VALUE",
                        help="a pagino setting, as pagino.convert's keyword arguments")
    parser.add_argument("--gather", action="store_true",
                        help="bring each document back and write it here")
    args = parser.parse_args(argv)
    settings = parse_settings(args.set)

    import pagino
    from dask.distributed import Client, LocalCluster, as_completed

    # Bad settings are refused here, before any book is sent out.
    try:
        pagino.Converter(**settings)
    except (ValueError, TypeError) as e:
        parser.error(str(e))
    books = sorted(e.path for e in os.scandir(args.books_dir) if e.is_dir()
                   and not e.name.startswith("."))
    os.makedirs(args.out_dir, exist_ok=True)
    out_dir = os.path.abspath(args.out_dir)

    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               dashboard_address=None)
        client = Client(cluster)
    failed = 0
    try:
        futures = {client.submit(convert_book, os.path.abspath(b),
                                 os.path.join(out_dir, os.path.basename(b) + ".pdf"),
                                 settings, args.gather, key=f"book-{i}-{os.path.basename(b)}"):
                   os.path.basename(b) for i, b in enumerate(books)}
        for future in as_completed(futures):
            try:
                name, result, error = future.result()
            except Exception as e:  # the task itself failed: its worker died, say
                name, result, error = futures[future], None, f"{type(e).__name__}: {e}"
            target = os.path.join(out_dir, name + ".pdf")
            if error:
                failed += 1
                print(f"{name}: FAILED: {error}", file=sys.stderr)
                continue
            if args.gather:
                with open(target + ".part", "wb") as f:
                    f.write(result)
                os.replace(target + ".part", target)
                result = len(result)
            print(f"{name}: {target} ({result} bytes)")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{len(books) - failed} of {len(books)} books converted", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
