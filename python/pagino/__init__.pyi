import datetime
import enum
import os
from typing import BinaryIO, Callable, Iterable, List, Literal, Optional, Protocol, Union, overload


__version__: str

class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writable(Protocol):
    def write(self, data: bytes, /) -> Optional[int]: ...

StrPath = Union[str, "os.PathLike[str]"]
Image = Union[StrPath, bytes, bytearray, memoryview, _Readable]
Images = Union[Image, Iterable[Image]]
Target = Union[StrPath, int, _Writable, BinaryIO]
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
    OUTPUT_IS_INPUT = 10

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
    PDFA_TEXT = 110
    CONVERTING = 111
    BAD_VALUE = 112
    UNKNOWN_INFO_KEY = 113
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
    NOT_TIFF = 309
    NOT_GIF = 310
    NOT_BMP = 311
    NOT_PNM = 312
    NOT_JP2 = 313
    JPEG_DAMAGED = 400
    INPUT_CHANGED = 401
    JPEG_NO_SCAN = 402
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
    TIFF_DAMAGED = 430
    GIF_DAMAGED = 431
    BMP_DAMAGED = 432
    PNM_DAMAGED = 433
    JP2_DAMAGED = 434
    JPEG_12_BIT = 500
    JPEG_TWO_COMPONENTS = 501
    JPEG_LOSSLESS = 502
    JPEG_HIERARCHICAL = 503
    JPEG_ARITHMETIC = 504
    PDFA_TRANSPARENCY = 510
    PDFA_16_BIT = 511
    PDFA_CMYK_NO_PROFILE = 512
    PDFA_1_PROFILE_VERSION = 513
    PDFA_PROFILE_VERSION = 514
    PDFA_PAGE_UNIT = 515
    PDFA_1_JPEG2000 = 516
    PDFA_CMYK_PICTURE = 517
    TIFF_UNSUPPORTED = 520
    BMP_UNSUPPORTED = 521
    PNM_UNSUPPORTED = 522
    JP2_UNSUPPORTED = 523
    JP2_ALPHA = 524
    OUTPUT_OPEN = 600
    OUTPUT_WRITE = 601
    OUTPUT_IS_DIRECTORY = 602
    OUTPUT_NO_DIRECTORY = 603
    OUT_OF_MEMORY = 700
    IMAGE_TOO_LARGE = 800
    DOCUMENT_TOO_LARGE = 801
    STOPPED = 900
    WRITE_STOPPED = 901
    STOP_FLAG = 902
    OUTPUT_IS_INPUT = 1000
class Error(Exception):
    path: Union[str, int, None]
    status: Status
    kind: ErrorKind
    errno: int
    errors: List["Error"]

class SettingWarning(UserWarning): ...
class SkippedWarning(UserWarning): ...

class Converter:
    def __init__(
        self,
        *,
        # settings: made by stub_settings.py from the library's table; do not edit
        page_size: Optional[str] = ...,
        orientation: Optional[Literal["portrait", "landscape", "auto", "as-given"]] = ...,
        margin: Optional[Union[str, int]] = ...,
        fit: Optional[Literal["into", "shrink", "enlarge", "fill", "exact", "none"]] = ...,
        align: Optional[Literal["center", "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"]] = ...,
        grid: Optional[str] = ...,
        gap: Optional[Union[str, int]] = ...,
        dpi: Optional[int] = ...,
        dpi_from_file: Optional[Union[bool, Literal["on", "off", "auto", "yes", "no", "true", "false", "1", "0"]]] = ...,
        auto_orient: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        compression: Optional[Literal["stored", "compact"]] = ...,
        order: Optional[Literal["name", "natural"]] = ...,
        format_by_content: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        strict: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        frames: Optional[Literal["first", "all"]] = ...,
        threads: Optional[Union[int, Literal["auto"]]] = ...,
        title: Optional[str] = ...,
        author: Optional[str] = ...,
        subject: Optional[str] = ...,
        keywords: Optional[str] = ...,
        creator: Optional[str] = ...,
        creation_date: Optional[Union[str, datetime.datetime, datetime.date]] = ...,
        pdfa: Optional[Literal["off", "1b", "2b", "2u", "3b"]] = ...,
        flatten: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        bookmarks: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        page_labels: Optional[str] = ...,
        direction: Optional[Literal["l2r", "r2l", "unset"]] = ...,
        page_layout: Optional[Literal["single", "one-column", "two-left", "two-right", "unset"]] = ...,
        page_mode: Optional[Literal["none", "outline", "fullscreen", "unset"]] = ...,
        fit_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        center_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        display_title: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
        # end of settings
        progress: Progress = ...,
    ) -> None: ...
    @overload
    def convert(self, images: Images, *, output: None = ...) -> bytes: ...
    @overload
    def convert(self, images: Images, *, output: Target) -> None: ...
    @overload
    def convert_directory(self, path: StrPath, *, output: None = ...) -> bytes: ...
    @overload
    def convert_directory(self, path: StrPath, *, output: Target) -> int: ...

@overload
def convert(
    images: Images,
    *,
    output: None = ...,
    # settings: made by stub_settings.py from the library's table; do not edit
    page_size: Optional[str] = ...,
    orientation: Optional[Literal["portrait", "landscape", "auto", "as-given"]] = ...,
    margin: Optional[Union[str, int]] = ...,
    fit: Optional[Literal["into", "shrink", "enlarge", "fill", "exact", "none"]] = ...,
    align: Optional[Literal["center", "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"]] = ...,
    grid: Optional[str] = ...,
    gap: Optional[Union[str, int]] = ...,
    dpi: Optional[int] = ...,
    dpi_from_file: Optional[Union[bool, Literal["on", "off", "auto", "yes", "no", "true", "false", "1", "0"]]] = ...,
    auto_orient: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    compression: Optional[Literal["stored", "compact"]] = ...,
    order: Optional[Literal["name", "natural"]] = ...,
    format_by_content: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    strict: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    frames: Optional[Literal["first", "all"]] = ...,
    threads: Optional[Union[int, Literal["auto"]]] = ...,
    title: Optional[str] = ...,
    author: Optional[str] = ...,
    subject: Optional[str] = ...,
    keywords: Optional[str] = ...,
    creator: Optional[str] = ...,
    creation_date: Optional[Union[str, datetime.datetime, datetime.date]] = ...,
    pdfa: Optional[Literal["off", "1b", "2b", "2u", "3b"]] = ...,
    flatten: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    bookmarks: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    page_labels: Optional[str] = ...,
    direction: Optional[Literal["l2r", "r2l", "unset"]] = ...,
    page_layout: Optional[Literal["single", "one-column", "two-left", "two-right", "unset"]] = ...,
    page_mode: Optional[Literal["none", "outline", "fullscreen", "unset"]] = ...,
    fit_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    center_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    display_title: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    # end of settings
    progress: Progress = ...,
) -> bytes: ...
@overload
def convert(
    images: Images,
    *,
    output: Target,
    # settings: made by stub_settings.py from the library's table; do not edit
    page_size: Optional[str] = ...,
    orientation: Optional[Literal["portrait", "landscape", "auto", "as-given"]] = ...,
    margin: Optional[Union[str, int]] = ...,
    fit: Optional[Literal["into", "shrink", "enlarge", "fill", "exact", "none"]] = ...,
    align: Optional[Literal["center", "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"]] = ...,
    grid: Optional[str] = ...,
    gap: Optional[Union[str, int]] = ...,
    dpi: Optional[int] = ...,
    dpi_from_file: Optional[Union[bool, Literal["on", "off", "auto", "yes", "no", "true", "false", "1", "0"]]] = ...,
    auto_orient: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    compression: Optional[Literal["stored", "compact"]] = ...,
    order: Optional[Literal["name", "natural"]] = ...,
    format_by_content: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    strict: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    frames: Optional[Literal["first", "all"]] = ...,
    threads: Optional[Union[int, Literal["auto"]]] = ...,
    title: Optional[str] = ...,
    author: Optional[str] = ...,
    subject: Optional[str] = ...,
    keywords: Optional[str] = ...,
    creator: Optional[str] = ...,
    creation_date: Optional[Union[str, datetime.datetime, datetime.date]] = ...,
    pdfa: Optional[Literal["off", "1b", "2b", "2u", "3b"]] = ...,
    flatten: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    bookmarks: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    page_labels: Optional[str] = ...,
    direction: Optional[Literal["l2r", "r2l", "unset"]] = ...,
    page_layout: Optional[Literal["single", "one-column", "two-left", "two-right", "unset"]] = ...,
    page_mode: Optional[Literal["none", "outline", "fullscreen", "unset"]] = ...,
    fit_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    center_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    display_title: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    # end of settings
    progress: Progress = ...,
) -> None: ...
@overload
def convert_directory(
    path: StrPath,
    *,
    output: None = ...,
    # settings: made by stub_settings.py from the library's table; do not edit
    page_size: Optional[str] = ...,
    orientation: Optional[Literal["portrait", "landscape", "auto", "as-given"]] = ...,
    margin: Optional[Union[str, int]] = ...,
    fit: Optional[Literal["into", "shrink", "enlarge", "fill", "exact", "none"]] = ...,
    align: Optional[Literal["center", "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"]] = ...,
    grid: Optional[str] = ...,
    gap: Optional[Union[str, int]] = ...,
    dpi: Optional[int] = ...,
    dpi_from_file: Optional[Union[bool, Literal["on", "off", "auto", "yes", "no", "true", "false", "1", "0"]]] = ...,
    auto_orient: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    compression: Optional[Literal["stored", "compact"]] = ...,
    order: Optional[Literal["name", "natural"]] = ...,
    format_by_content: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    strict: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    frames: Optional[Literal["first", "all"]] = ...,
    threads: Optional[Union[int, Literal["auto"]]] = ...,
    title: Optional[str] = ...,
    author: Optional[str] = ...,
    subject: Optional[str] = ...,
    keywords: Optional[str] = ...,
    creator: Optional[str] = ...,
    creation_date: Optional[Union[str, datetime.datetime, datetime.date]] = ...,
    pdfa: Optional[Literal["off", "1b", "2b", "2u", "3b"]] = ...,
    flatten: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    bookmarks: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    page_labels: Optional[str] = ...,
    direction: Optional[Literal["l2r", "r2l", "unset"]] = ...,
    page_layout: Optional[Literal["single", "one-column", "two-left", "two-right", "unset"]] = ...,
    page_mode: Optional[Literal["none", "outline", "fullscreen", "unset"]] = ...,
    fit_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    center_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    display_title: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    # end of settings
    progress: Progress = ...,
) -> bytes: ...
@overload
def convert_directory(
    path: StrPath,
    *,
    output: Target,
    # settings: made by stub_settings.py from the library's table; do not edit
    page_size: Optional[str] = ...,
    orientation: Optional[Literal["portrait", "landscape", "auto", "as-given"]] = ...,
    margin: Optional[Union[str, int]] = ...,
    fit: Optional[Literal["into", "shrink", "enlarge", "fill", "exact", "none"]] = ...,
    align: Optional[Literal["center", "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"]] = ...,
    grid: Optional[str] = ...,
    gap: Optional[Union[str, int]] = ...,
    dpi: Optional[int] = ...,
    dpi_from_file: Optional[Union[bool, Literal["on", "off", "auto", "yes", "no", "true", "false", "1", "0"]]] = ...,
    auto_orient: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    compression: Optional[Literal["stored", "compact"]] = ...,
    order: Optional[Literal["name", "natural"]] = ...,
    format_by_content: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    strict: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    frames: Optional[Literal["first", "all"]] = ...,
    threads: Optional[Union[int, Literal["auto"]]] = ...,
    title: Optional[str] = ...,
    author: Optional[str] = ...,
    subject: Optional[str] = ...,
    keywords: Optional[str] = ...,
    creator: Optional[str] = ...,
    creation_date: Optional[Union[str, datetime.datetime, datetime.date]] = ...,
    pdfa: Optional[Literal["off", "1b", "2b", "2u", "3b"]] = ...,
    flatten: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    bookmarks: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    page_labels: Optional[str] = ...,
    direction: Optional[Literal["l2r", "r2l", "unset"]] = ...,
    page_layout: Optional[Literal["single", "one-column", "two-left", "two-right", "unset"]] = ...,
    page_mode: Optional[Literal["none", "outline", "fullscreen", "unset"]] = ...,
    fit_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    center_window: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    display_title: Optional[Union[bool, Literal["on", "off", "yes", "no", "true", "false", "1", "0"]]] = ...,
    # end of settings
    progress: Progress = ...,
) -> int: ...
