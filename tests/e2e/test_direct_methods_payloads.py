"""Direct methods against what outsiders send and what a script may see:
hostile payloads reach the script as one unchanged argument and never run as
commands; the script holds no descriptor of the daemon's; a burst of requests
runs and is answered once each, in order."""

import os
import re

from dravink_harness import DaemonRun, wait_until
from dravink_daemon import mapping_line
from pymodbus_engine_slave import EngineSlave
from pymodbus_peers import PtyPair
from test_direct_methods import OUT, SANITIZER_MARKS, Methods, methods  # noqa: F401 (methods: fixture)

MARK = f"{OUT}/pwned"

# Records its argument in out/got.<n>, n counting the runs from 0.
RECORD = f"""n=$(cat {OUT}/n 2>/dev/null || echo 0)
printf '%s' "$1" > {OUT}/got.$n
echo $((n + 1)) > {OUT}/n
"""


def hundred_kb():
    text, i = "", 0
    while len(text) < 100 * 1024:
        text += f"line {i}: \"x\" $y `z` ;|&\n"
        i += 1
    return (text + "'").encode()


HOSTILE = [
    ("single quotes", b"it's 'quoted' ''"),
    ("closing the quote", f"'; touch {MARK}; '".encode()),
    ("quote after a backslash", f"\\'; touch {MARK}; echo \\'".encode()),
    ("double quotes", f"\"; touch {MARK}; \"".encode()),
    ("semicolon", f"x; touch {MARK}".encode()),
    ("and-and", f"x && touch {MARK}".encode()),
    ("pipe", f"x | touch {MARK}".encode()),
    ("command substitution", f"$(touch {MARK})".encode()),
    ("backticks", f"`touch {MARK}`".encode()),
    ("newlines", f"one\ntwo\ntouch {MARK}\n".encode()),
    ("forged log line", b"x\n2001-01-01 00:00:00.000, [mqtt] direct method resp error"),
    ("leading dash", b"-n"),
    ("option", b"--help"),
    ("variables", b"$HOME ${PATH} $$ $0 $1 $@"),
    ("glob", b"* ? [a-z]"),
    ("redirection", f"> {MARK}".encode()),
    ("invalid utf-8", b"\xff\xfe\xc3\x28 \xe2\x82"),
    ("100 KB", hundred_kb()),
]


def test_hostile_payloads_reach_the_script_unchanged(methods):
    m = methods({1: dict(topic="hostile/POST/#", script=RECORD, ok="ok", fail="fail")})
    for i, (_, payload) in enumerate(HOSTILE):
        m.request(f"hostile/POST/run/?$rid={i}", payload)
    answers = m.wait_answers(len(HOSTILE), timeout=60)
    assert answers == [(f"hostile/res/200/?$rid={i}", b"ok") for i in range(len(HOSTILE))]
    for i, (label, payload) in enumerate(HOSTILE):
        got = m.out(f"got.{i}")
        assert got == payload, f"{label}: sent {len(payload)} bytes, the script got " \
                               f"{None if got is None else len(got)}: {got[:200]!r}"
    assert m.out("pwned") is None, "a payload ran as a command"
    # The log shows each command line as the shell got it.
    executed = [line[line.index("[mqtt] execute "):] for line in m.ns.log_text().splitlines()
                if "[mqtt] execute " in line]
    assert f"[mqtt] execute /tmp/dravink/script-1.sh ''\\''; touch {MARK}; '\\'''" in executed
    assert f"[mqtt] execute /tmp/dravink/script-1.sh '$(touch {MARK})'" in executed

    # Beyond what the system passes as one argument (128 KiB): the script
    # cannot be started, and the failure answer says so.
    m.request("hostile/POST/run/?$rid=big", b"p" * (200 * 1024))
    assert m.wait_answers(len(HOSTILE) + 1)[-1] == ("hostile/res/400/?$rid=big", b"fail")
    assert m.out("n") == f"{len(HOSTILE)}\n".encode()


def test_script_holds_only_descriptors_0_1_2(tmp_path, broker):
    """With a Modbus TCP connection and a serial port open, and the log and
    the MQTT connection: the script has 0, 1 and 2, and every descriptor of the
    daemon is close-on-exec."""
    with PtyPair() as pty, EngineSlave() as tcp, \
            EngineSlave(framer="rtu", device=pty.a, baud=9600):
        ns = DaemonRun(tmp_path / "case", serial=pty.b)
        csv = [mapping_line("e/tcp", "t", tcp.port, 3, 1, poll=200),
               mapping_line("e/rtu", "r", None, 3, 1, poll=200, host="Expansion Port1",
                     framing="RTU")]
        m = Methods(ns, broker, {1: dict(topic="fd/POST/#", ok="ok", script=(
            f"ls -l /proc/self/fd > {OUT}/fds\n"))},
            csv=csv, mb_startup_delay=0, ser_port1_baudrate=9600)
        try:
            ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{tcp.port} connected$", timeout=20)
            ns.wait_for_log(r"\[modbus\] Expansion Port1:RTU connected$", timeout=20)
            m.request("fd/POST/x/?$rid=1", "list")
            assert m.wait_answers(1) == [("fd/res/200/?$rid=1", b"ok")]

            # "lr-x------ 1 root root 64 Jan  1 00:00 0 -> /dev/null"
            listing = m.out("fds").decode()
            fds = dict(re.findall(r" (\d+) -> (.*)$", listing, re.M))
            # ls's own: the directory it lists; 1 is the file it writes.
            fds = {fd: to for fd, to in fds.items() if not to.endswith("/fd")}
            assert sorted(fds) == ["0", "1", "2"], listing
            assert fds["2"].startswith("pipe:"), listing

            daemon = ns.proc.pid
            with open(f"/proc/{daemon}/comm") as f:
                assert f.read().strip() == "dravink"
            open_fds = _fd_flags(daemon)
            targets = {fd: _target(daemon, fd) for fd in open_fds}
            # (seen from outside the case's root, the pty may carry a prefix)
            assert any(t.endswith("/dev/ttyS0") for t in targets.values()), targets
            assert any(t.endswith("dravink.log") for t in targets.values()), targets
            # Every descriptor the daemon opens itself is close-on-exec (O_CLOEXEC
            # in the open flags /proc shows, octal). The MQTT library's own
            # sockets (its connection and its wake-up pair) are not, and are not
            # ours to mark: the listing above shows that they never reach a script.
            library = _mqtt_library_sockets(broker.port)
            leaky = {fd: targets[fd] for fd, flags in open_fds.items()
                     if int(fd) > 2 and not flags & 0o2000000 and targets[fd] not in library}
            assert leaky == {}, f"descriptors without close-on-exec: {leaky}"
            assert any(t.startswith("socket:") and t not in library
                       for t in targets.values()), "the Modbus TCP connection"
            err = ns.stderr_text()
            assert not any(mark in err for mark in SANITIZER_MARKS), err[-3000:]
        finally:
            m.close()
            ns.stop()


def _fd_flags(pid):
    flags = {}
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                flags[fd] = int(re.search(r"^flags:\s+(\d+)", f.read(), re.M).group(1), 8)
        except OSError:
            pass  # closed meanwhile
    return flags


def _mqtt_library_sockets(broker_port):
    """The sockets libmosquitto opens: TCP connections to the broker's port
    and Unix socket pairs (the daemon opens no Unix sockets itself)."""
    found = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if int(cols[2].split(":")[1], 16) == broker_port:
                found.add(f"socket:[{cols[9]}]")
    with open("/proc/net/unix") as f:
        for line in f.readlines()[1:]:
            found.add(f"socket:[{line.split()[6]}]")
    return found


def _target(pid, fd):
    try:
        return os.readlink(f"/proc/{pid}/fd/{fd}")
    except OSError:
        return "(closed)"


def test_burst_of_200_requests_each_runs_once_in_order(methods):
    m = methods({1: dict(topic="burst/POST/#", ok="ok",
                         script=f"printf '%s\\n' \"$1\" >> {OUT}/ran\n")})
    sent = [m.request(f"burst/POST/run/?$rid={i}", str(i), wait=False) for i in range(200)]
    for info in sent:
        info.wait_for_publish()
    answers = m.wait_answers(200, timeout=120)
    assert [t for t, _ in answers] == [f"burst/res/200/?$rid={i}" for i in range(200)]
    assert m.out("ran").decode().splitlines() == [str(i) for i in range(200)]
    # Nothing more comes afterwards.
    m.request("burst/POST/run/?$rid=last", "last")
    assert len(m.wait_answers(201)) == 201
    assert m.out("ran").decode().splitlines()[200:] == ["last"]
