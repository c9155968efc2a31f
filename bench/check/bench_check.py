#!/usr/bin/python3
"""dravink-check on a full mapping file: 500 lines over two TCP devices and a
serial port, a few of them bad, and an INI file with every kind of key. Prints
the wall time of each run and their median and fastest, against the 50 ms a
check may take; the CPU time of the child processes is printed too. The
checker only reads files, so it runs as it is, on files in a temporary
directory.

  bench_check.py [--build-dir DIR] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

from dravink_daemon import mapping_line  # noqa: E402


def write_files(d):
    lines = ["topic,name,device,port"]
    for i in range(499):
        if i % 3 == 0:
            lines.append(mapping_line(f"m/{i}", f"v{i}", 502, 3, i + 1, poll=1000))
        elif i % 3 == 1:
            lines.append(mapping_line(f"w/{i}", f"w{i}", 503, 6, i + 1, host="10.0.0.2"))
        else:
            lines.append(mapping_line(f"s/{i}", f"s{i}", fc=4 if i % 50 else 7, address=i + 1,
                                      host="Expansion Port1", framing="RTU", poll=5000))
    csv = d / "config.csv"
    csv.write_text("\n".join(lines) + "\n")
    ini = d / "config"
    ini.write_text("[CFG_INFO]\n" + f"csv_file={csv}\nmqtt_host=127.0.0.1\nmqtt_user=x\n"
                   "status_topic=gw\nwrite_ack_topic=gw/ack\nser_port1_baudrate=19200\n")
    return ini


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(REPO / "build"))
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    program = Path(args.build_dir) / "bin" / "dravink-check"
    with tempfile.TemporaryDirectory() as tmp:
        ini = write_files(Path(tmp))
        walls = []
        cpu0 = os.times()
        for _ in range(args.runs):
            t0 = time.perf_counter()
            p = subprocess.run([str(program), "-c", str(ini)], capture_output=True, text=True)
            walls.append((time.perf_counter() - t0) * 1000)
            assert p.returncode == 2, p.stdout[-2000:]
        cpu1 = os.times()
    cpu_ms = (cpu1.children_user + cpu1.children_system - cpu0.children_user
              - cpu0.children_system) * 1000 / args.runs
    print(f"dravink-check, 500-line mapping file, {args.runs} runs: median {statistics.median(walls):.1f} ms, "
          f"fastest {min(walls):.1f} ms, slowest {max(walls):.1f} ms wall; {cpu_ms:.1f} ms CPU "
          f"per run (limit 50 ms)")


if __name__ == "__main__":
    main()
