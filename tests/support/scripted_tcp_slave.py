"""A Modbus TCP slave scripted byte by byte, in a thread of the test.

Modes:
  "slow"  - answers reads (function codes 1 to 4) at once with zeros and
            writes (5, 6, 15, 16) after write_delay seconds, recording each
            write as [fc, address, value or quantity];
  "reset" - accepts every connection and, at its first request, closes it
            with a reset, as a device does that drops every connection.

Only what the gateway's master sends is understood: one request per MBAP
frame, answered in order.
"""

import socket
import struct
import threading
import time


class ScriptedTcpSlave:
    def __init__(self, mode="slow", write_delay=0.02):
        self.mode = mode
        self.write_delay = write_delay
        self.writes = []
        self.connections = 0
        self._lock = threading.Lock()
        self._sock = socket.create_server(("127.0.0.1", 0))
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.connections += 1
            serve = self._reset if self.mode == "reset" else self._serve
            t = threading.Thread(target=serve, args=(conn,), daemon=True)
            t.start()

    @staticmethod
    def _reset(conn):
        conn.settimeout(5)
        try:
            conn.recv(1)
        except OSError:
            pass
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    @staticmethod
    def _read_exact(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise ConnectionError
            data += chunk
        return data

    def _serve(self, conn):
        conn.settimeout(0.5)
        with conn:
            while not self._stop.is_set():
                try:
                    head = self._read_exact(conn, 7)
                except socket.timeout:
                    continue
                except (ConnectionError, OSError):
                    return
                tid, _, length, unit = struct.unpack(">HHHB", head)
                try:
                    pdu = self._read_exact(conn, length - 1)
                except (ConnectionError, OSError):
                    return
                answer = self._answer(pdu)
                try:
                    conn.sendall(struct.pack(">HHHB", tid, 0, len(answer) + 1, unit) + answer)
                except OSError:
                    return

    def _answer(self, pdu):
        fc = pdu[0]
        if fc in (1, 2):
            count = struct.unpack(">H", pdu[3:5])[0]
            size = (count + 7) // 8
            return bytes([fc, size]) + bytes(size)
        if fc in (3, 4):
            count = struct.unpack(">H", pdu[3:5])[0]
            return bytes([fc, 2 * count]) + bytes(2 * count)
        if fc in (5, 6, 15, 16):
            time.sleep(self.write_delay)
            address, value = struct.unpack(">HH", pdu[1:5])
            with self._lock:
                self.writes.append([fc, address, value])
            return pdu[:5]
        return bytes([fc | 0x80, 1])

    def written(self):
        with self._lock:
            return list(self.writes)

    def close(self):
        self._stop.set()
        self._sock.close()
        self._threads[0].join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
