"""The CRC from Python: crc16 over every kind of buffer, Crc16's hashlib interface, threads."""
import array
import os
import pydoc
import random
import threading

import pytest

import lomvik

CHECK_VALUES = [(b"", 0x0000, "0000"), (b"abc", 0x59D2, "59d2"), (b"123456789", 0x5B42, "5b42")]


@pytest.mark.parametrize("data,crc,shown", CHECK_VALUES)
def test_check_values(data, crc, shown):
    assert lomvik.crc16(data) == crc
    for buffer in (bytearray(data), memoryview(data), array.array("B", data)):
        assert lomvik.crc16(buffer) == crc
    hashed = lomvik.Crc16(data)
    assert (hashed.hexdigest(), hashed.digest(), hashed.value) == (shown, bytes.fromhex(shown), crc)


def test_crc16_continues_from_a_value():
    data = bytes(random.Random(1).getrandbits(8) for _ in range(100_000))
    for split in (0, 1, 15, 16, 8191, 8192, 50_000, len(data)):
        first = lomvik.crc16(data[:split])
        assert lomvik.crc16(data[split:], first) == lomvik.crc16(data)
        assert lomvik.crc16(data[split:], value=first) == lomvik.crc16(data)
    # A memoryview slice: the bytes it shows, not those around it.
    assert lomvik.crc16(memoryview(data)[10:20]) == lomvik.crc16(data[10:20])


def test_same_crc_as_crcmod_with_its_bytes_exchanged():
    crcmod = pytest.importorskip("crcmod")
    theirs = crcmod.mkCrcFun(0x1A82B, initCrc=0, rev=True, xorOut=0)
    generator = random.Random(2)
    for length in (0, 1, 7, 16, 17, 100, 4096, 70_001):
        data = bytes(generator.getrandbits(8) for _ in range(length))
        value = theirs(data)
        assert lomvik.crc16(data) == ((value & 0xFF) << 8) | (value >> 8), length


def test_numpy_buffers():
    numpy = pytest.importorskip("numpy")
    values = numpy.arange(100_000, dtype=numpy.uint32)
    assert lomvik.crc16(values) == lomvik.crc16(values.tobytes())
    assert lomvik.Crc16(values).value == lomvik.crc16(values.tobytes())
    # Every other element: not one run of bytes, which NumPy refuses (ValueError) as hashlib
    # finds.
    import hashlib
    for call in (hashlib.sha256, lomvik.crc16, lomvik.Crc16):
        with pytest.raises(ValueError, match="not C-contiguous"):
            call(values[::2])


def test_like_hashlib():
    import hashlib
    import inspect
    gaps = memoryview(b"abcdef")[::2]  # not one run of bytes
    for call in (hashlib.sha256, lomvik.crc16, lomvik.Crc16, lomvik.Crc16().update):
        with pytest.raises(BufferError):
            call(gaps)
    assert lomvik.Crc16(b"abc", usedforsecurity=False).hexdigest() == "59d2"
    with pytest.raises(TypeError):
        lomvik.Crc16(b"abc", 0, False)  # keyword only, as hashlib's
    # Each function and method tells its arguments, as the hints name them.
    signatures = {
        lomvik.crc16: "(data, /, value=0)",
        lomvik.Crc16: "(data=b'', value=0, *, usedforsecurity=True)",
        lomvik.Crc16.update: "(self, data, /)",
        lomvik.Crc16.hexdigest: "(self, /)",
        lomvik.crc_of_file: "(path, /)",
        lomvik.check: "(path, /)",
        lomvik.stamp: "(path, mode='update', *, force=False, dry_run=False)",
        lomvik.Result.to_dict: "(self, /)",
        lomvik.TreeRun.close: "(self, /)",
    }
    for function, expected in signatures.items():
        assert str(inspect.signature(function)) == expected, function
    assert lomvik.crc16(b"c", value=lomvik.crc16(b"ab")) == 0x59D2
    assert lomvik.stamp.__doc__.startswith("Stamps")


def test_crc16_wrong_arguments():
    cases = [
        ((), {}, TypeError),
        (("abc",), {}, TypeError),
        ((None,), {}, TypeError),
        ((b"abc", "1"), {}, TypeError),
        ((b"abc", 1.0), {}, TypeError),
        ((b"abc",), {"crc": 1}, TypeError),
        ((b"abc", 1), {"value": 1}, TypeError),
        ((b"abc", -1), {}, ValueError),
        ((b"abc", 0x10000), {}, ValueError),
        ((b"abc", 2**80), {}, ValueError),
    ]
    for args, kwargs, error in cases:
        with pytest.raises(error):
            lomvik.crc16(*args, **kwargs)
    with pytest.raises(TypeError):
        lomvik.Crc16("abc")
    with pytest.raises(ValueError):
        lomvik.Crc16(value=70000)
    with pytest.raises(TypeError):
        lomvik.Crc16().update(1)


def test_hashlib_interface():
    hashed = lomvik.Crc16()
    assert (hashed.name, hashed.digest_size, hashed.block_size) == ("crc16", 2, 1)
    assert hashed.hexdigest() == "0000"
    hashed.update(b"a")
    copy = hashed.copy()
    hashed.update(b"bc")
    copy.update(b"b")
    assert hashed.hexdigest() == "59d2"
    assert copy.value == lomvik.crc16(b"ab")
    assert lomvik.Crc16(b"c", value=lomvik.crc16(b"ab")).hexdigest() == "59d2"
    assert repr(hashed) == "<lomvik.Crc16 59d2>"


def test_threads_sharing_one_crc16():
    # Pieces all alike, so that any order of the updates gives one CRC: a large one (the Python
    # lock released while it is checksummed) and a small one, many times from each thread.
    large = bytes(random.Random(3).getrandbits(8) for _ in range(65_536))
    small = b"0123456789abcdef"
    shared_large, shared_small = lomvik.Crc16(), lomvik.Crc16()
    threads_count, rounds = 8, 40

    def work():
        for _ in range(rounds):
            shared_large.update(large)
            shared_small.update(small)
            shared_large.hexdigest()

    threads = [threading.Thread(target=work) for _ in range(threads_count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    expected_large, expected_small = lomvik.Crc16(), lomvik.Crc16()
    for _ in range(threads_count * rounds):
        expected_large.update(large)
        expected_small.update(small)
    assert shared_large.value == expected_large.value
    assert shared_small.value == expected_small.value


def test_threads_each_with_their_own_buffers():
    generator = random.Random(4)
    buffers = [bytes(generator.getrandbits(8) for _ in range(200_000 + i)) for i in range(4)]
    expected = [lomvik.crc16(buffer) for buffer in buffers]
    seen = [[] for _ in buffers]

    def work(index):
        for _ in range(20):
            seen[index].append(lomvik.crc16(buffers[index]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(buffers))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == [[crc] * 20 for crc in expected]


def test_version_is_the_programs(programs):
    first_line = programs.run("Lomvik-stamp", "--version").stdout.decode().splitlines()[0]
    assert first_line == f"Lomvik-stamp (Lomvik) {lomvik.__version__}"


def test_kernel_and_help():
    assert lomvik.kernel in ("avx512", "avx2", "pclmul", "pmull", "portable")
    text = pydoc.render_doc(lomvik, renderer=pydoc.plaintext)
    for name in lomvik.__all__:
        assert name in text
    assert "surrogateescape" in text


def test_a_missing_library_is_named_in_one_line(tmp_path):
    import shutil
    import subprocess
    import sys
    # The module alone, away from the library its run path leads to.
    shutil.copytree(os.path.dirname(lomvik.__file__), tmp_path / "lomvik")
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
    environment["PYTHONPATH"] = str(tmp_path)
    done = subprocess.run([sys.executable, "-c", "import lomvik"], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode == 0:
        pytest.skip("the library is installed where every program finds it")
    last = done.stderr.decode().splitlines()[-1]
    assert last.startswith("ImportError: lomvik needs the C library liblomvik.so.1, which was "
                           "not found (liblomvik.so.1: cannot open shared object file"), last
    assert "apt install ./liblomvik1_" in last
    assert "During handling" not in done.stderr.decode()


def test_the_distribution_is_known_by_its_version():
    # Installed by pip, by the python3-lomvik package, or in the build tree: the same metadata.
    import importlib.metadata
    assert importlib.metadata.version("lomvik") == lomvik.__version__ == lomvik.library_version
