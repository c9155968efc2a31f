/*
 * Builds and publishes the answer to a write request, making ownership of the ack decide who sends
 * it. A write_ack_scope creates the ack and keeps it in a thread-local state, where the setters
 * fill it and write_ack_refuse notes a reason. write_ack_take moves it out for the queued request,
 * and write_ack_done later publishes the outcome; if it was never taken, the scope's destructor
 * publishes a refusal. Name and value must therefore be set before the write is queued.
 */
#include "write/write_ack.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "base/json_owner.h"
#include "config/config.h"
#include "engine/device_error.h"
#include "mqtt/mqtt_client.h"
#include "write/received_value.h"

namespace dravink {

namespace {

// What an answer holds until it is sent: the members in their order.
struct json_write_ack : mbwrite_ack {
    // Starts as JSON null so that the answer has the member even if no name is ever set. Jansson
    // does not count references to json_null, so owning it is harmless.
    json_ptr name{json_null()};
    json_ptr value{json_null()};
    json_ptr correlation;  // null: the request had none
};

// The open scope's state; MQTT thread only.
struct pending {
    // Null once write_ack_take has moved it out, which is how the destructor knows that a request
    // carries it.
    std::shared_ptr<json_write_ack> ack;
    std::optional<write_refusal> refusal;
};
// Set by the scope that opened the answer and deleted by its destructor. On a thread without an
// open scope it is null, which turns the setters, write_ack_refuse and write_ack_take into no-ops.
thread_local pending *current = nullptr;

// Used both to find the member in the request and to name it in the answer, so the two agree.
const char *ack_key() {
    return cfg_given(g_cfg.write_ack_key) ? g_cfg.write_ack_key->c_str() : "id";
}

// Kind and text of each refusal, in the order of write_refusal.
struct refusal_words {
    const char *kind;
    const char *text;
};
// A refusal's numeric value is its index here: array_size is 5 and picks "array size". A new
// enumerator needs its row at the same position.
constexpr refusal_words refusals[] = {
    {"bad request", "not a JSON object with a name and a value"},
    {"unknown name", "no entry of that name on this topic"},
    {"not writable", "the entry's function code is not a write code"},
    {"not a number", "the value does not read as the entry's MQTT data type"},
    {"type mismatch", "the entry cannot take a value of this type"},
    {"array size", "not an array of the entry's value count"},
    {"out of range", "the value does not fit the entry's registers"},
};

const char *refusal_text(write_refusal r) {
    return refusals[static_cast<int>(r)].text;
}

// Returns a new reference that the caller owns. The member "code" is left out, not set to null,
// when there is none.
json_t *error_object(const char *kind, const char *text, std::optional<int> code) {
    json_t *o = json_object();
    json_object_set_new(o, "kind", json_string(kind));
    if (code) json_object_set_new(o, "code", json_integer(*code));
    json_object_set_new(o, "text", json_string(text));
    return o;
}

json_t *outcome_error(const mapdata_entry *, const mbwrite_outcome &o) {
    switch (o.status) {
        case mbwrite_status::ok:
            return json_null();
        case mbwrite_status::exception:
        case mbwrite_status::timeout:
        case mbwrite_status::transport: {
            // These three share one path because mb_error_describe supplies kind, text and code
            // from o.err.
            const mb_error_info info = mb_error_describe(o.err);
            return error_object(info.kind, info.text, info.code);
        }
        case mbwrite_status::mismatch: {
            // A local buffer is enough because json_string copies it; snprintf cuts a longer text
            // to 95 characters.
            char text[96];
            std::snprintf(text, sizeof text, "the answer does not echo the write: %s %d != %d",
                          o.field ? o.field : "answer", o.received, o.expected);
            return error_object(write_outcome_kind(o), text, o.err);
        }
        case mbwrite_status::not_connected:
            return error_object(write_outcome_kind(o), "the device is not connected", std::nullopt);
        case mbwrite_status::not_written:
            return error_object(write_outcome_kind(o), "the entry cannot take this value",
                                std::nullopt);
        case mbwrite_status::queue_full:
            return error_object(write_outcome_kind(o), "the write queue is full", std::nullopt);
        case mbwrite_status::dropped:
            return error_object(write_outcome_kind(o), "dropped before it was written",
                                std::nullopt);
    }
    // Reached just for a status that has no case above.
    return json_null();
}

void send(json_write_ack &ack, bool ok, json_t *error) {
    json_ptr o(json_object());
    // Takes ownership of error before the early return below, so that it is released on every
    // path.
    json_ptr err(error);
    if (!o || !g_cfg.write_ack_topic) return;
    // json_object_set adds a reference and leaves ack its own, whereas the _new variant used for
    // "ok" takes over the one it is given.
    json_object_set(o.get(), "name", ack.name.get());
    json_object_set(o.get(), "value", ack.value.get());
    json_object_set_new(o.get(), "ok", json_boolean(ok));
    json_object_set(o.get(), "error", err ? err.get() : json_null());
    if (ack.correlation) json_object_set(o.get(), ack_key(), ack.correlation.get());
    const json_text_ptr text(json_dumps(o.get(), 0));
    // A failed json_dumps gives null, and then no answer is published.
    if (text) mqtt_send(g_cfg.write_ack_topic->c_str(), text.get());
}

// Holds a JSON value, or JSON null for a null one.
json_ptr held(json_t *v) {
    // json_string gives null for text that is not valid UTF-8, and Jansson refuses to set a null
    // member, so without this the member would be missing from the answer.
    return json_ptr(v ? v : json_null());
}

}  // namespace

const char *write_refusal_kind(write_refusal r) noexcept {
    return refusals[static_cast<int>(r)].kind;
}

const char *write_outcome_kind(const mbwrite_outcome &o) noexcept {
    switch (o.status) {
        case mbwrite_status::ok:
            return "";
        case mbwrite_status::not_connected:
            return "device not connected";
        case mbwrite_status::exception:
            return "modbus exception";
        case mbwrite_status::timeout:
            return "time-out";
        case mbwrite_status::transport:
            return "transport error";
        case mbwrite_status::mismatch:
            return "response mismatch";
        case mbwrite_status::not_written:
            // The same words as the refusal type_mismatch, so the receiver sees one kind whether
            // the value was turned down before queueing or after.
            return "type mismatch";
        case mbwrite_status::queue_full:
            return "queue full";
        case mbwrite_status::dropped:
            return "dropped";
    }
    return "";
}

bool write_ack_enabled() noexcept {
    return cfg_given(g_cfg.write_ack_topic);
}

write_ack_scope::write_ack_scope(const json_t *request) noexcept {
    // With an answer already open, open_ stays false, and this scope's destructor leaves the outer
    // one alone.
    if (!write_ack_enabled() || current) return;
    // The constructor is noexcept, so an exception from the allocations would otherwise end the
    // program.
    try {
        auto *p = new pending{std::make_shared<json_write_ack>(), std::nullopt};
        // A null request is allowed, as json_object_get then returns null. The member is copied
        // deeply because the answer may be sent from another thread after the request has been
        // freed.
        if (const json_t *c = json_object_get(request, ack_key()))
            p->ack->correlation = json_ptr(json_deep_copy(c));
        current = p;
        open_ = true;
    } catch (...) {
        // No memory: this request goes unanswered.
    }
}

write_ack_scope::~write_ack_scope() {
    pending *p = current;
    if (!open_ || !p) return;
    current = nullptr;
    // Taken by a request: the engine answers it.
    if (p->ack) {
        // If the request ended without a recorded reason, the answer says type mismatch.
        const write_refusal r = p->refusal.value_or(write_refusal::type_mismatch);
        send(*p->ack, false, error_object(write_refusal_kind(r), refusal_text(r), std::nullopt));
    }
    // Frees the state in both cases; an ack that was taken lives on through its shared pointer.
    delete p;
}

// Has no effect once the ack has been taken, because current->ack is then null.
void write_ack_scope::set_name(const char *name) noexcept {
    if (current && current->ack && name) current->ack->name = held(json_string(name));
}

void write_ack_scope::set_value(const json_t *value) noexcept {
    if (current && current->ack && value) current->ack->value = held(json_deep_copy(value));
}

void write_ack_scope::set_value_text(const char *text) noexcept {
    if (current && current->ack && text) current->ack->value = held(json_string(text));
}

void write_ack_refuse(write_refusal r) noexcept {
    // Later reasons are ignored, so with several bad array elements the first one decides the
    // answer.
    if (current && !current->refusal) current->refusal = r;
}

void write_ack_refuse_reading(const mqtt_reading &r) noexcept {
    switch (r.status) {
        case mqtt_read_status::ok:
            return;
        case mqtt_read_status::bad_boolean:
        case mqtt_read_status::not_a_number:
            return write_ack_refuse(write_refusal::not_a_number);
        case mqtt_read_status::unknown_type:
            return write_ack_refuse(write_refusal::type_mismatch);
    }
}

std::shared_ptr<mbwrite_ack> write_ack_take() noexcept {
    if (!current) return nullptr;
    // Moving leaves null behind, so a second write queued in the same scope carries no ack and the
    // request is answered once.
    return std::move(current->ack);
}

void write_ack_done(std::shared_ptr<mbwrite_ack> ack, const mapdata_entry *entry,
                    const mbwrite_outcome &outcome) noexcept {
    // A null ack, or one of another type, yields null here and is ignored. Nothing below touches
    // the thread-local state, so the call does not depend on the thread that opened the scope.
    auto *a = dynamic_cast<json_write_ack *>(ack.get());
    if (!a) return;
    send(*a, outcome.status == mbwrite_status::ok, outcome_error(entry, outcome));
}

}  // namespace dravink
