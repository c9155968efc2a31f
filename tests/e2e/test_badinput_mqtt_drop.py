"""Peers that accept the connection and then drop it, or answer with bytes that
are no MQTT: the daemon retries every 10 s, never faster, and keeps running."""

import os
import socket
import threading
import time

from dravink_harness import DaemonRun, free_port, wait_until
from dravink_daemon import log_time, start_daemon

CONNACK_OK = b"\x20\x02\x00\x00"


class DroppingPeer:
    """A TCP listener on 127.0.0.1 that records when clients connect and treats
    each one by its mode: 'close' (at once), 'connack' (accept the CONNECT, then
    drop) or 'garbage' (answer with a reserved packet type and binary junk)."""

    def __init__(self, mode):
        self.mode = mode
        self.port = free_port()
        self.accepts = []
        self._sock = socket.create_server(("127.0.0.1", self.port))
        self._sock.settimeout(0.2)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            self.accepts.append(time.monotonic())
            with conn:
                conn.settimeout(2)
                try:
                    if self.mode != "close":
                        conn.recv(4096)
                        conn.sendall(CONNACK_OK if self.mode == "connack"
                                     else b"\x00\x05\x00\xff" + os.urandom(64))
                        time.sleep(0.1)
                except OSError:
                    pass

    def close(self):
        self._stop.set()
        self._thread.join()
        self._sock.close()


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_dropped_connections_are_retried_every_10_s_without_spinning(tmp_path):
    peers = {mode: DroppingPeer(mode) for mode in ("close", "connack", "garbage")}
    runs = {mode: DaemonRun(tmp_path / mode) for mode in peers}
    try:
        for mode, run in runs.items():
            start_daemon(run, {"mqtt_host": "127.0.0.1", "mqtt_port": peers[mode].port})
        for mode, peer in peers.items():
            assert wait_until(lambda: len(peer.accepts) >= 3, 30), (mode, peer.accepts)
        for mode, peer in peers.items():
            run = runs[mode]
            gaps = [b - a for a, b in zip(peer.accepts, peer.accepts[1:])]
            assert all(9.5 <= gap < 15 for gap in gaps), (mode, gaps)
            loops = [log_time(line) for line in run.log_text().splitlines()
                     if "[mqtt] loop, " in line]
            assert len(peer.accepts) - 1 <= len(loops) <= len(peer.accepts), mode
            assert all(b - a >= 9.5 for a, b in zip(loops, loops[1:])), mode
            assert run.running(), mode
            # About twenty seconds of retrying: an idle process, not a busy loop.
            assert open(f"/proc/{run.proc.pid}/comm").read().strip() == "dravink"
            assert cpu_seconds(run.proc.pid) < 2, mode
        connack_log = runs["connack"].log_text()
        assert "[mqtt] connected. (2) [0]" in connack_log
        assert "[mqtt] loop, The connection was lost." in connack_log
        assert "[mqtt] loop, The connection was lost." in runs["close"].log_text()
        assert "[mqtt] loop, A network protocol error occurred when communicating with " \
               "the broker." in runs["garbage"].log_text()
    finally:
        for run in runs.values():
            run.stop()
        for peer in peers.values():
            peer.close()
