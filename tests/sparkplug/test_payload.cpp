// Sparkplug B payloads: the exact protocol-buffer bytes of a payload, what
// the decoder refuses (not a payload, beyond its bounds) and skips (value
// kinds the gateway does not use), and the packed array forms of Sparkplug
// B.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sparkplug/sparkplug_payload.h"
#include "sparkplug/sparkplug_values.h"

namespace {

using namespace dravink::sparkplug;

std::vector<std::uint8_t> encoded(const payload &p) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(payload_encode(p, out));
    return out;
}

TEST(SparkplugPayload, BytesOnTheWire) {
    payload p;
    p.timestamp = 1;
    p.seq = 0;
    metric m;
    m.name = "a";
    m.alias = 2;
    m.datatype = DT_INT32;
    m.kind = value_kind::int_value;
    m.integer = static_cast<std::uint32_t>(-2);
    p.metrics.push_back(m);
    // timestamp (1) 1; metric (2) of 13 bytes: name "a", alias 2, datatype
    // 3, int_value 0xFFFFFFFE as a varint; seq (3) 0, present.
    const std::vector<std::uint8_t> want = {0x08, 0x01, 0x12, 0x0d, 0x0a, 0x01, 0x61,
                                            0x10, 0x02, 0x20, 0x03, 0x50, 0xfe, 0xff,
                                            0xff, 0xff, 0x0f, 0x18, 0x00};
    EXPECT_EQ(encoded(p), want);
}

TEST(SparkplugPayload, NullHistoricalAndDoubleRoundTrip) {
    payload p;
    metric a;
    a.alias = 7;
    a.is_null = true;
    a.kind = value_kind::double_value;  // a null metric carries no value
    metric b;
    b.alias = 8;
    b.is_historical = true;
    b.timestamp = 1798988447749;
    b.kind = value_kind::double_value;
    b.real = 12.3;
    p.metrics = {a, b};
    const std::vector<std::uint8_t> bytes = encoded(p);
    payload q;
    std::string why;
    ASSERT_TRUE(payload_decode(bytes.data(), bytes.size(), q, why)) << why;
    ASSERT_EQ(q.metrics.size(), 2u);
    EXPECT_TRUE(q.metrics[0].is_null);
    EXPECT_EQ(q.metrics[0].kind, value_kind::none);
    EXPECT_FALSE(q.seq.has_value());
    EXPECT_TRUE(q.metrics[1].is_historical);
    EXPECT_EQ(q.metrics[1].timestamp, 1798988447749u);
    EXPECT_EQ(q.metrics[1].real, 12.3);
    EXPECT_TRUE(q.metrics[1].name.empty());
}

TEST(SparkplugPayload, DecoderRefusals) {
    payload q;
    std::string why;
    const std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff};
    EXPECT_FALSE(payload_decode(junk.data(), junk.size(), q, why));
    EXPECT_EQ(why, "not a Sparkplug B payload");

    const std::vector<std::uint8_t> big(INBOUND_PAYLOAD_MAX + 1, 0);
    EXPECT_FALSE(payload_decode(big.data(), big.size(), q, why));
    EXPECT_EQ(why, "larger than 262144 bytes");

    // INBOUND_METRICS_MAX + 1 empty metrics: two bytes each.
    std::vector<std::uint8_t> many;
    for (std::size_t i = 0; i <= INBOUND_METRICS_MAX; ++i) many.insert(many.end(), {0x12, 0x00});
    EXPECT_FALSE(payload_decode(many.data(), many.size(), q, why));
    EXPECT_EQ(why, "more than 1000 metrics");
    many.resize(many.size() - 2);
    EXPECT_TRUE(payload_decode(many.data(), many.size(), q, why));
    EXPECT_EQ(q.metrics.size(), INBOUND_METRICS_MAX);

    // The empty payload is a payload without metrics.
    EXPECT_TRUE(payload_decode(nullptr, 0, q, why));
    EXPECT_TRUE(q.metrics.empty());
}

TEST(SparkplugPayload, ValueKindsNotUsedAreSkipped) {
    // A metric named "d" whose value is a data set (field 17, an empty
    // message), followed by an unknown payload field 9 (varint 5).
    const std::vector<std::uint8_t> bytes = {0x12, 0x06, 0x0a, 0x01, 0x64,
                                             0x8a, 0x01, 0x00, 0x48, 0x05};
    payload q;
    std::string why;
    ASSERT_TRUE(payload_decode(bytes.data(), bytes.size(), q, why)) << why;
    ASSERT_EQ(q.metrics.size(), 1u);
    EXPECT_EQ(q.metrics[0].name, "d");
    EXPECT_EQ(q.metrics[0].kind, value_kind::none);
}

TEST(SparkplugArrays, BooleanArrayOfSparkplugsExample) {
    const std::vector<bool> bits = {false, false, true, true, false, true,
                                    false, false, true, true, false, true};
    std::string out;
    pack_booleans(out, bits);
    EXPECT_EQ(out, std::string("\x0c\x00\x00\x00\x34\xd0", 6));
    array_elements el;
    ASSERT_TRUE(unpack_array(DT_BOOLEAN_ARRAY, out, el));
    EXPECT_EQ(el.flags, bits);
    // A count that asks for more bytes than there are.
    EXPECT_FALSE(unpack_array(DT_BOOLEAN_ARRAY, std::string("\x11\x00\x00\x00\x34\xd0", 6), el));
    EXPECT_FALSE(unpack_array(DT_BOOLEAN_ARRAY, std::string("\x01\x00", 2), el));
}

TEST(SparkplugArrays, EightByteElementsAndTexts) {
    std::string out;
    pack_u64(out, 1);
    pack_u64(out, static_cast<std::uint64_t>(-1));
    array_elements el;
    ASSERT_TRUE(unpack_array(DT_INT64_ARRAY, out, el));
    EXPECT_EQ(el.sint, (std::vector<std::int64_t>{1, -1}));
    ASSERT_TRUE(unpack_array(DT_UINT64_ARRAY, out, el));
    EXPECT_EQ(el.uint, (std::vector<std::uint64_t>{1, UINT64_MAX}));
    EXPECT_FALSE(unpack_array(DT_DOUBLE_ARRAY, out.substr(0, 12), el));

    ASSERT_TRUE(unpack_array(DT_STRING_ARRAY, std::string("hi\0\0yo\0", 7), el));
    EXPECT_EQ(el.texts, (std::vector<std::string>{"hi", "", "yo"}));
    EXPECT_FALSE(unpack_array(DT_STRING_ARRAY, std::string("hi\0yo", 5), el));
    // Types the gateway never gives a metric.
    EXPECT_FALSE(unpack_array(24, std::string(8, '\0'), el));
}

}  // namespace
