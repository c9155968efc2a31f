// What became of one queued write, for whoever asked for it to be answered
// (the write acknowledgements). The engine knows nothing of the answer: the
// write path attaches an mbwrite_ack to the request and installs the hook
// that publishes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct mapdata_entry;

enum class mbwrite_status {
    ok,             // the device answered the write
    not_connected,  // the device was not connected (or has no Modbus context)
    exception,      // the device answered with a Modbus exception (code)
    timeout,        // no answer within the response time-out (err)
    transport,      // any other failure of the link or the answer (err)
    mismatch,       // the answer was not the answer to this write (what differed below)
    not_written,    // the entry cannot take this value: nothing was sent
    queue_full,     // refused: the write queue was full
    dropped,        // waited longer than mb_write_max_age, or the daemon stopped
};

struct mbwrite_outcome {
    mbwrite_status status = mbwrite_status::ok;
    int err = 0;                 // errno value of timeout, transport and mismatch
    std::uint8_t exception = 0;  // exception code
    // What differed in a mismatch: a static field name ("address", "value",
    // "quantity", "unit", ...), the value received and the value asked for.
    const char *field = nullptr;
    int received = 0;
    int expected = 0;
};

// The answer a request carries to its end; made and read by the write path.
struct mbwrite_ack {
    virtual ~mbwrite_ack() = default;
};

// Called once for every request that carries an ack, with the entry (null
// when no entry has the request's id) and the outcome: by the write thread
// after the write, by the queueing thread when the queue refuses it, by the
// main thread in mbengine_stop for a request dropped there. No engine lock is
// held. Null: acks are dropped unanswered.
using mb_write_done_fn = void (*)(std::shared_ptr<mbwrite_ack> ack, const mapdata_entry *entry,
                                  const mbwrite_outcome &outcome) noexcept;
extern std::atomic<mb_write_done_fn> mb_write_done;

// Hands ack and outcome to mb_write_done; does nothing for a null ack.
void mbwrite_answer(std::shared_ptr<mbwrite_ack> ack, const mapdata_entry *entry,
                    const mbwrite_outcome &outcome) noexcept;
