// Write acknowledgements: with "write_ack_topic" given, every write request
// received (a JSON write request, or one keyword of a custom inbound
// message) is answered on that topic once, after the write was tried on the
// device or when it was refused before:
//   {"name": ..., "value": <as received>, "ok": bool, "error": null or
//    {"kind": ..., ["code": n,] "text": ...}, <write_ack_key>: <copied>}
// The kinds are those of write_refusal below and of the engine's outcomes:
// "device not connected", "modbus exception" (code: the exception code,
// text: its name), "time-out", "transport error" (code: errno), "response
// mismatch" (code: errno, text: what the answer echoed otherwise), "queue full",
// "dropped". The correlation member is copied from the request's member
// named "write_ack_key" ("id" when absent or empty) when it has one. Without
// "write_ack_topic" nothing here does anything and the write path behaves
// as without it.
//
// On the MQTT thread, the handler of one request opens a write_ack_scope;
// the refusal points of the write path (which only log) name their reason
// with write_ack_refuse; the queueing call takes the ack along with
// write_ack_take, and the engine answers it through write_ack_done (the
// lifecycle installs it as mb_write_done). A scope whose ack was not taken
// is answered as refused when it closes.
#pragma once

#include <jansson.h>

#include <memory>

#include "engine/mbwrite_outcome.h"

struct mapdata_entry;

namespace dravink {

enum class write_refusal {
    bad_request,    // not a JSON object with a name string and a value
    unknown_name,   // no entry with that name on that topic (or keyword)
    not_writable,   // the entry's function code is not 5, 6, 15 or 16
    not_a_number,   // the text is not a number (or Boolean) of the MQTT data type
    type_mismatch,  // a JSON kind or type the entry cannot take
    array_size,     // not an array of exactly the entry's value count
    out_of_range,   // an integer the entry's registers cannot hold
};

// The kind texts of the error member.
const char *write_refusal_kind(write_refusal r) noexcept;
const char *write_outcome_kind(const mbwrite_outcome &o) noexcept;

// True when acknowledgements are on ("write_ack_topic" given).
bool write_ack_enabled() noexcept;

// The answer to one request, open for the scope's life on the calling
// (MQTT) thread. Scopes do not nest.
class write_ack_scope {
  public:
    // request: the received JSON object, for the correlation member (null:
    // none); name and value may be given later.
    explicit write_ack_scope(const json_t *request = nullptr) noexcept;
    ~write_ack_scope();
    write_ack_scope(const write_ack_scope &) = delete;
    write_ack_scope &operator=(const write_ack_scope &) = delete;

    void set_name(const char *name) noexcept;
    void set_value(const json_t *value) noexcept;    // copied
    void set_value_text(const char *text) noexcept;  // as a JSON string

  private:
    bool open_ = false;  // this scope opened the current answer
};

// Records why the current request is refused; the first reason counts.
// Nothing without an open scope.
void write_ack_refuse(write_refusal r) noexcept;

// write_ack_refuse for a reading that failed: not_a_number for a Boolean or
// number text that does not read, type_mismatch for an unknown type code.
struct mqtt_reading;
void write_ack_refuse_reading(const mqtt_reading &r) noexcept;

// The current request's ack, for the write request that carries it to the
// engine; null without an open scope (or acks off).
std::shared_ptr<mbwrite_ack> write_ack_take() noexcept;

// The engine's hook (mb_write_done): publishes the answer. Any thread.
void write_ack_done(std::shared_ptr<mbwrite_ack> ack, const mapdata_entry *entry,
                    const mbwrite_outcome &outcome) noexcept;

}  // namespace dravink
