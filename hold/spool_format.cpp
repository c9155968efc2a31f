/*
 * Turns held messages into checksummed records and recovers them from a segment's bytes.
 * spool_encode appends one record and does not write SPOOL_HEADER. spool_decode steps over the
 * header, then has read_record judge each offset, moving to the next marker after a refusal. Both
 * directions share the CRC and byte-order helpers, so a layout change on one side must be matched
 * on the other.
 */
#include "hold/spool_format.h"

#include <array>

namespace dravink {

namespace {

constexpr std::string_view MARKER = "DRKR";

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Eight steps divide one byte by the reflected polynomial: for n = 128, seven shifts leave
        // 1 and the eighth gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

void put_u32(std::string *out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller makes sure four bytes exist at `at`. The unsigned char cast
// keeps bytes from 0x80 up from sign-extending into the rest of v.
std::uint32_t get_u32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

enum class record_state { ok, bad, short_read };

// Checks the record at `at`; on ok, fills m and size.
record_state read_record(std::string_view b, std::size_t at, held_message *m, std::size_t *size) {
    // The subtraction cannot wrap, because spool_decode calls only with at < b.size().
    if (b.size() - at < 12) return record_state::short_read;
    if (b.substr(at, 4) != MARKER) return record_state::bad;
    const std::uint32_t len = get_u32(b, at + 4);
    // At least 3, so that body[0] to body[2] can be read below.
    if (len < 3 || len > SPOOL_BODY_MAX) return record_state::bad;
    if (b.size() - at - 12 < len) return record_state::short_read;
    const std::string_view body = b.substr(at + 12, len);
    if (spool_crc32(body) != get_u32(b, at + 8)) return record_state::bad;
    const std::size_t topic_len =
        static_cast<unsigned char>(body[1]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(body[2])) << 8);
    // Keeps the payload's substr within the body; topic_len == len - 3 is valid and means an empty
    // payload.
    if (body[0] > 1 || topic_len > len - 3) return record_state::bad;
    m->retain = body[0] == 1;
    m->topic.assign(body.substr(3, topic_len));
    m->payload.assign(body.substr(3 + topic_len));
    *size = 12 + len;
    return record_state::ok;
}

}  // namespace

std::uint32_t spool_crc32(std::string_view bytes) noexcept {
    // Starting from all ones makes leading zero bytes change the result; with the final inversion,
    // empty input gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes)
        c = crc_table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool spool_encode(const held_message &m, std::string *out) {
    if (m.topic.size() > SPOOL_TOPIC_MAX) return false;
    // Topic "a/b" with payload "12" gives len = 3 + 3 + 2 = 8 and a record of 20 bytes, the same
    // as spool_record_size.
    const std::size_t len = 3 + m.topic.size() + m.payload.size();
    if (len > SPOOL_BODY_MAX) return false;
    std::string body;
    body.reserve(len);
    body.push_back(m.retain ? 1 : 0);
    body.push_back(static_cast<char>(m.topic.size() & 0xFF));
    body.push_back(static_cast<char>(m.topic.size() >> 8));
    body += m.topic;
    body += m.payload;
    out->reserve(out->size() + 12 + len);
    out->append(MARKER);
    put_u32(out, static_cast<std::uint32_t>(len));
    put_u32(out, spool_crc32(body));
    out->append(body);
    return true;
}

spool_contents spool_decode(std::string_view b) {
    spool_contents c;
    std::size_t at = 0;
    if (b.substr(0, SPOOL_HEADER.size()) == SPOOL_HEADER) {
        c.header_ok = true;
        at = SPOOL_HEADER.size();
    }
    std::size_t bad_from = std::string_view::npos;  // start of the stretch being skipped
    while (at < b.size()) {
        held_message m;
        std::size_t size = 0;
        const record_state st = read_record(b, at, &m, &size);
        if (st == record_state::ok) {
            // Closes the skipped stretch at the first intact record, so several refused markers in
            // a row make one damage entry. With a damaged header and a good record at 8, the entry
            // is {0, 8, false}.
            if (bad_from != std::string_view::npos) {
                c.damage.push_back({bad_from, at - bad_from, false});
                bad_from = std::string_view::npos;
            }
            c.messages.push_back(std::move(m));
            c.record_sizes.push_back(size);
            at += size;
            continue;
        }
        // A record cut short by a crash is the last thing in the file; one
        // that only looks short (a damaged length) may hide intact records
        // behind it, so the search for the next marker goes on either way.
        if (bad_from == std::string_view::npos) bad_from = at;
        // Starting at at + 1 guarantees progress past a refused marker.
        const std::size_t next = b.find(MARKER, at + 1);
        if (next == std::string_view::npos) break;
        at = next;
    }
    if (bad_from != std::string_view::npos)
        c.damage.push_back({bad_from, b.size() - bad_from, true});
    return c;
}

}  // namespace dravink
