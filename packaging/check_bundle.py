#!/usr/bin/python3
"""Runs a router bundle as a router does, in a root file system of its own
(chroot, with private user and mount namespaces), and checks that its programs
need nothing of that root but the kernel and /bin/sh.

  check_bundle.py bare BUNDLE ARCH VERSION BUSYBOX_DEB WORKDIR
      A root that holds the unpacked bundle, Debian's static busybox as
      /bin/sh (and nothing else of it), /etc/hosts, /etc/resolv.conf and a CA
      file, /etc/ssl/certs/ca-certificates.crt; no C library, no loader.
      The bundle's one program, bin/dravink, has no interpreter and needs no
      shared library; bin/dravink-init, bin/tokmint and bin/dravink-check are
      links to it, and each name runs as its program (another name runs
      nothing). dravink -h; then dravink-init, on a settings file, starts the
      daemon, which polls a Modbus TCP slave and publishes to a broker named by
      a host name: in plain MQTT, to a name of the root's /etc/hosts, where a direct
      method also runs its script through /bin/sh; over TLS with the CA of the
      settings, to a name that only DNS knows; over mutual TLS with the root's
      CA file, to the name of /etc/hosts again.
  check_bundle.py old ROOT_TAR BUNDLE ARCH VERSION WORKDIR
      The same bundle unpacked into another system's root (ROOT_TAR: Debian 11,
      with its own, older C library, made by packaging/old_root.sh): dravink -h,
      and dravink-init starting a daemon that publishes, and that has no file
      of that root mapped. That root's /etc/nsswitch.conf asks a module of its
      C library and DNS before /etc/hosts, as some systems do; the programs
      take /etc/hosts first all the same and load no module.

The root's /etc/resolv.conf names a DNS server of this check on a loopback
address of its own, which knows one name of the broker, and /etc/hosts
another; the check fails if DNS was asked for the name of /etc/hosts, which
comes first. The broker, the Modbus slave and the DNS server run on this
machine's loopback; nothing is sent anywhere else.

arm64 programs run under qemu-aarch64-static, registered for arm64 programs
(binfmt_misc) in the check's own user namespace only: the busybox shell runs
the daemon and the direct-method scripts the way the router's kernel would.
The host's binfmt_misc is not touched.

Run as root. Exit status 0 when every check passed.
"""

import base64
import json
import os
import random
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))

from dravink_harness import Broker, Subscriber, scaled, wait_until  # noqa: E402
from pymodbus_engine_slave import EngineSlave  # noqa: E402

BROKER_NAME = "broker.bundle.test"  # in the root's /etc/hosts only
DNS_NAME = "mqtt.dns.bundle.test"  # the same broker, known to the check's DNS server only
TOPIC = "bundle/check"
METHOD_TOPIC = "bundle/methods/POST/#"
METHOD_REQUEST = "bundle/methods/POST/probe/?$rid=1"
METHOD_ANSWER = "bundle/methods/res/200/?$rid=1"
EMULATOR = "/usr/bin/qemu-aarch64-static"
# The ELF header of an arm64 program and the bits of it that say so, as
# binfmt_misc takes them (the kernel reads the \x escapes).
ARM64_MAGIC = r"\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00"
ARM64_MASK = r"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
# Environment of every program in the root: what the router's own start-up
# gives an add-on, nothing of this machine's.
ROOT_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/", "TERM": "dumb"}
# Whether this process can make a user namespace of its own.
USER_NS = subprocess.run(["unshare", "--user", "--map-root-user", "true"],
                         stderr=subprocess.DEVNULL).returncode == 0

# In the new user and mount namespaces: arm64 programs registered to the
# emulator, opened now (flag F), so that the root needs no copy of it; /dev and
# /proc of the host bound into the root; then the command in the root.
IN_ROOT = r"""
set -e
root=$1
emulator=$2
magic=$3
mask=$4
shift 4
if [ -n "$emulator" ]; then
  mount -t binfmt_misc dravink-binfmt /proc/sys/fs/binfmt_misc ||
    { echo "binfmt_misc of a user namespace of its own needs Linux 6.7 or newer" >&2; exit 1; }
  printf '%s' ":dravink-arm64:M::$magic:$mask:$emulator:F" >/proc/sys/fs/binfmt_misc/register
fi
mount --rbind /dev "$root/dev"
mount --rbind /proc "$root/proc"
exec chroot "$root" "$@"
"""


def fail(what, *texts):
    print(f"bundle check: FAILED: {what}")
    for t in texts:
        print(t[-3000:])
    sys.exit(1)


class Root:
    """A root file system and a way to run programs in it."""

    def __init__(self, path, arch):
        self.path = Path(path)
        self.emulator = EMULATOR if arch == "arm64" else ""

    def argv(self, argv):
        # Without a user namespace (a chroot cannot make one) a native root
        # runs in a mount namespace alone, as the root user running the check.
        namespaces = ["--user", "--map-root-user", "--mount"] if USER_NS else ["--mount"]
        return ["unshare", *namespaces, "sh", "-c", IN_ROOT, "sh",
                str(self.path), self.emulator, ARM64_MAGIC, ARM64_MASK, *argv]

    def run(self, argv, timeout=60):
        """Status, standard output and standard error of the program. Files,
        not pipes: a daemon it starts keeps them open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(self.argv(argv), stdout=out, stderr=err, env=ROOT_ENV,
                               timeout=scaled(timeout), stdin=subprocess.DEVNULL)
            texts = []
            for f in (out, err):
                f.seek(0)
                texts.append(f.read().decode("utf-8", "replace"))
        return p.returncode, *texts

    def file(self, rel):
        return self.path / rel.lstrip("/")

    def text(self, rel):
        path = self.file(rel)
        return path.read_text(errors="replace") if path.exists() else ""

    def processes(self):
        return processes_in(self.path)

    def daemon_pid(self):
        for pid in self.processes():
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if b"/opt/dravink/bin/dravink" in cmdline and b"/tmp/dravink/config" in cmdline:
                return pid
        return None

    def stop(self):
        stop_processes_in(self.path)


def processes_in(root):
    """The pids of every process whose root directory is root: the same
    directory, not the same path, which a process in a mount namespace of its
    own may show differently."""
    want = os.stat(root)
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            st = os.stat(entry / "root")
            if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def stop_processes_in(root):
    """Ends every process left in root (a daemon, a script), by pid: the daemon
    leaves the session it was started in, so no process group holds it."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in processes_in(root):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if wait_until(lambda: not processes_in(root), 10):
            return
    fail(f"processes left in {root}: {processes_in(root)}")


class DnsServer(socketserver.UDPServer):
    """A DNS server on port 53 of a loopback address of its own, for a root's
    /etc/resolv.conf: answers A queries for the names it knows with their
    address, AAAA queries for them with no address, and NXDOMAIN for every
    other name. Records every name asked."""

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            query, sock = self.request
            answer = self.server.answer(query)
            if answer:
                sock.sendto(answer, self.client_address)

    def __init__(self, names):
        self.names = dict(names)  # name -> IPv4 address
        self.asked = []
        for _ in range(50):
            self.address = f"127.53.{random.randint(1, 254)}.{random.randint(1, 254)}"
            try:
                super().__init__((self.address, 53), DnsServer.Handler)
                break
            except OSError:
                continue
        else:
            raise RuntimeError("no loopback address free for the DNS server")
        self._thread = threading.Thread(target=self.serve_forever, args=(0.1,), daemon=True)
        self._thread.start()

    def answer(self, query):
        if len(query) < 12:
            return None
        ident, flags, count = struct.unpack(">HHH", query[:6])
        if count != 1 or flags & 0x8000:
            return None
        labels, at = [], 12
        while at < len(query) and query[at]:
            labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
            at += 1 + query[at]
        question_end = at + 5
        if question_end > len(query):
            return None
        qtype = struct.unpack(">H", query[at + 1:at + 3])[0]
        name = ".".join(labels).lower()
        self.asked.append(name)
        known = self.names.get(name)
        records = []
        if known and qtype == 1:
            records.append(struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(known))
        rcode = 0 if known else 3
        header = struct.pack(">HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1,
                             len(records), 0, 0)
        return header + query[12:question_end] + b"".join(records)

    def close(self):
        self.shutdown()
        self.server_close()
        self._thread.join(5)


def make_pki(d):
    """A CA, the broker's certificate for its host name and a client's."""
    d.mkdir(parents=True, exist_ok=True)

    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=d)

    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-keyout", "ca.key",
        "-out", "ca.crt", "-subj", "/CN=dravink bundle check CA")
    server = f"subjectAltName=DNS:{BROKER_NAME},DNS:{DNS_NAME}\nextendedKeyUsage=serverAuth\n"
    for name, ext in (("server", server),
                      ("client", "extendedKeyUsage=clientAuth\n")):
        (d / f"{name}.ext").write_text(ext)
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
            f"{name}.csr", "-subj", f"/CN={name}")
        ssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "3650", "-out", f"{name}.crt", "-extfile", f"{name}.ext")
    return {n: d / n for n in ("ca.crt", "server.crt", "server.key", "client.crt", "client.key")}


def b64(data):
    return base64.b64encode(data if isinstance(data, bytes) else data.encode()).decode()


# The direct method's script: what it was given and what it runs on, as a
# file and on its standard output (which the daemon logs).
METHOD_SCRIPT = """#!/bin/sh
echo "method ran: $1 on $(uname -m)"
printf '%s %s\\n' "$1" "$(uname -m)" > /tmp/dravink/method-ran
"""


def settings(broker_port, slave_port, tls=0, files=None, method=False, host=BROKER_NAME,
             token=False):
    """token: the password is a token that dravink-init has tokmint make."""
    pairs = [
        ("DRAVINK_ENABLE", 1), ("DRAVINK_LOG_EN", 1),
        ("DRAVINK_MQTT_ADDR", host), ("DRAVINK_MQTT_PORT", broker_port),
        ("DRAVINK_MQTT_KEEPALIVE", 60), ("DRAVINK_MQTT_QOS", 1), ("DRAVINK_MQTT_RETAIN", 0),
        ("DRAVINK_CLIENT_ID", "bundle-check"), ("DRAVINK_MQTT_ANONY", 0 if token else 1),
        ("DRAVINK_MQTT_USR", "bundle-check"), ("DRAVINK_MQTT_SASGEN", 1 if token else 0),
        ("DRAVINK_MQTT_PWD", b64("a key of the check") if token else ""),
        ("DRAVINK_MQTT_TLS", tls), ("DRAVINK_MB_TIMEOUT", 1000),
        ("DRAVINK_CSV", b64(f"{TOPIC},value,127.0.0.1,{slave_port},1,3,1,1,Integer,None,no,"
                            "Integer,1,0,200,no\n")),
        ("DRAVINK_TOPIC_EN", 1), ("DRAVINK_TOPIC_VALUE", "topic"),
        ("DRAVINK_NAME_VALUE", "name"), ("DRAVINK_VALUE_VALUE", "value"),
        ("DRAVINK_TIME_EN", 0), ("DRAVINK_ID_EN", 0), ("DRAVINK_ADDRESS_EN", 0),
    ]
    for key, path in (files or {}).items():
        pairs.append((key, b64(Path(path).read_bytes())))
    if method:
        pairs += [("DRAVINK_DIRECTMETHOD_EN", 1), ("DRAVINK_DIRECTMETHOD_TOPIC1", METHOD_TOPIC),
                  ("DRAVINK_DIRECTMETHOD_RESP_OK1", b64("done")),
                  ("DRAVINK_DIRECTMETHOD_RESP_FAIL1", b64("failed")),
                  ("DRAVINK_DIRECTMETHOD_SCRIPT1", b64(METHOD_SCRIPT))]
    return "".join(f"{k}={v}\n" for k, v in pairs)


PROGRAM = "opt/dravink/bin/dravink"
LINKS = ("dravink-init", "tokmint", "dravink-check")
PT_INTERP, PT_DYNAMIC, DT_NEEDED = 3, 2, 1


def elf_dependencies(path):
    """The interpreter a 64-bit little-endian ELF program asks for (None
    without one) and the number of shared libraries it names (DT_NEEDED)."""
    data = Path(path).read_bytes()
    if data[:6] != b"\x7fELF\x02\x01":
        fail(f"{path} is not a 64-bit little-endian ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    interp, needed = None, 0
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data,
                                                                  phoff + i * phentsize)
        if p_type == PT_INTERP:
            interp = data[p_offset:p_offset + p_filesz].rstrip(b"\0").decode()
        elif p_type == PT_DYNAMIC:
            for at in range(p_offset, p_offset + p_filesz, 16):
                tag, _ = struct.unpack_from("<qQ", data, at)
                needed += tag == DT_NEEDED
    return interp, needed


def check_program_and_links(root):
    """One static program; the other names are links to it."""
    program = root.file(PROGRAM)
    if program.is_symlink() or not program.is_file():
        fail(f"{PROGRAM} is not a file")
    interp, needed = elf_dependencies(program)
    if interp is not None or needed:
        fail(f"{PROGRAM} asks for the interpreter {interp} and {needed} shared libraries")
    for name in LINKS:
        link = program.parent / name
        if not link.is_symlink() or os.readlink(link) != "dravink":
            fail(f"bin/{name} is not a link to dravink")


def check_names(root):
    """Each name runs as its program, with the name it was started as; the
    program under another name runs none of them."""
    # (argv, status, text its standard error starts with)
    cases = [
        (["/opt/dravink/bin/tokmint"], 2, "tokmint: usage: tokmint RESOURCE KEY"),
        (["/opt/dravink/bin/dravink-check", "-h"], 0,
         "Usage: /opt/dravink/bin/dravink-check -c CONFIG"),
        (["/tmp/other-name"], 2, "other-name: started as neither dravink, dravink-init, "
                                 "tokmint nor dravink-check"),
    ]
    root.file("tmp/other-name").symlink_to("/opt/dravink/bin/dravink")
    try:
        for argv, status, start in cases:
            rc, out, err = root.run(argv)
            if rc != status or not err.startswith(start) or out:
                fail(f"{' '.join(argv)}: status {rc}, expected {status} and {start!r}", out, err)
    finally:
        root.file("tmp/other-name").unlink()
    rc, out, err = root.run(["/opt/dravink/bin/tokmint", "bundle.test/devices/x", b64("key")])
    if rc != 0 or not out.startswith("SharedAccessSignature sr=bundle.test%2Fdevices%2Fx&sig="):
        fail(f"tokmint made no token (status {rc})", out, err)


def check_help(root, version):
    rc, out, err = root.run(["/opt/dravink/bin/dravink", "-h"])
    if rc != 0 or f"Version:{version}\n" not in err:
        fail(f"dravink -h (status {rc})", out, err)


def launch(root, text):
    """Writes the settings and runs dravink-init, which starts the daemon."""
    path = root.file("opt/dravink/etc/settings")
    path.write_text(text)
    path.chmod(0o600)
    rc, out, err = root.run(["/opt/dravink/bin/dravink-init"])
    if rc != 0:
        fail(f"dravink-init ended with status {rc}", out, err, root.text("tmp/dravink/dravink.log"))
    if not wait_until(root.daemon_pid, 30):
        fail("dravink-init did not start the daemon", out, err,
             root.text("tmp/dravink/dravink.log"))


def wait_value(root, sub, value, what):
    def last():
        got = [json.loads(m[1]) for m in sub.snapshot() if m[0] == TOPIC]
        return got[-1].get("value") if got else None

    if not wait_until(lambda: last() == value, 60):
        fail(f"{what}: no message with the slave's value {value} (last: {last()})",
             root.text("tmp/dravink/dravink.log"))


def publishes(root, slave, broker_port, sub_port, text, what, value):
    """dravink-init on the settings text; the daemon it starts publishes the
    slave's value. Leaves the daemon running."""
    sub = Subscriber(sub_port, topics=("bundle/#",))
    try:
        slave.set("hr", 0, value)
        launch(root, text)
        wait_value(root, sub, value, what)
    finally:
        sub.close()


def check_method(root, sub_port):
    """The direct method of the settings: its script runs through /bin/sh and
    the answer comes back on the response topic."""
    sub = Subscriber(sub_port, topics=("bundle/#",))
    try:
        info = sub.client.publish(METHOD_REQUEST, "hello", qos=1)
        info.wait_for_publish(scaled(10))
        answers = lambda: [m[1] for m in sub.snapshot() if m[0] == METHOD_ANSWER]  # noqa: E731
        if not wait_until(answers, 60):
            fail("no answer to the direct method", root.text("tmp/dravink/dravink.log"))
        if answers() != [b"done"]:
            fail(f"the direct method answered {answers()}", root.text("tmp/dravink/dravink.log"))
    finally:
        sub.close()
    ran = root.text("tmp/dravink/method-ran")
    machine = "aarch64" if root.emulator else "x86_64"
    if ran != f"hello {machine}\n":
        fail(f"the script left {ran!r}", root.text("tmp/dravink/dravink.log"))
    if f"[mqtt] exec-print: method ran: hello on {machine}" not in \
            root.text("tmp/dravink/dravink.log"):
        fail("the script's output is not in the log", root.text("tmp/dravink/dravink.log"))


def check_token_and_checker(root):
    """tokmint made the password (OpenSSL's HMAC in a static program), and
    dravink-check reads the configuration dravink-init wrote."""
    if "\nmqtt_password=SharedAccessSignature sr=" not in root.text("tmp/dravink/config"):
        fail("no token password in the configuration", root.text("tmp/dravink/config"))
    rc, out, err = root.run(["/opt/dravink/bin/dravink-check", "-c", "/tmp/dravink/config",
                             "--json"])
    try:
        json.loads(out)
    except ValueError:
        rc = -1
    if rc not in (0, 1):
        fail(f"dravink-check ended with status {rc}", out, err)


def check_hosts_first(dns):
    """The name of /etc/hosts came from there alone."""
    if BROKER_NAME in dns.asked:
        fail(f"DNS was asked for {BROKER_NAME}, which /etc/hosts gives (asked: {dns.asked})")


def root_files(root):
    """Every file and link of the root but the mount points /dev and /proc."""
    return sorted(str(p.relative_to(root.path)) for p in root.path.rglob("*")
                  if not p.is_dir() or p.is_symlink())


def bare(bundle, arch, version, busybox_deb, work):
    pki = make_pki(work / "pki")
    root = Root(work / "root", arch)
    if root.path.exists():
        shutil.rmtree(root.path)
    for d in ("bin", "dev", "proc", "tmp", "etc/ssl/certs"):
        (root.path / d).mkdir(parents=True)
    (root.path / "tmp").chmod(0o1777)
    unpacked = work / "busybox"
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", str(busybox_deb), str(unpacked)], check=True)
    shutil.copy2(unpacked / "bin/busybox", root.path / "bin/busybox")
    (root.path / "bin/sh").symlink_to("busybox")
    subprocess.run(["tar", "-xzf", str(bundle), "-C", str(root.path)], check=True)
    dns = DnsServer({DNS_NAME: "127.0.0.1"})
    (root.path / "etc/hosts").write_text(f"127.0.0.1 localhost\n127.0.0.1 {BROKER_NAME}\n")
    (root.path / "etc/resolv.conf").write_text(f"nameserver {dns.address}\n")
    shutil.copy2(pki["ca.crt"], root.path / "etc/ssl/certs/ca-certificates.crt")
    others = [f for f in root_files(root) if not f.startswith("opt/dravink/")]
    expected = ["bin/busybox", "bin/sh", "etc/hosts", "etc/resolv.conf",
                "etc/ssl/certs/ca-certificates.crt"]
    if others != expected:
        fail(f"the root holds more than the bundle: {others}")
    try:
        check_program_and_links(root)
        check_names(root)
        check_help(root, version)
        with EngineSlave() as slave:
            with Broker(work / "plain") as broker:
                publishes(root, slave, broker.port, broker.port,
                          settings(broker.port, slave.port, method=True, token=True),
                          "plain MQTT", 4242)
                check_method(root, broker.port)
                check_token_and_checker(root)
                check_hosts_first(dns)
                root.stop()
            # TLS with the CA the settings give, which dravink-init writes
            # where the configuration names it; the broker's certificate is
            # checked against its host name, which DNS gives.
            tls = {"cafile": pki["ca.crt"], "certfile": pki["server.crt"],
                   "keyfile": pki["server.key"]}
            plain = free_port()
            with Broker(work / "tls", tls=tls, options=[f"listener {plain} 127.0.0.1"]) as broker:
                publishes(root, slave, broker.port, plain,
                          settings(broker.port, slave.port, tls=1, host=DNS_NAME,
                                   files={"DRAVINK_CA": pki["ca.crt"]}),
                          "TLS", 4343)
                if DNS_NAME not in dns.asked:
                    fail(f"DNS was not asked for {DNS_NAME} (asked: {dns.asked})")
                if "mqtt_cafile=/tmp/dravink/etc/ca.crt\n" not in root.text("tmp/dravink/config"):
                    fail("the configuration does not name the CA file",
                         root.text("tmp/dravink/config"))
                root.stop()
            # Mutual TLS without a CA in the settings: the root's CA file.
            tls["require_certificate"] = True
            plain = free_port()
            with Broker(work / "mtls", tls=tls, options=[f"listener {plain} 127.0.0.1"]) as broker:
                publishes(root, slave, broker.port, plain,
                          settings(broker.port, slave.port, tls=2,
                                   files={"DRAVINK_LOCALCERT": pki["client.crt"],
                                          "DRAVINK_LOCALKEY": pki["client.key"]}),
                          "mutual TLS", 4444)
                check_hosts_first(dns)
                root.stop()
    finally:
        root.stop()
        dns.close()
    print(f"bundle check ({arch}): in a root holding only the bundle, busybox as /bin/sh, "
          "/etc/hosts, /etc/resolv.conf and a CA file: one static program (no interpreter, no "
          "shared library) under four names, each running as its program; dravink -h; "
          "dravink-init started the "
          f"daemon, which polled a Modbus slave and published in plain MQTT to {BROKER_NAME} "
          "(/etc/hosts) with a password made by tokmint, over TLS with the settings' CA to "
          f"{DNS_NAME} (DNS) and over mutual TLS with the root's CA file; a direct method ran "
          "its script through /bin/sh; dravink-check read the configuration")


def mapped_files(pid):
    paths = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and fields[5].startswith("/"):
            paths.add(fields[5])
    return paths


def old(root_tar, bundle, arch, version, work):
    root = Root(work / "old-root", arch)
    if root.path.exists():
        shutil.rmtree(root.path)
    root.path.mkdir(parents=True)
    subprocess.run(["tar", "-xf", str(root_tar), "-C", str(root.path)], check=True)
    libc = subprocess.run(["dpkg-query", f"--admindir={root.path}/var/lib/dpkg", "-W",
                           "-f=${Version}", "libc6"], check=True, capture_output=True,
                          text=True).stdout
    subprocess.run(["tar", "-xzf", str(bundle), "-C", str(root.path)], check=True)
    dns = DnsServer({DNS_NAME: "127.0.0.1"})
    with open(root.path / "etc/hosts", "a") as hosts:
        hosts.write(f"127.0.0.1 {BROKER_NAME}\n")
    nsswitch = root.path / "etc/nsswitch.conf"
    nsswitch.write_text("".join(
        "hosts: mdns4_minimal [NOTFOUND=return] dns files\n" if line.startswith("hosts:") else line
        for line in nsswitch.read_text().splitlines(keepends=True)))
    (root.path / "etc/resolv.conf").write_text(f"nameserver {dns.address}\n")
    try:
        check_help(root, version)
        with EngineSlave() as slave, Broker(work / "old") as broker:
            publishes(root, slave, broker.port, broker.port, settings(broker.port, slave.port),
                      f"Debian 11 root (C library {libc})", 4545)
            check_hosts_first(dns)
            maps = mapped_files(root.daemon_pid())
            program = str(root.path / "opt/dravink/bin/dravink")
            if program not in maps:
                fail(f"the daemon's mappings do not show its program: {sorted(maps)}")
            theirs = [p for p in maps if not p.startswith(str(root.path / "opt/dravink/"))
                      and p != EMULATOR]
            if theirs:
                fail(f"the daemon mapped files of the root: {theirs}")
    finally:
        root.stop()
        dns.close()
    print(f"bundle check ({arch}): in a Debian 11 root (its C library {libc}): dravink -h; "
          "dravink-init started the daemon, which published, with no file of that root mapped")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    mode = sys.argv[1]
    started = time.monotonic()
    if mode == "bare":
        bundle, arch, version, busybox_deb, work = sys.argv[2:7]
        work = Path(work)
        work.mkdir(parents=True, exist_ok=True)
        bare(Path(bundle), arch, version, Path(busybox_deb), work)
    elif mode == "old":
        root_tar, bundle, arch, version, work = sys.argv[2:7]
        work = Path(work)
        work.mkdir(parents=True, exist_ok=True)
        old(Path(root_tar), Path(bundle), arch, version, work)
    else:
        print(__doc__)
        sys.exit(2)
    print(f"bundle check ({mode}): {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    os.umask(0o022)
    main()
