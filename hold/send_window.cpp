/*
 * Hands messages to the library through the set-up's function and tracks the unacknowledged ones
 * twice: in an atomic count, which decides on room without a lock, and in a locked list of copies
 * for a reload. A publish adds to both, an acknowledgement takes from both, and the take functions
 * empty both. The list can be shorter than the count, since a failed copy is still counted.
 */
#include "hold/send_window.h"

#include <new>
#include <string>

namespace dravink {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

void send_window::setup(const send_window_setup &s) noexcept {
    setup_ = s;
    session_up_.store(false, relaxed);
    in_library_.store(0, relaxed);
    std::lock_guard guard(copies_lock_);
    copies_.clear();
}

void send_window::session(bool up) noexcept {
    session_up_.store(up, relaxed);
}

void send_window::forget_copy(bool oldest, int mid) noexcept {
    std::int64_t n = in_library_.load(relaxed);
    // A failed exchange reloads n, so the test against zero is repeated on the fresh value. With a
    // count of 1 and two completions, the first stores 0 and the second writes nothing.
    while (n > 0 && !in_library_.compare_exchange_weak(n, n - 1, relaxed)) {
    }
    if (!setup_.acknowledged) return;
    std::lock_guard guard(copies_lock_);
    // Acknowledgements come nearly always in order: the oldest is found
    // first.
    for (auto it = copies_.begin(); it != copies_.end(); ++it) {
        if (oldest || it->first == mid) {
            copies_.erase(it);
            return;
        }
    }
}

void send_window::acked(int mid) noexcept {
    forget_copy(false, mid);
}

void send_window::acked() noexcept {
    forget_copy(true, 0);
}

bool send_window::session_up() const noexcept {
    return session_up_.load(relaxed);
}

std::int64_t send_window::unacked() const noexcept {
    return in_library_.load(relaxed);
}

bool send_window::room(std::int64_t limit) const noexcept {
    if (!setup_.acknowledged) return session_up();
    // The limit is exclusive: with 100, a count of 99 admits one more. The answer reserves
    // nothing, so the caller's lock must span this test and the publish.
    return session_up() && unacked() < limit;
}

send_result send_window::publish(const char *topic, const char *payload, std::size_t len,
                                 bool retain) {
    const library_result r = setup_.publish(topic, payload, len, setup_.qos, retain);
    if (r.answer == library_answer::queued && setup_.wake) setup_.wake();
    // With QoS 1/2 a message refused for want of a connection is queued by
    // the library all the same (it sends it after the next connect).
    const bool taken = r.answer == library_answer::queued ||
                       (setup_.acknowledged && r.answer == library_answer::not_connected);
    if (setup_.acknowledged && taken) {
        in_library_.fetch_add(1, relaxed);
        try {
            std::lock_guard guard(copies_lock_);
            copies_.emplace_back(r.mid, held_message{topic, std::string(payload, len), retain});
        } catch (const std::bad_alloc &) {
            // The library has it all the same; only a reload would miss it.
        }
    }
    return {true, r.rc, r.answer, taken};
}

void send_window::report(const send_result &r) const {
    if (r.called && setup_.report) setup_.report(r);
}

std::size_t send_window::take_unacked() noexcept {
    {
        std::lock_guard guard(copies_lock_);
        copies_.clear();
    }
    // The count is returned, not the number of copies, so messages whose copy failed are included.
    return static_cast<std::size_t>(in_library_.exchange(0, relaxed));
}

std::vector<held_message> send_window::take_unacked_messages() {
    std::vector<held_message> out;
    {
        std::lock_guard guard(copies_lock_);
        // Allocates before anything is moved out, so running out of memory here leaves the copies
        // untouched.
        out.reserve(copies_.size());
        for (auto &c : copies_) out.push_back(std::move(c.second));
        copies_.clear();
    }
    in_library_.store(0, relaxed);
    return out;
}

}  // namespace dravink
