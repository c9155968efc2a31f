"""Byte-level Modbus slaves for fault injection, on threads of the test process:
Modbus TCP on a free loopback port (TcpFaultSlave), Modbus RTU and Modbus ASCII
on the master side of a pseudo-terminal (RtuFaultSlave, AsciiFaultSlave, whose
slave side the daemon opens).

A slave holds 2000 holding registers and 2000 coils (all 0 at start) for its
unit address, answers reads (function code 3) and writes (5, 6, 15 and 16),
and records every request it took. A test can change one answer to come:

  slave.fault(address, kind, **how)   the next read at address is answered
                                       otherwise, once:
      "late"      the right answer, delay seconds after the request
      "unit"      from unit (default unit + 1), carrying poison values
      "protocol"  (TCP) protocol identifier protocol (default 1), poison values
      "length"    (TCP) MBAP length field length, poison values
      "stall"     (TCP) no answer at all; the connection stays open
      "garbage"   (TCP) count random bytes (default 12) in place of the answer
      "tid"       (TCP) another transaction identifier, poison values
      "function"  (TCP) function code 4 in place of 3, poison values
      "count"     (TCP) byte count shifted by delta (default -2; the data
                  follows the count), poison values
      "split"     (TCP) the right answer in two pieces, pause seconds apart
      "extra"     (TCP) the right answer, then a second answer to the same
                  request (same transaction identifier) with poison values
      "reset"     (TCP) the connection reset (RST) in place of the answer
      "noise"     (RTU) count random bytes (default 9) in place of the answer
      "crc"       (RTU) poison values under a broken CRC
      "partial"   (RTU) the first half of a poison answer, then nothing
      "silent"    (RTU, ASCII) no answer at all
      "ahead"     the right answer, and right behind it (before the next
                  request) an unsolicited answer with poison values to the
                  request that comes next: on TCP it carries the next
                  transaction identifier
  slave.fault(address, "echo", field=..., shift=1)
                                       the next write at address (5, 6, 15,
                                       16) is taken as asked, and answered
                                       with an echo that differs in field:
      "address"   the address plus shift
      "value"     (5) the other coil state, (6) the value plus shift
      "quantity"  (15, 16) the quantity plus shift
  slave.write_delay = s                every write is answered s seconds late
  slave.max_read = n                   reads of more than n registers get
                                       exception 3 (a size the device caps)

AsciiFaultSlave's own faults, each breaking the line form of an answer with
poison values (the first aside) in a way that a reader going by the LRC
alone would take:
      "noise_before"  noise (noise, default b"\x7fzz\r\n") and then the right
                      answer
      "noise_inside"  a character that is no digit (char, default "#") in
                      place of the first data digit, an F (which such a
                      reader makes of any character that is no digit)
      "colon_inside"  a ':' in place of the digits 3A of the first data byte
      "trailer"       the frame ended by trailer in place of CR LF (b"\n\n",
                      b"\r\r", b"0D0A", b"\n", ...)
      "odd"           the LRC written as the one digit F, so that the frame
                      holds an odd number of digits (its data is chosen so
                      that 0xFF, what a reader that pairs the F with the CR
                      makes of it, is the right LRC)
      "count"         a byte count that names half the data the frame carries
                      (an LRC right for the counted part follows the count's
                      data)
      "unit", "function", "late", "silent", "ahead" as for the others, with
                      a right LRC

TcpFaultSlave(reset=True) instead accepts every connection and, at its first
request, closes it with a reset, as a device does that drops every connection.

More units behind one slave (a TCP gateway, several devices on one line):

  slave.unit_mode(unit, mode, delay=0)  adds the unit (registers of its own,
                                        all 0) or changes how it answers:
      "answer"    at once
      "silent"    never; the request is taken and forgotten
      "late"      the right answer, delay seconds after the request; on TCP
                  the other units' requests are answered meanwhile, on RTU
                  the line stays with the late unit until it has answered
  slave.set(address, *values, unit=N)   sets that unit's registers
A request to a unit the slave does not know is answered by the first unit as
before (TCP) or ignored (RTU, ASCII).

Every request is also noted with its times: slave.arrivals(unit=None) gives
Arrival records (when the whole request was in, its unit, function code,
address and count, when its answer went out or None, and on TCP the index of
its connection), and slave.connections the times the TCP connections were
accepted. Times are time.monotonic(); an answer's time is taken just before it
is sent, a request's once it has been read whole, so a gap measured from one
to the other is never shorter than the one on the wire.

Poison values (default 9999) are what a test must never see published.
"""

import os
import select
import socket
import struct
import threading
import time
import tty
from dataclasses import dataclass
from typing import Optional

POISON = 9999
UNIT_MODES = ("answer", "silent", "late")
# Read faults whose answer carries the right values (the others carry poison).
RIGHT_VALUES = ("late", "split", "extra", "ahead", "noise_before")
WRITES = (5, 6, 15, 16)


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(frame):
    return frame + struct.pack("<H", crc16(frame))


@dataclass
class Arrival:
    """One request as the slave saw it (times of time.monotonic())."""
    at: float
    unit: int
    fc: int
    address: int
    count: int
    answered: Optional[float] = None
    connection: Optional[int] = None


class _Unit:
    def __init__(self, hr, mode="answer", delay=0.0):
        self.hr = hr
        self.coils = [0] * len(hr)
        self.mode = mode
        self.delay = delay


class FaultSlave:
    """The register model and the fault plan, shared by every framing."""

    def __init__(self, unit=1):
        self.unit = unit
        self.hr = [0] * 2000
        self.write_delay = 0.0
        self.max_read = None
        self.requests = []  # (fc, address, count or [values]) in arrival order
        self.connections = []  # TCP: monotonic time of each accepted connection
        self._arrivals = []
        self._units = {unit: _Unit(self.hr)}
        self._faults = {}  # address -> (kind, how), one-shot
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = []

    def unit_mode(self, unit, mode="answer", delay=0.0):
        if mode not in UNIT_MODES:
            raise ValueError(f"unit mode {mode!r}")
        with self._lock:
            if unit not in self._units:
                self._units[unit] = _Unit([0] * 2000)
            u = self._units[unit]
            u.mode, u.delay = mode, delay

    def knows(self, unit):
        with self._lock:
            return unit in self._units

    def set(self, address, *values, unit=None):
        with self._lock:
            hr = self.hr if unit is None else self._units[unit].hr
            hr[address:address + len(values)] = list(values)

    def arrivals(self, unit=None):
        with self._lock:
            return [Arrival(**vars(a)) for a in self._arrivals if unit in (None, a.unit)]

    def answered(self, arrival):
        """Notes that the answer to arrival goes out now."""
        with self._lock:
            arrival.answered = time.monotonic()

    def fault(self, address, kind, **how):
        with self._lock:
            self._faults[address] = (kind, how)

    def fault_pending(self, address):
        with self._lock:
            return address in self._faults

    def writes(self):
        with self._lock:
            return [r for r in self.requests if r[0] in WRITES]

    def reads(self):
        with self._lock:
            return [r for r in self.requests if r[0] == 3]

    def _start(self, target):
        t = threading.Thread(target=target, daemon=True)
        t.start()
        self._threads.append(t)

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def plan(self, pdu, unit=None, at=None, connection=None):
        """The answer to a request PDU for unit (None: the first unit), which
        was in whole at time at: (delay s, unit of the answer, answer PDU,
        fault or None, Arrival). The fault is ("silent", {}) for a unit that
        never answers, ("late", {"delay": s, "unit_mode": True}) for one that
        answers late."""
        fc = pdu[0]
        address, second = struct.unpack(">HH", pdu[1:5])
        with self._lock:
            asked = self._units.get(unit)
            if asked is None:
                asked, unit = self._units[self.unit], self.unit
            arrival = Arrival(time.monotonic() if at is None else at, unit, fc, address,
                              1 if fc in (5, 6) else second, connection=connection)
            self._arrivals.append(arrival)
            delay, answer, fault = self._answer(asked, fc, address, second, pdu)
            answer_unit = unit
            if fault and fault[0] == "unit":
                answer_unit = fault[1].get("unit", self.unit + 1)
            if asked.mode == "silent":
                fault = ("silent", {})
            elif asked.mode == "late" and not fault:
                delay, fault = asked.delay, ("late", {"delay": asked.delay, "unit_mode": True})
            return delay, answer_unit, answer, fault, arrival

    def _answer(self, asked, fc, address, second, pdu):
        """Caller holds the lock: (delay, answer PDU, one-shot fault or None)."""
        hr = asked.hr
        if fc == 3:
            self.requests.append((3, address, second))
            if self.max_read is not None and second > self.max_read:
                return 0.0, bytes([0x83, 3]), None
            fault = self._faults.pop(address, None)
            values = hr[address:address + second]
            delay = 0.0
            if fault:
                kind, how = fault
                if kind == "late":
                    delay = how["delay"]
                elif kind not in RIGHT_VALUES:
                    values = [how.get("poison", POISON)] * second
            data = b"".join(struct.pack(">H", v & 0xFFFF) for v in values)
            return delay, bytes([3, len(data)]) + data, fault
        if fc == 5:
            asked.coils[address] = 1 if second == 0xFF00 else 0
            self.requests.append((5, address, [asked.coils[address]]))
        elif fc == 6:
            hr[address] = second
            self.requests.append((6, address, [second]))
        elif fc == 15:
            bits = [(pdu[6 + i // 8] >> (i % 8)) & 1 for i in range(second)]
            asked.coils[address:address + second] = bits
            self.requests.append((15, address, bits))
        elif fc == 16:
            values = list(struct.unpack(f">{second}H", pdu[6:6 + 2 * second]))
            hr[address:address + second] = values
            self.requests.append((16, address, values))
        else:
            return 0.0, bytes([fc | 0x80, 1]), None
        echo, fault = self._echo(fc, address, second)
        return self.write_delay, echo, fault

    def _echo(self, fc, address, second):
        """Caller holds the lock: a write's answer, and its echo fault or None."""
        fault = self._faults.get(address)
        if not fault or fault[0] != "echo":
            return struct.pack(">BHH", fc, address, second), None
        del self._faults[address]
        how = fault[1]
        field, shift = how.get("field", "address"), how.get("shift", 1)
        if field == "address":
            address = (address + shift) & 0xFFFF
        elif fc == 5:
            second = 0x0000 if second == 0xFF00 else 0xFF00
        else:
            second = (second + shift) & 0xFFFF
        return struct.pack(">BHH", fc, address, second), fault

    @staticmethod
    def poison_answer(answer, how):
        """A read answer of the same byte count as answer, with poison values."""
        words = answer[1] // 2
        return bytes([3, answer[1]]) + struct.pack(">H", how.get("poison", POISON)) * words


def _close_with_reset(conn):
    """Makes the coming close send a reset (RST) in place of the usual FIN."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class TcpFaultSlave(FaultSlave):
    """port: 0 for a free one; a given port lets a killed slave come back there."""

    def __init__(self, unit=1, port=0, reset=False):
        super().__init__(unit)
        self.reset = reset
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(8)
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._start(self._accept)

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.connections.append(time.monotonic())
                index = len(self.connections) - 1
            self._start(lambda c=conn, i=index: self._serve(c, i))
        self._listener.close()

    @staticmethod
    def _read_exact(conn, n, stop):
        buf = b""
        while len(buf) < n and not stop.is_set():
            try:
                chunk = conn.recv(n - len(buf))
            except socket.timeout:
                continue
            except OSError:
                return None
            if not chunk:
                return None
            buf += chunk
        return buf if len(buf) == n else None

    def _serve(self, conn, index):
        conn.settimeout(0.1)
        sending = threading.Lock()  # the serving thread's answers and late ones
        with conn:
            if self.reset:
                self._read_exact(conn, 1, self._stop)
                _close_with_reset(conn)
                return
            while not self._stop.is_set():
                header = self._read_exact(conn, 7, self._stop)
                if header is None:
                    return
                tid, _, length, unit = struct.unpack(">HHHB", header)
                pdu = self._read_exact(conn, length - 1, self._stop)
                if pdu is None:
                    return
                delay, unit, answer, fault, arrival = self.plan(pdu, unit, time.monotonic(),
                                                                index)
                kind, how = fault if fault else (None, {})
                if kind == "silent":
                    continue
                protocol, mbap_length = 0, len(answer) + 1
                if kind == "protocol":
                    protocol = how.get("protocol", 1)
                if kind == "length":
                    mbap_length = how["length"]
                if kind == "tid":
                    tid = (tid + how.get("shift", 7)) & 0xFFFF
                if kind == "function":
                    answer = bytes([4]) + answer[1:]
                if kind == "count":
                    answer = bytes([3, (answer[1] + how.get("delta", -2)) & 0xFF]) + answer[2:]
                    mbap_length = len(answer) + 1
                frame = struct.pack(">HHHB", tid, protocol, mbap_length, unit) + answer
                if how.get("unit_mode"):
                    # Late, while the unit's neighbours behind the gateway answer.
                    self._send_later(conn, sending, frame, delay, arrival)
                    continue
                if delay:
                    time.sleep(delay)
                self.answered(arrival)
                try:
                    if kind == "stall":
                        self._stop.wait(how.get("seconds", 30))
                        return
                    if kind == "reset":
                        _close_with_reset(conn)
                        return
                    if kind == "garbage":
                        conn.sendall(os.urandom(how.get("count", 12)))
                    elif kind == "split":
                        cut = how.get("at", 5)
                        conn.sendall(frame[:cut])
                        time.sleep(how.get("pause", 0.05))
                        conn.sendall(frame[cut:])
                    elif kind in ("extra", "ahead"):
                        # extra: the same transaction again; ahead: the next one's.
                        poison = self.poison_answer(answer, how)
                        next_tid = tid if kind == "extra" else (tid + 1) & 0xFFFF
                        conn.sendall(frame + struct.pack(">HHHB", next_tid, 0, len(poison) + 1,
                                                         unit) + poison)
                    else:
                        with sending:
                            conn.sendall(frame)
                except OSError:
                    return

    def _send_later(self, conn, sending, frame, delay, arrival):
        def send():
            if self._stop.wait(delay):
                return
            self.answered(arrival)
            try:
                with sending:
                    conn.sendall(frame)
            except OSError:
                pass

        t = threading.Thread(target=send, daemon=True)
        t.start()
        self._threads.append(t)


class _PtyFaultSlave(FaultSlave):
    """A serial slave: path is the pseudo-terminal the daemon opens (bind it
    on /dev/ttyS0)."""

    def __init__(self, unit=1):
        super().__init__(unit)
        self._master, self._slave = os.openpty()
        # Raw, also while the daemon has the port closed and its saved
        # settings back: a cooked, echoing line would return our answers.
        tty.setraw(self._slave)
        self.path = os.ttyname(self._slave)
        self._start(self._serve)

    def stop(self):
        super().stop()
        os.close(self._master)
        os.close(self._slave)

    def _read(self, buf, n):
        """Reads until buf holds n bytes; None when stopped."""
        while len(buf) < n:
            if self._stop.is_set():
                return None
            ready, _, _ = select.select([self._master], [], [], 0.1)
            if ready:
                try:
                    buf += os.read(self._master, 512)
                except OSError:
                    time.sleep(0.01)
        return buf


class RtuFaultSlave(_PtyFaultSlave):
    """Modbus RTU on a pseudo-terminal (path)."""

    def _serve(self):
        buf = b""
        while True:
            buf = self._read(buf, 2)
            if buf is None:
                return
            fc = buf[1]
            need = 8
            if fc in (15, 16):
                buf = self._read(buf, 7)
                if buf is None:
                    return
                need = 7 + buf[6] + 2
            buf = self._read(buf, need)
            if buf is None:
                return
            frame, buf = buf[:need], buf[need:]
            if crc16(frame) != 0 or not self.knows(frame[0]):
                buf = b""  # not a request to us, or a broken one: start afresh
                continue
            delay, unit, answer, fault, arrival = self.plan(frame[1:need - 2], frame[0],
                                                            time.monotonic())
            kind, how = fault if fault else (None, {})
            if delay:
                time.sleep(delay)
            out = with_crc(bytes([unit]) + answer)
            if kind == "silent":
                continue
            self.answered(arrival)
            if kind == "noise":
                out = os.urandom(how.get("count", 9))
            elif kind == "crc":
                out = out[:-1] + bytes([out[-1] ^ 0x5A])
            elif kind == "partial":
                out = out[:len(out) // 2]
            elif kind == "ahead":
                out += with_crc(bytes([unit]) + self.poison_answer(answer, how))
            os.write(self._master, out)


def lrc8(data):
    return -sum(data) & 0xFF


def ascii_line(held):
    """The line form of a frame's unit address and PDU: ':', the digits of
    every byte and of the LRC, CR LF."""
    return b":" + (held + bytes([lrc8(held)])).hex().upper().encode() + b"\r\n"


def rogue_ascii_line(held, kind, how):
    """The line of an answer (unit address and PDU held) as the fault kind
    breaks it; see the module's text. Data from byte 3 of held on."""
    if kind == "noise_before":
        return how.get("noise", b"\x7fzz\r\n") + ascii_line(held)
    if kind == "noise_inside":
        line = ascii_line(held[:3] + bytes([held[3] | 0xF0]) + held[4:])
        return line[:7] + how.get("char", b"#") + line[8:]
    if kind == "colon_inside":
        line = ascii_line(held[:3] + b"\x3a" + held[4:])
        return line[:7] + b":" + line[9:]
    if kind == "trailer":
        return ascii_line(held)[:-2] + how["trailer"]
    if kind == "odd":
        # An LRC of 0xFF is what the high digit F paired with the CR makes.
        held = held[:-1] + bytes([(held[-1] + 1 - sum(held)) & 0xFF])
        return b":" + held.hex().upper().encode() + b"F\r\n\n"
    if kind == "count":
        # After the counted data, its LRC and then the rest of the data: a
        # reader that goes by the count takes the LRC and two data bytes for
        # the LRC and the trailer.
        return ascii_line(held + bytes([lrc8(held)]) + held[4:])
    return ascii_line(held)


class AsciiFaultSlave(_PtyFaultSlave):
    """Modbus ASCII on a pseudo-terminal (path). A request is taken from its
    ':' to its LF; one that is not sound (digits, LRC, unit) is passed over."""

    def _line(self, buf):
        """(request bytes without the LRC or None, rest of buf); None when stopped."""
        while True:
            start = buf.find(b":")
            buf = buf[start:] if start >= 0 else b""
            end = buf.find(b"\n")
            if end >= 0:
                break
            buf = self._read(buf, len(buf) + 1)
            if buf is None:
                return None
        line, rest = buf[1:end], buf[end + 1:]
        try:
            held = bytes.fromhex(line.removesuffix(b"\r").decode())
        except ValueError:
            return None, rest
        if not line.endswith(b"\r") or len(held) < 3 or sum(held) & 0xFF:
            return None, rest
        return held[:-1], rest

    def _serve(self):
        buf = b""
        while True:
            got = self._line(buf)
            if got is None:
                return
            request, buf = got
            if request is None or not self.knows(request[0]):
                continue
            delay, unit, answer, fault, arrival = self.plan(request[1:], request[0],
                                                            time.monotonic())
            kind, how = fault if fault else (None, {})
            if kind == "silent":
                continue
            if delay:
                time.sleep(delay)
            if kind == "function":
                answer = bytes([4]) + answer[1:]
            out = rogue_ascii_line(bytes([unit]) + answer, kind, how)
            if kind == "ahead":
                out += ascii_line(bytes([unit]) + self.poison_answer(answer, how))
            self.answered(arrival)
            os.write(self._master, out)
