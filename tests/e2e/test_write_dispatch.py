"""JSON write requests reach the device: which entry a message writes (topic
rules, exact names, first match, write function codes), the configured key
names, and the messages that are ignored. Observed on a pymodbus slave."""

import pytest

from pymodbus_write_slave import WriteRig, entry_line


def dispatch_lines(port):
    def e(topic, name, fc, address):
        return entry_line(port, topic, name, fc, address)

    return [
        e("w/pump", "pump_speed", 6, 1),
        e("w/ro", "level", 3, 3),          # read-only, and it comes first ...
        e("w/ro", "level", 6, 4),          # ... so this one is never tried
        e("w/hash/#", "h", 6, 5),
        e("w/+/set", "p", 6, 6),
        e("w/valve1", "v", 6, 7),
        e("w/valve", "other", 6, 8),       # subscribes w/valve
        e("w/valve10", "other", 6, 9),     # subscribes w/valve10
        e("w/dup/#", "dup", 6, 10),        # first in the file ...
        e("w/dup/b", "dup", 6, 11),        # ... wins over the exact topic
    ]


@pytest.fixture
def rig(tmp_path):
    with WriteRig(tmp_path, dispatch_lines) as r:
        yield r


def test_entries_are_found_by_topic_rule_and_exact_name(rig):
    rig.send_json("w/pump", {"name": "pump_speed", "value": 1200})
    rig.send_json("w/pump", {"name": "Pump_speed", "value": 1300})
    assert rig.settle() == [[6, 0, [1200]]]

    # Messages on w/ro: the first entry named level has function code 3.
    rig.send_json("w/ro", {"name": "level", "value": 5})
    assert rig.settle() == []

    # A trailing '#' takes the topics below; they are not listed topics themselves.
    rig.log_since_settle()
    rig.send_json("w/hash/a", {"name": "h", "value": 1})
    rig.send_json("w/hash/a/b", {"name": "h", "value": 2})
    assert rig.settle() == [[6, 4, [1]], [6, 4, [2]]]
    log = rig.log_since_settle()
    assert any("[mqtt] (Other) got message '{\"name\": \"h\", \"value\": 1}' for topic "
               "'w/hash/a'" in line for line in log), log
    assert any("(Other) got message" in line and "'w/hash/a/b'" in line for line in log), log

    # '+' is subscribed as it is, but the lookup knows only a trailing '#'.
    rig.send_json("w/p1/set", {"name": "p", "value": 3})
    assert rig.settle() == []
    assert any("'w/p1/set'" in line for line in rig.log_since_settle()), \
        "the broker delivered it"

    # A received topic that is a leading part of the entry's topic matches it.
    rig.send_json("w/valve", {"name": "v", "value": 4})
    rig.send_json("w/valve10", {"name": "v", "value": 5})
    assert rig.settle() == [[6, 6, [4]]]

    # Two entries fit: the first in the mapping file is written.
    rig.send_json("w/dup/b", {"name": "dup", "value": 6})
    assert rig.settle() == [[6, 9, [6]]]
    log = rig.log_since_settle()
    assert any("[mqtt] got message" in line and "'w/dup/b'" in line and "(Other)" not in line
               for line in log), log


def test_other_messages_are_ignored_without_a_trace(rig):
    rig.log_since_settle()
    for payload in ["1200", "[1200]", "not json at all", "", '{"name": "pump_speed"}',
                    '{"value": 1200}', '{"name": 1200, "value": 1200}',
                    '{"name": "pump_speed", "value": null}',
                    '{"name": "pump_speed", "value": {"v": 1}}',
                    '{"name": "pump_speed", "value": [1, 2]}']:
        rig.send("w/pump", payload)
    assert rig.settle() == []
    log = rig.log_since_settle()
    got = [line for line in log if "got message" in line and "for topic 'w/pump'" in line]
    assert len(got) == 10, log
    # Only the arrival is logged: no reading, no encoding, no write.
    assert not [line for line in log if "[mqtt] recv" in line or "[modbus] write" in line
                or "[mqtt] write" in line], log

    # Members beyond name and value are ignored.
    rig.send("w/pump", '{"time": "now", "name": "pump_speed", "value": 7, "id": 1}')
    assert rig.settle() == [[6, 0, [7]]]


def test_configured_key_names_replace_name_and_value(tmp_path):
    def lines(port):
        return [entry_line(port, "w/pump", "pump_speed", 6, 1)]

    with WriteRig(tmp_path, lines, {"json_msg_name": "tag", "json_msg_value": "val"}) as rig:
        rig.send_json("w/pump", {"name": "pump_speed", "value": 1})
        rig.send_json("w/pump", {"tag": "pump_speed", "value": 2})
        rig.send_json("w/pump", {"tag": "pump_speed", "val": 3})
        assert rig.settle() == [[6, 0, [3]]]
