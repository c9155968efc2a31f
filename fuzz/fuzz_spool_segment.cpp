// The store-and-forward buffer's segment files: whatever a worn flash, a
// crash or another program left in one, reading it back keeps every intact
// record, never reads outside the bytes, and what it keeps is exactly what
// writing those messages again gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hold/spool_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const dravink::spool_contents c = dravink::spool_decode(bytes);
    if (c.messages.size() != c.record_sizes.size()) std::abort();
    std::size_t kept = 0;
    std::string again(dravink::SPOOL_HEADER);
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        if (dravink::spool_record_size(c.messages[i]) != c.record_sizes[i]) std::abort();
        if (!dravink::spool_encode(c.messages[i], &again)) std::abort();
        kept += c.record_sizes[i];
    }
    std::size_t skipped = 0;
    for (const dravink::spool_damage &d : c.damage) {
        if (d.offset > size || d.length > size - d.offset) std::abort();
        skipped += d.length;
    }
    // Every byte after the header is either a record kept or a stretch
    // skipped (a record's marker found inside a skipped stretch ends it).
    const std::size_t header = c.header_ok ? dravink::SPOOL_HEADER.size() : 0;
    if (header + kept + skipped != size) std::abort();
    const dravink::spool_contents round = dravink::spool_decode(again);
    if (round.messages.size() != c.messages.size() || !round.damage.empty()) std::abort();
    return 0;
}
