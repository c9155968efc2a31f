"""Bad input on the inbound custom message topics: random bytes, unbalanced
quotes, 1 MB payloads, payloads of thousands of "%" or commas, mixed with
valid messages, all at QoS 1. The daemon keeps running, every valid write
reaches the slave in the order sent and nothing else does, memory stays
flat, and the sanitizer build reports nothing."""

from badinput import interleave, sanitizer_env, survive_rounds, text_regs  # noqa: F401
from custom_messages import BARRIER_SLOT, custom_settings
from pymodbus_write_slave import WriteRig, entry_line

MB = 1 << 20
SLOTS = custom_settings(
    (3, "b/in", "{'seq': %seq%, 'label': '%label%'}"),
    (3, "b/#", "[%arr%]"),
    (3, "b/bare", "%seq%"),
    BARRIER_SLOT,
)
SUBSCRIBED = 4


def lines(port):
    return [
        entry_line(port, "unused", "seq", 6, 1),
        entry_line(port, "unused", "label", 16, 101, "32", "String", "String"),
        entry_line(port, "unused", "arr", 16, 201, "1#10"),
    ]


def one_round(rng, first):
    """The messages of one round in sending order, and the writes the valid
    ones must make: [(topic, payload bytes)], [[fc, address, values]]."""
    junk = []
    for _ in range(3000):
        junk.append((rng.choice(["b/in", "b/arr"]), rng.randbytes(rng.randrange(0, 300))))
    for text in ["{'seq':1,'label':'abc", "{'seq':'1,'label':'x'}", "{'seq\":1,\"label':'x'}",
                 "'", '"', "'\"'\"", "{'seq':,'label':''}", "[1,2,3", "[" + "," * 9, "[]"]:
        junk.append(("b/in", text.encode()))
        junk.append(("b/arr", text.encode()))
    for text in ["%" * 10000, "," * 10000, "-", ".", "-.", "1e5", "+1", "0x10", "'1'", ""]:
        junk.append(("b/bare", text.encode()))
    junk.append(("b/in", rng.randbytes(MB)))
    junk.append(("b/in", b"{'seq': " + b"%" * MB + b", 'label': 'x'}"))
    junk.append(("b/arr", b"[" + b"," * MB + b"]"))
    junk.append(("b/arr", b"[" + b"1," * (MB // 2) + b"1]"))
    junk.append(("b/bare", b"1" * MB))

    valid = []  # ((topic, payload), expected writes)
    for k in range(100):
        seq = first + k
        valid.append((("b/in", f"{{ 'seq': {seq}, 'label': 'L{seq}' }}".encode()),
                      [[6, 0, [seq & 0xFFFF]], [16, 100, text_regs(f"L{seq}")]]))
    for k in range(20):
        values = [first + k + i for i in range(10)]
        valid.append((("b/arr", ("[" + ", ".join(map(str, values)) + "]").encode()),
                      [[16, 200, values]]))
    valid.append((("b/bare", str(first + 500).encode()), [[6, 0, [first + 500]]]))

    return interleave(rng, junk, valid)


def test_inbound_topics_survive_bad_input(tmp_path, sanitizer_env):
    with WriteRig(tmp_path, lines, SLOTS, subscriptions=SUBSCRIBED) as rig:
        survive_rounds(rig, one_round, 20260612)
