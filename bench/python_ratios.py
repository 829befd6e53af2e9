#!/usr/bin/env python3
"""The lomvik Python module's speed, as ratios taken within one run (higher is better for lomvik):

  1 MiB        lomvik.crc16 against the C library's lomvik_crc on the same buffer, called in this
               process through ctypes (the call's own cost is nothing beside 1 MiB)
  crcmod       lomvik.crc16 against crcmod's C extension with this CRC's polynomial
               (crcmod.mkCrcFun(0x1A82B, initCrc=0, rev=True, xorOut=0): the same CRC, bytes swapped)
  16 B         lomvik.crc16 against zlib.crc32 on the same 16 bytes, per call: both are one C call,
               so what differs is the binding's overhead
  check_tree   iterating lomvik.check_tree over the benchmark tree of bench/whole_process.sh
               (10,000 stamped files of 1 B to 64 KiB in 100 folders, in the page cache) against
               a run of `Lomvik-check -s TREE`

    PYTHONPATH=build/release/python bench/python_ratios.py [RUNS]

RUNS (default 11) interleaved runs; each line gives the median time of each side and the median of
the runs' ratios. LOMVIK_CHECK and LOMVIK_STAMP name the programs (default build/release/...).
"""
import ctypes
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import lomvik


def cpu_name():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def library_of_module():
    """The liblomvik that the module loaded (from this process's maps)."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            path = line.split()[-1]
            if "/liblomvik.so" in path:
                return path
    raise RuntimeError("the lomvik module loaded no liblomvik.so")


def timed(call, repeat):
    start = time.perf_counter_ns()
    for _ in range(repeat):
        call()
    return (time.perf_counter_ns() - start) / repeat


def compare(what, ours, theirs, runs, repeat, unit="us", scale=1e3, expected=None):
    """Interleaved runs: the medians, and the median of theirs/ours."""
    ours_times, theirs_times, ratios = [], [], []
    for run in range(runs):
        if run % 2:
            mine, other = timed(ours, repeat), timed(theirs, repeat)
        else:
            other, mine = timed(theirs, repeat), timed(ours, repeat)
        ours_times.append(mine)
        theirs_times.append(other)
        ratios.append(other / mine)
    ratio = statistics.median(ratios)
    print(f"{what}: {ratio:.2f}x (lomvik {statistics.median(ours_times) / scale:.3f} {unit}, "
          f"against {statistics.median(theirs_times) / scale:.3f} {unit})"
          + (f"; wanted {expected}" if expected else ""), flush=True)
    return ratio


def small_files(folder, count, generator):
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, f"f{i}"), "wb") as file:
            file.write(generator.randbytes((i * 7919) % 65536 + 1))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    check = os.environ.get("LOMVIK_CHECK", "build/release/Lomvik-check")
    stamp = os.environ.get("LOMVIK_STAMP", "build/release/Lomvik-stamp")
    print(f"CPU: {cpu_name()}, {os.cpu_count()} cores; lomvik.kernel: {lomvik.kernel}; "
          f"Python {sys.version.split()[0]}")

    generator = random.Random(26)
    mib = generator.randbytes(1 << 20)
    library = ctypes.CDLL(library_of_module())
    library.lomvik_crc.argtypes = [ctypes.c_uint16, ctypes.c_char_p, ctypes.c_size_t]
    library.lomvik_crc.restype = ctypes.c_uint16
    assert library.lomvik_crc(0, mib, len(mib)) == lomvik.crc16(mib)
    compare("1 MiB, lomvik.crc16 against lomvik_crc from C (ctypes)",
            lambda: lomvik.crc16(mib), lambda: library.lomvik_crc(0, mib, len(mib)), runs, 200,
            expected="0.95x or more")

    try:
        import crcmod
    except ImportError:
        print("crcmod: not installed (Debian: python3-crcmod)")
    else:
        theirs = crcmod.mkCrcFun(0x1A82B, initCrc=0, rev=True, xorOut=0)
        swapped = theirs(mib)
        assert lomvik.crc16(mib) == ((swapped & 0xFF) << 8) | (swapped >> 8)
        # crcmod falls back to pure Python when its extension is missing: say which ran.
        kind = "C extension" if getattr(crcmod.crcmod, "_crcfunext", None) else "pure Python"
        compare(f"1 MiB, lomvik.crc16 against crcmod ({kind})",
                lambda: lomvik.crc16(mib), lambda: theirs(mib), runs, 10,
                expected="20x or more")

    sixteen = generator.randbytes(16)
    crc16, crc32 = lomvik.crc16, zlib.crc32
    compare("16 B per call, lomvik.crc16 against zlib.crc32", lambda: crc16(sixteen),
            lambda: crc32(sixteen), runs, 200_000, unit="ns", scale=1,
            expected="1.00x or more")

    with tempfile.TemporaryDirectory() as folder:
        tree = os.path.join(folder, "tree")
        for number in range(100):
            small_files(os.path.join(tree, f"d{number}"), 100, generator)
        subprocess.run([stamp, "-s", tree], check=True)
        results = list(lomvik.check_tree(tree))
        assert len(results) == 10_000 and all(result.outcome == "ok" for result in results)

        def iterate():
            for _ in lomvik.check_tree(tree):
                pass

        compare("check_tree on 10,000 files, against Lomvik-check -s", iterate,
                lambda: subprocess.run([check, "-s", tree], check=True), runs, 3, unit="ms",
                scale=1e6, expected="0.83x or more (within 1.2x)")


if __name__ == "__main__":
    main()
