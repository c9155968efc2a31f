#!/usr/bin/python3
"""The published messages of two builds of the daemon, compared byte for byte.

One pymodbus slave, one broker and one mapping table with every published form
(each Modbus data type with the MQTT data types that make sense for it, every
word order, nibble swap, integer and fractional scaling, arrays of registers,
coils and discrete inputs, texts, group messages, publish on change and on
every read, the extra texts of columns 16, 17 and 20 to 27) are run twice:
first with the daemon of BEFORE_DIR, then with that of AFTER_DIR, each in its
own namespace (tests/support/dravink_harness.py) with the same INI file, which
renames some JSON keys and switches some members off.

During a run the slave's values follow a fixed sequence: step 0 is in place
before the daemon starts, step k is written k * --period seconds after the
daemon's first message, and the last step is held for a whole period before the
capture ends, --seconds after that first message. A subscriber on '#' records
everything from the start.

The comparison blanks the time member (the configured time key) in every
object, folds each topic's payloads into its distinct consecutive payloads and
wants the same sequences on the same topics in both runs; one run may have a
few more payloads at the very end when they arrived during its last step (the
two capture windows end a few milliseconds apart), which is said. It prints
topics, messages and bytes of each run, how many distinct payloads were
compared, every difference with both texts, and "verdict: identical" (exit
status 0) or "verdict: DIFFERENT" (exit status 1).

  compare_messages.py BEFORE_DIR AFTER_DIR [--seconds 60] [--period 3] [--keep DIR]
  compare_messages.py BUILD_DIR [AFTER_DIR] --before-ini "KEY=VALUE ..."
                      --after-ini "KEY=VALUE ..." [--seconds 60] [--period 3] [--keep DIR]

  compare_messages.py BUILD_DIR [AFTER_DIR] --value-numbers [--seconds 60] ...

BEFORE_DIR and AFTER_DIR are build folders holding bin/dravink. The second
form runs one build (or two) on two sets of INI keys, each set added to the
common INI file of its run (e.g. --before-ini "" --after-ini "mb_merge_gap=8
mb_parallel=1": the same messages with and without merged reads); a value
cannot hold a blank. The third runs the second build with
json_msg_value_number=1 and, before comparing, takes the quotes off the
value members of the first run's Unsigned and Float entries where they hold
a JSON number (array elements included), so that it says whether the numbers
carry exactly the texts of the strings and nothing else changed; it prints
how many values and elements it unquoted and how many it left as text.
--keep DIR keeps the captured messages (before.jsonl, after.jsonl) there.
Run as root (the namespaces need it); DRAVINK_TIMING stretches the start-up
deadlines.
"""
import argparse
import hashlib
import json
import math
import os
import random
import re
import shutil
import struct
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

from dravink_harness import Broker, DaemonRun, scaled, wait_until  # noqa: E402
from dravink_daemon import CSV, broker_settings, start_daemon  # noqa: E402
from pymodbus_engine_slave import EngineSlave  # noqa: E402

# --- the mapping table ------------------------------------------------------

TABLE_OF_FC = {1: "co", 2: "di", 3: "hr", 4: "ir"}


@dataclass
class Entry:
    """One mapping line and the values its points take step by step.

    kind: "words" (16-bit words), "float" (IEEE numbers of the register width),
    "text" (texts filling the registers), "bits" (coils or inputs).
    every: the value changes every `every` steps, shifted by phase; 0: never.
    """
    topic: str
    name: str
    fc: int
    length: int
    dtype: str
    mqtt: str
    count: int = 0  # 0: no "#" in the length column
    order: str = "None"
    nibble: str = "no"
    mult: str = "1"
    offset: str = "0"
    poll: int = 500
    change: str = "no"
    kind: str = "words"
    every: int = 1
    phase: int = 0
    unit: int = 1
    group: int = 0
    group_interval: int = 1
    ext: dict = field(default_factory=dict)  # extra text number (1..10) -> bytes or str
    address: int = 0  # wire address, given out by the table

    @property
    def points(self):
        return self.length * max(self.count, 1)

    def length_column(self):
        return f"{self.length}#{self.count}" if self.count else str(self.length)


# Texts of the extra columns: quotes, a comma inside quotes, blanks, UTF-8,
# a control character, a text longer than the field (cut to 511 bytes, once
# in the middle of a two-byte character), and bytes that are not UTF-8.
EXT_A = {1: "plant A", 3: "°C", 5: '"quoted, with comma"', 9: "Grüße", 10: "x"}
EXT_B = {1: "tab\there", 4: "back\\slash", 7: "emoji \U0001F600", 2: "hidden 2"}
EXT_C = {2: "hidden 2", 6: "hidden 6", 8: "hidden 8", 10: "ten"}
EXT_D = {1: b"latin-1 \xb0C", 3: "ctl\x01char", 5: "semi;colon#hash", 9: "<b>&amp;</b>"}
EXT_E = {4: "L" * 600, 5: "\u00e9" * 300, 7: "  padded  ", 10: "'single'"}


def entries():
    """The mapping table, in file order (about 90 lines)."""
    E = Entry
    table = [
        # 16-bit integers from holding registers, to every MQTT type
        E("s/i16/int", "i16_int", 3, 1, "Integer", "Integer", poll=200, ext=EXT_A),
        E("s/i16/uint", "i16_uint", 3, 1, "Integer", "Unsigned Integer", poll=300),
        E("s/i16/float", "i16_float", 3, 1, "Integer", "Float", mult="0.1", poll=400),
        E("s/i16/long", "i16_long", 3, 1, "Integer", "Long Integer", mult="-3", offset="100"),
        E("s/i16/ulong", "i16_ulong", 3, 1, "Integer", "Unsigned Long Integer", poll=600),
        E("s/i16/bool", "i16_bool", 3, 1, "Integer", "Boolean", poll=700, every=2),
        E("s/i16/str", "i16_str", 3, 1, "Integer", "String", poll=800),
        E("s/i16/word", "i16_word", 3, 1, "Integer", "Integer", order="Word", nibble="yes",
          poll=250, ext=EXT_B),
        E("s/i16/frac", "i16_frac", 3, 1, "Integer", "Integer", mult="2.5", offset="0.5",
          poll=350),
        E("s/u16/uint", "u16_uint", 3, 1, "Unsigned Integer", "Unsigned Integer", offset="-10",
          poll=450),
        E("s/u16/int", "u16_int", 3, 1, "unsigned integer", "Integer", mult="10", change="yes",
          every=2, ext=EXT_C),
        E("s/u16/float", "u16_float", 3, 1, "Unsigned Integer", "Float", mult="0.01",
          offset="-273.15", poll=1000),
        # 32-bit integers, every word order
        E("s/i32/int-dw", "i32_int", 3, 2, "Integer", "Integer", order="Double Word"),
        E("s/i32/long-none", "i32_long", 3, 2, "Integer", "Long Integer", poll=300),
        E("s/i32/float-frame", "i32_float", 3, 2, "Integer", "Float", order="DWord-Frame",
          poll=700),
        E("s/i32/ulong-word", "i32_ulong", 3, 2, "Integer", "Unsigned Long Integer",
          order="Word", mult="100000", ext=EXT_D),
        E("s/i32/uint-quad", "i32_uint", 3, 2, "Integer", "Unsigned Integer", order="Quad Word",
          poll=900),
        E("s/u32/uint-frame", "u32_uint", 3, 2, "Unsigned Integer", "Unsigned Integer",
          order="Double Word - Frame", nibble="yes", poll=400),
        E("s/u32/long", "u32_long", 3, 2, "Unsigned Integer", "Long Integer",
          order="double word", mult="0.5", poll=600),
        E("s/l32/long", "l32_long", 3, 2, "Long Integer", "Long Integer",
          order="Double Word-Frame", offset="-1000", change="true"),
        E("s/ul32/ulong-frac", "ul32_ulong", 3, 2, "Unsigned Long Integer",
          "Unsigned Long Integer", mult="0.25", offset="1.5", poll=800),
        E("s/l16/long", "l16_long", 3, 1, "Long Integer", "Long Integer", mult="4",
          offset="-2", poll=300),
        E("s/l16/uint", "l16_uint", 3, 1, "Long Integer", "Unsigned Integer", poll=500),
        E("s/ul16/ulong", "ul16_ulong", 3, 1, "Unsigned Long Integer", "Unsigned Long Integer",
          mult="7", poll=700),
        E("s/ul16/int", "ul16_int", 3, 1, "Unsigned Long Integer", "Integer", offset="0.75",
          poll=900),
        # 64-bit integers
        E("s/i64/long-quad", "i64_long", 3, 4, "Integer", "Long Integer", order="Quad Word"),
        E("s/i64/int", "i64_int", 3, 4, "Integer", "Integer", poll=300),
        E("s/l64/long-dw", "l64_long", 3, 4, "Long Integer", "Long Integer",
          order="Double Word", mult="2", offset="-5", poll=700, ext=EXT_E),
        E("s/l64/float-word", "l64_float", 3, 4, "Long Integer", "Float", order="Word",
          poll=400),
        E("s/ul64/ulong-frame", "ul64_ulong", 3, 4, "Unsigned Long Integer",
          "Unsigned Long Integer", order="DWord-Frame", poll=500),
        E("s/ul64/float", "ul64_float", 3, 4, "Unsigned Long Integer", "Float",
          order="Quad Word", mult="1e-3", poll=900),
        E("s/ul64/long", "ul64_long", 3, 4, "Unsigned Long Integer", "Long Integer",
          nibble="1", poll=600),
        # floats of one, two and four registers
        E("s/f16/float", "f16_float", 3, 1, "Float", "Float", kind="float", poll=300),
        E("s/f32/float-dw", "f32_float", 3, 2, "Float", "Float", order="Double Word",
          kind="float", poll=200, ext=EXT_A),
        E("s/f32/float-none", "f32_none", 3, 2, "Float", "Float", mult="2", offset="1",
          kind="float", every=3),
        E("s/f32/int-frame", "f32_int", 3, 2, "Float", "Integer", order="DWord-Frame",
          kind="float"),
        E("s/f32/uint", "f32_uint", 3, 2, "Float", "Unsigned Integer", order="Double Word",
          kind="float", poll=700),
        E("s/f32/long", "f32_long", 3, 2, "Float", "Long Integer", order="Double Word",
          mult="1000", kind="float", poll=800),
        E("s/f32/ulong", "f32_ulong", 3, 2, "Float", "Unsigned Long Integer",
          order="Double Word", kind="float", poll=900),
        E("s/f32/bool", "f32_bool", 3, 2, "Float", "Boolean", order="Double Word",
          kind="float", poll=1000),
        E("s/f32/frac", "f32_frac", 3, 2, "Float", "Float", order="Double Word", mult="0.1",
          offset="-0.05", change="yes", kind="float"),
        E("s/f32/word-nibble", "f32_wn", 3, 2, "Float", "Float", order="Word", nibble="yes",
          kind="float", poll=600),
        E("s/f64/float-dw", "f64_float", 3, 4, "Float", "Float", order="Double Word",
          kind="float", poll=400),
        E("s/f64/float-quad", "f64_quad", 3, 4, "Float", "Float", order="Quad Word",
          kind="float", poll=500, ext=EXT_B),
        E("s/f64/long", "f64_long", 3, 4, "Float", "Long Integer", order="Quad Word",
          kind="float", poll=700),
        # Boolean from a register, texts
        E("s/b16/bool", "b16_bool", 3, 1, "Boolean", "Boolean", poll=300),
        E("s/b16/int", "b16_int", 3, 1, "Boolean", "Integer", poll=800),
        E("s/text/none", "text_none", 3, 4, "String", "String", kind="text", poll=300),
        E("s/text/word", "text_word", 3, 4, "String", "String", order="Word", kind="text",
          poll=200, ext=EXT_D),
        E("s/text/nibble", "text_nibble", 3, 3, "String", "String", order="Word",
          nibble="yes", kind="text", poll=600),
        E("s/text/long", "text_long", 3, 10, "String", "String", order="Word", change="yes",
          kind="text", every=2),
        E("s/text/int", "text_int", 3, 4, "String", "Integer", order="Word", kind="text",
          poll=900),
        E("s/text/one", "text_one", 3, 1, "String", "String", order="Word", kind="text",
          poll=700),
        E("s/b16/float", "b16_float", 3, 1, "Boolean", "Float", poll=600),
        E("s/b32/bool", "b32_bool", 3, 2, "Boolean", "Boolean", poll=400),
        E("s/text/bool", "text_bool", 3, 2, "String", "Boolean", kind="text", poll=500),
        E("s/text/float", "text_float", 3, 2, "String", "Float", kind="text", poll=800),
        E("s/f32/text", "f32_text", 3, 2, "Float", "String", order="Double Word",
          kind="float", poll=700),
        # input registers, another unit address
        E("s/ir/float", "ir_float", 4, 2, "Float", "Float", order="Quad Word", kind="float",
          poll=400),
        E("s/ir/int", "ir_int", 4, 1, "Integer", "Integer", unit=5, poll=300, ext=EXT_C),
        E("s/ir/text", "ir_text", 4, 6, "String", "String", order="Word", kind="text", unit=5,
          poll=800),
        # coils and discrete inputs
        E("s/co/bool", "co_bool", 1, 1, "Boolean", "Boolean", kind="bits", poll=200),
        E("s/co/int", "co_int", 1, 1, "Boolean", "Integer", kind="bits", change="yes"),
        E("s/co/ulong", "co_ulong", 1, 1, "Boolean", "Unsigned Long Integer", kind="bits",
          poll=700),
        E("s/co/float", "co_float", 1, 1, "Boolean", "Float", kind="bits", poll=900),
        E("s/co/three", "co_three", 1, 3, "Boolean", "Boolean", kind="bits", poll=400),
        E("s/di/bool", "di_bool", 2, 1, "Boolean", "Boolean", kind="bits", change="yes",
          ext=EXT_E),
        E("s/di/text", "di_text", 2, 1, "Boolean", "String", kind="bits", poll=600),
        # arrays
        E("a/int", "a_int", 3, 1, "Integer", "Integer", count=4, poll=300, ext=EXT_A),
        E("a/float-dw", "a_float", 3, 2, "Float", "Float", count=3, order="Double Word",
          kind="float", poll=400),
        E("a/float-none", "a_float_none", 3, 2, "Float", "Float", count=2, kind="float",
          poll=900),
        E("a/uint-big", "a_uint", 3, 1, "Unsigned Integer", "Unsigned Integer", count=3,
          mult="100000", poll=500),
        E("a/long-quad", "a_long", 3, 4, "Long Integer", "Long Integer", count=2,
          order="Quad Word", poll=600),
        E("a/ulong-nibble", "a_ulong", 3, 2, "Unsigned Long Integer", "Unsigned Long Integer",
          count=2, order="DWord-Frame", nibble="yes", poll=700),
        E("a/frac", "a_frac", 3, 1, "Integer", "Integer", count=3, mult="0.1", offset="0.5",
          poll=800),
        E("a/f64", "a_f64", 4, 4, "Float", "Float", count=2, order="Double Word", mult="0.5",
          kind="float", poll=500),
        E("a/float-int", "a_float_int", 3, 2, "Float", "Integer", count=2,
          order="Double Word", mult="10", kind="float", poll=600),
        E("a/long-frac", "a_long_frac", 3, 2, "Long Integer", "Unsigned Integer", count=2,
          mult="0.5", offset="2", poll=700),
        E("a/text", "a_text", 3, 2, "String", "String", count=3, order="Word", kind="text",
          poll=400, ext=EXT_D),
        E("a/text-none", "a_text_none", 3, 3, "String", "String", count=2, kind="text",
          poll=1000),
        E("a/bool-regs", "a_bool_regs", 3, 2, "Boolean", "Boolean", count=2, poll=300),
        E("a/bool16", "a_bool16", 4, 1, "Integer", "Boolean", count=3, poll=600),
        E("a/coils", "a_coils", 1, 1, "Boolean", "Boolean", count=8, kind="bits", poll=200),
        E("a/coils-int", "a_coils_int", 1, 1, "Boolean", "Integer", count=5, kind="bits",
          change="yes"),
        E("a/di", "a_di", 2, 1, "Boolean", "Unsigned Integer", count=6, kind="bits", poll=700),
        E("a/di-text", "a_di_text", 2, 1, "Boolean", "String", count=3, kind="bits", poll=900),
        E("a/int-float", "a_int_float", 3, 2, "Integer", "Float", count=2, order="Double Word",
          mult="0.01", change="yes", every=2, ext=EXT_B),
        # Group messages. At most one member of a group changes per step, and
        # every member of an on-change group changes in a step of its own, so
        # that what a group message holds does not depend on when it is sent.
        E("g/fast", "ga", 3, 1, "Integer", "Integer", poll=200, group=1, every=2, ext=EXT_A),
        E("g/fast", "gb", 3, 2, "Float", "Float", order="Double Word", kind="float", poll=200,
          group=1, every=2, phase=1),
        E("g/fast", "gc", 3, 4, "String", "String", order="Word", kind="text", poll=200,
          group=1, every=0),
        E("g/fast2", "gd", 3, 2, "Unsigned Integer", "Unsigned Integer", poll=300, group=1,
          ext=EXT_C),
        E("g/slow", "ge", 3, 1, "Integer", "Long Integer", count=3, poll=500, group=2,
          group_interval=2, every=4),
        E("g/slow", "gf", 1, 1, "Boolean", "Boolean", kind="bits", poll=500, group=2,
          group_interval=2, every=4, phase=2),
        E("g/change", "gm1", 3, 1, "Integer", "Integer", mult="3", poll=300, change="yes",
          group=3, every=2),
        E("g/change", "gm2", 3, 2, "Float", "Float", order="Double Word", kind="float",
          poll=300, change="yes", group=3, every=2, phase=1, ext=EXT_D),
    ]
    next_free = {t: 0 for t in TABLE_OF_FC.values()}
    for e in table:
        t = TABLE_OF_FC[e.fc]
        e.address = next_free[t]
        next_free[t] += e.points + 1
    return table


def csv_line(e, port):
    """The 28 columns of the entry's mapping line, as bytes."""
    def text(v):
        return v if isinstance(v, bytes) else str(v).encode()

    cols = [e.topic, e.name, "127.0.0.1", port, e.unit, e.fc, e.address + 1, e.length_column(),
            e.dtype, e.order, e.nibble, e.mqtt, e.mult, e.offset, e.poll, e.change,
            e.ext.get(1, ""), e.ext.get(2, ""), e.group, e.group_interval]
    cols += [e.ext.get(n, "") for n in range(3, 11)]
    return b",".join(text(c) for c in cols)


def csv_bytes(table, port):
    header = b"topic,name,device,port,unit,fc,address,length,type,order,nibble,mqtt,mult,offset"
    return b"\n".join([header] + [csv_line(e, port) for e in table]) + b"\n"


TIME_KEY = "ts"


def settings(broker):
    """The INI keys of both runs: renamed keys, some members off (port, fc and
    the extra texts 2, 6 and 8), the ip key empty (its default name then)."""
    keys = broker_settings(broker, mb_startup_delay=0, mqtt_qos=1, csv_file=CSV,
                           json_msg_time=TIME_KEY, json_msg_name="tag",
                           json_msg_value="reading", json_msg_addr="register",
                           json_msg_datelen="words", json_msg_id="unit_id", json_msg_ip="",
                           json_msg_port_enable=0, json_msg_fc_enable=0)
    custom = {1: (1, "site"), 2: (0, "two"), 3: (1, "unit"), 4: (1, None), 5: (1, "note"),
              6: (0, None), 7: (1, None), 8: (0, "eight"), 9: (1, "ünïcode"), 10: (1, "")}
    for n, (enable, key) in custom.items():
        suffix = "" if n == 1 else str(n)
        keys[f"json_msg_custom{suffix}_enable"] = enable
        keys[f"json_msg_custom{suffix}"] = key
    return keys


# --- the slave's values, step by step ---------------------------------------

FLOATS = [25.0, -1.5, 3.14159, 1e6, -273.15, 0.0, -0.0, 0.001, 123456.789, 65535.5, 1e20,
          -7.25e-5, 16777217.0, math.inf, -math.inf, math.nan]
TEXTS = [b"Pump 1", b"", b"ABCDEFGH", b'say "hi"', b"back\\slash", b"tab\there",
         "Grüße °C".encode(), b"\x01ctl", b"\xc3\x28bad", b"a,b;c#d", "ÄÖÜ€".encode(),
         b"0123456789abcdefghijklmnop"]
WORDS = [0, 1, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 0x00FF, 0x0100]


def _words(rng, count):
    out = []
    for _ in range(count):
        pick = rng.random()
        if pick < 0.5:
            out.append(rng.randrange(0x10000))
        elif pick < 0.75:
            out.append(rng.randrange(200))
        else:
            out.append(rng.choice(WORDS))
    return out


def _float_words(rng, width):
    """One number as `width` registers, most significant first."""
    if rng.random() < 0.2:
        return _words(rng, width)
    x = rng.choice(FLOATS) if rng.random() < 0.7 else rng.uniform(-1e4, 1e4)
    raw = struct.pack(">d", x) if width == 4 else struct.pack(">f", x)
    regs = list(struct.unpack(f">{len(raw) // 2}H", raw))
    return regs[:width]  # one register: the upper half of the single


def _text_words(rng, width):
    text = rng.choice(TEXTS)[:2 * width].ljust(2 * width, b"\0")
    return list(struct.unpack(f">{width}H", text))


def entry_values(index, e, step):
    """The registers or bits of entry index at the given step."""
    state = 0 if e.every == 0 else (step + e.phase) // e.every
    rng = random.Random(f"{index}:{state}")
    n = max(e.count, 1)
    if e.kind == "bits":
        return [rng.randrange(2) for _ in range(e.points)]
    if e.kind == "float":
        return [w for _ in range(n) for w in _float_words(rng, e.length)]
    if e.kind == "text":
        return [w for _ in range(n) for w in _text_words(rng, e.length)]
    return _words(rng, e.points)


def step_tables(table, step):
    """Every table's block at the given step: table name -> values from address 0."""
    blocks = {t: [] for t in TABLE_OF_FC.values()}
    for index, e in enumerate(table):
        block = blocks[TABLE_OF_FC[e.fc]]
        block.extend([0] * (e.address + e.points + 1 - len(block)))
        block[e.address:e.address + e.points] = entry_values(index, e, step)
    return blocks


def write_step(slave, table, step):
    # One command per table, so that a read sees one step or the next, never a mix.
    for name, block in step_tables(table, step).items():
        if block:
            slave.set(name, 0, *block)


# --- one run ------------------------------------------------------------------

class Recorder:
    """A paho client on '#' that notes every message with its arrival time."""

    def __init__(self, port):
        import paho.mqtt.client as mqtt

        self.messages = []  # (monotonic arrival, topic, payload bytes)
        self._lock = threading.Lock()
        subscribed = threading.Event()
        self.client = mqtt.Client()
        self.client.on_connect = lambda c, u, f, rc: c.subscribe("#", 1)
        self.client.on_subscribe = lambda c, u, mid, granted: subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not subscribed.wait(scaled(10)):
            raise SystemExit("the subscriber could not subscribe to '#'")

    def _on_message(self, client, userdata, msg):
        with self._lock:
            self.messages.append((time.monotonic(), msg.topic, bytes(msg.payload)))

    def snapshot(self):
        with self._lock:
            return list(self.messages)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


@dataclass
class Capture:
    label: str
    messages: list  # (seconds after the first message, topic, payload bytes)
    steps: list  # (step, seconds after the first message when it was written)

    def step_at(self, t):
        current = 0
        for step, written in self.steps:
            if written <= t:
                current = step
        return current

    @property
    def last_step(self):
        return self.steps[-1][0]


def capture(label, build_dir, slave, broker, table, keys, seconds, period, work):
    """Runs the daemon of build_dir once and returns what it published."""
    os.environ["DRAVINK_BUILD_DIR"] = str(build_dir)
    write_step(slave, table, 0)
    run = DaemonRun(work / label)
    run.write_tmp(CSV.removeprefix("/tmp/"), csv_bytes(table, slave.port))
    rec = Recorder(broker.port)
    try:
        start_daemon(run, keys)
        if not wait_until(rec.snapshot, 30, 0.005):
            raise SystemExit(f"{label}: no message within 30 s\n{run.log_text()[-3000:]}\n"
                             f"{run.stderr_text()[-2000:]}")
        t0 = rec.snapshot()[0][0]
        steps = [(0, 0.0)]
        step = 1
        while step * period <= seconds - period:
            time.sleep(max(0.0, t0 + step * period - time.monotonic()))
            write_step(slave, table, step)
            steps.append((step, time.monotonic() - t0))
            step += 1
        time.sleep(max(0.0, t0 + seconds - time.monotonic()))
        end = t0 + seconds
        messages = [(t - t0, topic, payload) for t, topic, payload in rec.snapshot() if t <= end]
        if not run.running():
            raise SystemExit(f"{label}: the daemon ended during the capture\n"
                             f"{run.stderr_text()[-2000:]}")
    finally:
        rec.close()
        run.stop()
    return Capture(label, messages, steps)


# --- the comparison -------------------------------------------------------------

def time_pattern(key):
    quoted = re.escape(json.dumps(key, ensure_ascii=False).encode())
    return re.compile(rb"\{" + quoted + rb': "\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"')


def blank_time(payload, pattern, key):
    """The payload with the time member's value of every object replaced by
    <time>, and the number of objects found without one."""
    blank = b"{" + json.dumps(key, ensure_ascii=False).encode() + b': "<time>"'
    text, found = pattern.subn(blank, payload)
    try:
        doc = json.loads(payload)
        objects = 1 if isinstance(doc, dict) else sum(isinstance(o, dict) for o in doc)
    except (ValueError, TypeError):
        objects = 1
    return text, max(0, objects - found)


def fold(cap, key):
    """topic -> [(payload without time, seconds of arrival)] with consecutive
    repeats folded; also the count of objects that had no time member."""
    pattern = time_pattern(key)
    per_topic, untimed = {}, 0
    for t, topic, payload in cap.messages:
        text, missing = blank_time(payload, pattern, key)
        untimed += missing
        seq = per_topic.setdefault(topic, [])
        if not seq or seq[-1][0] != text:
            seq.append((text, t))
    return per_topic, untimed


def show(payload):
    return payload.decode("utf-8", "backslashreplace")


def compare(a, b, key, out=print, max_shown=12):
    """Prints the comparison of captures a and b; True when they are identical."""
    fa, untimed_a = fold(a, key)
    fb, untimed_b = fold(b, key)
    out(f"{'run':8} {'topics':>7} {'messages':>9} {'bytes':>10} {'distinct':>9}")
    for cap, folded in ((a, fa), (b, fb)):
        out(f"{cap.label:8} {len(folded):7} {len(cap.messages):9} "
            f"{sum(len(m[2]) for m in cap.messages):10} "
            f"{sum(len(s) for s in folded.values()):9}")
    out(f'time member "{key}": its value blanked in every object before comparing')
    for cap, untimed in ((a, untimed_a), (b, untimed_b)):
        if untimed:
            out(f"  {cap.label}: {untimed} objects had no time member of that form")
    differences, notes, compared = [], [], 0
    for topic in sorted(set(fa) - set(fb)):
        differences.append(f"topic {topic}: only in {a.label} ({len(fa[topic])} payloads), "
                           f"first: {show(fa[topic][0][0])}")
    for topic in sorted(set(fb) - set(fa)):
        differences.append(f"topic {topic}: only in {b.label} ({len(fb[topic])} payloads), "
                           f"first: {show(fb[topic][0][0])}")
    for topic in sorted(set(fa) & set(fb)):
        sa, sb = fa[topic], fb[topic]
        common = min(len(sa), len(sb))
        first = next((i for i in range(common) if sa[i][0] != sb[i][0]), None)
        if first is not None:
            pa, pb = sa[first][0], sb[first][0]
            at = next((i for i in range(min(len(pa), len(pb))) if pa[i] != pb[i]),
                      min(len(pa), len(pb)))
            differences.append(
                f"topic {topic}: distinct payload {first + 1} of {len(sa)} ({a.label}) / "
                f"{len(sb)} ({b.label}) differs from byte {at} on\n    {a.label}: {show(pa)}\n"
                f"    {b.label}: {show(pb)}")
            compared += first
            continue
        compared += common
        if len(sa) == len(sb):
            continue
        longer, cap = (sa, a) if len(sa) > len(sb) else (sb, b)
        extra = longer[common:]
        if all(cap.step_at(t) == cap.last_step for _, t in extra):
            notes.append(f"topic {topic}: {cap.label} has {len(extra)} more payload(s) at the "
                         f"end, from its last step (the capture windows end apart): tolerated")
        else:
            differences.append(
                f"topic {topic}: {cap.label} has {len(extra)} more payload(s) after the common "
                f"{common}, not only from the last step; the first:\n    {cap.label}: "
                f"{show(extra[0][0])}")
    both = len(set(fa) & set(fb))
    out(f"topics: {both} in both, {len(set(fa) - set(fb))} only in {a.label}, "
        f"{len(set(fb) - set(fa))} only in {b.label}")
    out(f"distinct payloads compared: {compared} (per topic, consecutive repeats folded)")
    out(f"trailing step: {len(notes)} topic(s) where one run has more payloads from its last "
        f"step only (tolerated, as the two capture windows end a few ms apart)")
    for note in notes:
        out(f"  {note}")
    counts = []
    for topic in sorted(set(fa) & set(fb)):
        na = sum(1 for m in a.messages if m[1] == topic)
        nb = sum(1 for m in b.messages if m[1] == topic)
        counts.append((nb / na, topic))
    if counts:
        low, high = min(counts), max(counts)
        out(f"messages per topic, {b.label}/{a.label} (for information, not compared): "
            f"lowest {low[0]:.2f} ({low[1]}), highest {high[0]:.2f} ({high[1]})")
    out(f"differences: {len(differences)}")
    for d in differences[:max_shown]:
        out(f"  {d}")
    if len(differences) > max_shown:
        out(f"  ... and {len(differences) - max_shown} more")
    identical = not differences and not untimed_a and not untimed_b
    out(f"verdict: {'identical' if identical else 'DIFFERENT'}")
    return identical


# --- values as numbers --------------------------------------------------------

NUMBER = re.compile(rb"-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?")
VALUE_MEMBER = re.compile(rb'("tag": "([^"\\]*)", "reading": )("(?:[^"\\]|\\.)*"|\[[^\]]*\])')
STRING_ELEMENT = re.compile(rb'"((?:[^"\\]|\\.)*)"')
# MQTT data types whose values are strings without json_msg_value_number.
QUOTED_TYPES = {"unsigned integer", "unsigned long integer", "float"}


def quoted_number_names(table):
    return {e.name.encode() for e in table
            if e.mqtt.lower().replace("-", " ") in QUOTED_TYPES}


def unquote_numbers(cap, names):
    """cap with the number texts of the named entries' value members unquoted,
    as json_msg_value_number publishes them; with the counts of values and
    array elements unquoted and of texts left (not finite)."""
    counts = {"values": 0, "elements": 0, "texts": 0}

    def element(m):
        if NUMBER.fullmatch(m.group(1)):
            counts["elements"] += 1
            return m.group(1)
        counts["texts"] += 1
        return m.group(0)

    def member(m):
        if m.group(2) not in names:
            return m.group(0)
        value = m.group(3)
        if value.startswith(b"["):
            return m.group(1) + STRING_ELEMENT.sub(element, value)
        if NUMBER.fullmatch(value[1:-1]):
            counts["values"] += 1
            return m.group(1) + value[1:-1]
        counts["texts"] += 1
        return m.group(0)

    messages = [(t, topic, VALUE_MEMBER.sub(member, payload)) for t, topic, payload in cap.messages]
    return Capture(cap.label, messages, cap.steps), counts


def keep(cap, path):
    with open(path, "w") as f:
        for t, topic, payload in cap.messages:
            f.write(json.dumps({"t": round(t, 3), "topic": topic, "payload": show(payload),
                                "step": cap.step_at(t)}, ensure_ascii=False) + "\n")


# --- the program ------------------------------------------------------------------

def describe(build_dir):
    program = Path(build_dir) / "bin" / "dravink"
    if not program.is_file():
        raise SystemExit(f"no daemon at {program}")
    digest = hashlib.sha256(program.read_bytes()).hexdigest()[:12]
    stamp = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(program.stat().st_mtime))
    return f"{build_dir} (bin/dravink {program.stat().st_size} bytes, {stamp}, sha256 {digest})"


def ini_keys(text):
    """The INI keys of a --before-ini or --after-ini text: KEY=VALUE words."""
    keys = {}
    for word in (text or "").split():
        key, sep, value = word.partition("=")
        if not sep or not key:
            raise SystemExit(f"not KEY=VALUE: {word!r}")
        keys[key] = value
    return keys


def run_pair(before_dir, after_dir, seconds, period, keep_dir, extra=({}, {}), max_shown=12,
             value_numbers=False):
    """Both runs and their comparison; True when identical. extra: the INI
    keys each run gets on top of the common ones (before, after). With
    value_numbers the first run's number texts are unquoted first."""
    table = entries()
    work = Path(tempfile.mkdtemp(prefix="dravink-compare-"))
    try:
        with EngineSlave() as slave, Broker(work / "broker") as broker:
            keys = settings(broker)
            steps = int((seconds - period) // period) + 1
            print(f"mapping: {len(table)} entries, {len({e.topic for e in table})} topics, "
                  f"poll {min(e.poll for e in table)}-{max(e.poll for e in table)} ms; "
                  f"slave 127.0.0.1:{slave.port}")
            print(f"each run: {steps} value steps, one every {period:g} s, the last held "
                  f"{period:g} s; capture {seconds:g} s from the first message")
            caps = []
            for label, build, more in (("before", before_dir, extra[0]),
                                       ("after", after_dir, extra[1])):
                run_keys = {**keys, **more}
                if more:
                    print(f"{label}: with " + " ".join(f"{k}={v}" for k, v in more.items()))
                started = time.monotonic()
                caps.append(capture(label, build, slave, broker, table, run_keys, seconds,
                                    period, work))
                print(f"{label}: ran in {time.monotonic() - started:.1f} s")
        if keep_dir:
            Path(keep_dir).mkdir(parents=True, exist_ok=True)
            for cap in caps:
                keep(cap, Path(keep_dir) / f"{cap.label}.jsonl")
            print(f"captures kept in {keep_dir}")
        if value_numbers:
            caps[0], counts = unquote_numbers(caps[0], quoted_number_names(table))
            print(f"before, unquoted as numbers: {counts['values']} values and "
                  f"{counts['elements']} array elements of Unsigned and Float entries; "
                  f"{counts['texts']} left as text (not finite)")
        return compare(caps[0], caps[1], TIME_KEY, max_shown=max_shown)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def self_test(before_dir, seconds, period):
    """Shows that the comparison flags what it must: first on made-up captures,
    then on two real runs of BEFORE_DIR whose INI files differ in one key."""
    def cap(label, msgs, steps=((0, 0.0), (1, 3.0))):
        return Capture(label, [(t, topic, p.encode()) for t, topic, p in msgs], list(steps))

    def obj(stamp, value):
        return f'{{"ts": "2026-12-15 04:00:{stamp}", "tag": "v", "reading": {value}}}'

    silent = lambda *_: None  # noqa: E731
    base = [(0.1, "t/a", obj("00.100", 1)), (0.6, "t/a", obj("00.600", 1)),
            (3.2, "t/a", obj("03.200", 2))]
    untimed = (3.5, "t/a", '{"tag": "v", "reading": 3}')
    shifted = [(0.2, "t/a", obj("01.200", 1)), (3.3, "t/a", obj("03.900", 2))]
    cases = [
        ("times differ only", base, shifted, True),
        ("one more payload from the last step", base[:2], base, True),
        ("one more payload before the last step",
         [(0.1, "t/a", obj("00.100", 1))], [(0.1, "t/a", obj("00.100", 1)),
                                            (1.0, "t/a", obj("01.000", 5))], False),
        ("a value differs", base, base[:2] + [(3.2, "t/a", obj("03.200", 3))], False),
        ("a topic only in one run", base, base + [(0.5, "t/b", obj("00.500", 1))], False),
        ("the same object without a time member in both", base + [untimed], base + [untimed],
         False),
    ]
    ok = True
    for name, msgs_a, msgs_b, expected in cases:
        got = compare(cap("one", msgs_a), cap("two", msgs_b), TIME_KEY, out=silent)
        ok &= got == expected
        verdict = "identical" if got else "DIFFERENT"
        print(f"self-test, made-up runs, {name}: {verdict} "
              f"({'as it must' if got == expected else 'WRONG'})")
    print("self-test, real runs: before twice, the second with json_msg_custom5=remark")

    flagged = not run_pair(before_dir, before_dir, seconds, period, None,
                           ({}, {"json_msg_custom5": "remark"}), max_shown=2)
    print(f"self-test, real runs: the comparison "
          f"{'flagged' if flagged else 'MISSED'} the renamed key")
    ok &= flagged
    print(f"self-test: {'passed' if ok else 'FAILED'}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before_dir", type=Path)
    parser.add_argument("after_dir", type=Path, nargs="?")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--period", type=float, default=3, help="seconds between value steps")
    parser.add_argument("--keep", metavar="DIR", help="keep the captured messages here")
    parser.add_argument("--before-ini", metavar="KEYS",
                        help='INI keys of the first run only, "KEY=VALUE ..."')
    parser.add_argument("--after-ini", metavar="KEYS",
                        help='INI keys of the second run only, "KEY=VALUE ..."')
    parser.add_argument("--value-numbers", action="store_true",
                        help="the second run with json_msg_value_number=1, compared with the "
                             "first run's number texts unquoted")
    parser.add_argument("--self-test", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.self_test:
        print(f"before: {describe(args.before_dir)}")
        return 0 if self_test(args.before_dir, min(args.seconds, 10), args.period) else 1
    key_sets = (args.before_ini is not None or args.after_ini is not None
                or args.value_numbers)
    if args.after_dir is None and not key_sets:
        parser.error("AFTER_DIR is required (or --before-ini and --after-ini)")
    if args.seconds < 2 * args.period:
        parser.error("--seconds must be at least two periods")
    extra = (ini_keys(args.before_ini), ini_keys(args.after_ini))
    if args.value_numbers:
        extra[1]["json_msg_value_number"] = "1"
    after_dir = args.after_dir or args.before_dir
    if not key_sets:
        print("published messages of two builds, compared byte for byte (time values aside)")
    else:
        builds = "one build" if after_dir == args.before_dir else "two builds"
        print(f"published messages of {builds} on two key sets, compared byte for byte "
              "(time values aside)")
    print(f"before: {describe(args.before_dir)}")
    print(f"after:  {describe(after_dir)}")
    identical = run_pair(args.before_dir, after_dir, args.seconds, args.period, args.keep, extra,
                         value_numbers=args.value_numbers)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
