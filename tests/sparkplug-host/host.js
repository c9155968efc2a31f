// The Sparkplug host of the end-to-end tests: decodes and encodes Sparkplug
// B payloads with the Eclipse Sparkplug JavaScript payload library
// (sparkplug-payload), one request per line on standard input, one JSON
// answer per line on standard output:
//   {"decode": "<base64>"}   -> the payload as the library decodes it
//   {"encode": {payload}}    -> {"base64": "<bytes>"}
// Version 1.0.3 of the library knows the types up to 21; for the array
// types of Sparkplug 3.0 (22 to 34) it gives no value, so their bytes are
// read here from the library's own protocol-buffer message by the packing
// Sparkplug 3.0 describes. 64-bit numbers are given as decimal texts.
"use strict";
const readline = require("readline");
const sparkplug = require("sparkplug-payload").get("spBv1.0");
const proto = require("sparkplug-payload/lib/sparkplugPayloadProto");
const Long = require("long");

const Payload = proto.org.eclipse.tahu.protobuf.Payload;

function plain(v) {
    if (Long.isLong(v)) return v.toString();
    if (typeof v === "bigint") return v.toString();
    if (v instanceof Uint8Array) return Buffer.from(v).toString("base64");
    return v;
}

function arrayValue(type, bytes) {
    const b = Buffer.from(bytes || []);
    const out = [];
    switch (type) {
        case 22: for (let i = 0; i < b.length; i += 1) out.push(b.readInt8(i)); break;
        case 23: for (let i = 0; i + 2 <= b.length; i += 2) out.push(b.readInt16LE(i)); break;
        case 24: for (let i = 0; i + 4 <= b.length; i += 4) out.push(b.readInt32LE(i)); break;
        case 25: for (let i = 0; i + 8 <= b.length; i += 8) out.push(b.readBigInt64LE(i).toString()); break;
        case 26: for (let i = 0; i < b.length; i += 1) out.push(b.readUInt8(i)); break;
        case 27: for (let i = 0; i + 2 <= b.length; i += 2) out.push(b.readUInt16LE(i)); break;
        case 28: for (let i = 0; i + 4 <= b.length; i += 4) out.push(b.readUInt32LE(i)); break;
        case 29: for (let i = 0; i + 8 <= b.length; i += 8) out.push(b.readBigUInt64LE(i).toString()); break;
        case 30: for (let i = 0; i + 4 <= b.length; i += 4) out.push(b.readFloatLE(i)); break;
        case 31: for (let i = 0; i + 8 <= b.length; i += 8) out.push(b.readDoubleLE(i)); break;
        case 32: {
            const n = b.readUInt32LE(0);
            for (let i = 0; i < n; i += 1) out.push((b[4 + (i >> 3)] & (0x80 >> (i & 7))) !== 0);
            break;
        }
        case 33: {
            let at = 0;
            while (at < b.length) {
                const end = b.indexOf(0, at);
                out.push(b.toString("utf8", at, end));
                at = end + 1;
            }
            break;
        }
        default: return null;
    }
    return out;
}

function decode(b64) {
    const bytes = Buffer.from(b64, "base64");
    const decoded = sparkplug.decodePayload(bytes);
    const raw = Payload.decode(bytes);
    const metrics = (decoded.metrics || []).map((m, i) => {
        const r = raw.metrics[i];
        const out = {};
        for (const k of Object.keys(m)) out[k] = plain(m[k]);
        out.datatype = r.datatype;
        if (r.datatype >= 22 && r.datatype <= 34 && !r.isNull) out.value = arrayValue(r.datatype, r.bytesValue);
        out.field = r.value || null;  // which field of the value oneof was set
        return out;
    });
    return {timestamp: plain(decoded.timestamp), seq: plain(decoded.seq), metrics};
}

// A metric may give "bytes" (base64) for a Bytes value, and "datatype" for
// a type the library does not know (an array type): its bytes go out as
// Bytes, then the number is set on the library's own message.
function encode(p) {
    const patch = [];
    (p.metrics || []).forEach((m, i) => {
        if (typeof m.value === "string" && (m.type === "Int64" || m.type === "UInt64"))
            m.value = Long.fromString(m.value, m.type === "UInt64");
        if (m.bytes !== undefined) {
            m.value = Buffer.from(m.bytes, "base64");
            m.type = "Bytes";
        }
        if (m.datatype !== undefined) patch.push([i, m.datatype]);
    });
    let bytes = sparkplug.encodePayload(p);
    if (patch.length) {
        const raw = Payload.decode(bytes);
        for (const [i, t] of patch) raw.metrics[i].datatype = t;
        bytes = Payload.encode(raw).finish();
    }
    return {base64: Buffer.from(bytes).toString("base64")};
}

const rl = readline.createInterface({input: process.stdin});
rl.on("line", (line) => {
    let answer;
    try {
        const req = JSON.parse(line);
        answer = req.decode !== undefined ? decode(req.decode) : encode(req.encode);
    } catch (e) {
        answer = {error: String(e && e.stack || e)};
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
});
