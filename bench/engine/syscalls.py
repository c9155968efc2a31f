#!/usr/bin/env python3
"""System calls per published message, by thread of the engine's process.

    bench/engine/syscalls.py BENCH_ENGINE [--seconds S] [--log]

Runs `BENCH_ENGINE cost --publish-only` (500 entries every 1000 ms, every
read published) under `strace -ff` and divides each thread's system calls by
the messages published in the whole run, warm-up included (the start-up's
few hundred calls are spread over them). The slave and the broker are
processes of their own, recognised by their epoll_wait, and left out. The
poll thread's clock_gettime calls are the benchmark's own CPU clock around
the publisher and are shown apart. Needs strace and root (the benchmark's
private mount namespace)."""

import argparse
import collections
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def calls(path):
    counts = collections.Counter()
    for line in path.read_text(errors="replace").splitlines():
        m = re.match(r"(\w+)\(", line)
        if m:
            counts[m.group(1)] += 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--log", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        argv = ["strace", "-ff", "-o", f"{tmp}/t", args.bench, "cost", "--seconds",
                str(args.seconds), "--publish-only"] + (["--log"] if args.log else [])
        out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
        m = re.search(r"messages in all \(warm-up included\): (\d+)", out)
        if not m:
            sys.exit("no message count in the benchmark's output:\n" + out)
        messages = int(m.group(1))
        threads = {}
        for f in Path(tmp).glob("t.*"):
            c = calls(f)
            if c["epoll_wait"]:
                continue  # the slave or the broker
            threads[f.name] = c
    poll = max(threads, key=lambda k: threads[k]["recvfrom"] + threads[k]["sendto"])
    network = max(threads, key=lambda k: threads[k]["pselect6"] + threads[k]["ppoll"])
    print(f"{messages} messages; system calls per message ({'log on' if args.log else 'log off'})")
    total = 0.0
    for name, label in ((poll, "poll thread"), (network, "MQTT network thread")):
        c = threads[name]
        clock = c.pop("clock_gettime", 0) if name == poll else 0
        n = sum(c.values()) / messages
        total += n
        parts = ", ".join(f"{k} {v / messages:.2f}" for k, v in c.most_common() if v / messages >= 0.01)
        print(f"  {label}: {n:.2f} ({parts})")
        if clock:
            print(f"    not counted: clock_gettime {clock / messages:.2f} (the benchmark's own clock)")
    rest = sum(sum(c.values()) for k, c in threads.items() if k not in (poll, network)) / messages
    total += rest
    print(f"  other threads: {rest:.2f}")
    print(f"  in all: {total:.2f} per message")


if __name__ == "__main__":
    main()
