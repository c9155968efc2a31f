#!/usr/bin/python3
"""Write latency benchmark: a broker, the daemon in its own namespace, and
write_bench (the Modbus slave and MQTT sender, built in <build>/bench/write).

The mapping has 499 one-register entries read with function code 3 from the
benchmark's slave, every poll-interval ms, and one entry written with function
code 6 on the same device: 500 entries, the most a mapping holds. write_bench
prints the figures.

  run_write_bench.py [--build-dir DIR] [--writes N] [--poll-interval MS]
                     [--publish-every-read] [--log]
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

POLLED = 499


def mapping(port, interval, every_read):
    from dravink_daemon import mapping_line

    on_change = "no" if every_read else "yes"
    lines = [mapping_line("bench/poll", f"r{i}", port, 3, i, poll=interval, on_change=on_change)
             for i in range(1, POLLED + 1)]
    lines.append(mapping_line("bench/write", "bw", port, 6, 1000))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.environ.get("DRAVINK_BUILD_DIR",
                                                              str(REPO / "build")))
    parser.add_argument("--writes", type=int, default=1000)
    parser.add_argument("--poll-interval", type=int, default=1)
    parser.add_argument("--publish-every-read", action="store_true")
    parser.add_argument("--log", action="store_true")
    args = parser.parse_args()
    os.environ["DRAVINK_BUILD_DIR"] = args.build_dir

    from dravink_daemon import start_daemon
    from dravink_harness import Broker, DaemonRun

    bench_bin = Path(args.build_dir) / "bench" / "write" / "write_bench"
    with tempfile.TemporaryDirectory(prefix="write-bench-") as tmp:
        broker = Broker(Path(tmp) / "broker").start()
        run = DaemonRun(Path(tmp) / "case")
        bench = subprocess.Popen([str(bench_bin), "--broker-port", str(broker.port),
                                  "--writes", str(args.writes), "--address", "999"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            line = bench.stdout.readline()
            if not line.startswith("SLAVE "):
                raise SystemExit(f"write_bench did not start: {line!r}")
            port = int(line.split()[1])
            start_daemon(run, {"mqtt_host": "127.0.0.1", "mqtt_port": broker.port,
                               "mb_startup_delay": 0, "mqtt_qos": 1,
                               "log": 1 if args.log else 0},
                         mapping(port, args.poll_interval, args.publish_every_read))
            bench.stdin.write("go\n")
            bench.stdin.flush()
            print(f"{POLLED} entries polled every {args.poll_interval} ms, publishing "
                  f"{'every read' if args.publish_every_read else 'on change'}, "
                  f"log {'on' if args.log else 'off'}")
            out, _ = bench.communicate(timeout=600)
            print(out, end="")
            if not run.running():
                print("the daemon stopped:", run.stderr_text()[-2000:])
            return bench.returncode
        finally:
            if bench.poll() is None:
                bench.kill()
                bench.wait()
            run.stop()
            broker.stop()


if __name__ == "__main__":
    sys.exit(main())
