"""Direct methods end to end: requests published on mosquitto run real scripts
under the namespace's /tmp/dravink, and the answers come back on the response
topics. Which slots a request starts and in which order, what is logged, what
is published (and what is not), a long script beside polling and MQTT, the
switch that turns it all off, a script that never ends cut off at its time
limit, and a script still running at shutdown ended."""

import base64
import re
import signal

import pytest

from dravink_harness import Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon
from pymodbus_engine_slave import EngineSlave

# Where the scripts leave what they saw, as the daemon's namespace names it
# and as the host finds it (under DaemonRun.host_tmp).
OUT = "/tmp/dravink/out"
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:")


def b64(text):
    return base64.b64encode(text.encode()).decode()


class Methods:
    """The daemon with direct-method slots and one MQTT client that publishes
    the requests and records every message on the broker.

    slots: {number: dict(topic=..., script=..., ok=..., fail=...)}; a missing
    ok or fail text is not configured; a missing script is not written. The
    scripts are written executable as /tmp/dravink/script-<number>.sh.
    """

    def __init__(self, ns, broker, slots, enable=1, csv=None, **settings):
        self.ns = ns
        self.broker = broker
        keys = broker_settings(broker, direct_method_enable=enable, mqtt_qos=1, **settings)
        for n, slot in slots.items():
            keys[f"direct_method_topic{n}"] = f'"{slot["topic"]}"'
            if "ok" in slot:
                keys[f"direct_method_resp_ok{n}"] = b64(slot["ok"])
            if "fail" in slot:
                keys[f"direct_method_resp_fail{n}"] = b64(slot["fail"])
            if "script" in slot:
                self.script(n, slot["script"])
        ns.host_tmp("dravink/out").mkdir(parents=True, exist_ok=True)
        # Also the publisher of the requests.
        self.sub = Subscriber(broker.port, topics=("#",))
        try:
            self.run = start_daemon(ns, keys, csv)
            if enable:
                topics = {s["topic"] for s in slots.values() if s["topic"]}
                ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:", timeout=20,
                                count=len(topics))
        except BaseException:
            self.close()
            raise

    def script(self, n, text):
        path = self.ns.write_tmp(f"dravink/script-{n}.sh", "#!/bin/sh\n" + text)
        path.chmod(0o755)

    def request(self, topic, payload, wait=True):
        info = self.sub.client.publish(topic, payload, qos=1)
        if wait:
            info.wait_for_publish(scaled(10))
            assert info.is_published(), topic
        return info

    def answers(self):
        """(topic, payload bytes) of every message on a response topic."""
        return [(t, p) for t, p, _ in self.sub.snapshot() if "/res/" in t]

    def wait_answers(self, count, timeout=20):
        got = wait_until(lambda: len(self.answers()) >= count, timeout)
        assert got, f"{len(self.answers())} answers, wanted {count}:\n" + self.tail()
        return self.answers()

    def out(self, name):
        path = self.ns.host_tmp(f"dravink/out/{name}")
        return path.read_bytes() if path.exists() else None

    def lines(self, regex):
        pattern = re.compile(regex)
        return [line for line in self.ns.log_text().splitlines() if pattern.search(line)]

    def dm_lines(self):
        """The direct-method log lines, from "[mqtt] " on."""
        return [line[line.index("[mqtt] "):] for line in self.lines(r"\[mqtt\] (direct method|"
                                                                     r"execute |exec-print: )")]

    def tail(self):
        return self.ns.log_text()[-3000:]

    def close(self):
        self.sub.close()


@pytest.fixture
def methods(ns, broker):
    made = []

    def make(slots, **kw):
        m = Methods(ns, broker, slots, **kw)
        made.append(m)
        return m

    yield make
    for m in made:
        m.close()
    # On a sanitizer build the daemon's reports go to its standard error.
    err = ns.stderr_text() if ns.proc else ""
    assert not any(mark in err for mark in SANITIZER_MARKS), err[-3000:]


# Exits with the status the test leaves in out/status (0 when absent) and
# records its argument.
REBOOT = f"""printf '%s' "$1" > {OUT}/arg
echo "rebooting $1"
exit $(cat {OUT}/status 2>/dev/null || echo 0)
"""


def test_reboot_answered_on_res_200_then_res_400(methods):
    m = methods({1: dict(topic="devices/methods/POST/#", script=REBOOT,
                         ok='{"status":"ok"}', fail='{"status":"failed"}')})
    request = "devices/methods/POST/reboot/?$rid=7"
    m.request(request, "now")
    assert m.wait_answers(1) == [("devices/methods/res/200/?$rid=7", b'{"status":"ok"}')]
    assert m.out("arg") == b"now"
    # The exec-print line depends on whether the output was read before the
    # script's end was seen; every other line is fixed.
    assert [line for line in m.dm_lines() if "exec-print" not in line] == [
        f"[mqtt] direct method find topic [{request}]",
        f"[mqtt] direct method find topic [devices/methods/POST/#] [{request}] 21",
        f"[mqtt] direct method exec start [{request}]",
        "[mqtt] execute /tmp/dravink/script-1.sh 'now'",
        f"[mqtt] direct method exec resp [{request}]",
        '[mqtt] direct method resp topic:"devices/methods/res/200/?$rid=7"',
        '[mqtt] direct method resp msg:"{"status":"ok"}"',
    ]
    # The script's line feed is escaped, so that output cannot forge log lines.
    assert all(line == "[mqtt] exec-print: rebooting now\\n"
               for line in m.dm_lines() if "exec-print" in line)

    m.ns.write_tmp("dravink/out/status", "3")
    m.request("devices/methods/POST/reboot/?$rid=8", "later")
    assert m.wait_answers(2)[1] == ("devices/methods/res/400/?$rid=8", b'{"status":"failed"}')
    assert m.out("arg") == b"later"
    assert m.dm_lines()[-2:] == ['[mqtt] direct method resp topic:"devices/methods/res/400/?$rid=8"',
                                 '[mqtt] direct method resp msg:"{"status":"failed"}"']


def test_unanswerable_requests_run_the_script_and_publish_nothing(methods):
    m = methods({1: dict(topic="devices/methods/POST/#", script=REBOOT, ok="ok", fail="fail"),
                 # Only an ok text: a failure is not answered.
                 2: dict(topic="quiet/POST/#", script="exit 1\n", ok="ok"),
                 3: dict(topic="barrier/POST/#", script="exit 0\n", ok="done")})
    no_rid = "devices/methods/POST/reboot"
    long_rid = no_rid + "/?$" + "r" * 500  # the response would be 526 characters long
    quiet = "quiet/POST/x/?$rid=1"
    barrier = "barrier/POST/x/?$rid=1"
    # An empty message carries no payload and is no request.
    m.request("devices/methods/POST/reboot/?$rid=9", "")
    for topic, payload in [(no_rid, "no-rid"), (long_rid, "long-rid"), (quiet, "q"),
                           (barrier, "b")]:
        m.request(topic, payload)
    assert m.wait_answers(1) == [("barrier/res/200/?$rid=1", b"done")]
    assert m.out("arg") == b"long-rid"
    # The worker's lines, in order (the MQTT thread's find-topic lines and the
    # script's output, which may or may not be read before its end, left out).
    # The second "resp error" within a second is folded into a later line
    # that counts it (written at the latest when the daemon stops); the order
    # of the other lines is fixed.
    worker = [line for line in m.dm_lines()
              if "find topic" not in line and "exec-print" not in line and
              "resp error" not in line]
    assert worker == [
        f"[mqtt] direct method exec start [{no_rid}]",
        "[mqtt] execute /tmp/dravink/script-1.sh 'no-rid'",
        f"[mqtt] direct method exec resp [{no_rid}]",
        f"[mqtt] direct method exec start [{long_rid}]",
        "[mqtt] execute /tmp/dravink/script-1.sh 'long-rid'",
        f"[mqtt] direct method exec resp [{long_rid}]",
        f"[mqtt] direct method exec start [{quiet}]",
        "[mqtt] execute /tmp/dravink/script-2.sh 'q'",
        f"[mqtt] direct method exec resp [{quiet}]",
        f"[mqtt] direct method exec start [{barrier}]",
        "[mqtt] execute /tmp/dravink/script-3.sh 'b'",
        f"[mqtt] direct method exec resp [{barrier}]",
        '[mqtt] direct method resp topic:"barrier/res/200/?$rid=1"',
        '[mqtt] direct method resp msg:"done"',
    ]
    assert not [line for line in m.dm_lines() if "rid=9" in line]
    m.ns.stop()
    assert m.ns.occurrences(r"\[mqtt\] direct method resp error$") == 2


def test_overlapping_slots_run_in_slot_order(methods):
    def appends(n):
        return f"echo {n} >> {OUT}/order\n"

    request = "dev/POST/a/?$rid=1"
    m = methods({
        # A received topic that is a leading part of the configured one matches.
        1: dict(topic=request + "/more", script=appends(1), ok="one"),
        2: dict(topic="dev/POST/#", script=appends(2), ok="two"),
        3: dict(topic="dev/POST/a/#", script=appends(3), ok="three"),
        4: dict(topic="dev/POST/b/#", script=appends(4), ok="four"),
        5: dict(topic="dev/POST/a/?$rid=2", script=appends(5), ok="five"),
    })
    m.request(request, "x")
    answers = m.wait_answers(3)
    assert answers == [("dev/res/200/?$rid=1", b"one"), ("dev/res/200/?$rid=1", b"two"),
                       ("dev/res/200/?$rid=1", b"three")]
    assert m.out("order") == b"1\n2\n3\n"
    finds = [line for line in m.dm_lines() if "find topic [dev/" in line and "] [" in line]
    assert finds == [
        f"[mqtt] direct method find topic [{request}/more] [{request}] {len(request)}",
        f"[mqtt] direct method find topic [dev/POST/#] [{request}] 9",
        f"[mqtt] direct method find topic [dev/POST/a/#] [{request}] 11",
        f"[mqtt] direct method find topic [dev/POST/b/#] [{request}] 11",
        f"[mqtt] direct method find topic [dev/POST/a/?$rid=2] [{request}] {len(request)}",
    ]
    m.request("dev/POST/b/?$rid=2", "y")
    assert m.wait_answers(5)[3:] == [("dev/res/200/?$rid=2", b"two"),
                                     ("dev/res/200/?$rid=2", b"four")]
    assert m.out("order") == b"1\n2\n3\n2\n4\n"


def test_plus_topic_arrives_but_matches_no_slot(methods):
    m = methods({1: dict(topic="devices/+/POST/#", script=f"touch {OUT}/plus\n", ok="ok"),
                 2: dict(topic="barrier/POST/#", script="exit 0\n", ok="done")})
    request = "devices/d1/POST/reboot/?$rid=1"
    m.request(request, "x")
    m.request("barrier/POST/x/?$rid=1", "go")
    assert m.wait_answers(1) == [("barrier/res/200/?$rid=1", b"done")]
    lines = m.dm_lines()
    # It came through the subscription and was looked at ...
    assert f"[mqtt] direct method find topic [{request}]" in lines
    assert f"[mqtt] direct method find topic [devices/+/POST/#] [{request}] 15" in lines
    # ... but only a trailing '#' is a wildcard to the matching.
    assert not [line for line in lines if "exec start [devices/" in line]
    assert m.out("plus") is None


TEXT = "".join(f"{n:03d}," for n in range(150))  # 600 bytes
SHORT_TEXT = TEXT.replace(",", ";")  # other lines than TEXT's, never folded with them


def test_output_logged_in_pieces_of_at_most_255_bytes(methods):
    go = f"{OUT}/go"
    m = methods({
        # Still running while all of it is read: every byte is logged. The
        # text does not repeat in steps of 255 bytes, so that no two pieces
        # are identical lines (those would be folded).
        1: dict(topic="p/POST/long/#", ok="ok", script=(
            f"printf '%s' '{TEXT}'\n"
            f"while [ ! -e {go} ]; do sleep 0.02; done\n")),
        # Ends at once: what is still unread once its end is seen is dropped.
        2: dict(topic="p/POST/short/#", ok="ok", script=f"printf '%s' '{SHORT_TEXT}'\n"),
    })
    m.request("p/POST/long/?$rid=1", "go")

    def printed():
        return [line.split("[mqtt] exec-print: ", 1)[1]
                for line in m.lines(r"\[mqtt\] exec-print: ")]

    assert wait_until(lambda: "".join(printed()) == TEXT, 20), printed()
    m.ns.write_tmp("dravink/out/go", "")
    assert m.wait_answers(1) == [("p/res/200/?$rid=1", b"ok")]
    pieces = printed()
    assert len(pieces) >= 3
    assert all(len(p) <= 255 for p in pieces), [len(p) for p in pieces]

    before = len(pieces)
    m.request("p/POST/short/?$rid=2", "go")
    assert m.wait_answers(2)[1] == ("p/res/200/?$rid=2", b"ok")
    short = "".join(printed()[before:])
    assert SHORT_TEXT.startswith(short), short
    assert all(len(p) <= 255 for p in printed()[before:])


def test_long_script_delays_the_next_while_polling_and_mqtt_go_on(ns, broker, methods):
    # Far longer than a poll interval or a wait turn of the worker.
    sleep = 5
    seconds = scaled(sleep)
    with EngineSlave() as slave:
        csv = [mapping_line("e/poll", "v", slave.port, 3, 1, poll=100)]
        m = methods({
            1: dict(topic="slow/POST/#", ok="slow done",
                    script=f"date +%s.%N > {OUT}/slow_start\nsleep {seconds}\n"
                           f"date +%s.%N > {OUT}/slow_end\n"),
            2: dict(topic="quick/POST/#", ok="quick done",
                    script=f"date +%s.%N > {OUT}/quick_start\n"),
        }, csv=csv, mb_startup_delay=0)
        m.request("slow/POST/x/?$rid=1", "go")
        assert wait_until(lambda: m.out("slow_start"), 10)
        m.request("quick/POST/x/?$rid=2", "go")
        # The MQTT thread takes the request at once, while the script sleeps ...
        ns.wait_for_log(r"\[mqtt\] direct method find topic \[quick/POST/x/\?\$rid=2\]$")
        polled = len([1 for t, _, _ in m.sub.snapshot() if t == "e/poll"])
        assert m.out("slow_end") is None, "the script was still sleeping"
        # ... and the poll goes on publishing.
        assert wait_until(lambda: len([1 for t, _, _ in m.sub.snapshot()
                                       if t == "e/poll"]) >= polled + 5, sleep)
        assert m.out("slow_end") is None, "polling went on while the script slept"
        assert m.wait_answers(2, timeout=sleep + 20) == [
            ("slow/res/200/?$rid=1", b"slow done"), ("quick/res/200/?$rid=2", b"quick done")]
        # The second request waited for the first script to end.
        assert float(m.out("quick_start")) >= float(m.out("slow_end"))


def test_disabled_neither_subscribes_nor_acts(ns, broker, methods):
    # A write entry's wildcard brings the request in anyway.
    m = methods({1: dict(topic="devices/methods/POST/#", script=f"touch {OUT}/ran\n", ok="ok")},
                enable=0, csv=[mapping_line("devices/#", "speed", fc=6)])
    ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:")
    m.request("devices/methods/POST/reboot/?$rid=1", "now")
    ns.wait_for_log(r"\[mqtt\] \(Other\) got message 'now' for topic "
                    r"'devices/methods/POST/reboot/\?\$rid=1'")
    assert not m.lines(r"direct method|execute ")
    assert m.out("ran") is None
    assert m.answers() == []
    subscribed = re.findall(r"^\S+: \t(\S+) \(QoS", broker.log_text(), re.M)
    assert "devices/#" in subscribed
    assert "devices/methods/POST/#" not in subscribed


def test_hung_script_is_ended_at_its_limit_and_the_next_requests_answered(ns, methods):
    m = methods({1: dict(topic="hang/POST/#", ok="never", fail="cut off",
                         script=f"echo $$ > {OUT}/pid\nsleep 600 &\necho $! > {OUT}/child\n"
                                f"wait\n"),
                 2: dict(topic="next/POST/#", ok="next done", script="exit 0\n")},
                direct_method_timeout=2)
    m.request("hang/POST/x/?$rid=1", "go")
    assert wait_until(lambda: m.out("child"), 10), m.tail()
    script, child = int(m.out("pid")), int(m.out("child"))
    for n in range(2, 7):
        m.request(f"next/POST/x/?$rid={n}", "go")
    try:
        answers = m.wait_answers(6, timeout=20)
        assert answers == [("hang/res/400/?$rid=1", b"cut off")] + [
            (f"next/res/200/?$rid={n}", b"next done") for n in range(2, 7)]
        assert m.lines(r"\[mqtt\] direct method script-1\.sh ended at its time limit of 2 s "
                       r"\(direct_method_timeout\) \[hang/POST/x/\?\$rid=1\]$")
        # The script and what it started in its group are gone.
        assert wait_until(lambda: not _alive(script) and not _alive(child), 5)
    finally:
        _kill(script)
        _kill(child)


def test_hung_script_is_ended_at_shutdown_and_answered(ns, methods):
    m = methods({1: dict(topic="hang/POST/#", ok="never", fail="stopped",
                         script=f"echo $$ > {OUT}/pid\nexec sleep 600\n"),
                 2: dict(topic="next/POST/#", ok="never", script=f"touch {OUT}/next\n")})
    m.request("hang/POST/x/?$rid=1", "go")
    assert wait_until(lambda: m.out("pid"), 10), m.tail()
    script = int(m.out("pid"))
    m.request("next/POST/x/?$rid=2", "go")
    ns.wait_for_log(r"find topic \[next/POST/x/\?\$rid=2\]$")
    try:
        m.run.signal(signal.SIGTERM)
        assert m.run.wait(2) == 0  # within 2 s (stretched by DRAVINK_TIMING)
        # The script is ended, not left running as root; the queued job never ran.
        assert wait_until(lambda: not _alive(script), 2)
        assert m.out("next") is None
        assert m.wait_answers(1) == [("hang/res/400/?$rid=1", b"stopped")]
        assert m.lines(r"\[mqtt\] direct method script-1\.sh ended at the stop "
                       r"\[hang/POST/x/\?\$rid=1\]$")
    finally:
        _kill(script)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def _kill(pid):
    try:
        import os
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
