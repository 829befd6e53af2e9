"""The build backend of the lomvik module (PEP 517), with nothing to install first.

It compiles lomvik/_lomvik.c with the C compiler Python was built with (or $CC) against the
installed C interface of liblomvik, found with `pkg-config lomvik-c` (PKG_CONFIG_PATH for a prefix
of one's own, whose library the module then finds through its run path), and packs the wheel.
It needs no setuptools and no wheel package, so pip builds the module offline in its isolated
environment, for any CPython from 3.9 on.
"""

import base64
import hashlib
import io
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

NAME = "lomvik"
PACKAGE_FILES = ["__init__.py", "__init__.pyi", "py.typed"]
# Folders the dynamic loader searches of itself: no run path is needed for a library there.
SYSTEM_LIBRARY_DIRS = {"/lib", "/lib64", "/usr/lib", "/usr/lib64"}


def _version(source_dir):
    """The project's version, whose one home is project() in the top CMakeLists.txt: from the
    PKG-INFO of an sdist, which was made in the source tree; from CMakeLists.txt in the source
    tree; and else (python/ alone, as an older pip copies it away) from the installed library the
    module is built against."""
    try:
        with open(os.path.join(source_dir, "PKG-INFO"), encoding="utf-8") as file:
            for line in file:
                if line.startswith("Version: "):
                    return line[len("Version: "):].strip()
    except FileNotFoundError:
        pass
    try:
        with open(os.path.join(source_dir, os.pardir, "CMakeLists.txt"), encoding="utf-8") as file:
            found = re.search(r"\bproject\(\s*lomvik\s+VERSION\s+([0-9][0-9.]*)", file.read())
        if found:
            return found.group(1)
    except FileNotFoundError:
        pass
    return _pkg_config("--modversion")


def _metadata(version):
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version}\n"
        "Summary: ZK8/ZK9 crc calculator: the CRC-16 and the inf file operations of Lomvik\n"
        "Home-page: https://lomvik.org\n"
        "Author: The Lomvik authors\n"
        "License: MIT\n"
        "Requires-Python: >=3.9\n"
    )


def _tag():
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    if sys.implementation.name != "cpython":
        raise RuntimeError("the lomvik module is a CPython extension")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"cp{version}-cp{version}{getattr(sys, 'abiflags', '')}-{platform}"


def _pkg_config(*arguments):
    try:
        done = subprocess.run(["pkg-config", *arguments, "lomvik-c"], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except FileNotFoundError:
        raise RuntimeError("pkg-config is needed to find liblomvik (Debian: pkgconf)") from None
    except subprocess.CalledProcessError as failed:
        raise RuntimeError(
            "pkg-config cannot find lomvik-c: install liblomvik-dev, or set PKG_CONFIG_PATH to "
            f"the pkgconfig folder of an installed lomvik\n{failed.stderr}") from None
    return done.stdout.strip()


def _compile(source_dir, build_dir):
    """Builds the extension in build_dir; returns its file name."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    output = os.path.join(build_dir, "_lomvik" + suffix)
    compiler = shlex.split(os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc")
    paths = sysconfig.get_paths()
    includes = {paths["include"], paths["platinclude"]}
    cflags = shlex.split(_pkg_config("--cflags"))
    libs = shlex.split(_pkg_config("--libs"))
    libdir = _pkg_config("--variable=libdir")
    multiarch = sysconfig.get_config_var("MULTIARCH")
    system_dirs = SYSTEM_LIBRARY_DIRS | ({f"/usr/lib/{multiarch}", f"/lib/{multiarch}"}
                                         if multiarch else set())
    rpath = [] if os.path.normpath(libdir) in system_dirs else [f"-Wl,-rpath,{libdir}"]
    command = [*compiler, "-shared", "-fPIC", "-O2", "-fvisibility=hidden",
               *[f"-I{folder}" for folder in sorted(includes)], *cflags,
               os.path.join(source_dir, NAME, "_lomvik.c"), "-o", output, *libs, *rpath,
               "-pthread"]
    print(" ".join(shlex.quote(part) for part in command), flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)
    return output


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    source_dir = os.getcwd()
    with tempfile.TemporaryDirectory() as build_dir:
        extension = _compile(source_dir, build_dir)
        files = []
        for name in PACKAGE_FILES:
            with open(os.path.join(source_dir, NAME, name), "rb") as file:
                files.append((f"{NAME}/{name}", file.read()))
        with open(extension, "rb") as file:
            files.append((f"{NAME}/{os.path.basename(extension)}", file.read()))
        return _wheel(wheel_directory, _version(source_dir), files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """pip install -e: the extension is built beside the sources, which a .pth file puts on the
    path, so that a change of __init__.py is seen at once (and one of _lomvik.c once installed
    again)."""
    source_dir = os.getcwd()
    extension = _compile(source_dir, os.path.join(source_dir, NAME))
    print(f"built {extension}", flush=True)
    files = [(f"_{NAME}_editable.pth", (source_dir + "\n").encode())]
    return _wheel(wheel_directory, _version(source_dir), files)


def _wheel(wheel_directory, version, files):
    """Packs files (name, bytes) with the dist-info into a wheel; returns its name."""
    tag = _tag()
    dist_info = f"{NAME}-{version}.dist-info"
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    files = list(files)
    files.append((f"{dist_info}/METADATA", _metadata(version).encode()))
    files.append((f"{dist_info}/WHEEL", (
        "Wheel-Version: 1.0\n"
        "Generator: lomvik_build\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {tag}\n").encode()))
    files.append((f"{dist_info}/top_level.txt", f"{NAME}\n".encode()))
    record = "".join(_record_line(name, data) for name, data in files)
    record += f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    source_dir = os.getcwd()
    version = _version(source_dir)
    base = f"{NAME}-{version}"
    name = f"{base}.tar.gz"
    members = ["pyproject.toml", "build_backend/lomvik_build.py", f"{NAME}/_lomvik.c"]
    members += [f"{NAME}/{file}" for file in PACKAGE_FILES]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for member in members:
            with open(os.path.join(source_dir, member), "rb") as file:
                data = file.read()
            info = tarfile.TarInfo(f"{base}/{member}")
            info.size = len(data)
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(version).encode()
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    return name
