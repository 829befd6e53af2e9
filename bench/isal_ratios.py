#!/usr/bin/env python3
"""Medians and ratios to ISA-L from lomvik_crc_benchmark's JSON output.

    lomvik_crc_benchmark --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \\
        --benchmark_out=run.json --benchmark_out_format=json
    bench/isal_ratios.py run.json [more.json ...]

For each kind of call, chained (crc/...) and independent (independent/...), prints Markdown
tables: the median throughput of every benchmark in GiB/s, for independent calls also the median
time of one call in ns, and each median throughput divided by ISA-L's crc16_t10dif median of the
same kind and size; for chained calls also each folding kernel's median fraction of its limit
(of_limit: what one carry-less multiply of its widest register a cycle folds, at the core clock
the run measured, which is printed). Runs from several files are pooled.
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


def report(kind, runs, call_times, order, limits):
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

    if limits:
        fractions = {key: statistics.median(values) for key, values in limits.items()}
        print_table(f"{label}: median fraction of the limit", [n for n in names if any(
            (n, s) in fractions for s in sizes)], sizes,
                    lambda n, s: f"{fractions[(n, s)]:.2f}" if (n, s) in fractions else "")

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
    limits = defaultdict(lambda: defaultdict(list))  # kind -> (name, size) -> of_limit
    order = defaultdict(dict)  # kind -> name -> its place in the program's list
    clocks = []
    for path in paths:
        with open(path) as file:
            run = json.load(file)
            if "core_clock_ghz" in run.get("context", {}):
                clocks.append(float(run["context"]["core_clock_ghz"]))
            for entry in run["benchmarks"]:
                if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
                    continue
                kind, name, size = entry["run_name"].split("/")
                runs[kind][(name, int(size))].append(entry["bytes_per_second"])
                if "per_call" in entry:
                    call_times[kind][(name, int(size))].append(entry["per_call"])
                if "of_limit" in entry:
                    limits[kind][(name, int(size))].append(entry["of_limit"])
                order[kind].setdefault(name, entry.get("family_index", len(order[kind])))
    if not runs:
        sys.exit("no benchmark figures in " + ", ".join(paths))
    if clocks:
        print("core clock measured: " + ", ".join(f"{ghz:.2f} GHz" for ghz in clocks))
    for kind in sorted(runs, key=lambda k: list(KINDS).index(k) if k in KINDS else len(KINDS)):
        report(kind, runs[kind], call_times[kind], order[kind], limits[kind])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
