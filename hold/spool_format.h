// The bytes of a buffer segment file (hold/spool.h): what is written for
// one held message and how a segment is read back.
//
// A segment is the 8-byte header "DRKSPL1\n" followed by records, each
//   marker "DRKR" | body length (u32, little endian) | CRC-32 of the body |
//   body: retain flag (1 byte) | topic length (u16, little endian) | topic |
//         payload (the rest)
// appended in the order the messages were published. A crash can leave a
// record cut short at the end; a worn or overwritten flash page can change
// any byte. The reader keeps every intact record, skips a damaged stretch up
// to the next marker whose record checks out, and says where it skipped.
//
// Pure functions on bytes, no I/O; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hold/message_queue.h"

namespace dravink {

inline constexpr std::string_view SPOOL_HEADER = "DRKSPL1\n";
inline constexpr std::size_t SPOOL_RECORD_OVERHEAD =
    12 + 3;  // marker, length, CRC; flag, topic length
// The largest body taken back: a message the queue could hold at all.
inline constexpr std::size_t SPOOL_BODY_MAX = HOLD_MAX_BYTES + 3;
inline constexpr std::size_t SPOOL_TOPIC_MAX = 65535;

// Appends the record of m to out. False (out unchanged) when the topic is
// longer than SPOOL_TOPIC_MAX or the body longer than SPOOL_BODY_MAX.
bool spool_encode(const held_message &m, std::string *out);

// The bytes spool_encode writes for m.
inline std::size_t spool_record_size(const held_message &m) {
    return SPOOL_RECORD_OVERHEAD + m.topic.size() + m.payload.size();
}

// A stretch of a segment that was not taken: [offset, offset + length).
struct spool_damage {
    std::size_t offset;
    std::size_t length;
    bool truncated;  // it runs to the end of the file: a record cut short
};

struct spool_contents {
    std::vector<held_message> messages;
    std::vector<std::size_t> record_sizes;  // bytes of each message's record
    std::vector<spool_damage> damage;
    bool header_ok = false;  // false: the file did not begin with SPOOL_HEADER
};

// Reads a whole segment. Never fails: what cannot be read is listed in
// damage. A file without the header is read from its first byte, so that a
// damaged header costs only itself.
spool_contents spool_decode(std::string_view bytes);

// CRC-32 (IEEE 802.3, as zlib computes it).
std::uint32_t spool_crc32(std::string_view bytes) noexcept;

}  // namespace dravink
