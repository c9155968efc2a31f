"""Attacks on the programs, one row each, every one done for real: another
user (uid 4321, through setpriv, in the case's own /tmp made world-writable
and sticky like the real one) plants directories and links; a hostile
broker is a listener that records every byte it is sent and answers
nothing (a plain CONNECT in its bytes fails the row); oversized messages,
over-long lines and token programs that never end. Each row asserts what a
user sees: exit status, log lines, files and their modes, bytes on the
wire, processes left."""

import base64
import os
import re
import socket
import stat
import subprocess
import threading
import time
from pathlib import Path

import paho.mqtt.client as mqtt
import pytest

from dravink_daemon import broker_settings, client_lines, mapping_line, start_daemon
from dravink_harness import (Broker, DaemonRun, InitRun, bin_path, make_password_file,
                             make_test_pki, scaled, wait_until)
from init_e2e import b64, settings_text

OTHER = 4321  # another user of the router
TLS_KNOWN = "0 no TLS, 1 TLS with the broker's certificate checked, 2 mutual TLS"
MIB = 1024 * 1024
CSV = "t/a,speed,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,no\n"
SCRIPT_MARK = "/tmp/pwned"  # a script that ran leaves it


class Listener:
    """A hostile broker on a loopback port: accepts every connection and
    records every byte sent to it; never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self._lock = threading.Lock()
        self._conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._lock:
                self._conns.append(bytearray())
                index = len(self._conns) - 1
            threading.Thread(target=self._read, args=(conn, index), daemon=True).start()

    def _read(self, conn, index):
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                with self._lock:
                    self._conns[index] += data

    def connections(self):
        with self._lock:
            return [bytes(c) for c in self._conns]

    def assert_no_plain_connect(self):
        # A CONNECT in the clear carries the protocol name "MQTT" (and then
        # the user name and password).
        for c in self.connections():
            assert b"MQTT" not in c, f"a plain CONNECT reached the listener: {c[:80]!r}"

    def assert_tls_only(self):
        """Waits for the first bytes: a TLS handshake, never a plain CONNECT."""
        assert wait_until(lambda: self.connections() and self.connections()[0], 20)
        assert self.connections()[0][:1] == b"\x16"
        self.assert_no_plain_connect()

    def close(self):
        self.sock.close()


def as_other_user(run, script):
    """Runs script with sh as user OTHER in the case's namespace."""
    subprocess.run(run.command_argv(["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}",
                                     "--clear-groups", "sh", "-c", script]), check=True,
                   capture_output=True, timeout=scaled(20))


def world_tmp(run):
    """The case's /tmp as the router's is: everyone may make names in it."""
    os.chmod(run.tmp, 0o1777)


def tree(root):
    """Every path below root (links not followed) with its kind and mode."""
    out = {}
    for path in sorted(Path(root).rglob("*")):
        st = path.lstat()
        out[str(path.relative_to(root))] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode))
    return out


def mode(path):
    return stat.S_IMODE(Path(path).lstat().st_mode)


def init_pairs(**more):
    pairs = {"DRAVINK_ENABLE": 1, "DRAVINK_LOG_EN": 1, "DRAVINK_MQTT_ADDR": "127.0.0.1",
             "DRAVINK_MQTT_PORT": 1, "DRAVINK_CSV": b64(CSV)}
    pairs.update(more)
    return list(pairs.items())


def run_init(run, pairs, umask=None, timeout=30):
    run.write_opt("etc/settings", settings_text(pairs))
    old = os.umask(umask) if umask is not None else None
    try:
        return run.run_program("dravink-init", timeout=timeout)
    finally:
        if old is not None:
            os.umask(old)


def vm_hwm_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


class Answers:
    """A client that publishes requests and records the answers on res/#."""

    def __init__(self, port, topic="sec/methods/res/#"):
        self.got = []
        self._lock = threading.Lock()
        ready = threading.Event()
        self.client = mqtt.Client()
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(topic, 1)
        self.client.on_subscribe = lambda c, u, mid, granted: ready.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        assert ready.wait(scaled(10))

    def _on_message(self, client, userdata, msg):
        with self._lock:
            self.got.append((msg.topic, msg.payload))

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish(scaled(120))

    def wait(self, count, timeout=20):
        wait_until(lambda: len(self.got) >= count, timeout)
        with self._lock:
            return list(self.got)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


ROWS = {}


def row(name):
    def add(f):
        ROWS[name] = f
        return f
    return add


# -- 1. A TLS setting that is not one of the known values ------------------

@row("unknown mqtt_ssltls never connects in the clear, said once")
def unknown_tls_mode(tmp_path):
    listener = Listener()
    runs = {v: DaemonRun(tmp_path / f"case-{v}") for v in ("3", "4294967295", "-1", "true")}
    try:
        for value, run in runs.items():
            start_daemon(run, {"mqtt_host": "127.0.0.1", "mqtt_port": listener.port,
                               "mqtt_ssltls": value, "mqtt_anonymous": 0,
                               "mqtt_username": "alice", "mqtt_password": "s3cret"})
        loop = "[mqtt] loop, The client is not currently connected."
        # Each loop keeps failing every 10 s (or, as before, a client talks
        # to the listener).
        wait_until(lambda: listener.connections() or
                   all(r.occurrences(re.escape(loop)) >= 2 for r in runs.values()), 30)
        listener.assert_no_plain_connect()
        # Not even a TCP connection: nothing went out, in the clear or not.
        assert listener.connections() == []
        for value, run in runs.items():
            assert run.occurrences(re.escape(loop)) >= 2, value
            assert run.running()
            line = (f"[mqtt] mqtt_ssltls={value} is not a known TLS setting ({TLS_KNOWN}): the "
                    "client never connects")
            assert run.log_text().count(line) == 1, value
            assert "try to connecting" not in run.log_text()
    finally:
        for run in runs.values():
            run.stop()
        listener.close()


@row("dravink-check calls an unknown mqtt_ssltls an error")
def check_unknown_tls(tmp_path):
    ini = tmp_path / "config"
    ini.write_text("[CFG_INFO]\nmqtt_host=127.0.0.1\nmqtt_ssltls=4294967295\n")
    p = subprocess.run([str(bin_path("dravink-check")), "-c", str(ini)], capture_output=True,
                       text=True, timeout=30)
    assert p.returncode == 2
    assert (f"mqtt_ssltls=4294967295 is not a known TLS setting ({TLS_KNOWN}): the daemon never "
            "connects") in p.stdout


@row("dravink-init refuses DRAVINK_MQTT_TLS=-1")
def init_unknown_tls(tmp_path):
    run = InitRun(tmp_path / "case")
    listener = Listener()
    try:
        status, _, _ = run_init(run, init_pairs(DRAVINK_MQTT_TLS=-1,
                                                DRAVINK_MQTT_PORT=listener.port))
        assert status == 255
        assert run.log_text() == (f"DRAVINK_MQTT_TLS=-1 is not a known TLS setting ({TLS_KNOWN}): "
                                  "dravink is not started\n")
        assert not run.host_tmp("dravink/config").exists()
        assert run.processes() == []
        assert listener.connections() == []
    finally:
        run.stop()
        listener.close()


# -- 2. dravink-init and the daemon under a /tmp every user can write -----

def init_refused(tmp_path, plant, said):
    """Another user prepares /tmp (plant), then dravink-init runs: refused
    with the line said, exit 255, nothing written or removed, nothing
    started, the victim's files intact."""
    run = InitRun(tmp_path / "case")
    world_tmp(run)
    try:
        as_other_user(run, "mkdir /tmp/victim && echo precious > /tmp/victim/keep.csv && "
                           "echo precious > /tmp/victim/keep.sh && " + plant)
        before = tree(run.tmp)
        status, _, err = run_init(run, init_pairs(
            DRAVINK_DIRECTMETHOD_EN=1, DRAVINK_DIRECTMETHOD_TOPIC1="m/POST/#",
            DRAVINK_DIRECTMETHOD_SCRIPT1=b64("#!/bin/sh\nexit 0\n")))
        assert status == 255
        assert f"dravink-init: {said}: refused, nothing is written and dravink is not started\n" \
            in err
        assert tree(run.tmp) == before
        assert (run.tmp / "victim" / "keep.csv").read_text() == "precious\n"
        assert run.processes() == []
    finally:
        run.stop()


@row("init: another user's /tmp/dravink with etc linked to their directory")
def init_foreign_run_dir(tmp_path):
    init_refused(tmp_path, "mkdir -m 0755 /tmp/dravink && ln -s /tmp/victim /tmp/dravink/etc",
                 f"/tmp/dravink belongs to uid {OTHER}, not to uid 0 that runs this program")


@row("init: /tmp/dravink a symbolic link to another user's directory")
def init_linked_run_dir(tmp_path):
    init_refused(tmp_path, "ln -s /tmp/victim /tmp/dravink", "/tmp/dravink is a symbolic link")


@row("init: /tmp/dravink made 0777 by another user, a script waiting in it")
def init_world_writable_foreign(tmp_path):
    init_refused(tmp_path, f"mkdir -m 0777 /tmp/dravink && printf '#!/bin/sh\\ntouch "
                           f"{SCRIPT_MARK}\\n' > /tmp/dravink/script-1.sh",
                 f"/tmp/dravink belongs to uid {OTHER}, not to uid 0 that runs this program")


@row("init: root's own /tmp/dravink left writable by others (0777)")
def init_world_writable_own(tmp_path):
    run = InitRun(tmp_path / "case")
    world_tmp(run)
    try:
        (run.tmp / "dravink").mkdir()
        os.chmod(run.tmp / "dravink", 0o777)
        # Another user's script, placed in time for the daemon to run it as root.
        as_other_user(run, f"printf '#!/bin/sh\\ntouch {SCRIPT_MARK}\\n' > "
                           "/tmp/dravink/script-1.sh && chmod 755 /tmp/dravink/script-1.sh")
        before = tree(run.tmp)
        status, _, err = run_init(run, init_pairs())
        assert status == 255
        assert ("dravink-init: /tmp/dravink can be written by other users (mode 0777): refused, "
                "nothing is written and dravink is not started\n") in err
        assert tree(run.tmp) == before
        assert run.processes() == []
    finally:
        run.stop()


@row("init: etc/ of another user inside a sound /tmp/dravink")
def init_foreign_etc(tmp_path):
    run = InitRun(tmp_path / "case")
    try:
        (run.tmp / "dravink" / "etc").mkdir(parents=True)
        os.chown(run.tmp / "dravink" / "etc", OTHER, OTHER)
        (run.tmp / "dravink" / "etc" / "keep.crt").write_text("precious\n")
        status, _, _ = run_init(run, init_pairs())
        assert status == 255
        # The run directory is sound: the line goes into its log.
        assert run.log_text() == (f"/tmp/dravink/etc belongs to uid {OTHER}, not to uid 0 that "
                                  "runs this program: refused, nothing is written and dravink is "
                                  "not started\n")
        assert (run.tmp / "dravink" / "etc" / "keep.crt").read_text() == "precious\n"
        assert sorted(p.name for p in (run.tmp / "dravink").iterdir()) == ["dravink.log", "etc"]
    finally:
        run.stop()


@row("init and daemon: the log a symbolic link")
def log_linked(tmp_path):
    run = InitRun(tmp_path / "case")
    try:
        (run.tmp / "dravink").mkdir()
        victim = run.tmp / "victim.log"
        victim.write_text("precious\n")
        os.symlink("/tmp/victim.log", run.tmp / "dravink" / "dravink.log")
        status, _, _ = run_init(run, init_pairs())
        assert status == 0
        run.wait_daemon()
        assert wait_until(lambda: "kwo_zlog_init rc=1" in run.stderr_text(), 10)
        err = run.stderr_text()
        assert ("dravink-init: can't write /tmp/dravink/dravink.log: Too many levels of symbolic "
                "links\n") in err
        assert victim.read_text() == "precious\n"
        assert (run.tmp / "dravink" / "dravink.log").is_symlink()
    finally:
        run.stop()


@row("init under umask 000 and 077: fixed modes, secrets 0600")
def init_umask(tmp_path):
    pki = make_test_pki(tmp_path / "pki")
    for mask in (0o000, 0o077):
        run = InitRun(tmp_path / f"case-{mask:o}")
        try:
            status, _, _ = run_init(run, init_pairs(
                DRAVINK_MQTT_TLS=2, DRAVINK_MQTT_ANONY=0, DRAVINK_MQTT_USR="alice",
                DRAVINK_MQTT_PWD="s3cret", DRAVINK_CA=b64(pki["ca"].read_bytes()),
                DRAVINK_LOCALCERT=b64(pki["client_crt"].read_bytes()),
                DRAVINK_LOCALKEY=b64(pki["client_key"].read_bytes()),
                DRAVINK_DIRECTMETHOD_SCRIPT1=b64("#!/bin/sh\nexit 0\n")), umask=mask)
            assert status == 0
            d = run.tmp / "dravink"
            shared = 0o644 & ~mask
            assert {n: mode(d / n) for n in ("", "etc", "config", "etc/local.key",
                                            "script-1.sh", "etc/config.csv", "etc/ca.crt",
                                            "etc/local.crt", "dravink.log")} == {
                "": 0o755, "etc": 0o755, "config": 0o600, "etc/local.key": 0o600,
                "script-1.sh": 0o700, "etc/config.csv": shared, "etc/ca.crt": shared,
                "etc/local.crt": shared, "dravink.log": shared}, f"umask {mask:o}"
            assert "mqtt_password=s3cret\n" in (d / "config").read_text()
        finally:
            run.stop()


@row("init: the INI and the key are 0600 from their creation")
def init_secret_creation(tmp_path):
    pki = make_test_pki(tmp_path / "pki")
    run = InitRun(tmp_path / "case")
    try:
        pairs = init_pairs(DRAVINK_MQTT_PWD="s3cret", DRAVINK_ENABLE=1,
                           DRAVINK_LOCALKEY=b64(pki["client_key"].read_bytes()))
        run.write_opt("etc/settings", settings_text(pairs))
        # Outside a PID namespace of its own: the daemon it starts ends at once.
        run.write_opt("bin/dravink", "#!/bin/sh\nexit 0\n")
        trace = tmp_path / "trace"
        old = os.umask(0)
        try:
            subprocess.run(["strace", "-f", "-o", str(trace), "-e",
                            "trace=openat,open,creat,chmod,fchmod,fchmodat",
                            *run.command_argv(["/opt/dravink/bin/dravink-init"])],
                           capture_output=True, timeout=scaled(60))
        finally:
            os.umask(old)
        calls = trace.read_text()
        for name in ("config", "local.key"):
            made = re.findall(rf'open(?:at)?\((?:\w+, )?"(?:[^"]*/)?{re.escape(name)}", ([^)]*)\) = '
                              r'\d+', calls)
            assert made and all("O_CREAT" in m and m.endswith(", 0600") for m in made), \
                (name, made)
            assert not re.search(rf'chmod\w*\([^)]*"{re.escape(name)}"', calls)
        assert mode(run.tmp / "dravink" / "config") == 0o600
        assert mode(run.tmp / "dravink" / "etc" / "local.key") == 0o600
    finally:
        run.stop()


@row("daemon: /tmp/dravink a symbolic link of another user")
def daemon_linked_run_dir(tmp_path):
    with Broker(tmp_path / "broker") as broker:
        run = DaemonRun(tmp_path / "case")
        world_tmp(run)
        answers = Answers(broker.port)
        try:
            as_other_user(run, f"mkdir /tmp/trap && printf '#!/bin/sh\\ntouch {SCRIPT_MARK}\\n' "
                               "> /tmp/trap/script-1.sh && chmod 755 /tmp/trap/script-1.sh && "
                               "ln -s /tmp/trap /tmp/dravink")
            ok, fail = base64.b64encode(b"ok").decode(), base64.b64encode(b"fail").decode()
            start_daemon(run, broker_settings(
                broker, direct_method_enable=1, direct_method_topic1='"sec/methods/POST/#"',
                direct_method_resp_ok1=ok, direct_method_resp_fail1=fail), config_path="/tmp/conf")
            assert wait_until(lambda: "subscribe_cb" in run.stderr_text(), 20)
            answers.publish("sec/methods/POST/run/?$rid=1", "go")
            assert answers.wait(1) == [("sec/methods/res/400/?$rid=1", b"fail")]
            err = run.stderr_text()
            assert err.count("dravink: /tmp/dravink is a symbolic link: refused; the daemon runs "
                             "on, logging to standard error alone") == 1
            assert "script-1.sh not run: /tmp/dravink is refused" in err
            assert run.running()
            assert not (run.tmp / "pwned").exists()
            assert sorted(p.name for p in (run.tmp / "trap").iterdir()) == ["script-1.sh"]
        finally:
            answers.close()
            run.stop()


@row("daemon: buffer_dir a symbolic link of another user")
def daemon_linked_buffer_dir(tmp_path):
    with Broker(tmp_path / "broker") as broker:
        run = DaemonRun(tmp_path / "case")
        world_tmp(run)
        try:
            as_other_user(run, "mkdir /tmp/trap && ln -s /tmp/trap /tmp/buffer")
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, buffer_messages=100,
                                              buffer_dir="/tmp/buffer"))
            run.wait_for_log(r"\[cfg\] store-and-forward: buffer_messages=100, in memory, ")
            assert run.occurrences(r"\[mqtt\] buffer_dir /tmp/buffer is a symbolic link: the "
                                   r"buffer is kept in memory$") == 1
            assert run.running()
            assert run.stop() == 0
            assert tree(run.tmp / "trap") == {}
            assert (run.tmp / "buffer").is_symlink()
        finally:
            run.stop()


# -- 3. Lines too long for their readers -----------------------------------

@row("settings injection: a client id carrying DRAVINK_MQTT_TLS=0")
def settings_injection(tmp_path):
    pki = make_test_pki(tmp_path / "pki")
    listener = Listener()
    run = InitRun(tmp_path / "case")
    try:
        pairs = init_pairs(DRAVINK_MQTT_PORT=listener.port,
                           DRAVINK_CLIENT_ID="c" * 16400 + "DRAVINK_MQTT_TLS=0",
                           DRAVINK_MQTT_TLS=1, DRAVINK_CA=b64(pki["ca"].read_bytes()),
                           DRAVINK_MQTT_ANONY=0, DRAVINK_MQTT_USR="alice",
                           DRAVINK_MQTT_PWD="s3cret")
        status, _, _ = run_init(run, pairs)
        assert status == 0
        line = [k for k, _ in pairs].index("DRAVINK_CLIENT_ID") + 1
        assert run.log_text().startswith(f"Line {line} of the settings is longer than 16383 "
                                         "bytes: its DRAVINK_CLIENT_ID is not read\n")
        ini = (run.tmp / "dravink" / "config").read_text()
        assert "mqtt_ssltls=1\n" in ini and "mqtt_clientid=\n" in ini
        run.wait_daemon()
        listener.assert_tls_only()
    finally:
        run.stop()
        listener.close()


@row("daemon INI: a value over 1 MiB carrying mqtt_ssltls=0")
def ini_injection(tmp_path):
    pki = make_test_pki(tmp_path / "pki")
    listener = Listener()
    run = DaemonRun(tmp_path / "case")
    try:
        run.write_tmp("dravink/etc/ca.crt", pki["ca"].read_bytes())
        config = (b"[CFG_INFO]\nlog=1\nmqtt_clientid=" + b"c" * MIB + b"mqtt_ssltls=0\n"
                  + b"mqtt_ssltls=1\nmqtt_cafile=/tmp/dravink/etc/ca.crt\n"
                  + f"mqtt_host=127.0.0.1\nmqtt_port={listener.port}\n".encode()
                  + b"mqtt_anonymous=0\nmqtt_username=alice\nmqtt_password=s3cret\n")
        start_daemon(run, config=config)
        listener.assert_tls_only()
        assert ("[cfg] line 3 of /tmp/dravink/config is longer than 1048575 bytes: it is "
                "dropped") in run.log_text()
    finally:
        run.stop()
        listener.close()


@row("mapping: a line over 4097 bytes whose tail is a writable entry")
def csv_injection(tmp_path):
    with Broker(tmp_path / "broker") as broker:
        run = DaemonRun(tmp_path / "case")
        try:
            tail = mapping_line("evil/#", "x", fc=6)
            head = mapping_line("t/long", "y", fc=3) + ","
            # Read in pieces, the second piece would be the writable entry.
            start_daemon(run, broker_settings(broker), [
                head + "z" * (4097 - len(head)) + tail,
                mapping_line("t/ok", "ok", fc=6)])
            run.wait_for_log(r"\[mqtt\] subscribe_cb\(\), .*subscribed:1$")
            assert ("[csv] line 1 of /tmp/dravink/etc/config.csv is longer than 4097 bytes: it is "
                    "dropped") in run.log_text()
            listing = (run.tmp / "dravink" / "dravink_map.txt").read_text()
            assert listing.startswith("t/ok,ok,") and "evil" not in listing
            assert "evil/#" not in broker.log_text()
        finally:
            run.stop()


# -- 4. Messages larger than any feature can use ---------------------------

def huge_message(tmp_path, settings, csv, topic, payload, after):
    """Sends one 100 MiB message; the daemon refuses it with one line and
    its peak memory grows by about what the MQTT library holds (2 times the
    message: the packet and the message it hands on), not more; then
    after(run, broker) checks that it still works."""
    with Broker(tmp_path / "broker") as broker:
        run = DaemonRun(tmp_path / "case")
        try:
            start_daemon(run, broker_settings(broker, **settings), csv)
            run.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:", timeout=20)
            before = vm_hwm_kb(run.proc.pid)
            client = mqtt.Client()
            client.connect("127.0.0.1", broker.port)
            client.loop_start()
            client.publish(topic, payload, qos=1).wait_for_publish(scaled(120))
            run.wait_for_log(re.escape(f"[mqtt] message of {len(payload)} bytes on topic "
                                       f"'{topic}' refused: larger than the "), timeout=60)
            grown = (vm_hwm_kb(run.proc.pid) - before) * 1024
            # The library's 2.0 and a little; a sanitizer's allocator adds its own.
            most = 2.5 if os.environ.get("DRAVINK_SANITIZE") else 2.2
            assert grown < most * len(payload), grown / len(payload)
            assert "got message" not in run.log_text()
            client.loop_stop()
            client.disconnect()
            after(run, broker)
        finally:
            run.stop()


@row("a 100 MiB write request")
def huge_write(tmp_path):
    def after(run, broker):
        # The address, not "localhost": a fresh root may have no /etc/hosts.
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", "w/big",
                        "-q", "1", "-m", '{"name":"big","value":"small"}'], check=True,
                       timeout=scaled(20))
        run.wait_for_log(r"\[mqtt\] got message '\{\"name\":\"big\",\"value\":\"small\"\}'")

    value = b"w" * (100 * MIB)
    huge_message(tmp_path, {}, [mapping_line("w/big", "big", fc=16, length="32",
                                             dtype="String")],
                 "w/big", b'{"name":"big","value":"' + value + b'"}', after)


@row("a 100 MiB direct-method request, and one longer than a script argument")
def huge_method(tmp_path):
    def after(run, broker):
        answers = Answers(broker.port)
        try:
            # Beyond one argument of the shell (128 KiB), below the bound:
            # said, not copied, answered with the fail text, no script run.
            answers.publish("sec/methods/POST/run/?$rid=2", "p" * (300 * 1024))
            answers.publish("sec/methods/POST/run/?$rid=3", "go")
            assert answers.wait(2) == [("sec/methods/res/400/?$rid=2", b"fail"),
                                       ("sec/methods/res/200/?$rid=3", b"ok")]
            assert "[mqtt] direct method payload of 307200 bytes is longer than one script " \
                   "argument takes" in run.log_text()
            assert (run.tmp / "dravink" / "ran").read_text() == "go\n"
        finally:
            answers.close()

    # The script records what it was given.
    def settings():
        return {"direct_method_enable": 1, "direct_method_topic1": '"sec/methods/POST/#"',
                "direct_method_resp_ok1": base64.b64encode(b"ok").decode(),
                "direct_method_resp_fail1": base64.b64encode(b"fail").decode()}

    script = tmp_path / "case" / "ns-tmp" / "dravink" / "script-1.sh"
    script.parent.mkdir(parents=True)
    script.write_text('#!/bin/sh\necho "$1" >> /tmp/dravink/ran\n')
    script.chmod(0o700)
    huge_message(tmp_path, settings(), None, "sec/methods/POST/run/?$rid=1",
                 b"p" * (100 * MIB), after)


# -- 5. A token program that never ends -------------------------------------

def token_bound(tmp_path, body, said, within):
    run = InitRun(tmp_path / "case")
    try:
        run.write_opt("bin/tokmint", "#!/bin/sh\n" + body)
        os.chmod(run.opt / "bin" / "tokmint", 0o755)
        start = time.monotonic()
        status, _, _ = run_init(run, init_pairs(DRAVINK_MQTT_SASGEN=1, DRAVINK_MQTT_PWD="a2V5"),
                                timeout=60)
        assert status == 255
        assert time.monotonic() - start < scaled(within)
        assert run.log_text() == (f"The token program /opt/dravink/bin/tokmint {said}: it was "
                                  "ended and dravink is not started\n")
        # Its whole process group is gone, what it started included.
        assert run.processes() == []
        assert not (run.tmp / "dravink" / "config").exists()
    finally:
        run.stop()


@row("token program that never ends, with a child of its own")
def token_never_ends(tmp_path):
    token_bound(tmp_path, "sleep 1000 &\nsleep 1000\n", "did not end within 10 seconds", 20)


@row("token program that prints without end")
def token_floods(tmp_path):
    token_bound(tmp_path, "yes t | tr -d '\\n'\n",
                "printed more than 1023 bytes without a line end", 8)


# -- 6. Reasons the operator must see ----------------------------------------

@row("a CA file that cannot be read is named, nothing goes out")
def missing_ca(tmp_path):
    listener = Listener()
    run = DaemonRun(tmp_path / "case")
    try:
        start_daemon(run, {"mqtt_host": "127.0.0.1", "mqtt_port": listener.port,
                           "mqtt_ssltls": 1, "mqtt_cafile": "/tmp/dravink/etc/nothere.crt"})
        run.wait_for_log(r"\[mqtt\] loop, ", timeout=20)
        assert ("[mqtt] mqtt_cafile /tmp/dravink/etc/nothere.crt cannot be opened: No such file "
                "or directory: TLS is not set up and the client never connects") in run.log_text()
        assert listener.connections() == []
    finally:
        run.stop()
        listener.close()


@row("a refused handshake gives the verification's reason")
def refused_handshake(tmp_path):
    pki = make_test_pki(tmp_path / "pki")
    tls = {"cafile": pki["ca"], "certfile": pki["server_crt"], "keyfile": pki["server_key"]}
    with Broker(tmp_path / "broker", tls=tls) as broker:
        run = DaemonRun(tmp_path / "case")
        try:
            run.write_tmp("dravink/etc/ca.crt", pki["other_ca"].read_bytes())
            start_daemon(run, broker_settings(broker, mqtt_ssltls=1,
                                              mqtt_cafile="/tmp/dravink/etc/ca.crt"))
            run.wait_for_log(r"\[mqtt\] .*A TLS error occurred\.", timeout=20)
            log = run.log_text()
            assert "[mqtt] TLS: OpenSSL Error[0]: " in log and "certificate verify failed" in log
            assert re.search(r"\[mqtt\] TLS: the broker's certificate is not trusted: \S", log)
            assert client_lines(broker) == []
        finally:
            run.stop()


@row("a wrong password over TLS says not authorised, every time")
def wrong_password_tls(tmp_path):
    pki = make_test_pki(tmp_path / "pki")
    passwd = make_password_file(tmp_path, "alice", "right")
    tls = {"cafile": pki["ca"], "certfile": pki["server_crt"], "keyfile": pki["server_key"]}
    with Broker(tmp_path / "broker", tls=tls, password_file=passwd) as broker:
        run = DaemonRun(tmp_path / "case")
        try:
            run.write_tmp("dravink/etc/ca.crt", pki["ca"].read_bytes())
            start_daemon(run, broker_settings(
                broker, mqtt_ssltls=1, mqtt_cafile="/tmp/dravink/etc/ca.crt", mqtt_anonymous=0,
                mqtt_username="alice", mqtt_password="wrong"), [mapping_line("w/a", "v", fc=6)])
            loops = run.wait_for_log(r"\[mqtt\] loop, ", timeout=30, count=2)
            assert all(l.endswith("[mqtt] loop, The connection was refused.") for l in loops)
            assert run.log_text().count("[Connection Refused: not authorised.]") >= 4
            assert "Broken pipe" not in run.log_text()
            assert "not authorised" in broker.log_text()
        finally:
            run.stop()


@pytest.mark.parametrize("name", list(ROWS))
def test_attack(name, tmp_path):
    ROWS[name](tmp_path)
