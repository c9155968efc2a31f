"""What the bad-input cases share: sending a flood of messages to a WriteRig
batch by batch, the registers of a written text, the daemon's resident memory, the sanitizer's marks in its
standard error, and a sanitizer set-up that lets memory figures mean
something."""

import os
import random
from pathlib import Path

import pytest

from dravink_harness import TIMING

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehavior")


def text_regs(text):
    """The 32 registers of a 32-register text entry (word order None) that
    received text: its first 63 bytes, zero-filled."""
    data = text.encode()[:63].ljust(64, b"\0")
    return [data[i] | data[i + 1] << 8 for i in range(0, 64, 2)]


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


# The broker queues at most 1000 QoS 1 messages per client beyond those in
# flight and drops the rest (mosquitto's max_queued_messages), so the messages
# go in batches, each one handled before the next is sent.
BATCH = 400


def send_and_settle(rig, messages):
    """Sends the messages batch by batch; returns every write they made."""
    writes = []
    for start in range(0, len(messages), BATCH):
        infos = [rig.client.publish(topic, payload, qos=1)
                 for topic, payload in messages[start:start + BATCH]]
        for info in infos:
            info.wait_for_publish(60 * TIMING)
            assert info.is_published()
        writes += rig.settle(timeout=120, wait_log=False)
    return writes


@pytest.fixture
def sanitizer_env(monkeypatch):
    # A quarantine smaller than the growth the case allows, so that freed
    # memory is reused and the RSS of the sanitizer build shows leaks rather
    # than the quarantine filling up (8 MB once let a round grow by 6 MB).
    if os.environ.get("DRAVINK_SANITIZE"):
        opts = os.environ.get("ASAN_OPTIONS", "")
        monkeypatch.setenv("ASAN_OPTIONS", (opts + ":" if opts else "") +
                           "quarantine_size_mb=1:thread_local_quarantine_size_kb=64")


def interleave(rng, junk, valid):
    """One sending order for junk messages and valid ones: the valid keep
    their order among themselves, the junk goes anywhere. junk: [(topic,
    payload bytes)]; valid: [((topic, payload bytes), [expected writes])].
    Returns the messages and every write the valid ones must make, in order."""
    slots = sorted(rng.sample(range(len(junk) + len(valid)), len(valid)))
    messages, expected, v, j = [], [], iter(valid), iter(junk)
    for i in range(len(junk) + len(valid)):
        if slots and slots[0] == i:
            slots.pop(0)
            message, writes = next(v)
            messages.append(message)
            expected += writes
        else:
            messages.append(next(j))
    return messages, expected


def survive_rounds(rig, one_round, seed):
    """Rounds of one_round(rng, first) -> (messages, expected writes), with
    first 1, 20001, 40001 and, when memory grew in the third, 60001: each
    round writes exactly what it expects and leaves the daemon running;
    memory settles after the first round; the sanitizer build reports
    nothing."""
    rng = random.Random(seed)
    pid = rig.ns.proc.pid
    assert Path(f"/proc/{pid}/comm").read_text().strip() == "dravink"
    rss = []

    def run_round(first):
        messages, expected = one_round(rng, first)
        assert send_and_settle(rig, messages) == expected
        assert rig.ns.running()
        rss.append(rss_kb(pid))

    for first in (1, 20001, 40001):
        run_round(first)
    # The first round warms the heap up. The rounds carry 1 MB messages, and
    # on a busy machine more of them can be held at once in a later round,
    # which raises the heap's high-water mark once; a leak grows every round.
    if rss[2] - rss[1] >= 2048:
        run_round(60001)
        assert rss[3] - rss[2] < 2048, rss
    err = rig.ns.stderr_text()
    assert not any(mark in err for mark in SANITIZER_MARKS), err[-3000:]
