"""The package's build backend (PEP 517): the library from its source tree,
compiled into a static archive by CMake, and the extension linked against it
with the stable ABI, so that one wheel carries everything it needs and serves
every CPython 3 from 3.8.

It needs nothing beyond the standard library, the C and C++ compilers and
CMake: not setuptools, not the wheel package, nothing fetched.  So the
package installs in any virtual environment of any Python from 3.8 on,
offline, with or without build isolation (the isolated environment is
empty: there is nothing to put into it).

    python3 -m venv .venv && .venv/bin/pip install ./python
    python3 -m build --no-isolation python     # sdist (with the library) and wheel

PAGINO_STATIC_LIBRARY=/path/libpagino_static.a links an archive built
already (the test suite's), instead of running CMake here;
PAGINO_SOURCE_DIR names the library's tree when this folder is a copy;
CC names the C compiler (default: the one the interpreter was built with,
else cc).
"""
import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "pagino"
# The files of the package, beside the extension built from _pagino.c.
PACKAGE_FILES = ["__init__.py", "__init__.pyi", "_pagino.pyi", "py.typed"]
# What of this folder an sdist carries, and what of the library's tree (in
# libpagino/) its build needs.
SDIST_FILES = ["pyproject.toml", "pagino_build.py", "stub_settings.py"]
LIBRARY_PARTS = ["CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md", "cmake", "include", "src"]
# Stable ABI from 3.8: the tag of the wheel and the macro of the build.
ABI_TAG = "cp38-abi3"
LIMITED_API = "0x03080000"
# Written into every archive, so that the same sources make the same bytes.
EPOCH = (1980, 1, 1, 0, 0, 0)

SUMMARY = "PNG and JPEG images to PDF documents, fast, from Python"
CLASSIFIERS = [
    "License :: OSI Approved :: MIT License",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: Python :: 3",
    "Programming Language :: C",
    "Topic :: Multimedia :: Graphics :: Graphics Conversion",
]


def _root():
    """The library's source tree: PAGINO_SOURCE_DIR (to build from a copy of
    this folder, as the tests do), the copy an sdist carries in libpagino/,
    or this folder's parent."""
    if os.environ.get("PAGINO_SOURCE_DIR"):
        return os.environ["PAGINO_SOURCE_DIR"]
    carried = os.path.join(HERE, "libpagino")
    return carried if os.path.exists(os.path.join(carried, "CMakeLists.txt")) else os.path.dirname(HERE)


def _version():
    """The version the project's CMakeLists.txt declares: the package's."""
    with open(os.path.join(_root(), "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*pagino\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", f.read())
    if not m:
        raise RuntimeError("pagino_build: no project(pagino VERSION ...) in " + _root())
    return m.group(1)


def _metadata():
    """Core metadata 2.1, the README as the long description."""
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + _version(),
             "Summary: " + SUMMARY, "Author: The libpagino authors", "License: MIT",
             "Requires-Python: >=3.8"]
    lines += ["Classifier: " + c for c in CLASSIFIERS]
    readme = os.path.join(_root(), "README.md")
    if not os.path.exists(readme):
        return "\n".join(lines) + "\n"
    lines.append("Description-Content-Type: text/markdown")
    with open(readme, encoding="utf-8") as f:
        return "\n".join(lines) + "\n\n" + f.read()


def _platform_tag():
    if not sys.platform.startswith("linux"):
        raise RuntimeError("pagino_build: the package builds on Linux only")
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _run(command, **kwargs):
    print("pagino_build: " + " ".join(shlex.quote(c) for c in command), file=sys.stderr)
    subprocess.run(command, check=True, **kwargs)


def _library_archive(build_dir):
    """The static archive of the library: PAGINO_STATIC_LIBRARY, or built
    here with CMake (in build_dir, kept for the next build)."""
    given = os.environ.get("PAGINO_STATIC_LIBRARY")
    if given:
        return given
    _run(["cmake", "-S", _root(), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
          "-DPAGINO_BUILD_CLI=OFF", "-DPAGINO_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
    _run(["cmake", "--build", build_dir, "--target", "pagino_static", "-j", jobs])
    return os.path.join(build_dir, "libpagino_static.a")


def _extension(out_dir):
    """Compiles _pagino.c and links it with the library into out_dir;
    returns the extension's path."""
    archive = _library_archive(os.path.join(HERE, "build", "libpagino"))
    cc = shlex.split(os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc")
    if not shutil.which(cc[0]):
        cc = ["cc"]
    target = os.path.join(out_dir, "_pagino.abi3.so")
    obj = os.path.join(out_dir, "_pagino.o")
    _run(cc + ["-c", "-O2", "-fPIC", "-DPy_LIMITED_API=" + LIMITED_API,
               "-I", sysconfig.get_paths()["include"], "-I", os.path.join(_root(), "include"),
               os.path.join(HERE, NAME, "_pagino.c"), "-o", obj])
    # The library is C++: its runtime goes in with it, and none of its
    # symbols are exported from the extension, so that it cannot clash with
    # a libpagino.so loaded into the same process.
    _run(cc + ["-shared", "-o", target, obj, archive, "-Wl,--exclude-libs,ALL", "-Wl,-Bstatic",
               "-lstdc++", "-Wl,-Bdynamic", "-static-libgcc", "-lm", "-pthread"])
    os.remove(obj)
    return target


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _wheel_name():
    return f"{NAME}-{_version()}-{ABI_TAG}-{_platform_tag()}.whl"


def _dist_info_files():
    """The files of the .dist-info folder but RECORD: (name, bytes)."""
    wheel = ("Wheel-Version: 1.0\nGenerator: pagino_build\nRoot-Is-Purelib: false\n"
             f"Tag: {ABI_TAG}-{_platform_tag()}\n")
    files = [("METADATA", _metadata().encode("utf-8")), ("WHEEL", wheel.encode()),
             ("top_level.txt", (NAME + "\n").encode())]
    licence = os.path.join(_root(), "LICENSE")
    if os.path.exists(licence):
        with open(licence, "rb") as f:
            files.append(("LICENSE", f.read()))
    return files


def _write_wheel(path, entries):
    """A wheel of entries (name in the archive, bytes), its RECORD last."""
    record = []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, EPOCH)
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append(f"{name},sha256={digest},{len(data)}")
        name = _dist_info() + "/RECORD"
        record.append(f"{name},,")
        info = zipfile.ZipInfo(name, EPOCH)
        info.external_attr = 0o644 << 16
        z.writestr(info, "\n".join(record) + "\n", zipfile.ZIP_DEFLATED)


def _read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- PEP 517 hooks ----------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    for name, data in _dist_info_files():
        with open(os.path.join(info, name), "wb") as f:
            f.write(data)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory() as scratch:
        so = _extension(scratch)
        entries = [(f"{NAME}/{n}", _read(os.path.join(HERE, NAME, n))) for n in PACKAGE_FILES]
        entries.append((f"{NAME}/_pagino.abi3.so", _read(so)))
        entries += [(f"{_dist_info()}/{n}", d) for n, d in _dist_info_files()]
        name = _wheel_name()
        _write_wheel(os.path.join(wheel_directory, name), entries)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """An sdist that carries the library's sources in libpagino/, so that a
    wheel builds from it alone."""
    base = f"{NAME}-{_version()}"
    name = base + ".tar.gz"

    def normal(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mtime = 0
        return info

    def add_tree(t, path, arcname):
        for dirpath, dirnames, filenames in os.walk(path):
            dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
            for f in sorted(filenames):
                full = os.path.join(dirpath, f)
                t.add(full, arcname + "/" + os.path.relpath(full, path), filter=normal)

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as t:
        pkg_info = _metadata().encode("utf-8")
        info = normal(tarfile.TarInfo(base + "/PKG-INFO"))
        info.size = len(pkg_info)
        t.addfile(info, io.BytesIO(pkg_info))
        for f in SDIST_FILES:
            t.add(os.path.join(HERE, f), f"{base}/{f}", filter=normal)
        for f in PACKAGE_FILES + ["_pagino.c"]:
            t.add(os.path.join(HERE, NAME, f), f"{base}/{NAME}/{f}", filter=normal)
        add_tree(t, os.path.join(HERE, "tests"), f"{base}/tests")
        for part in LIBRARY_PARTS:
            src = os.path.join(_root(), part)
            if os.path.isdir(src):
                add_tree(t, src, f"{base}/libpagino/{part}")
            elif os.path.exists(src):
                t.add(src, f"{base}/libpagino/{part}", filter=normal)
    return name
