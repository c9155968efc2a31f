"""Custom messages in an end-to-end case: the INI settings of the templates,
and the inbound slot that lets a WriteRig's barrier through while custom
messages replace the JSON write path."""

import base64

# The WriteRig's barrier message ({"name": "barrier", "value": n} on
# rig/barrier) matches this inbound template and writes the barrier entry.
BARRIER_SLOT = (3, "rig/barrier", '{"name":"barrier","value":%barrier%}')


def custom_settings(*slots):
    """cust_msg_enable=1 and, for each slot in order from 1, its keys: a slot
    is (rule, topic, template) or (rule, topic, template, interval ms). The
    template is stored base64-encoded, as dravink-init writes it; topic and
    template are quoted, so that "#" and ";" stay part of them."""
    keys = {"cust_msg_enable": 1}
    for n, slot in enumerate(slots, start=1):
        rule, topic, template = slot[:3]
        keys[f"cust_msg_name{n}"] = f"slot{n}"
        keys[f"cust_msg_rule{n}"] = rule
        if len(slot) > 3:
            keys[f"cust_msg_pub_intvl{n}"] = slot[3]
        keys[f"cust_msg_topic{n}"] = f'"{topic}"'
        keys[f"cust_msg_content{n}"] = '"' + base64.b64encode(template.encode()).decode() + '"'
    return keys
