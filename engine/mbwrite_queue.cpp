#include "engine/mbwrite_queue.h"

#include <cstring>
#include <new>

#include "base/mono_clock.h"
#include "codec/entry_log.h"
#include "engine/mbengine.h"
#include "mapping/mapdata.h"

namespace dravink {

void write_queue::set_limits(std::int32_t max_count, std::int64_t max_age_us) noexcept {
    std::lock_guard lock(lock_);
    // Below 1 the bound would refuse every push, so 0 or a negative setting becomes 1.
    max_count_ = max_count < 1 ? 1 : max_count;
    max_age_us_ = max_age_us < 0 ? 0 : max_age_us;
}

write_queue::push_result write_queue::push(std::unique_ptr<mbwrite_req> req) noexcept {
    // Stamped before the lock is taken, so time spent waiting for the lock counts towards the
    // request's age.
    req->queued_us = mono_now_us();
    {
        std::lock_guard lock(lock_);
        // With a bound of 1000, the 1000th waiting request is accepted and the next is refused. On
        // either refusal req still owns the request and frees it on return.
        if (requests_.size() >= static_cast<std::size_t>(max_count_)) return push_result::full;
        try {
            requests_.push_back(std::move(req));
        } catch (...) {
            // push is noexcept, so an allocation failure in the deque must be caught here or it
            // would end the process.
            return push_result::no_memory;
        }
    }
    wakeup_.notify_one();
    return push_result::queued;
}

std::unique_ptr<mbwrite_req> write_queue::pop() noexcept {
    std::lock_guard lock(lock_);
    // Returns at once instead of waiting; the write thread takes null as the end of the backlog
    // and goes back to wait().
    if (requests_.empty()) return nullptr;
    // Moved out first, because pop_front destroys the element and would free the request with it.
    std::unique_ptr<mbwrite_req> req = std::move(requests_.front());
    requests_.pop_front();
    return req;
}

void write_queue::wake_all() noexcept {
    { std::lock_guard lock(lock_); }
    wakeup_.notify_all();
}

bool write_queue::empty() const noexcept {
    std::lock_guard lock(lock_);
    return requests_.empty();
}

std::int32_t write_queue::count() const noexcept {
    std::lock_guard lock(lock_);
    return static_cast<std::int32_t>(requests_.size());
}

std::int32_t write_queue::clear() noexcept {
    std::lock_guard lock(lock_);
    requests_.clear();
    return static_cast<std::int32_t>(requests_.size());
}

}  // namespace dravink

namespace {

std::unique_ptr<mbwrite_req> new_request(std::int32_t id) noexcept {
    // nothrow turns a lack of memory into null, which the callers answer as not_written. The empty
    // braces leave type 0 and ack null.
    std::unique_ptr<mbwrite_req> req(new (std::nothrow) mbwrite_req{});
    if (req) req->id = id;
    return req;
}

// Hands the request to the engine's queue, which wakes the write thread.
void append(std::unique_ptr<mbwrite_req> req) noexcept {
    const std::int32_t id = req->id;
    // Kept to answer a refusal: the queue frees the request it refuses.
    std::shared_ptr<mbwrite_ack> ack = req->ack;
    dravink::write_queue *queue = mbengine_write_queue(&g_mbengine, id);
    const mapdata_entry *e = nullptr;
    if (!queue) {
        // No device has the entry: the write could never be made.
        e = mbwrite_find_entry(id);
        return mbwrite_answer(std::move(ack), e, {mbwrite_status::not_written, 0, 0});
    }
    const dravink::write_queue::push_result r = queue->push(std::move(req));
    if (r == dravink::write_queue::push_result::queued) return;
    e = mbwrite_find_entry(id);
    // A backlog beyond the bound would only grow while the device is slow,
    // and its writes would reach the device long after they were sent.
    if (r == dravink::write_queue::push_result::full && e)
        dravink::entry_log_at(dravink::log_level::warn, *e, dravink::entry_line::device,
                              "write queue full (%d requests), write refused", queue->max_count());
    mbwrite_answer(std::move(ack), e,
                   {r == dravink::write_queue::push_result::full ? mbwrite_status::queue_full
                                                                 : mbwrite_status::not_written,
                    0, 0});
}

// Fills the member of req.value that req.type selects, so type must be set first. Returns false
// for an unknown type.
bool copy_value(mbwrite_req &req, const void *value) noexcept {
    switch (req.type) {
        case DATA_TYPE_BOOLEAN:
            req.value.flag = *static_cast<const std::uint8_t *>(value);
            return true;
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER: {
            std::uint64_t v;
            std::memcpy(&v, value, sizeof v);
            // Signed and unsigned values share this path because only the bits matter: -2 is kept
            // as 0xFFFFFFFE, and 4294967301 (2^32 + 5) as 5.
            req.value.u32 = static_cast<std::uint32_t>(v);
            return true;
        }
        case DATA_TYPE_FLOAT: {
            double d;
            std::memcpy(&d, value, sizeof d);
            req.value.f32 = static_cast<float>(d);
            return true;
        }
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            std::memcpy(&req.value.u64, value, sizeof req.value.u64);
            return true;
        case DATA_TYPE_STRING: {
            const auto *text = static_cast<const char *>(value);
            // strnlen stops the scan at MBWRITE_TEXT_MAX, so a longer text is cut there; the
            // terminator itself is not copied.
            std::memcpy(req.value.text, text, strnlen(text, MBWRITE_TEXT_MAX));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

mapdata_entry *mbwrite_find_entry(std::int32_t id) noexcept {
    // If two entries had the same id, the first in table order would win.
    for (mapdata_entry *e = mapdata_head; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// The id is not checked here: a request for an unknown id is queued like any other, and the write
// thread answers it as not_written.
void mbwrite_req_add(std::int32_t id, std::uint32_t type, const void *value,
                     std::shared_ptr<mbwrite_ack> ack) noexcept {
    const mbwrite_outcome nothing{mbwrite_status::not_written, 0, 0};
    std::unique_ptr<mbwrite_req> req = value ? new_request(id) : nullptr;
    if (!req) return mbwrite_answer(std::move(ack), mbwrite_find_entry(id), nothing);
    req->type = type;
    if (!copy_value(*req, value))
        return mbwrite_answer(std::move(ack), mbwrite_find_entry(id), nothing);
    // Attached only after the copy has succeeded, because the failure paths above answer the ack
    // directly.
    req->ack = std::move(ack);
    append(std::move(req));
}

void mbwrite_req_add_array(std::int32_t id, const void *data,
                           std::shared_ptr<mbwrite_ack> ack) noexcept {
    std::unique_ptr<mbwrite_req> req = data ? new_request(id) : nullptr;
    if (!req)
        return mbwrite_answer(std::move(ack), mbwrite_find_entry(id),
                              {mbwrite_status::not_written, 0, 0});
    // Copies the full size whatever the entry's element count, so data must point to at least 2000
    // readable bytes. The write thread takes the length from the entry, and treats the request as
    // an array only if the entry's count is above 1.
    std::memcpy(req->array_data, data, MBWRITE_ARRAY_SIZE);
    req->ack = std::move(ack);
    append(std::move(req));
}
