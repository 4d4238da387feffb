import datetime
import enum
import os
from typing import BinaryIO, Callable, Iterable, Literal, Optional, Protocol, Union, overload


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

class Error(Exception):
    path: Union[str, int, None]
    kind: ErrorKind
    errno: int

class SettingWarning(UserWarning): ...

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
