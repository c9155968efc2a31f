// The Modbus units a line-model slave serves, whatever the transport: their
// behaviour (answering, silent, late), their four tables of 2000 points, the
// answers to request PDUs, and what was asked of them (requests per unit and
// function code, writes with their arrival times). Used by the one thread of
// the slave's event loop; nothing here is shared.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/line/line_timing.h"

namespace bench::line {

enum class behaviour { normal, silent, late };

struct unit_spec {
    std::uint8_t id = 1;
    behaviour how = behaviour::normal;
    int late_ms = 0;  // behaviour::late only
};

// "1", "1:normal", "2:silent", "3:late:1500".
bool parse_unit(std::string_view text, unit_spec &unit);

inline constexpr unsigned table_points = 2000;
inline constexpr std::size_t max_pdu = 253;

// A write as it reached the slave. address is the wire address (0-based);
// value is the first register or coil written.
struct write_seen {
    unsigned unit, function, address, quantity, value;
    nanos mono_ns, wall_ns;
};

class line_units {
  public:
    // started: the monotonic time the values count their seconds from.
    line_units(std::vector<unit_spec> units, nanos started);

    // The unit with that address, or null (nobody answers it).
    const unit_spec *find(std::uint8_t id) const;

    // Executes the request PDU `req` (function code onwards) on unit `id`,
    // which find() knows, and writes the answer PDU into rsp (max_pdu bytes);
    // returns its length. arrived_mono and arrived_wall are logged with a write.
    std::size_t answer(std::uint8_t id, std::span<const std::uint8_t> req, std::uint8_t *rsp,
                       nanos now, nanos arrived_mono, nanos arrived_wall);
    // A request to an address nobody serves, or to a silent unit.
    void unanswered(std::uint8_t id, std::uint8_t function);

    // The counts as JSON members (no braces), and zero them again.
    std::string stats_members() const;
    void reset();

  private:
    struct unit_state {
        unit_spec spec;
        std::array<std::uint16_t, table_points> holding{};
        std::array<std::uint8_t, table_points> coils{};
        std::vector<bool> holding_written = std::vector<bool>(table_points);
        std::vector<bool> coils_written = std::vector<bool>(table_points);
        std::map<unsigned, std::uint64_t> requests;  // per function code
        std::uint64_t answered = 0, exceptions = 0, unanswered = 0;
    };
    unit_state *state(std::uint8_t id);
    std::size_t execute(unit_state &u, std::span<const std::uint8_t> req, std::uint8_t *rsp,
                        unsigned counter, nanos arrived_mono, nanos arrived_wall);
    void log_write(const unit_state &u, unsigned function, unsigned address, unsigned quantity,
                   unsigned value, nanos mono, nanos wall);

    std::vector<unit_state> units_;
    nanos started_;
    std::uint64_t unknown_unit_requests_ = 0;
    std::vector<write_seen> writes_;
    std::uint64_t writes_dropped_ = 0;
};

}  // namespace bench::line
