#!/usr/bin/env python3
"""Medians and ratios to ISA-L from lomvik_crc_benchmark's JSON output.

    lomvik_crc_benchmark --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \\
        --benchmark_out=run.json --benchmark_out_format=json
    bench/isal_ratios.py run.json [more.json ...]

Prints two Markdown tables: the median throughput of every benchmark in GiB/s, and each median
divided by ISA-L's crc16_t10dif median at the same size. Runs from several files are pooled.
"""
import json
import statistics
import sys
from collections import defaultdict

YARDSTICK = "isal_t10dif"


def size_label(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def main(paths):
    runs = defaultdict(list)  # (name, size) -> bytes per second of every repetition
    order = {}  # name -> its place in the program's list (runs are interleaved at random)
    for path in paths:
        with open(path) as file:
            for entry in json.load(file)["benchmarks"]:
                if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
                    continue
                _, name, size = entry["run_name"].split("/")
                runs[(name, int(size))].append(entry["bytes_per_second"])
                order.setdefault(name, entry.get("family_index", len(order)))
    if not runs:
        sys.exit("no benchmark figures in " + ", ".join(paths))
    medians = {key: statistics.median(values) / (1 << 30) for key, values in runs.items()}
    names = sorted(order, key=order.get)
    sizes = sorted({size for _, size in runs})
    header = "| | " + " | ".join(size_label(size) for size in sizes) + " |"
    rule = "|---" * (len(sizes) + 1) + "|"

    print("Median GiB/s\n")
    print(header)
    print(rule)
    for name in names:
        cells = [f"{medians[(name, s)]:.2f}" if (name, s) in medians else "" for s in sizes]
        print(f"| {name} | " + " | ".join(cells) + " |")

    if not any(name == YARDSTICK for name in names):
        print("\n(no ISA-L figures: build the benchmark with libisal-dev installed)")
        return
    print(f"\nRatio to {YARDSTICK} (higher is faster)\n")
    print(header)
    print(rule)
    for name in names:
        if name == YARDSTICK:
            continue
        cells = []
        for size in sizes:
            ours, theirs = medians.get((name, size)), medians.get((YARDSTICK, size))
            cells.append(f"{ours / theirs:.2f}x" if ours and theirs else "")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
