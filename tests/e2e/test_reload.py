"""SIGHUP reloads: the daemon reads its configuration and mapping file again
and, when both load, starts its threads and MQTT client again on them in the
same process (status "offline" then "online", held messages kept, one line
"reloaded"); when either does not load it runs on with the old ones and says
why; a SIGHUP at any moment, start-up included, never ends it."""

import base64
import json
import re
import signal
from datetime import datetime

import pytest

from dravink_harness import Subscriber, publish, scaled, wait_cfg_dump, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values, write_files
from fault_slave import TcpFaultSlave

STATUS = "gw/status"
RELOADED = r"\[cfg\] reloaded: /tmp/dravink/config, mapping file /tmp/dravink/etc/config.csv, (\d+) entries$"
REFUSED = r"\[cfg\] reload refused: (.*); running on the settings loaded before$"


def poll_time(message):
    return datetime.strptime(message["time"], "%Y-%m-%d %H:%M:%S.%f").timestamp()


def table(slave, prefix, count, poll):
    return [mapping_line(f"{prefix}/{i}", f"r{i}", slave.port, 3, i + 1, poll=poll) for i in range(count)]


def holes(times, most):
    """The gaps between successive poll times longer than most seconds."""
    times = sorted(set(times))
    return [(a, b) for a, b in zip(times, times[1:]) if b - a > most]


def reload(ns, count):
    """SIGHUP, then waits for the count-th "reloaded" line."""
    ns.proc.signal(signal.SIGHUP)
    return ns.wait_for_log(RELOADED, count=count, timeout=scaled(15))


def statuses(sub):
    return [m[1].decode() for m in sub.snapshot() if m[0] == STATUS]


def test_reload_under_load_publishes_on_the_new_settings(ns, broker):
    """20 entries every 10 ms at QoS 1 (2000 messages a second): after the
    reload the new table is published under the new value key, the status
    topic says "offline" then "online", and every entry of the old table has
    no hole in its readings up to the reload."""
    with TcpFaultSlave() as slave:
        old = broker_settings(broker, mb_startup_delay=0, mqtt_qos=1, status_topic=STATUS,
                              mqtt_clientid="dravink-reload")
        sub = Subscriber(broker.port, topics=("a/#", "b/#", STATUS))
        try:
            start_daemon(ns, old, table(slave, "a", 20, 10))
            pid = ns.proc.pid
            assert wait_until(lambda: len(values(sub, "a/0")) >= 100, 15)
            write_files(ns, {**old, "json_msg_value": "reading"}, table(slave, "b", 5, 100))
            line = reload(ns, 1)
            assert wait_until(lambda: len(values(sub, "b/4")) >= 5, 15)
            assert ns.proc.running() and ns.proc.pid == pid
            got = sub.snapshot()
        finally:
            sub.close()
    assert re.search(RELOADED, line[0]).group(1) == "5"
    assert len(log_lines(ns, r"\[cfg\] reloaded: ")) == 1
    new = [json.loads(m[1]) for m in got if m[0].startswith("b/")]
    assert all("reading" in m and "value" not in m for m in new), new[:3]
    assert all(m["name"] == f"r{m['topic'][2:]}" for m in new)
    # Nothing of the old table after the new one began.
    first_new = got.index(next(m for m in got if m[0].startswith("b/")))
    assert not [m for m in got[first_new:] if m[0].startswith("a/")]
    for i in range(20):
        times = [poll_time(json.loads(m[1])) for m in got if m[0] == f"a/{i}"]
        assert not holes(times, 0.25), (i, holes(times, 0.25))
    texts = statuses(sub)
    assert texts[-3:] == ["online", "offline", "online"], texts
    assert not log_lines(ns, r"not delivered")
    assert "Received DISCONNECT from dravink-reload" in broker.log_text()


@pytest.mark.parametrize("where", ["memory", "buffer_dir"])
def test_reload_during_an_outage_keeps_every_held_message(ns, broker, where):
    """Store-and-forward in memory or in buffer_dir, the broker away: what was
    held before the reload reaches the broker after it, oldest first,
    followed by the new table's messages."""
    with TcpFaultSlave() as slave:
        old = broker_settings(broker, mb_startup_delay=0, mqtt_qos=1, buffer_messages=100000)
        if where == "buffer_dir":
            old["buffer_dir"] = "/tmp/dravink/buffer"
        sub = Subscriber(broker.port, topics=("a/#", "b/#"))
        start_daemon(ns, old, table(slave, "a", 10, 100))
        assert wait_until(lambda: len(values(sub, "a/0")) >= 10, 15)
        broker.stop()
        sub.close()
        before = sub.snapshot()
        ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\)")
        ns.wait_for_log(r"\[mqtt\] loop, ")
        write_files(ns, {**old, "json_msg_value": "reading"}, table(slave, "b", 3, 100))
        reload(ns, 1)
        broker.start()
        sub = Subscriber(broker.port, topics=("a/#", "b/#"))
        try:
            ns.wait_for_log(r"\[mqtt\] buffer: \d+ held messages sent in \d+ ms", timeout=scaled(30))
            assert wait_until(lambda: len(values(sub, "b/2")) >= 3, 15)
            after = sub.snapshot()
        finally:
            sub.close()
    held = [m for m in after if m[0].startswith("a/")]
    assert len(held) >= 10 * 5, len(held)
    # The old table's ten entries are read in one request of ten registers:
    # every one of those reads reached the broker, for each entry.
    reads = len([r for r in slave.reads() if r == (3, 0, 10)])
    for i in range(10):
        times = {poll_time(json.loads(m[1])) for m in before + after if m[0] == f"a/{i}"}
        assert len(times) >= reads, (i, len(times), reads)
        assert not holes(times, 0.35), (i, holes(times, 0.35))
    new = [json.loads(m[1]) for m in after if m[0].startswith("b/")]
    assert new and all("reading" in m for m in new)
    assert not log_lines(ns, r"dropped|not delivered")
    kept = log_lines(ns, r"\[mqtt\] reload: \d+ buffered messages kept in /tmp/dravink/buffer$")
    assert len(kept) == (1 if where == "buffer_dir" else 0), kept


def test_after_a_reload_writes_and_direct_methods_follow_the_new_settings(ns, broker):
    """The writable entry moves to another topic and address, and direct
    methods are turned on: the old topic is no longer taken, the new one is
    written to the slave, and a request runs its script and is answered."""
    with TcpFaultSlave() as slave:
        old = broker_settings(broker, mb_startup_delay=0, mqtt_qos=1)
        sub = Subscriber(broker.port, topics=("devices/#",))
        try:
            start_daemon(ns, old, [mapping_line("w/a", "w", slave.port, 6, 100, poll=200)])
            ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:")
            publish(broker.port, "w/a", '{"name":"w","value":1}')
            assert wait_until(lambda: slave.writes() == [(6, 99, [1])], 10), slave.writes()
            ns.write_tmp("dravink/script-1.sh", "#!/bin/sh\nexit 0\n").chmod(0o755)
            write_files(ns, {**old, "direct_method_enable": 1,
                             "direct_method_topic1": '"devices/methods/POST/#"',
                             "direct_method_resp_ok1": base64.b64encode(b'{"status":"ok"}').decode()},
                        [mapping_line("w/b", "w", slave.port, 6, 101, poll=200)])
            reload(ns, 1)
            # One subscription at start, two after the reload (the counters
            # go on across it).
            ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), connect:2, .*, subscribed:3$")
            publish(broker.port, "w/a", '{"name":"w","value":2}')
            publish(broker.port, "w/b", '{"name":"w","value":3}')
            assert wait_until(lambda: len(slave.writes()) >= 2, 10), slave.writes()
            publish(broker.port, "devices/methods/POST/reboot/?$rid=7", "now")
            answered = sub.wait_messages(1, timeout=scaled(20), topic="devices/methods/res/200/?$rid=7")
        finally:
            sub.close()
    assert slave.writes() == [(6, 99, [1]), (6, 100, [3])]
    assert [m[1] for m in answered] == [b'{"status":"ok"}']


def semicolons(slave):
    return ["topic;name;device;port;unit;fc;address;length;type;order;nibble;mqtt type;mul;off;poll;change",
            f"b/0;r0;127.0.0.1;{slave.port};1;3;1;1;Integer;None;no;Integer;1;0;100;no"]


@pytest.mark.parametrize("case,why", [
    ("no config file", r"configure file /tmp/dravink/config: .*No such file or directory"),
    ("no keys", r"configure file /tmp/dravink/config: no key in its \[CFG_INFO\] section"),
    ("no mapping file", r"mapping file /tmp/dravink/etc/other\.csv cannot be opened: No such file or directory"),
    ("semicolons", r"mapping file /tmp/dravink/etc/config\.csv: no line is a mapping entry \(line 2: "
                   r"the mapping file separates columns with ';'; dravink reads ','\)"),
])
def test_failed_reload_keeps_the_old_settings(ns, broker, case, why):
    with TcpFaultSlave() as slave:
        old = broker_settings(broker, mb_startup_delay=0, status_topic=STATUS)
        sub = Subscriber(broker.port, topics=("a/#", STATUS))
        # A retained write request: the session that took it is kept, so it
        # is not subscribed again and the broker does not hand it over twice.
        publish(broker.port, "w/0", json.dumps({"name": "w", "value": 7}), retain=True)
        try:
            start_daemon(ns, old, table(slave, "a", 2, 100)
                         + [mapping_line("w/0", "w", slave.port, 6, 20, poll=100)])
            assert wait_until(lambda: len(values(sub, "a/1")) >= 3, 15)
            assert wait_until(lambda: slave.writes(), 10), ns.log_text()[-2000:]
            if case == "no config file":
                ns.host_tmp("dravink/config").unlink()
            elif case == "no keys":
                write_files(ns, config="[OTHER]\nmqtt_port=1\n")
            elif case == "no mapping file":
                write_files(ns, {**old, "csv_file": "/tmp/dravink/etc/other.csv"})
            else:
                write_files(ns, {**old, "json_msg_value": "reading"}, semicolons(slave))
            ns.proc.signal(signal.SIGHUP)
            refused = ns.wait_for_log(REFUSED, timeout=scaled(10))
            seen = len(values(sub, "a/1"))
            assert wait_until(lambda: len(values(sub, "a/1")) >= seen + 5, 10)
            assert ns.proc.running()
            assert len(slave.writes()) == 1, slave.writes()
        finally:
            sub.close()
            publish(broker.port, "w/0", "", retain=True)
    assert re.fullmatch(why, re.search(REFUSED, refused[0]).group(1)), refused
    assert not log_lines(ns, r"\[cfg\] reloaded: ")
    assert all("value" in m for m in values(sub, "a/1"))
    # Nothing was stopped: no "offline", no second connection.
    assert statuses(sub)[-1] == "online" and "offline" not in statuses(sub)
    assert len(log_lines(ns, r"\[mqtt\] connected\. ")) == 1


def test_sighup_at_any_moment_never_ends_the_daemon(ns, broker):
    """A SIGHUP during start-up, a burst of them, and one during an outage's
    10 s pause: the daemon runs on, reloaded, and stops cleanly on SIGTERM."""
    with TcpFaultSlave() as slave:
        settings = broker_settings(broker, mb_startup_delay=0)
        sub = Subscriber(broker.port, topics=("a/#",))
        try:
            run = start_daemon(ns, settings, table(slave, "a", 3, 50))
            wait_cfg_dump(ns)
            run.signal(signal.SIGHUP)
            ns.wait_for_log(RELOADED, timeout=scaled(15))
            for _ in range(10):
                run.signal(signal.SIGHUP)
            assert wait_until(lambda: ns.occurrences(r"\[cfg\] reloaded: ") >= 2, 15)
            count = ns.occurrences(r"\[cfg\] reloaded: ")
            seen = len(values(sub, "a/2"))
            assert wait_until(lambda: len(values(sub, "a/2")) >= seen + 5, 15)
            broker.stop()
            ns.wait_for_log(r"\[mqtt\] loop, ")
            run.signal(signal.SIGHUP)
            ns.wait_for_log(RELOADED, count=count + 1, timeout=scaled(5))
            assert run.running()
        finally:
            sub.close()
        run.signal(signal.SIGTERM)
        assert run.wait(10) == 0
    assert "[cfg] SIGTERM received, stopping" in ns.log_text()
    assert ns.stdout_text().endswith("modbus destroy (q=0)\n")
