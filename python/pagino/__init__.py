"""PNG, JPEG, TIFF, GIF, BMP, netpbm and JPEG 2000 images to PDF documents.

The package is a binding of libpagino, which it carries inside itself: a
conversion runs in the library with the GIL released, so threads convert
documents side by side.

    import pagino
    pdf = pagino.convert(["cover.jpg", "scan-1.png"])          # bytes
    pagino.convert(["a.png", png_bytes], output="book.pdf", page_size="A4")
    pagino.convert_directory("scans/", output="scans.pdf", dpi=300)
    book = pagino.Converter(page_size="A4", title="Minutes")
    book.convert(pages, output=stream)

Settings are keyword arguments named as the tool's flags (``page_size`` for
``--page-size``, ``creation_date`` for ``--date``), the library's table of
settings; every one is handed to the library's own parser, so they take
exactly the texts the tool takes.  Values may be ``str`` (as the tool's
text), ``bool`` (on/off), ``int``, or, for ``creation_date``, a
``datetime``/``date``, ``"now"`` or an ISO 8601 text; ``None`` leaves a
setting at its default.  The defaults are the tool's (the library's "tool"
preset): compact compression, natural directory order, formats told by
content, and each page at the resolution its file states (150 dpi for files
that state none) unless ``dpi`` is given.  A keyword that is no setting
raises TypeError.  See ``Converter`` for the list.
"""
import datetime as _dt
import difflib as _difflib
import enum as _enum
import errno as _errno
import fcntl as _fcntl
import io as _io
import mmap as _mmap
import os as _os
import sys as _sys
import textwrap as _textwrap
import threading as _threading
import warnings as _warnings

from . import _pagino

__all__ = ["convert", "convert_directory", "Converter", "Error", "ErrorKind", "SettingWarning",
           "SkippedWarning", "Status", "__version__"]

#: The library's version (the package's).
__version__ = _pagino.version()

Error = _pagino.Error

# Both enums are the library's own values, by the names of pagino.h.
ErrorKind = _enum.IntEnum("ErrorKind", _pagino.error_kinds(), module=__name__)
ErrorKind.__doc__ = """What kind of failure a ``pagino.Error`` reports (its ``kind``): NONE,
ARGUMENTS (bad arguments or a bad setting), INPUT_OPEN, INPUT_FORMAT (no image
of a format taken), INPUT_DAMAGED, INPUT_UNSUPPORTED, OUTPUT, MEMORY, TOO_LARGE,
STOPPED (by the progress callback, or a C caller's stop flag) and
OUTPUT_IS_INPUT (the output is one of the inputs; refused before any work)."""

Status = _enum.IntEnum("Status", _pagino.statuses(), module=__name__)
Status.__doc__ = """What failed, as a ``pagino.Error`` reports it (its ``status``): the
library's statuses (pagino_status in pagino.h) by their names there, such as
CANNOT_OPEN, NOT_IMAGE or PNG_TRUNCATED_CHUNK; each is of one ErrorKind.
Numbers never change; later versions may add statuses."""


class SettingWarning(UserWarning):
    """A setting that has no effect with the others (``fit`` or ``align`` on
    image-sized pages without a grid, ``orientation`` on image-sized pages, a
    ``gap`` without a grid), issued through ``warnings`` when a Converter is
    made; the conversion goes on as without it."""


class SkippedWarning(UserWarning):
    """A file of a directory that looks like a page but cannot be one (named
    as a picture but empty or of no format taken, or no regular file, such as a
    FIFO, which is never opened), left out of the document: issued through
    ``warnings`` for each such file, in the directory's order, with the
    library's words (``scans/p3.png: skipped: empty file``).  With
    ``strict=True`` they fail the conversion instead."""


def _warn_outside(warning):
    """Issues warning as called from the first frame outside the package,
    wherever in the package it was met."""
    level, frame = 2, _sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__") == __name__:
        frame = frame.f_back
        level += 1
    _warnings.warn(warning, stacklevel=level)


# The library's table of settings: name -> (name, kind, form, default,
# tool default, min, max, unit, expected, help, values), values a tuple of
# (text, help, number, flags).
_TABLE = {s[0]: s for s in _pagino.settings()}
_KIND_PRESET = 9
_KINDS_WITH_RANGES = (2, 3, 4, 6)  # whole numbers, lengths, margins, grids
_ALIAS, _FORM, _MEMBER = 1, 2, 4

# Keywords whose setting is not their name with dashes.
_SETTING_OF_KEYWORD = {"creation_date": "date"}


def _keyword_of(name):
    return {v: k for k, v in _SETTING_OF_KEYWORD.items()}.get(name, name.replace("-", "_"))


#: keyword -> the library's setting, for every setting a keyword takes (the
#: presets are the package's to apply).
_KEYWORDS = {_keyword_of(name): name for name, s in _TABLE.items() if s[1] != _KIND_PRESET}


def _unknown_keyword(caller, keyword):
    near = _difflib.get_close_matches(keyword, list(_KEYWORDS) + ["progress", "output"], n=1)
    hint = f"; did you mean {near[0]!r}?" if near else ""
    return TypeError(f"{caller} got an unexpected keyword argument {keyword!r}{hint}")


def _iso_date(when):
    """A datetime or date as ISO 8601 for the library: seconds at most, Z for
    an offset of zero, none for a naive time."""
    if not isinstance(when, _dt.datetime):
        return when.isoformat()
    text = when.isoformat(timespec="seconds")
    return text[:-6] + "Z" if text.endswith("+00:00") else text


def _setting_text(keyword, value):
    """The text the library's parser receives for one keyword argument."""
    if keyword == "creation_date":
        if isinstance(value, str):
            return value
        if isinstance(value, (_dt.datetime, _dt.date)):
            return _iso_date(value)
        expected = "a datetime, a date, or a str (\"now\", YYYY-MM-DD..., D:YYYYMMDDHHmmSS)"
    else:
        if isinstance(value, bool):
            return "on" if value else "off"
        if isinstance(value, int):
            return str(int(value))
        if isinstance(value, str):
            return value
        expected = "str, int or bool"
    raise TypeError(f"pagino: setting {keyword!r} must be {expected}, not {type(value).__name__}")


def _is_path(x):
    return isinstance(x, (str, _os.PathLike))


def _is_text_stream(f):
    if isinstance(f, _io.TextIOBase):
        return True
    # Wrappers of a text stream (tempfile's) say so by their mode and
    # encoding; a binary stream has no encoding.
    mode = getattr(f, "mode", None)
    return isinstance(mode, str) and "b" not in mode and getattr(f, "encoding", None) is not None


def _check_stream(f, what, reading):
    """Refuses, before any work, a file object that could not serve: one in
    text mode (whose read would fail decoding the image as text, or whose
    write would refuse bytes once the document is made), closed, or not
    open the right way."""
    if _is_text_stream(f):
        mode = "'rb'" if reading else "'wb'"
        raise TypeError(f"pagino: {what} is a file object opened in text mode; "
                        f"open it in binary mode ({mode})")
    if getattr(f, "closed", False) is True:
        raise ValueError(f"pagino: {what} is a closed file object")
    able = getattr(f, "readable" if reading else "writable", None)
    if callable(able) and not able():
        raise _io.UnsupportedOperation(
            f"pagino: {what} is not open for {'reading' if reading else 'writing'}")


def _check_descriptor(fd):
    """A descriptor the document could not be written to fails now, as the
    library fails such an output, rather than after the conversion."""
    try:
        flags = _fcntl.fcntl(fd, _fcntl.F_GETFL)
        err = _errno.EBADF if flags & _os.O_ACCMODE == _os.O_RDONLY else 0
    except OSError as e:
        err = e.errno or _errno.EBADF
    if err:
        e = _typed(_pagino.failure(Status.OUTPUT_OPEN, f"descriptor {fd}", err))
        e.path = None  # no input is to blame
        raise e


def _read_file_object(f, i):
    data = f.read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(f"pagino: images[{i}] is a file object opened in text mode; "
                        "open it in binary mode ('rb')")
    return data


def _typed(e):
    """A library failure's status and kind as the package's enums; the
    entry's place, which .path gives, dropped."""
    e.status, e.kind = Status(e.status), ErrorKind(e.kind)
    del e.index
    return e


def _map_image(path, i):
    """A path's file mapped read-only, to go beside bytes in one call."""
    try:
        with open(path, "rb") as f:
            if _os.fstat(f.fileno()).st_size == 0:
                return b""
            return _mmap.mmap(f.fileno(), 0, access=_mmap.ACCESS_READ)
    except OSError as e:
        raise _typed(_pagino.failure(Status.CANNOT_OPEN, _os.fsdecode(path), e.errno or 0)) from None


class _Inputs:
    """The images of one convert() call, classified.

    A list of paths only goes to the library as paths (pagino_convert_files).
    Any other list goes as memory images: bytes-like objects in place (the
    buffer protocol, no copy), files named by a path mapped read-only,
    binary file objects read.  ``given[i]`` is what .path names for entry i:
    its path, or its index; ``names`` what the library's message calls the
    memory entries read from a path (the path), None for the others."""

    def __init__(self, images):
        if _is_path(images) or hasattr(images, "read") or isinstance(
                images, (bytes, bytearray, memoryview)):
            images = [images]
        try:
            entries = list(images)
        except TypeError:
            raise TypeError("pagino: images must be a path, a bytes-like object, a binary "
                            f"file object, or an iterable of them, not {type(images).__name__}"
                            ) from None
        self.given = []
        kinds = []
        for i, entry in enumerate(entries):
            if _is_path(entry):
                kinds.append("path")
                self.given.append(_os.fsdecode(_os.fspath(entry)))
                continue
            if hasattr(entry, "read"):
                _check_stream(entry, f"images[{i}]", True)
                kinds.append("file")
            else:
                try:
                    memoryview(entry).release()
                except TypeError:
                    raise TypeError(f"pagino: images[{i}] must be a path, a bytes-like object "
                                    f"or a binary file object, not {type(entry).__name__}"
                                    ) from None
                kinds.append("bytes")
            self.given.append(i)
        self.entries = entries
        self.all_paths = all(k == "path" for k in kinds)
        self.kinds = kinds

    def open(self):
        """(how, items, mappings to close) for _pagino.convert."""
        self.names = None
        if self.all_paths:
            return 0, [_os.fsencode(p) for p in self.entries], []
        self.names = [_os.fsencode(e) if k == "path" else None
                      for e, k in zip(self.entries, self.kinds)]
        items, maps = [], []
        try:
            for i, (entry, kind) in enumerate(zip(self.entries, self.kinds)):
                if kind == "path":
                    data = _map_image(_os.fsencode(entry), i)
                    if isinstance(data, _mmap.mmap):
                        maps.append(data)
                elif kind == "file":
                    data = _read_file_object(entry, i)
                else:
                    data = entry
                items.append(data)
        except BaseException:
            for m in maps:
                m.close()
            raise
        return 1, items, maps

    def blame(self, index, failed):
        """The .path of an Error: the entry the library names by its place,
        as given."""
        if index is None or not 0 <= index < len(self.given):
            return failed
        return self.given[index]


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[_os.write(fd, view):]


def _deliver(data, output):
    """Hands a document made in memory to a descriptor or a file object."""
    if isinstance(output, int):
        _write_all(output, data)
        return
    view = memoryview(data)
    while view:
        n = output.write(view)
        if n is None:  # a non-blocking raw stream that would block
            raise BlockingIOError("pagino: the output would block")
        view = view[n:]


def _output_target(output):
    """(path bytes or None, where to deliver a document made in memory)."""
    if output is None:
        return None, None
    if _is_path(output):
        return _os.fsencode(_os.fspath(output)), None
    if isinstance(output, bool):
        raise TypeError("pagino: output must be None, a path, a descriptor or a binary file "
                        "object, not bool")
    if isinstance(output, int):
        _check_descriptor(output)
        return None, output
    if hasattr(output, "write"):
        _check_stream(output, "output", False)
        return None, output
    raise TypeError("pagino: output must be None, a path, a descriptor or a binary file "
                    f"object, not {type(output).__name__}")


def _settings_doc():
    """The settings as Converter's docstring lists them, from the library's
    table: keyword, the tool's default, what it does, and its values."""
    lines = []
    for name, (_n, kind, _f, _d, tool_default, _lo, _hi, _u, expected, help_, values) in \
            _TABLE.items():
        if kind == _KIND_PRESET:
            continue
        default = repr(tool_default) if tool_default else "none"
        lines.extend(_textwrap.wrap(f"{_keyword_of(name)} (default {default}): {help_}", 72,
                                    subsequent_indent="    "))
        if kind in _KINDS_WITH_RANGES:
            lines.extend(_textwrap.wrap(f"takes {expected}", 72, initial_indent="    ",
                                        subsequent_indent="    "))
        for text, value_help, _number, flags in values:
            if not flags & (_ALIAS | _MEMBER):
                shown = text if flags & _FORM else repr(text)
                lines.extend(_textwrap.wrap(f"{shown}: {value_help}", 72, initial_indent="    ",
                                            subsequent_indent="        "))
    return "\n".join("    " + line for line in lines)


class Converter:
    """A reusable converter: the library's settings, checked once, and a
    context to convert with.

    Converter(**settings) takes the settings of the tool, as keyword
    arguments named as its flags (booleans for on/off; None leaves one at
    its default).  From the library's table of settings:

{settings}

    progress: callable(done, total), after each page, on the converting
        thread; an exception raised in it stops the conversion (nothing is
        written) and propagates.

    A keyword that is no setting raises TypeError, a setting the library
    refuses ValueError with its reason, a value of the wrong type TypeError,
    all here, before any work.  A setting that has no effect with the others
    issues a pagino.SettingWarning.

    A Converter may be used by many threads at once: each call converts on
    a context of its own (kept for later calls), in parallel with the
    others.  It pickles as its settings, so that process pools, Dask and
    Spark can send one to their workers.
    """

    def __init__(self, **settings):
        self._setup(settings, "Converter()", 3)

    @classmethod
    def _made_for(cls, caller, settings):
        """A Converter for one call of convert() or convert_directory(), whose
        warnings name the line that called them."""
        self = cls.__new__(cls)
        self._setup(settings, caller, 4)
        return self

    def _setup(self, settings, caller, stacklevel, warn=True):
        self._settings = dict(settings)
        for keyword in settings:
            if keyword not in _KEYWORDS and keyword != "progress":
                raise _unknown_keyword(caller, keyword)
        settings = dict(settings)
        progress = settings.pop("progress", None)
        if progress is not None and not callable(progress):
            raise TypeError(f"pagino: setting 'progress' must be callable, not "
                            f"{type(progress).__name__}")
        self._progress = progress
        self._settings = settings
        self._sorts_lists = settings.get("order") is not None
        # (setting, text) as the library's parser took them, to set up the
        # contexts of calls that overlap.
        self._texts = [("preset", "tool")]
        self._now = False
        context = _pagino.context_new()
        _pagino.set_text(context, "preset", "tool")
        for keyword, value in settings.items():
            if value is None:
                continue
            name = _KEYWORDS[keyword]
            text = _setting_text(keyword, value)
            try:
                _pagino.set_text(context, name, text)
            except ValueError as e:
                raise ValueError(f"pagino: setting {keyword}={value!r}: {e}") from None
            self._texts.append((name, text))
            # "now" is each conversion's own time, taken by the library.
            if name == "date" and text.lower() == "now":
                self._now = True
        try:
            found = _pagino.check(context)
        except ValueError as e:
            raise ValueError(f"pagino: settings {self._settings!r}: {e}") from None
        for text in found if warn else ():
            _warnings.warn(SettingWarning(f"pagino: {text}"), stacklevel=stacklevel)
        self._lock = _threading.Lock()
        self._idle = [context]  # contexts not converting now

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in self._settings.items())
        return f"pagino.Converter({args})"

    def __reduce__(self):
        # The settings as given, checked again where they arrive (the
        # contexts and their lock are this process's); a progress callable
        # goes along if it pickles.
        settings = dict(self._settings)
        if self._progress is not None:
            settings["progress"] = self._progress
        return _unpickled_converter, (settings,)

    def _take_context(self):
        """A context with the settings, for one call: an idle one, or a new
        one when every other is converting (a context converts one document
        at a time)."""
        with self._lock:
            if self._idle:
                return self._idle.pop()
        context = _pagino.context_new()
        for name, text in self._texts:
            _pagino.set_text(context, name, text)
        return context

    def _give_back(self, context):
        with self._lock:
            self._idle.append(context)

    def _sorted(self, images):
        """A list of paths in the order of the order setting, as the tool's
        --order sorts one."""
        inputs = _Inputs(images)
        if not inputs.all_paths:
            kind = next(k for k in inputs.kinds if k != "path")
            raise TypeError(f"pagino: order= sorts a list of paths; images[{inputs.kinds.index(kind)}] "
                            f"is {type(inputs.entries[inputs.kinds.index(kind)]).__name__}")
        texts = [_os.fsencode(_os.fspath(entry)) for entry in inputs.entries]
        by_text = {}
        for text, entry in zip(texts, inputs.entries):
            by_text.setdefault(text, []).append(entry)
        context = self._take_context()
        try:
            order = _pagino.sort_paths(context, texts)
        finally:
            self._give_back(context)
        return [by_text[text].pop(0) for text in order]

    def _run(self, how, items, to, blame, names=None):
        target, deliver = to
        context = self._take_context()
        try:
            if self._now:
                _pagino.set_text(context, "date", "now")
            # Signals are handled on the main thread alone: there the
            # conversion runs beside the caller, which runs their handlers
            # meanwhile, and stops for one that raises.
            watch = _threading.current_thread() is _threading.main_thread()
            data = _pagino.convert(context, how, items, target, self._progress, names, watch)
        except Error as e:
            if hasattr(e, "status") and hasattr(e, "index"):  # the library's, not a callback's
                for each in [e] + [one for one in e.errors if one is not e]:
                    each.path = blame(each.index, each.path)
                    _typed(each)
            raise
        finally:
            skipped = _pagino.skipped(context) if how == 2 else []
            self._give_back(context)
            for message, _path, _status in skipped:
                _warn_outside(SkippedWarning(f"pagino: {message}"))
        pages = None
        if how == 2 and target is None:
            data, pages = data
        if deliver is not None:
            _deliver(data, deliver)
            return pages
        return data if target is None else (data if how == 2 else None)

    def convert(self, images, *, output=None):
        """Converts images to one document, one page each, in order.

        images: a list (any iterable) mixing paths (str, os.PathLike),
        bytes-like objects (bytes, bytearray, memoryview, mmap, numpy
        arrays...: image data of any format taken, read in place, never
        copied) and binary
        file objects (read from their position); a single one stands for a
        list of one.  A list of paths only is converted from the files;
        otherwise the named files are mapped into memory beside the rest.
        With the order setting given, a list of paths is sorted first as the
        tool's --order sorts one (natural: p2 before p10; name: case folded).

        output: None returns the document as bytes; a path (str,
        os.PathLike) is replaced only by a complete document; a binary file
        object or a descriptor (int, left open) receives it once complete.
        Returns the bytes, or None when an output is given.  File objects
        and descriptors are checked before any work: text mode raises
        TypeError, a closed file ValueError, a file not open for reading
        (writing) io.UnsupportedOperation, a descriptor not open for
        writing pagino.Error.

        Raises pagino.Error if the conversion fails (.path names the input
        to blame: its path, or its index in the list; .status says what
        failed; .errors holds every input that failed, each an Error of its
        own, as the conversion checks every input after the first bad one);
        nothing is written then.
        """
        to = _output_target(output)  # checked before any input is read
        if self._sorts_lists:
            images = self._sorted(images)
        inputs = _Inputs(images)
        how, items, maps = inputs.open()
        try:
            return self._run(how, items, to, inputs.blame, inputs.names)
        finally:
            del items
            for m in maps:
                m.close()

    def convert_directory(self, path, *, output=None):
        """Converts a directory's image files (names starting with '.' left
        out; their formats told by content), one page each (a TIFF file's
        every page), in the order setting's order (natural
        unless order="name").  output as for convert(); returns the document
        as bytes when output is None, else the number of pages written.
        A file that looks like a page but cannot be one (named as a picture
        but empty or of no format taken, or a FIFO, socket or device) is
        left out with a pagino.SkippedWarning; with strict=True it fails the
        conversion instead.  Raises pagino.Error on failure, with .path the
        failing file and .errors every file that failed."""
        if not _is_path(path):
            raise TypeError(f"pagino: a directory must be a path, not {type(path).__name__}")
        return self._run(2, _os.fsencode(_os.fspath(path)), _output_target(output),
                         lambda index, failed: failed)


Converter.__doc__ = Converter.__doc__.format(settings=_settings_doc())


def _unpickled_converter(settings):
    """A Converter that arrived pickled: its warnings were given where it
    was made."""
    self = Converter.__new__(Converter)
    self._setup(settings, "Converter()", 2, warn=False)
    return self


def convert(images, *, output=None, **settings):
    """Converts images to one PDF document, one page each, in order.

    pagino.convert(images, output=None, **settings) is
    pagino.Converter(**settings).convert(images, output=output): see
    Converter for the settings and Converter.convert for images and output
    (order= sorts a list of paths).  Returns the document as bytes when
    output is None.
    """
    return Converter._made_for("convert()", settings).convert(images, output=output)


def convert_directory(path, *, output=None, **settings):
    """Converts a directory's image files to one PDF document.

    The image files of path (their formats told by content), in natural
    order (p2 before p10) or
    by name (order="name").  See Converter for the settings and
    Converter.convert for output.  Returns the document as bytes when
    output is None, else the number of pages written.
    """
    return Converter._made_for("convert_directory()", settings).convert_directory(
        path, output=output)
