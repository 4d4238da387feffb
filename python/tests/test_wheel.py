"""The sdist and the wheel: one abi3 wheel carrying the library, built from
the sdist alone, installed into a fresh virtual environment and used from
outside the tree; and the README's install line in a fresh environment of
every Python on the machine."""
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

import pagino
from conftest import SOURCE, png_bytes

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def test_the_package_under_test_is_installed_not_the_tree():
    assert os.path.realpath(os.path.dirname(pagino.__file__)) != \
        os.path.realpath(os.path.join(SOURCE, "python", "pagino"))


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel built from the sdist alone: the sdist from a copy of
    python/ beside the tree, then the wheel from its unpacked files, the
    tree out of reach (the archive of this build linked, to save building
    the library again)."""
    work = tmp_path_factory.mktemp("wheel")
    src = work / "src"
    shutil.copytree(os.path.join(SOURCE, "python"), src,
                    ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__",
                                                  "*.so"))
    env = dict(os.environ, PAGINO_SOURCE_DIR=SOURCE)
    subprocess.run([PYTHON, "-m", "build", "--no-isolation", "--sdist", "--outdir",
                    str(work / "sdist"), str(src)], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    (sdist,) = os.listdir(work / "sdist")
    assert sdist == f"pagino-{pagino.__version__}.tar.gz"
    with tarfile.open(work / "sdist" / sdist) as t:
        t.extractall(work / "unpacked")
    unpacked = work / "unpacked" / f"pagino-{pagino.__version__}"
    for part in ("libpagino/CMakeLists.txt", "libpagino/include/pagino.h",
                 "libpagino/src/front/text.cpp", "libpagino/LICENSE", "pagino/_pagino.c",
                 "pagino/py.typed"):
        assert (unpacked / part).exists(), part
    env.pop("PAGINO_SOURCE_DIR")
    subprocess.run([PYTHON, "-m", "build", "--no-isolation", "--wheel", "--outdir",
                    str(work / "dist"), str(unpacked)], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    (found,) = os.listdir(work / "dist")
    return work / "dist" / found


def test_one_abi3_wheel_with_the_library_inside(wheel):
    assert wheel.name == f"pagino-{pagino.__version__}-cp38-abi3-linux_x86_64.whl"
    with zipfile.ZipFile(wheel) as z:
        names = set(z.namelist())
        meta = z.read(f"pagino-{pagino.__version__}.dist-info/METADATA").decode()
    for name in ("pagino/__init__.py", "pagino/_pagino.abi3.so", "pagino/py.typed",
                 "pagino/__init__.pyi", "pagino/_pagino.pyi"):
        assert name in names
    assert not any("libpagino" in n for n in names)
    assert "License: MIT" in meta and f"Version: {pagino.__version__}" in meta


def test_the_wheel_works_in_a_fresh_venv_from_outside_the_tree(wheel, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([PYTHON, "-m", "venv", str(venv)], check=True)
    py = str(venv / "bin" / "python")
    subprocess.run([py, "-m", "pip", "install", "-q", "--no-index", str(wheel)], check=True)
    image = tmp_path / "page.png"
    image.write_bytes(png_bytes(20, 10, 2, lambda x, y: (x * 10, y * 20, 99)))
    script = ("import sys, pagino; "
              "sys.stdout.buffer.write(pagino.convert([sys.argv[1]], title='wheel')); "
              "sys.stderr.write(pagino.__file__)")
    r = subprocess.run([py, "-I", "-c", script, str(image)], cwd=tmp_path, capture_output=True,
                       check=True)
    assert r.stdout == pagino.convert([str(image)], title="wheel")
    installed = r.stderr.decode()
    assert installed.startswith(str(venv)) and SOURCE not in installed
    so = os.path.join(os.path.dirname(installed), "_pagino.abi3.so")
    deps = subprocess.run(["ldd", so], capture_output=True, text=True).stdout
    assert "libpagino" not in deps and "libstdc++" not in deps
    exported = subprocess.run(["nm", "-D", "--defined-only", so], capture_output=True,
                              text=True).stdout.split()
    assert "PyInit__pagino" in exported and not any(s.startswith("pagino_") for s in exported)


def pythons_on_the_machine():
    """Every CPython 3.8 or later found here, once each: on PATH, the
    system's, and pyenv's versions (whose shims run only the selected one)."""
    candidates = [shutil.which(n) for n in ["python3"] + [f"python3.{m}" for m in range(8, 20)]]
    candidates += glob.glob("/usr/bin/python3.*[0-9]")
    if shutil.which("pyenv"):
        root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip()
        candidates += glob.glob(os.path.join(root, "versions", "*", "bin", "python3"))
    found = {}
    for exe in filter(None, candidates):
        r = subprocess.run([exe, "-c", "import sys, venv, ensurepip; "
                            "print(sys.version_info >= (3, 8), sys.implementation.name, "
                            "sys.base_prefix, sys.version.split()[0])"],
                           capture_output=True, text=True)
        fields = r.stdout.split()
        if r.returncode == 0 and fields[:2] == ["True", "cpython"]:
            found.setdefault((fields[2], fields[3]), exe)
    return sorted(found.values())


def readme_install_lines():
    """The README's install line: its commands making the environment and
    installing the package, as a user copies them."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = text.split("Install, offline", 1)[1].split("```sh\n", 1)[1].split("```", 1)[0]
    lines = [line for line in block.splitlines() if line and not line.startswith("#")]
    venv, pip = lines[0], lines[1]
    assert venv.startswith("python3 -m venv ") and pip.startswith(".venv/bin/pip install ")
    return venv, pip


def test_the_readme_install_line_works_with_every_python(tmp_path):
    """In a fresh environment of each Python, without setuptools or wheel
    where that Python has none, and offline: the package installs and
    converts (the library's archive of this build linked, to save building
    it again)."""
    pythons = pythons_on_the_machine()
    assert pythons
    venv_line, pip_line = readme_install_lines()
    image = tmp_path / "page.png"
    image.write_bytes(png_bytes(20, 10, 2, lambda x, y: (x * 10, y * 20, 99)))
    expected = pagino.convert([str(image)])

    def install(k, exe):
        work = tmp_path / f"py{k}"
        shutil.copytree(os.path.join(SOURCE, "python"), work / "python",
                        ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__",
                                                      "*.so", "tests"))
        env = dict(os.environ, PAGINO_SOURCE_DIR=SOURCE, PIP_NO_INDEX="1")
        for line in (exe + venv_line[len("python3"):], pip_line + " -q"):
            r = subprocess.run(line, shell=True, cwd=work, env=env, capture_output=True, text=True)
            assert r.returncode == 0, f"{exe}: {line}\n{r.stdout}{r.stderr}"
        r = subprocess.run([str(work / ".venv" / "bin" / "python"), "-c",
                            "import sys, pagino; sys.stdout.buffer.write(pagino.convert([sys.argv[1]]))",
                            str(image)], capture_output=True)
        assert r.returncode == 0 and r.stdout == expected, (exe, r.stderr)
        has = subprocess.run([str(work / ".venv" / "bin" / "python"), "-c",
                              "import importlib.util as u; print(bool(u.find_spec('wheel')))"],
                             capture_output=True, text=True).stdout.strip()
        return has

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        with_wheel = list(pool.map(install, range(len(pythons)), pythons))
    # At least one environment had no wheel package to build with.
    assert "False" in with_wheel, list(zip(pythons, with_wheel))
