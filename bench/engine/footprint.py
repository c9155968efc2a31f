#!/usr/bin/env python3
"""The footprint figures of two builds side by side, in one run.

    bench/engine/footprint.py BEFORE_BENCH_ENGINE AFTER_BENCH_ENGINE [--seconds S] [--rounds R]

For logging off and then on, runs each build's `bench_engine cost` (500
entries every 1000 ms, every read published) and `bench_engine alloc`,
alternating the builds round by round so that both see the same machine,
and prints the medians: on-time ratio, CPU seconds per 1000 messages (in
all, and of the poll and MQTT network threads), peak RSS (VmHWM) with its
anonymous and file parts, wake-ups of the network thread per message (where
both builds count them), and heap allocations of the poll thread per
published message. Each cost run is a fresh process, so its
peak RSS is its own. Needs root (the benchmark's private mount namespace)."""

import argparse
import re
import statistics
import subprocess


def run(bench, mode, seconds, log):
    argv = [bench, mode, "--seconds", str(seconds)] + (["--log"] if log else [])
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def cost_figures(out):
    m = re.search(r"on time ([\d.]+); ([\d.]+) CPU s per 1000 messages;", out)
    # VmHWM, not the benchmark's getrusage figure: that keeps the peak of
    # the process image before exec (this script's Python).
    peak = re.search(r"VmHWM:\s+(\d+) kB", out)
    anon = re.search(r"RssAnon:\s+(\d+) kB", out)
    file_ = re.search(r"RssFile:\s+(\d+) kB", out)
    figures = {
        "on time": float(m.group(1)),
        "CPU s / 1000 messages": float(m.group(2)),
        "peak RSS MB": int(peak.group(1)) / 1024,
        "RSS anonymous MB": int(anon.group(1)) / 1024,
        "RSS file MB": int(file_.group(1)) / 1024,
    }
    threads = re.search(r"by thread, CPU s per 1000 messages: poll thread ([\d.]+), "
                        r"MQTT network thread ([\d.]+)", out)
    if threads:
        figures["poll thread CPU s / 1000"] = float(threads.group(1))
        figures["network thread CPU s / 1000"] = float(threads.group(2))
    # Older builds do not count the wake-ups: the row is left out then.
    wakes = re.search(r"wake-ups of the MQTT network thread: ([\d.]+) per message", out)
    if wakes:
        figures["network wake-ups / message"] = float(wakes.group(1))
    return figures


def alloc_figure(out):
    m = re.search(r"every read published: .*, ([\d.]+) per message", out)
    return {"allocations / message": float(m.group(1))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    for log in (False, True):
        figures = {"before": [], "after": []}
        for r in range(args.rounds):
            order = ("before", "after") if r % 2 == 0 else ("after", "before")
            for name in order:
                bench = getattr(args, name)
                f = cost_figures(run(bench, "cost", args.seconds, log))
                f.update(alloc_figure(run(bench, "alloc", 2, log)))
                figures[name].append(f)
        print(f"logging {'on' if log else 'off'}: medians of {args.rounds} rounds, "
              f"{args.seconds:g} s each")
        print(f"  {'figure':26} {'before':>10} {'after':>10} {'after/before':>13}")
        for key in [k for k in figures["after"][0] if k in figures["before"][0]]:
            b = statistics.median(f[key] for f in figures["before"])
            a = statistics.median(f[key] for f in figures["after"])
            ratio = a / b if b else float("nan")
            print(f"  {key:26} {b:10.4f} {a:10.4f} {ratio:13.3f}")


if __name__ == "__main__":
    main()
