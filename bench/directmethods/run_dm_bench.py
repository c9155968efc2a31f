#!/usr/bin/python3
"""Direct-method latency benchmark: from the publish of a request to the
arrival of its answer, for a script that exits 0 at once.

A broker on loopback, the daemon in its own namespace with one direct method
(/tmp/dravink/script-1.sh: "exit 0"), and one MQTT client here that sends the
requests one after the other, each when the previous answer has come, and
times them. Prints p50, p99, maximum and mean; the same for running the
script alone ("/bin/sh -c" with the script, spawned and waited for here, at
the same time), which is the floor on a machine this busy; and p99 against
100 ms, the least a design that sleeps 100 ms whenever the script's output is
not ready would take.

  run_dm_bench.py [--build-dir DIR] [--requests N] [--warm-up N] [--log] [--qos Q]
"""
import argparse
import base64
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

TOPIC = "bench/methods/POST/run/#"


def script_alone(script, count):
    """Milliseconds to spawn "/bin/sh -c '<script> go'" and wait for it."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        pid = os.posix_spawn("/bin/sh", ["sh", "-c", f"{script} 'go'"], os.environ)
        os.waitpid(pid, 0)
        times.append((time.perf_counter() - start) * 1000)
    return times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * (len(ordered) - 1) + 0.5))]


class Asker:
    """Publishes one request at a time and waits for the answer with its id."""

    def __init__(self, port, qos):
        import paho.mqtt.client as mqtt

        self.qos = qos
        self._cond = threading.Condition()
        self._answered = set()
        subscribed = threading.Event()
        self.client = mqtt.Client()
        self.client.on_connect = lambda c, u, f, rc: c.subscribe("bench/methods/res/#", qos)
        self.client.on_subscribe = lambda c, u, mid, granted: subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not subscribed.wait(10):
            raise SystemExit("the benchmark client could not subscribe")

    def _on_message(self, client, userdata, msg):
        with self._cond:
            self._answered.add(msg.topic.rsplit("=", 1)[1])
            self._cond.notify_all()

    def ask(self, rid, timeout):
        """Seconds from the publish to the answer, or None when none came."""
        start = time.perf_counter()
        self.client.publish(f"bench/methods/POST/run/?$rid={rid}", "go", qos=self.qos)
        with self._cond:
            if not self._cond.wait_for(lambda: str(rid) in self._answered, timeout):
                return None
        return time.perf_counter() - start

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.environ.get("DRAVINK_BUILD_DIR",
                                                              str(REPO / "build")))
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--warm-up", type=int, default=10)
    parser.add_argument("--log", action="store_true", help="the daemon logs (off by default)")
    parser.add_argument("--qos", type=int, default=0, choices=(0, 1, 2))
    args = parser.parse_args()
    os.environ["DRAVINK_BUILD_DIR"] = args.build_dir

    from dravink_harness import Broker, DaemonRun
    from dravink_daemon import start_daemon

    with tempfile.TemporaryDirectory(prefix="dm-bench-") as tmp:
        broker = Broker(Path(tmp) / "broker").start()
        run = DaemonRun(Path(tmp) / "case")
        asker = None
        try:
            run.write_tmp("dravink/script-1.sh", "#!/bin/sh\nexit 0\n").chmod(0o755)
            start_daemon(run, {"mqtt_host": "127.0.0.1", "mqtt_port": broker.port,
                               "mqtt_qos": args.qos, "log": 1 if args.log else 0,
                               "direct_method_enable": 1,
                               "direct_method_topic1": f'"{TOPIC}"',
                               "direct_method_resp_ok1": base64.b64encode(b"ok").decode()})
            asker = Asker(broker.port, args.qos)
            # Until the daemon has subscribed, requests go unanswered.
            deadline = time.monotonic() + 30
            while asker.ask("ready", 0.5) is None:
                if time.monotonic() > deadline or not run.running():
                    raise SystemExit("the daemon does not answer:\n" + run.stderr_text()[-2000:])
            for i in range(args.warm_up):
                asker.ask(f"w{i}", 10)
            times = []
            for i in range(args.requests):
                t = asker.ask(i, 10)
                if t is None:
                    raise SystemExit(f"request {i} was not answered within 10 s")
                times.append(t * 1000)
            alone = script_alone(run.host_tmp("dravink/script-1.sh"), args.requests)
            p99 = percentile(times, 0.99)
            print(f"{args.requests} requests, script 'exit 0', QoS {args.qos}, "
                  f"log {'on' if args.log else 'off'}")
            for name, values in (("request to answer", times), ("script alone", alone)):
                print(f"{name:<18} p50 {percentile(values, 0.50):8.3f} ms   "
                      f"p99 {percentile(values, 0.99):8.3f} ms   max {max(values):8.3f} ms   "
                      f"mean {statistics.mean(values):8.3f} ms")
            print(f"p99 request / p99 script alone   {p99 / percentile(alone, 0.99):.2f}")
            print(f"p99 request / 100 ms sleep floor {p99 / 100:.3f}")
        finally:
            if asker:
                asker.close()
            run.stop()
            broker.stop()


if __name__ == "__main__":
    main()
