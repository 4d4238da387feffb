import datetime
import enum
import os
from typing import BinaryIO, Callable, Iterable, Optional, Protocol, Union


__version__: str

class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writable(Protocol):
    def write(self, data: bytes, /) -> Optional[int]: ...

StrPath = Union[str, "os.PathLike[str]"]
Image = Union[StrPath, bytes, bytearray, memoryview, _Readable]
Output = Union[None, StrPath, int, _Writable, BinaryIO]
Setting = Union[str, int, bool, None]
Date = Union[str, datetime.datetime, datetime.date, None]
Progress = Optional[Callable[[int, int], object]]

class ErrorKind(enum.IntEnum):
    NONE = 0
    ARGUMENTS = 1
    INPUT_OPEN = 2
    INPUT_FORMAT = 3
    INPUT_DAMAGED = 4
    INPUT_UNSUPPORTED = 5
    OUTPUT = 6
    MEMORY = 7
    TOO_LARGE = 8
    STOPPED = 9

class Error(Exception):
    path: Union[str, int, None]
    kind: ErrorKind
    errno: int

class Converter:
    def __init__(
        self,
        *,
        page_size: Setting = ...,
        orientation: Setting = ...,
        margin: Setting = ...,
        fit: Setting = ...,
        align: Setting = ...,
        grid: Setting = ...,
        gap: Setting = ...,
        dpi: Setting = ...,
        dpi_from_file: Setting = ...,
        compression: Setting = ...,
        auto_orient: Setting = ...,
        order: Setting = ...,
        format_by_content: Setting = ...,
        threads: Setting = ...,
        title: Setting = ...,
        author: Setting = ...,
        subject: Setting = ...,
        keywords: Setting = ...,
        creator: Setting = ...,
        creation_date: Date = ...,
        progress: Progress = ...,
        **settings: Setting,
    ) -> None: ...
    def convert(self, images: Union[Image, Iterable[Image]], *, output: Output = ...) -> Optional[bytes]: ...
    def convert_directory(self, path: StrPath, *, output: Output = ...) -> Optional[bytes]: ...

def convert(
    images: Union[Image, Iterable[Image]],
    *,
    output: Output = ...,
    page_size: Setting = ...,
    orientation: Setting = ...,
    margin: Setting = ...,
    fit: Setting = ...,
    align: Setting = ...,
    grid: Setting = ...,
    gap: Setting = ...,
    dpi: Setting = ...,
    dpi_from_file: Setting = ...,
    compression: Setting = ...,
    auto_orient: Setting = ...,
    format_by_content: Setting = ...,
    threads: Setting = ...,
    title: Setting = ...,
    author: Setting = ...,
    subject: Setting = ...,
    keywords: Setting = ...,
    creator: Setting = ...,
    creation_date: Date = ...,
    progress: Progress = ...,
    **settings: Setting,
) -> Optional[bytes]: ...

def convert_directory(
    path: StrPath,
    *,
    output: Output = ...,
    order: Setting = ...,
    page_size: Setting = ...,
    orientation: Setting = ...,
    margin: Setting = ...,
    fit: Setting = ...,
    align: Setting = ...,
    grid: Setting = ...,
    gap: Setting = ...,
    dpi: Setting = ...,
    dpi_from_file: Setting = ...,
    compression: Setting = ...,
    auto_orient: Setting = ...,
    format_by_content: Setting = ...,
    threads: Setting = ...,
    title: Setting = ...,
    author: Setting = ...,
    subject: Setting = ...,
    keywords: Setting = ...,
    creator: Setting = ...,
    creation_date: Date = ...,
    progress: Progress = ...,
    **settings: Setting,
) -> Optional[bytes]: ...
