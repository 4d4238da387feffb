"""Builds the pagino package: the library from this source tree, compiled
into a static archive and linked into one stable-ABI extension, so that the
wheel carries everything it needs and serves every CPython 3 from 3.8.

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation ./python
    python3 -m build --no-isolation python     # sdist (with the library) and wheel
    python3 -m build --no-isolation --wheel python     # the wheel alone

PAGINO_STATIC_LIBRARY=/path/libpagino_static.a links an archive built
already (the test suite's), instead of running CMake here;
PAGINO_SOURCE_DIR names the library's tree when this folder is a copy.
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# The library's source tree: PAGINO_SOURCE_DIR (to build from a copy of
# this folder, as the tests do), the copy an sdist carries in libpagino/, or
# this folder's parent.
ROOT = (os.environ.get("PAGINO_SOURCE_DIR")
        or (os.path.join(HERE, "libpagino")
            if os.path.exists(os.path.join(HERE, "libpagino", "CMakeLists.txt"))
            else os.path.dirname(HERE)))
# What of the tree the library's build needs, carried by an sdist.
LIBRARY_PARTS = ["CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md", "cmake", "include",
                 "src"]


def library_version():
    """The version the project's CMakeLists.txt declares: the package's."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*pagino\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", f.read())
    if not m:
        sys.exit("setup.py: no project(pagino VERSION ...) in " + ROOT)
    return m.group(1)


class build_with_library(build_ext):
    """Builds libpagino's static archive with CMake, then the extension."""

    def run(self):
        archive = os.environ.get("PAGINO_STATIC_LIBRARY")
        if not archive:
            build = os.path.join(os.path.abspath(self.build_temp), "libpagino")
            subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DPAGINO_BUILD_CLI=OFF", "-DPAGINO_BUILD_TESTS=OFF"],
                           check=True, stdout=subprocess.DEVNULL)
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
            subprocess.run(["cmake", "--build", build, "--target", "pagino_static", "-j", jobs],
                           check=True)
            archive = os.path.join(build, "libpagino_static.a")
        for ext in self.extensions:
            ext.extra_objects = [archive]
            ext.depends = [archive]  # a newer library relinks the extension
        super().run()


class sdist_with_library(sdist):
    """An sdist that carries the library's sources in libpagino/, so that a
    wheel builds from it alone."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        for part in LIBRARY_PARTS:
            src, dst = os.path.join(ROOT, part), os.path.join(base_dir, "libpagino", part)
            if os.path.isdir(src):
                shutil.copytree(src, dst)
            elif os.path.exists(src):
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copy2(src, dst)


setup(
    name="pagino",
    version=library_version(),
    description="PNG and JPEG images to PDF documents, fast, from Python",
    long_description=open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    if os.path.exists(os.path.join(ROOT, "README.md")) else "",
    long_description_content_type="text/markdown",
    author="The libpagino authors",
    license="MIT",
    python_requires=">=3.8",
    classifiers=[
        "License :: OSI Approved :: MIT License",
        "Operating System :: POSIX :: Linux",
        "Programming Language :: Python :: 3",
        "Programming Language :: C",
        "Topic :: Multimedia :: Graphics :: Graphics Conversion",
    ],
    packages=["pagino"],
    package_data={"pagino": ["py.typed", "*.pyi"]},
    ext_modules=[
        Extension(
            "pagino._pagino",
            sources=["pagino/_pagino.c"],
            include_dirs=[os.path.join(ROOT, "include")],
            define_macros=[("Py_LIMITED_API", "0x03080000")],
            py_limited_api=True,
            # The library is C++: its runtime goes in with it, and none of
            # its symbols are exported from the extension, so that it cannot
            # clash with a libpagino.so loaded into the same process.
            extra_link_args=["-Wl,--exclude-libs,ALL", "-Wl,-Bstatic", "-lstdc++",
                             "-Wl,-Bdynamic", "-static-libgcc", "-lm", "-pthread"],
        )
    ],
    cmdclass={"build_ext": build_with_library, "sdist": sdist_with_library},
    options={"bdist_wheel": {"py_limited_api": "cp38"}},
    zip_safe=False,
)
