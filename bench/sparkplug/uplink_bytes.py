#!/usr/bin/python3
"""Uplink bytes per hour of 100 analogue entries published on change:
Sparkplug B against the JSON messages, in the same run.

One pymodbus slave holds 100 holding registers; two daemons of one build poll
it at the same time, each in its own namespace (tests/support/dravink_harness.py)
and each with the same mapping table (100 Unsigned-Integer registers scaled by
0.1 into Float, poll interval 1 s, publish on change): one publishes the JSON
messages with every member at its default, the other is a Sparkplug B edge
node. Every second a fixed, seeded number of registers (--changes, default 10)
take a new value, so both see exactly the same changes. A subscriber on '#'
counts what reaches the broker for each: the bytes of every MQTT PUBLISH
packet as it crosses the link at QoS 0 (fixed header, topic, payload),
births and JSON data alike, over --seconds (default 60) after both have
published their first message. It prints the packets and bytes of each, the
bytes per hour, the births (Sparkplug's, once per connection) apart, and the
ratio. Run as root from the repository (the namespaces need it), after a
build in build/ (or DRAVINK_BUILD_DIR).

  bench/sparkplug/uplink_bytes.py [--seconds 60] [--changes 10]
"""
import argparse
import random
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

from dravink_daemon import broker_settings, mapping_line, start_daemon  # noqa: E402
from dravink_harness import Broker, DaemonRun, Subscriber, wait_until  # noqa: E402
from pymodbus_engine_slave import EngineSlave  # noqa: E402

ENTRIES = 100


def publish_packet_size(topic, payload):
    """An MQTT 3.1.1 PUBLISH at QoS 0: fixed header (1 byte and the remaining
    length's 1 to 4 bytes), the topic with its 2-byte length, the payload."""
    remaining = 2 + len(topic.encode()) + len(payload)
    length_bytes = 1
    while remaining >= 128 ** length_bytes:
        length_bytes += 1
    return 1 + length_bytes + remaining


def table(port):
    return [mapping_line(f"plant/a{i // 10}", f"v{i}", port, 3, i + 1, "1", "Unsigned Integer",
                         mqtt_type="Float", multiplier=0.1, poll=1000, on_change="yes")
            for i in range(ENTRIES)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--changes", type=int, default=10)
    args = ap.parse_args()
    rng = random.Random(31)
    values = [rng.randrange(1000, 3000) for _ in range(ENTRIES)]
    with tempfile.TemporaryDirectory(prefix="dravink-spb-") as tmp:
        work = Path(tmp)
        with EngineSlave() as slave, Broker(work / "broker") as broker:
            slave.set("hr", 0, *values)
            sub = Subscriber(broker.port, topics=("#",), qos=0)
            runs = []
            try:
                common = broker_settings(broker, mb_startup_delay=0)
                for label, extra in (("json", {"mqtt_clientid": "gw-json"}),
                                     ("sparkplug", {"mqtt_clientid": "gw-spb",
                                                    "sparkplug_group_id": "plant",
                                                    "sparkplug_edge_node_id": "gw1"})):
                    ns = DaemonRun(work / label)
                    runs.append(ns)
                    start_daemon(ns, {**common, **extra}, table(slave.port))

                def kind(topic):
                    return "sparkplug" if topic.startswith("spBv1.0/") else "json"

                def started():
                    kinds = {kind(t) for t, _, _ in sub.snapshot()}
                    return kinds >= {"json", "sparkplug"}

                if not wait_until(started, 30):
                    sys.exit("uplink_bytes: the daemons published nothing")
                # Both have sent their first values; changes start now.
                time.sleep(2)
                start = len(sub.snapshot())
                stop = threading.Event()

                def driver():
                    while not stop.wait(1.0):
                        for i in rng.sample(range(ENTRIES), args.changes):
                            values[i] = max(0, values[i] + rng.choice((-7, -3, 3, 7)))
                            slave.set("hr", i, values[i])

                t0 = time.monotonic()
                th = threading.Thread(target=driver)
                th.start()
                time.sleep(args.seconds)
                stop.set()
                th.join()
                elapsed = time.monotonic() - t0
                messages = sub.snapshot()
            finally:
                sub.close()
                for ns in runs:
                    ns.stop()
    totals = {"json": [0, 0], "sparkplug": [0, 0]}
    births = [0, 0]
    for topic, payload, _ in messages[start:]:
        k = kind(topic)
        size = publish_packet_size(topic, payload)
        if "BIRTH" in topic:
            births[0] += 1
            births[1] += size
            continue
        totals[k][0] += 1
        totals[k][1] += size
    first_births = [(t, p) for t, p, _ in messages[:start] if "BIRTH" in t]
    birth_bytes = sum(publish_packet_size(t, p) for t, p in first_births)
    per_hour = {k: v[1] * 3600 / elapsed for k, v in totals.items()}
    print(f"{ENTRIES} entries, Float from Unsigned Integer x 0.1, poll 1 s, on change; "
          f"{args.changes} changes a second for {elapsed:.1f} s")
    for k in ("json", "sparkplug"):
        n, b = totals[k]
        print(f"{k:>9}: {n} messages, {b} bytes, {b / max(n, 1):.1f} bytes each, "
              f"{per_hour[k]:.0f} bytes/hour ({per_hour[k] / 1e6:.2f} MB/hour)")
    print(f"sparkplug births (once per connection, not counted above): {len(first_births)} "
          f"messages, {birth_bytes} bytes")
    if births[0]:
        print(f"  and {births[0]} births during the run ({births[1]} bytes)")
    if per_hour["sparkplug"]:
        print(f"ratio JSON/Sparkplug: {per_hour['json'] / per_hour['sparkplug']:.2f}; "
              f"Sparkplug uses {100 * per_hour['sparkplug'] / per_hour['json']:.1f}% of JSON's bytes")


if __name__ == "__main__":
    main()
