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

class Status(enum.IntEnum):
    OK = 0
    BAD_ARGUMENTS = 100
    BAD_SETTING = 101
    UNKNOWN_SETTING = 102
    NO_ROOM = 103
    NULL_PATH = 104
    PATH_TOO_LONG = 105
    BAD_PAGE_SIZE_MODE = 106
    BAD_IMAGE = 107
    IMAGE_DATA_NOT_KEPT = 108
    CANNOT_OPEN = 200
    CANNOT_READ = 201
    NOT_REGULAR_FILE = 202
    CANNOT_OPEN_DIRECTORY = 203
    NOT_IMAGE = 300
    EMPTY_FILE = 301
    NOT_IMAGE_NAME = 302
    NO_IMAGES = 303
    NOT_PNG = 304
    NOT_JPEG = 305
    EMPTY_IMAGE = 306
    CUT_PNG_SIGNATURE = 307
    CUT_JPEG_SIGNATURE = 308
    JPEG_DAMAGED = 400
    INPUT_CHANGED = 401
    PNG_TRUNCATED_CHUNK = 410
    PNG_BAD_HEADER = 411
    PNG_BAD_PALETTE = 412
    PNG_MISSING_CHUNKS = 413
    PNG_INTERLACE_METHOD = 414
    PNG_COLOR_TYPE = 415
    PNG_NO_PALETTE = 416
    PNG_BIT_DEPTH = 417
    PNG_PALETTE_16 = 418
    PNG_ZLIB_HEADER = 419
    PNG_INFLATE = 420
    PNG_CHECKSUM = 421
    JPEG_12_BIT = 500
    JPEG_TWO_COMPONENTS = 501
    JPEG_LOSSLESS = 502
    JPEG_HIERARCHICAL = 503
    JPEG_ARITHMETIC = 504
    OUTPUT_OPEN = 600
    OUTPUT_WRITE = 601
    OUTPUT_IS_DIRECTORY = 602
    OUTPUT_NO_DIRECTORY = 603
    OUT_OF_MEMORY = 700
    IMAGE_TOO_LARGE = 800
    DOCUMENT_TOO_LARGE = 801
    STOPPED = 900
class Error(Exception):
    path: Union[str, int, None]
    status: Status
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
