#!/usr/bin/python3
"""dravink-init on a large settings file: a 5 MB CSV value (base64) and ten
direct-method scripts, against a small settings file for the fixed costs
(namespace set-up, the shell commands). Prints the wall time, the CPU time
and the peak resident set size of each, and the peak RSS against the size of
the settings file.

dravink-init runs under GNU time in a private mount namespace (its fixed
paths under a temporary /tmp and /opt, as in the end-to-end tests) with a
stand-in daemon that exits at once, so only dravink-init (with the shell
commands it runs) is measured. GNU time's wall time has 10 ms steps.

  bench_init.py [--build-dir DIR] [--runs N] [--csv-mb MB]
"""
import argparse
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

from dravink_harness import DaemonRun  # noqa: E402


def settings_file(csv_value_bytes):
    """KEY=value lines of a full settings file whose CSV value has the given size."""
    row = "plant/tank{0},level{0},127.0.0.1,502,1,3,{0},1,Integer,None,no,Integer,1,0,1000,no\n"
    csv = "".join(row.format(i) for i in range(500)).encode()
    raw_len = csv_value_bytes * 3 // 4
    csv = (csv * (raw_len // len(csv) + 1))[:raw_len]
    lines = [f"DRAVINK_ENABLE=1", "DRAVINK_LOG_EN=1", "DRAVINK_MQTT_ADDR=127.0.0.1",
             "DRAVINK_MQTT_PORT=1883", "DRAVINK_CLIENT_ID=bench",
             "DRAVINK_CSV=" + base64.b64encode(csv).decode(), "DRAVINK_DIRECTMETHOD_EN=1"]
    for n in range(1, 11):
        script = f"#!/bin/sh\n# direct method {n}\n" + "echo line\n" * 300
        lines += [f"DRAVINK_DIRECTMETHOD_TOPIC{n}=dm/{n}",
                  f"DRAVINK_DIRECTMETHOD_RESP_OK{n}=" + base64.b64encode(b"ok").decode(),
                  f"DRAVINK_DIRECTMETHOD_RESP_FAIL{n}=" + base64.b64encode(b"fail").decode(),
                  f"DRAVINK_DIRECTMETHOD_SCRIPT{n}=" + base64.b64encode(script.encode()).decode()]
    for n in range(1, 11):
        lines += [f"DRAVINK_MSG_NAME{n}=m{n}", f"DRAVINK_MSG_TOPIC{n}=t/{n}",
                  f"DRAVINK_MSG_CONTENT{n}=" + base64.b64encode(b'{"v":1}').decode()]
    return ("\n".join(lines) + "\n").encode()


def run_once(case_dir, build_dir, settings):
    """One run in a fresh namespace; returns (wall s, cpu s, peak RSS KiB)."""
    if case_dir.exists():
        shutil.rmtree(case_dir)
    os.environ["DRAVINK_BUILD_DIR"] = str(build_dir)
    run = DaemonRun(case_dir)
    run.write_opt("bin/dravink", "#!/bin/sh\nexit 0\n").chmod(0o755)
    run.write_opt("etc/settings", settings)
    # GNU time inside the namespace measures dravink-init alone (with the shell
    # commands it runs), not the namespace set-up.
    argv = run.argv([], program="dravink-init")
    argv[-1:] = ["/usr/bin/time", "-o", "/tmp/time.out", "-f", "%e %U %S %M", argv[-1]]
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    if proc.returncode != 0:
        raise SystemExit(f"dravink-init exited with {proc.returncode}: "
                         f"{proc.stderr.decode(errors='replace')}")
    wall, user, system, rss = run.host_tmp("time.out").read_text().split()
    csv = run.host_tmp("dravink/etc/config.csv")
    if not csv.exists() or not run.host_tmp("dravink/script-10.sh").exists():
        raise SystemExit("dravink-init did not write the CSV file and the ten scripts")
    return float(wall), float(user) + float(system), int(rss)


def measure(name, case_dir, build_dir, settings, runs):
    results = [run_once(case_dir, build_dir, settings) for _ in range(runs)]
    wall = statistics.median(r[0] for r in results)
    cpu = statistics.median(r[1] for r in results)
    rss = max(r[2] for r in results)
    size = len(settings)
    print(f"{name:<14} settings {size / 1e6:7.3f} MB   wall {wall * 1000:7.1f} ms (median of "
          f"{runs}, best {min(r[0] for r in results) * 1000:.1f})   cpu {cpu * 1000:7.1f} ms   "
          f"peak RSS {rss / 1024:6.1f} MiB = {rss * 1024 / size:5.2f} x file")
    return wall, cpu, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.environ.get("DRAVINK_BUILD_DIR",
                                                              str(REPO / "build")))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--csv-mb", type=float, default=5.0)
    args = parser.parse_args()
    build_dir = Path(args.build_dir).resolve()
    if not (build_dir / "bin" / "dravink-init").exists():
        raise SystemExit(f"no {build_dir}/bin/dravink-init: build first")

    with tempfile.TemporaryDirectory(prefix="bench-init-") as tmp:
        small = measure("small", Path(tmp) / "small", build_dir, settings_file(4000), args.runs)
        large = measure("5 MB + scripts", Path(tmp) / "large", build_dir,
                        settings_file(int(args.csv_mb * 1_000_000)), args.runs)
    print(f"large - small: wall {(large[0] - small[0]) * 1000:.1f} ms, "
          f"cpu {(large[1] - small[1]) * 1000:.1f} ms, RSS {(large[2] - small[2]) / 1024:.1f} MiB")
    print("goal: wall <= 200 ms, peak RSS <= 3 x the settings file")


if __name__ == "__main__":
    main()
