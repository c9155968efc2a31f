"""End-to-end harness: real binaries against real peers, nothing on the host touched.

The daemon runs inside a private mount namespace (unshare -m): an empty per-case
directory is bind-mounted on /tmp, /opt is a fresh tmpfs holding a per-case
/opt/dravink with the binaries under bin/, and optionally a pty is bind-mounted on
/dev/ttyS0. The fixed paths of the daemon are therefore the real ones, every case
has its own, and cases run in parallel. Brokers and Modbus slaves run outside the
namespace on free loopback ports; every process started here is stopped by pid.

Deadlines are multiplied by DRAVINK_TIMING (default 1) for slow machines.
DRAVINK_RUNNER, when set, is put before every program of ours that is run, as
an emulator for programs built for another processor, e.g.
DRAVINK_RUNNER="qemu-aarch64 -L /" (it must be reachable
inside the namespace too, which leaves /usr alone).
"""

import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

from pymodbus_common import peer_failed

REPO = Path(__file__).resolve().parents[2]
SUPPORT = REPO / "tests" / "support"
PYTHON = "/usr/bin/python3"
TIMING = float(os.environ.get("DRAVINK_TIMING", "1"))


def runner():
    """The emulator argv put before our programs (empty for native builds)."""
    return shlex.split(os.environ.get("DRAVINK_RUNNER", ""))


def build_dir():
    return Path(os.environ.get("DRAVINK_BUILD_DIR") or REPO / "build")


def bin_path(name):
    return build_dir() / "bin" / name


def scaled(seconds):
    return seconds * TIMING


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.02):
    """Polls predicate until it is true or the (scaled) deadline passes."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_port(port, timeout=10):
    if not wait_until(lambda: port_open(port), timeout, 0.05):
        raise TimeoutError(f"nothing listens on 127.0.0.1:{port}")


class Process:
    """A child process in its own session; stop() ends the whole group."""

    def __init__(self, argv, workdir, name, env=None, stdin=subprocess.DEVNULL):
        workdir = Path(workdir)
        workdir.mkdir(parents=True, exist_ok=True)
        self.name = name
        self.out_path = workdir / f"{name}.stdout"
        self.err_path = workdir / f"{name}.stderr"
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(argv, stdout=self._out, stderr=self._err, stdin=stdin,
                                     env=env, start_new_session=True)

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        return self.proc.wait(timeout=scaled(timeout))

    def signal(self, sig):
        try:
            os.killpg(self.proc.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, timeout=5):
        if self.proc.poll() is None:
            self.signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=scaled(timeout))
            except subprocess.TimeoutExpired:
                self.signal(signal.SIGKILL)
                self.proc.wait(timeout=scaled(timeout))
        # Children the daemon started (scripts) may outlive it in the group.
        self.signal(signal.SIGKILL)
        self._out.close()
        self._err.close()
        return self.proc.returncode

    def stdout_text(self):
        return self.out_path.read_bytes().decode("utf-8", "replace")

    def stderr_text(self):
        return self.err_path.read_bytes().decode("utf-8", "replace")


# The namespace launcher. /opt/dravink is bound before /tmp is covered, because the
# case's own directories usually live under the host's /tmp.
_NS_SCRIPT = r"""
set -e
mount --make-rprivate /
mount -t tmpfs dravink-opt /opt
mkdir -p /opt/dravink
mount --bind "$2" /opt/dravink
if [ -n "$3" ]; then mount --bind "$3" /dev/ttyS0; fi
mount --bind "$1" /tmp
cd /
shift 3
exec "$@"
"""


# Extra bind mounts, made inside the new namespace (private propagation, so the
# host never sees them) before the namespace script runs.
_BIND_SCRIPT = r"""
set -e
n=$1
shift
while [ "$n" -gt 0 ]; do
  mount --bind "$1" "$2"
  shift 2
  n=$((n - 1))
done
exec "$@"
"""


# Small tmpfs file systems, mounted inside the namespace once /tmp is the
# case's (so they may lie under /tmp), before the program starts: a full disk
# on demand.
_TMPFS_SCRIPT = r"""
set -e
n=$1
shift
while [ "$n" -gt 0 ]; do
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2,mode=0700" dravink-small "$1"
  shift 2
  n=$((n - 1))
done
exec "$@"
"""


def _tmpfs_prefix(mounts):
    if not mounts:
        return []
    pairs = [str(p) for pair in mounts for p in pair]
    return ["sh", "-c", _TMPFS_SCRIPT, "sh", str(len(mounts)), *pairs]


def _bind_prefix(binds):
    if not binds:
        return []
    pairs = [str(p) for pair in binds for p in pair]
    return ["sh", "-c", _BIND_SCRIPT, "sh", str(len(binds)), *pairs]


# The note the log puts after a message that stands for repeats of it.
_FOLD_NOTE = re.compile(r" \[(\d+) identical lines folded\]$")


class DaemonRun:
    """One case's namespace: its /tmp, its /opt/dravink, and the program run there."""

    def __init__(self, case_dir, serial=None, binds=()):
        self.root = Path(case_dir)
        self.tmp = self.root / "ns-tmp"
        self.opt = self.root / "ns-opt"
        self.tmp.mkdir(parents=True, exist_ok=True)
        (self.opt / "bin").mkdir(parents=True, exist_ok=True)
        self.serial = serial  # host path of a pty to appear as /dev/ttyS0
        # Extra (host path, path in the namespace) pairs bound over existing files,
        # e.g. a test CA bundle on /etc/ssl/certs/ca-certificates.crt.
        self.binds = list(binds)
        # (path in the namespace, size) of small tmpfs mounts made there for the
        # program, e.g. ("/tmp/full", "4k") for a buffer directory on a full disk.
        self.tmpfs = []
        self.proc = None
        for name in ("dravink", "dravink-init", "tokmint"):
            if bin_path(name).exists():
                shutil.copy2(bin_path(name), self.opt / "bin" / name)

    # Files as the program sees them.
    def host_tmp(self, rel):
        return self.tmp / rel

    def host_opt(self, rel):
        return self.opt / rel

    def write_tmp(self, rel, content):
        return self._write(self.host_tmp(rel), content)

    def write_opt(self, rel, content):
        return self._write(self.host_opt(rel), content)

    @staticmethod
    def _write(path, content):
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, str):
            content = content.encode()
        path.write_bytes(content)
        return path

    def argv(self, args, program="dravink"):
        inner = ["sh", "-c", _NS_SCRIPT, "sh", str(self.tmp), str(self.opt),
                 str(self.serial or ""), *_tmpfs_prefix(self.tmpfs), *runner(),
                 f"/opt/dravink/bin/{program}", *args]
        return ["unshare", "-m", *_bind_prefix(self.binds), *inner]

    def command_argv(self, argv):
        """Any command run in the case's namespace (its /tmp and /opt/dravink),
        e.g. another user's, through setpriv, planting files in /tmp."""
        inner = ["sh", "-c", _NS_SCRIPT, "sh", str(self.tmp), str(self.opt),
                 str(self.serial or ""), *argv]
        return ["unshare", "-m", *_bind_prefix(self.binds), *inner]

    def run(self, args, timeout=20, program="dravink"):
        """Runs to completion; returns (exit status, stdout, stderr) as text."""
        p = subprocess.run(self.argv(args, program), capture_output=True,
                           timeout=scaled(timeout), stdin=subprocess.DEVNULL)
        return (p.returncode, p.stdout.decode("utf-8", "replace"),
                p.stderr.decode("utf-8", "replace"))

    def start(self, args, program="dravink"):
        self.proc = Process(self.argv(args, program), self.root, program)
        return self.proc

    def stop(self):
        return self.proc.stop() if self.proc else None

    def running(self):
        return self.proc is not None and self.proc.running()

    def stdout_text(self):
        return self.proc.stdout_text()

    def stderr_text(self):
        return self.proc.stderr_text()

    def log_text(self):
        path = self.host_tmp("dravink/dravink.log")
        return path.read_bytes().decode("utf-8", "replace") if path.exists() else ""

    def wait_for(self, predicate, timeout=10):
        return wait_until(predicate, timeout)

    def occurrences(self, regex):
        """How often a message matching regex was logged: its lines plus the
        counts of its fold lines ("<message> [N identical lines folded]"). The
        regex is matched against the message without the fold note."""
        pattern = re.compile(regex)
        total = 0
        for line in self.log_text().splitlines():
            folded = _FOLD_NOTE.search(line)
            message = line[:folded.start()] if folded else line
            if pattern.search(message):
                total += int(folded.group(1)) if folded else 1
        return total

    def wait_for_log(self, regex, timeout=10, count=1):
        """Waits until a message matching regex was logged count times, the
        repeats a fold line stands for included (as occurrences() counts);
        returns the matching lines."""
        pattern = re.compile(regex)

        def found():
            hits, total = [], 0
            for line in self.log_text().splitlines():
                folded = _FOLD_NOTE.search(line)
                if pattern.search(line[:folded.start()] if folded else line):
                    hits.append(line)
                    total += int(folded.group(1)) if folded else 1
                elif folded and pattern.search(line):  # a regex for the fold line itself
                    hits.append(line)
                    total += 1
            return hits if total >= count else None

        hits = wait_until(found, timeout, 0.05)
        if not hits:
            raise AssertionError(f"no log line matching {regex!r} within {timeout}s:\n"
                                 + self.log_text()[-4000:])
        return hits


# PID 1 of a case's own PID namespace (bash, for descriptor numbers above 9):
# it runs the program, reports its exit status on the descriptor given first
# and then only keeps the namespace alive, because every process left in a PID
# namespace is killed when its PID 1 ends. The daemon that dravink-init starts
# in the background (and that leaves its session) therefore lives exactly as
# long as the case's namespace.
_KEEPER_SCRIPT = r"""
fd=$1
shift
"$@" {fd}>&-
echo $? >&$fd
exec {fd}>&-
exec sleep infinity
"""


def _live_pids_in(pidns):
    """Host pids of the processes in the PID namespace pidns (a link text of
    /proc/PID/ns/pid) that have not ended; zombies have ended."""
    pids = []
    if pidns is None:
        return pids
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/ns/pid") != pidns:
                continue
            state = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state not in ("Z", "X"):
            pids.append(int(entry))
    return pids


class InitRun(DaemonRun):
    """A case for programs that leave processes behind, such as dravink-init
    launching the daemon: the program runs in a fresh PID namespace as well as
    the private mount namespace of DaemonRun, so stop() ends every process the
    case started, wherever it went. stop() raises if one survives.
    """

    def __init__(self, case_dir, serial=None, binds=()):
        super().__init__(case_dir, serial, binds)
        self.popen = None
        self._outputs = []
        self._pidns = None
        self.out_path = self.root / "init.stdout"
        self.err_path = self.root / "init.stderr"

    def pidns_argv(self, program, args, status_fd):
        inner = ["sh", "-c", _NS_SCRIPT, "sh", str(self.tmp), str(self.opt), str(self.serial or ""),
                 "bash", "-c", _KEEPER_SCRIPT, "bash", str(status_fd),
                 *runner(), f"/opt/dravink/bin/{program}", *args]
        return ["unshare", "-m", "-p", "--fork", "--mount-proc", "--kill-child=SIGKILL",
                *_bind_prefix(self.binds), *inner]

    def run_program(self, program="dravink-init", args=(), timeout=30):
        """Runs program in the namespace and waits for it (not for what it left
        running). Returns (exit status, stdout, stderr) as text; its standard
        streams are files, because a background daemon keeps them open."""
        if self.popen is not None:
            raise RuntimeError("one program per case")
        out, err = open(self.out_path, "wb"), open(self.err_path, "wb")
        self._outputs = [out, err]
        status_r, status_w = os.pipe()
        try:
            self.popen = subprocess.Popen(self.pidns_argv(program, args, status_w),
                                          stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                          pass_fds=(status_w,), start_new_session=True)
        finally:
            os.close(status_w)
        try:
            text = self._read_status(status_r, timeout)
        finally:
            os.close(status_r)
        self._namespace()  # known from now on, for stop()
        if not text.strip():
            raise AssertionError(f"{program} did not finish within {timeout}s (or the namespace "
                                 f"failed):\n{self.stderr_text()[-2000:]}")
        return int(text), self.stdout_text(), self.stderr_text()

    @staticmethod
    def _read_status(fd, timeout):
        import select

        deadline = time.monotonic() + scaled(timeout)
        text = b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return text.decode()
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 64)
            text += chunk
            # One line; unshare itself keeps a copy of the descriptor open.
            if not chunk or b"\n" in text:
                return text.decode()

    def _keeper_pid(self):
        if self.popen is None:
            return None
        try:
            children = Path(f"/proc/{self.popen.pid}/task/{self.popen.pid}/children").read_text()
        except OSError:
            return None
        return int(children.split()[0]) if children.split() else None

    def _namespace(self):
        if self._pidns is None:
            pid = self._keeper_pid()
            if pid is not None:
                try:
                    self._pidns = os.readlink(f"/proc/{pid}/ns/pid")
                except OSError:
                    pass
        return self._pidns

    def processes(self):
        """(host pid, argv list) of every live process in the case's PID
        namespace, PID 1 (the keeper) excepted."""
        keeper = self._keeper_pid()
        found = []
        for pid in _live_pids_in(self._namespace()):
            if pid == keeper:
                continue
            try:
                argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
            except OSError:
                continue
            found.append((pid, [a.decode("utf-8", "replace") for a in argv]))
        return found

    def daemon_pids(self):
        """The daemons running in the case, as dravink-init starts them."""
        want = ["/opt/dravink/bin/dravink", "-c", "/tmp/dravink/config", "-l"]
        return [pid for pid, argv in self.processes() if argv == want]

    def wait_daemon(self, timeout=10):
        pids = wait_until(self.daemon_pids, timeout)
        if not pids:
            raise AssertionError(f"no daemon running in the case:\n{self.processes()}\n"
                                 + self.log_text()[-2000:])
        return pids

    def running(self):
        return bool(self.daemon_pids())

    def stop(self):
        """Ends the namespace (and so every process in it) and checks that
        nothing of the case is left."""
        if self.popen is None:
            return None
        ns = self._namespace()
        try:
            os.killpg(self.popen.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.popen.wait(timeout=scaled(10))
        for f in self._outputs:
            f.close()
        self.popen = None
        if not wait_until(lambda: not _live_pids_in(ns), 10):
            raise AssertionError("processes of the case outlived its namespace")
        return 0

    def stdout_text(self):
        return self.out_path.read_bytes().decode("utf-8", "replace") if self.out_path.exists() else ""

    def stderr_text(self):
        return self.err_path.read_bytes().decode("utf-8", "replace") if self.err_path.exists() else ""


class Broker:
    """Debian's mosquitto on a free loopback port: plain, TLS or mutual TLS.

    tls: None, or a dict with cafile, certfile, keyfile and optionally
    require_certificate=True. password_file: a file made by mosquitto_passwd.
    options: more lines for mosquitto.conf (e.g. "max_queued_messages 0").
    """

    def __init__(self, workdir, tls=None, password_file=None, port=None, options=()):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.tls = tls
        self.password_file = password_file
        self.port = port or free_port()
        self.options = list(options)
        self.proc = None

    def _config(self):
        lines = [
            "per_listener_settings false",
            "persistence false",
            "user root",
            f"log_dest file {self.workdir / 'mosquitto.log'}",
            "log_type all",
            f"listener {self.port} 127.0.0.1",
        ]
        if self.password_file:
            lines += ["allow_anonymous false", f"password_file {self.password_file}"]
        else:
            lines.append("allow_anonymous true")
        if self.tls:
            lines += [f"cafile {self.tls['cafile']}", f"certfile {self.tls['certfile']}",
                      f"keyfile {self.tls['keyfile']}"]
            if self.tls.get("require_certificate"):
                lines.append("require_certificate true")
        lines += self.options
        return "\n".join(lines) + "\n"

    def start(self):
        """Starts the broker and waits until it listens. Raises RuntimeError
        naming it and quoting its standard error and log when it does not."""
        conf = self.workdir / f"mosquitto-{self.port}.conf"
        conf.write_text(self._config())
        argv = ["mosquitto", "-c", str(conf)]
        proc = self.proc = Process(argv, self.workdir, f"mosquitto-{self.port}")
        # Listening, or gone (a bad configuration, the port taken meanwhile).
        # Connect once only: some cases count the broker's connections.
        state = wait_until(lambda: "gone" if not proc.running()
                           else "up" if port_open(self.port) else None, 10, 0.05)
        if state != "up":
            status = proc.stop()
            self.proc = None
            raise RuntimeError(peer_failed(f"mosquitto broker on port {self.port}", argv, status,
                                           proc.stderr_text() + self.log_text()))
        return self

    def stop(self):
        if self.proc:
            self.proc.stop()
            self.proc = None

    def log_text(self):
        path = self.workdir / "mosquitto.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Subscriber:
    """An MQTT client (paho) that records every message on the given topics."""

    def __init__(self, port, topics=("#",), qos=1, username=None, password=None):
        import paho.mqtt.client as mqtt

        self.messages = []  # (topic, payload bytes, retain)
        self._lock = threading.Lock()
        self._subscribed = threading.Event()
        self.client = mqtt.Client()
        if username is not None:  # for a broker that wants a password
            self.client.username_pw_set(username, password)
        self.client.on_connect = lambda c, u, f, rc: c.subscribe([(t, qos) for t in topics])
        self.client.on_subscribe = lambda c, u, mid, granted: self._subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not self._subscribed.wait(scaled(10)):
            raise TimeoutError("subscription not acknowledged")

    def _on_message(self, client, userdata, msg):
        with self._lock:
            self.messages.append((msg.topic, msg.payload, msg.retain))

    def snapshot(self):
        with self._lock:
            return list(self.messages)

    def wait_messages(self, count, timeout=10, topic=None):
        def enough():
            got = [m for m in self.snapshot() if topic is None or m[0] == topic]
            return got if len(got) >= count else None

        return wait_until(enough, timeout) or [m for m in self.snapshot()
                                               if topic is None or m[0] == topic]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def publish(port, topic, payload, qos=1, retain=False):
    """Publishes one message and waits until the broker has it (QoS 1)."""
    import paho.mqtt.publish as mqtt_publish

    mqtt_publish.single(topic, payload, qos=qos, retain=retain, hostname="127.0.0.1", port=port)


def make_test_pki(workdir):
    """A test CA, a server certificate for 127.0.0.1 and a client certificate.

    Returns a dict of paths: ca, ca_key, server_crt, server_key, client_crt,
    client_key, and other_ca (a CA that signed nothing here).
    """
    d = Path(workdir)
    d.mkdir(parents=True, exist_ok=True)

    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=d)

    def ca(name):
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
            "-keyout", f"{name}.key", "-out", f"{name}.crt", "-subj", f"/CN=dravink test {name}")

    def signed(name, ext):
        (d / f"{name}.ext").write_text(ext)
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", "-subj", f"/CN={name}")
        ssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "3650", "-out", f"{name}.crt", "-extfile", f"{name}.ext")

    ca("ca")
    ca("other_ca")
    signed("server", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    signed("client", "extendedKeyUsage=clientAuth\n")
    return {
        "ca": d / "ca.crt", "ca_key": d / "ca.key",
        "server_crt": d / "server.crt", "server_key": d / "server.key",
        "client_crt": d / "client.crt", "client_key": d / "client.key",
        "other_ca": d / "other_ca.crt",
    }


def make_password_file(workdir, user, password):
    path = Path(workdir) / "passwd"
    path.write_text("")
    subprocess.run(["mosquitto_passwd", "-b", str(path), user, password], check=True,
                   capture_output=True)
    return path


# --- Waiting on the daemon's start-up (added with the configuration and log tests) ---

CFG_DUMP_SEPARATOR = "-" * 47 + "\n"
CFG_DUMP_SEPARATORS = 8  # the configuration dump is eight separators long


def wait_cfg_dump(run, timeout=30):
    """Waits until the running daemon has printed its whole configuration dump.

    Returns the dump (stdout up to and including its last separator); raises
    AssertionError with what was printed when it does not come in time.
    """
    def dump():
        out = run.stdout_text()
        end = -1
        for _ in range(CFG_DUMP_SEPARATORS):
            end = out.find(CFG_DUMP_SEPARATOR, end + 1)
            if end < 0:
                return None
        return out[:end + len(CFG_DUMP_SEPARATOR)]

    text = wait_until(dump, timeout, 0.02)
    if not text:
        raise AssertionError(f"no complete configuration dump within {timeout}s:\n"
                             f"stdout: {run.stdout_text()[-2000:]}\nstderr: {run.stderr_text()[-2000:]}")
    return text


# System calls in which an idle daemon's main thread waits (sleeps and polls).
_WAITING_SYSCALLS = {
    "x86_64": {7, 23, 35, 230, 232, 270, 271, 281},  # poll select nanosleep clock_nanosleep
                                                     # epoll_wait pselect6 ppoll epoll_pwait
    "aarch64": {22, 72, 73, 101, 115},  # epoll_pwait pselect6 ppoll nanosleep clock_nanosleep
}


def wait_main_thread_blocked(run, timeout=10):
    """Waits until the daemon's main thread waits in a sleep or poll system call
    and it has no child process, that is, it has finished what it was doing
    (for instance the shell commands of its start-up). Returns True or False.
    """
    import platform

    waiting = _WAITING_SYSCALLS.get(platform.machine(), set())
    pid = run.proc.pid

    def blocked():
        try:
            nr = int(Path(f"/proc/{pid}/syscall").read_text().split()[0])
            children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        except (OSError, ValueError, IndexError):
            return False
        return nr in waiting and not children

    return bool(wait_until(blocked, timeout, 0.02))
