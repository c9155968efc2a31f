"""The Sparkplug host of the end-to-end cases: a paho subscriber to the
Sparkplug namespace whose payloads are decoded, and commands encoded, by the
Node.js program tests/sparkplug-host/host.js with the npm package
sparkplug-payload (installed there by scripts/setup.sh, `npm ci`).

SparkplugHost(port) records every message (all topics, so that a case can
see that nothing else is published);  messages(kind)
gives the decoded ones of a message type (NBIRTH, DDATA ...) in arrival
order as (topic, payload dict)."""

import base64
import json
import subprocess
import threading
from pathlib import Path

from dravink_harness import Subscriber, publish, wait_until

HOST_DIR = Path(__file__).resolve().parents[1] / "sparkplug-host"


class PayloadCodec:
    """The long-running node process; one request per line."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", str(HOST_DIR / "host.js")], cwd=HOST_DIR,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()

    def ask(self, request):
        with self.lock:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer

    def decode(self, raw):
        return self.ask({"decode": base64.b64encode(raw).decode()})

    def encode(self, payload):
        return base64.b64decode(self.ask({"encode": payload})["base64"])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)


class SparkplugHost:
    def __init__(self, port, group="plant", node="gw1"):
        self.port = port
        self.group = group
        self.node = node
        self.codec = PayloadCodec()
        self.sub = Subscriber(port, topics=("#",))
        self._decoded = {}

    def close(self):
        self.sub.close()
        self.codec.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def all(self):
        """Every Sparkplug message so far as (topic, kind, payload), decoded
        (STATE messages as their JSON text)."""
        out = []
        for i, (topic, raw, _) in enumerate(self.sub.snapshot()):
            parts = topic.split("/")
            if parts[0] != "spBv1.0":
                continue
            kind = parts[2] if len(parts) > 2 else parts[1]
            if parts[1] == "STATE":
                continue
            if i not in self._decoded:
                self._decoded[i] = self.codec.decode(raw)
            out.append((topic, kind, self._decoded[i]))
        return out

    def messages(self, kind):
        return [(t, p) for t, k, p in self.all() if k == kind]

    def wait(self, kind, count=1, timeout=15, where=lambda t, p: True):
        def enough():
            got = [(t, p) for t, p in self.messages(kind) if where(t, p)]
            return got if len(got) >= count else None

        return wait_until(enough, timeout) or []

    def command(self, kind, metrics, device=None):
        topic = f"spBv1.0/{self.group}/{kind}/{self.node}" + (f"/{device}" if device else "")
        publish(self.port, topic, self.codec.encode({"timestamp": 1, "metrics": metrics}), qos=0)

    def state(self, host, online, timestamp, retain=True):
        publish(self.port, f"spBv1.0/STATE/{host}",
                json.dumps({"online": online, "timestamp": timestamp}), retain=retain)


def by_name(payload):
    return {m.get("name"): m for m in payload["metrics"]}
