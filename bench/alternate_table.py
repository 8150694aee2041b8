#!/usr/bin/env python3
"""The table of bench/alternate.sh from its folder of rounds (BINARY.old|new.ROUND.json).

Per benchmark: the medians of the old and the new build's rounds, their ratio new/old, the
min-max of the rounds' own ratios (round i's new over round i's old) and the old build's noise,
the min-max of old_j/old_i over every pair of its rounds. A row is flagged (*) when its ratio
lies outside that noise. The time is real time for benchmarks that use it (".../real_time",
".../manual_time"), CPU time otherwise, as Google Benchmark reports them.
"""
import glob
import json
import math
import os
import re
import statistics
import sys


def load(folder):
    """{(binary, benchmark): {"old": {round: ns}, "new": {...}}} in first-seen order."""
    times = {}
    pattern = re.compile(r"(.+)\.(old|new)\.(\d+)\.json$")
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        m = pattern.match(os.path.basename(path))
        if not m:
            continue
        binary, side, round_ = m.group(1), m.group(2), int(m.group(3))
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
        for run in runs:
            if run.get("run_type") == "aggregate" or run.get("error_occurred"):
                continue
            name = run["name"]
            real = "/real_time" in name or "/manual_time" in name
            key = (binary, name)
            times.setdefault(key, {"old": {}, "new": {}})[side][round_] = (
                run["real_time"] if real else run["cpu_time"])
            scale = NS[run.get("time_unit", "ns")]
            times[key][side][round_] *= scale
    return times


NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def shown(ns):
    """A time in ns, printed in the unit that leaves 1 to 999 before the point."""
    for unit in ("s", "ms", "us"):
        if ns >= NS[unit]:
            return f"{ns / NS[unit]:.4g} {unit}"
    return f"{ns:.4g} ns"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: alternate_table.py ROUNDS_FOLDER")
    times = load(sys.argv[1])
    rows, logs, flagged = [], [], 0
    for key, sides in times.items():
        old, new = sides["old"], sides["new"]
        paired = sorted(set(old) & set(new))
        if not paired:
            continue
        om = statistics.median(old.values())
        nm = statistics.median(new.values())
        ratio = nm / om
        per_round = [new[r] / old[r] for r in paired]
        noise_hi = max(old.values()) / min(old.values())
        outside = not (1 / noise_hi <= ratio <= noise_hi)
        flagged += outside
        logs.append(math.log(ratio))
        rows.append((key[1], shown(om), shown(nm), f"{ratio:.3f}",
                     f"{min(per_round):.3f}-{max(per_round):.3f}",
                     f"{1 / noise_hi:.3f}-{noise_hi:.3f}", "*" if outside else ""))
    head = ("benchmark", "old", "new", "new/old", "per round", "old/old", "")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    for r in [head] + rows:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                        for i, (c, w) in enumerate(zip(r, widths))).rstrip())
    if logs:
        print(f"\n{len(rows)} benchmarks, geometric mean new/old {math.exp(statistics.mean(logs)):.3f}, "
              f"{flagged} outside the old build's own spread (*)")


if __name__ == "__main__":
    main()
