"""Bad input on the write topics: random bytes, deeply nested JSON, 1 MB
payloads and numbers far beyond any range, mixed with valid writes, all at
QoS 1. The daemon keeps running, every valid write reaches the slave in the
order sent and nothing else does, memory stays flat, and the sanitizer build
reports nothing."""

import json

from badinput import interleave, sanitizer_env, survive_rounds, text_regs  # noqa: F401
from pymodbus_write_slave import WriteRig, entry_line

TOPICS = ["w/bad", "w/hash/x", "w/hash/deep/er"]
MB = 1 << 20


def bad_lines(port):
    def e(name, fc, address, length, modbus, mqtt, topic="w/bad"):
        return entry_line(port, topic, name, fc, address, length, modbus, mqtt)

    return [
        e("seq", 6, 1, "1", "Integer", "Integer"),
        e("label", 16, 101, "32", "String", "String"),
        e("arr", 16, 201, "1#10", "Integer", "Integer"),
        e("big", 16, 301, "4", "Long Integer", "Long Integer"),
        e("fbig", 16, 311, "2", "Float", "Float"),
        e("h", 6, 401, "1", "Integer", "Integer", topic="w/hash/#"),
    ]


def regs64(v):
    v &= (1 << 64) - 1
    return [(v >> s) & 0xFFFF for s in (0, 16, 32, 48)]


def one_round(rng, first):
    """The messages of one round, in sending order, and the writes the valid
    ones must make: [(topic, payload bytes)], [[fc, address, values]]."""
    junk = []
    for _ in range(5000):
        junk.append((rng.choice(TOPICS), rng.randbytes(rng.randrange(0, 300))))
    # Deep nesting, beyond what the parser accepts and within it.
    junk.append(("w/bad", b"[" * 200000))
    junk.append(("w/bad", b'{"a":' * 100000 + b"1" + b"}" * 100000))
    junk.append(("w/bad", b'{"name":"seq","value":' + b"[" * 10000 + b"]" * 10000 + b"}"))
    junk.append(("w/bad", b'{"name":"seq","value":' + b"[" * 1000 + b"]" * 1000 + b"}"))
    # 1 MB payloads that write nothing.
    junk.append(("w/bad", rng.randbytes(MB)))
    junk.append(("w/hash/x", json.dumps({"name": "arr", "value": [1] * (MB // 3)}).encode()))
    junk.append(("w/bad", json.dumps({"name": "seq", "value": "x" * MB}).encode()))
    # Numbers the JSON parser refuses.
    junk.append(("w/bad", b'{"name":"big","value":123456789012345678901234567890}'))
    junk.append(("w/bad", b'{"name":"fbig","value":1e400}'))

    valid = []  # (payload object, expected write)
    for k in range(150):
        value = first + k
        valid.append(({"name": "seq", "value": value}, [6, 0, [value & 0xFFFF]]))
    for k in range(20):
        values = [first + k + i for i in range(10)]
        valid.append(({"name": "arr", "value": values}, [16, 200, values]))
    valid.append(({"junk": "y" * MB, "name": "seq", "value": first + 1000},
                  [6, 0, [first + 1000]]))
    valid.append(({"name": "label", "value": "L" * MB}, [16, 100, text_regs("L" * 63)]))
    # Numbers beyond the readings' ranges are refused; their limits are taken.
    int64_max, int64_min = (1 << 63) - 1, -(1 << 63)
    for beyond in (1e308, -1e308, "99999999999999999999999"):
        junk.append(("w/bad", json.dumps({"name": "big", "value": beyond}).encode()))
    valid.append(({"name": "big", "value": str(int64_max)}, [16, 300, regs64(int64_max)]))
    valid.append(({"name": "big", "value": int64_min}, [16, 300, regs64(int64_min)]))
    valid.append(({"name": "big", "value": "-1e400"}, [16, 300, regs64(-1)]))  # "%ld" reads -1
    valid.append(({"name": "fbig", "value": "1e400"}, [16, 310, [0x0000, 0x7F80]]))  # +inf
    valid.append(({"name": "fbig", "value": -1e308}, [16, 310, [0x0000, 0xFF80]]))  # -inf
    valid.append(({"name": "fbig", "value": "-1e-400"}, [16, 310, [0x0000, 0x8000]]))  # -0.0

    return interleave(rng, junk, [(("w/bad", json.dumps(obj).encode()), [write])
                                  for obj, write in valid])


def test_write_topics_survive_bad_input(tmp_path, sanitizer_env):
    with WriteRig(tmp_path, bad_lines) as rig:
        survive_rounds(rig, one_round, 20260611)
