#!/usr/bin/env python3
"""Median wall time of a command, in milliseconds.

    bench/median_ms.py RUNS CMD [ARGS...]

Empty arguments are dropped, so a caller can pass an emulator that may be
empty ("" for a native run). The command's output is discarded.
"""
import statistics
import subprocess
import sys
import time


def once(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t


runs, cmd = int(sys.argv[1]), [a for a in sys.argv[2:] if a]
print(f"{statistics.median(once(cmd) for _ in range(runs)) * 1000:.2f}")
