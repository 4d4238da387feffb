from typing import Callable, List, Optional, Union

class Error(Exception):
    path: Optional[str]
    kind: int
    errno: int

class _Context: ...

def context_new() -> _Context: ...
def set_text(context: _Context, name: str, value: str, /) -> None: ...
def check(context: _Context, /) -> None: ...
def convert(
    context: _Context,
    how: int,
    inputs: Union[List[bytes], List[object], bytes],
    output: Optional[bytes],
    progress: Optional[Callable[[int, int], object]],
    /,
) -> Union[bytes, int, None]: ...
def version() -> str: ...
