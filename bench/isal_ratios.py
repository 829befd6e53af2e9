#!/usr/bin/env python3
"""Medians and ratios to ISA-L from lomvik_crc_benchmark's JSON output.

    lomvik_crc_benchmark --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \\
        --benchmark_out=run.json --benchmark_out_format=json
    bench/isal_ratios.py run.json [more.json ...]

For each kind of call, chained (crc/...) and independent (independent/...), prints Markdown
tables: the median throughput of every benchmark in GiB/s, for independent calls also the median
time of one call in ns, and each median throughput divided by ISA-L's crc16_t10dif median of the
same kind and size. Runs from several files are pooled.
"""
import json
import statistics
import sys
from collections import defaultdict

YARDSTICK = "isal_t10dif"
KINDS = {"crc": "chained calls", "independent": "independent calls"}


def size_label(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def print_table(title, names, sizes, cell):
    print(f"\n{title}\n")
    print("| | " + " | ".join(size_label(size) for size in sizes) + " |")
    print("|---" * (len(sizes) + 1) + "|")
    for name in names:
        print(f"| {name} | " + " | ".join(cell(name, size) for size in sizes) + " |")


def report(kind, runs, call_times, order):
    medians = {key: statistics.median(values) / (1 << 30) for key, values in runs.items()}
    names = sorted(order, key=order.get)
    sizes = sorted({size for _, size in runs})
    label = KINDS.get(kind, kind)

    print_table(f"{label}: median GiB/s", names, sizes,
                lambda n, s: f"{medians[(n, s)]:.2f}" if (n, s) in medians else "")
    if call_times:
        ns = {key: statistics.median(values) * 1e9 for key, values in call_times.items()}
        print_table(f"{label}: median ns a call", names, sizes,
                    lambda n, s: f"{ns[(n, s)]:.2f}" if (n, s) in ns else "")

    if YARDSTICK not in names:
        print("\n(no ISA-L figures: build the benchmark with libisal-dev installed)")
        return

    def ratio(name, size):
        ours, theirs = medians.get((name, size)), medians.get((YARDSTICK, size))
        return f"{ours / theirs:.2f}x" if ours and theirs else ""

    print_table(f"{label}: ratio to {YARDSTICK} (higher is faster)",
                [name for name in names if name != YARDSTICK], sizes, ratio)


def main(paths):
    # kind -> (name, size) -> bytes per second (or seconds a call) of every repetition
    runs = defaultdict(lambda: defaultdict(list))
    call_times = defaultdict(lambda: defaultdict(list))
    order = defaultdict(dict)  # kind -> name -> its place in the program's list
    for path in paths:
        with open(path) as file:
            for entry in json.load(file)["benchmarks"]:
                if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
                    continue
                kind, name, size = entry["run_name"].split("/")
                runs[kind][(name, int(size))].append(entry["bytes_per_second"])
                if "per_call" in entry:
                    call_times[kind][(name, int(size))].append(entry["per_call"])
                order[kind].setdefault(name, entry.get("family_index", len(order[kind])))
    if not runs:
        sys.exit("no benchmark figures in " + ", ".join(paths))
    for kind in sorted(runs, key=lambda k: list(KINDS).index(k) if k in KINDS else len(KINDS)):
        report(kind, runs[kind], call_times[kind], order[kind])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
