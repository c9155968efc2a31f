// Giving freed heap memory back to the system once a backlog has drained.
//
// The allocator keeps what a broker outage or a burst of writes made the
// daemon hold (held messages, queued writes, the MQTT library's packets)
// after it is freed: fragments in the middle of an arena cannot be returned
// by free() alone, so a router's resident memory stays at the peak of its
// worst outage. malloc_trim gives every whole free page of every arena back;
// it walks the arenas under their locks, so it runs only when it has
// something to give: when the free heap has grown by HEAP_RETURN_MIN_FREE
// since its lowest point since the last return, that is when that much was
// held and has been let go. The free heap is looked at every
// HEAP_RETURN_PERIOD_US.
//
// The main loop calls heap_return_tick after its network steps
// (mqtt/mqtt_loop.h); the policy itself takes the allocator's figures and
// the return as functions, for the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravink {

// Growth of the free heap that is worth a return.
inline constexpr std::size_t HEAP_RETURN_MIN_FREE = 1024 * 1024;
// How often the free heap is looked at.
inline constexpr std::int64_t HEAP_RETURN_PERIOD_US = 5 * 1000000;

class heap_return_policy {
  public:
    using free_fn = std::size_t (*)() noexcept;
    using give_back_fn = void (*)() noexcept;

    constexpr heap_return_policy(free_fn free_bytes, give_back_fn give_back) noexcept
        : free_bytes_(free_bytes), give_back_(give_back) {}

    // Looks at the free heap when the period has passed since the last look
    // (monotonic now_us) and gives it back when it grew enough. True when it
    // did. One thread.
    bool tick(std::int64_t now_us) noexcept;

  private:
    free_fn free_bytes_;
    give_back_fn give_back_;
    std::int64_t next_look_us_ = 0;
    bool seen_ = false;
    std::size_t low_ = 0;  // the least free heap since the last return
};

// Free heap bytes now, every arena counted (mallinfo2). Any thread.
std::size_t heap_free_bytes() noexcept;

// The daemon's policy on the real allocator (malloc_trim). Main thread only.
bool heap_return_tick(std::int64_t now_us) noexcept;

}  // namespace dravink
