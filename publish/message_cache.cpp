#include "publish/message_cache.h"

#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/json_owner.h"
#include "codec/scaling.h"
#include "config/config.h"
#include "mapping/mapdata.h"
#include "publish/array_values.h"
#include "publish/json_message.h"
#include "publish/scale.h"
#include "publish/value_numbers.h"

namespace {

// The JSON strings of an entry's own texts, in the order the message has
// them. Counted from the first: topic, name, address, the ten custom texts.
struct entry_strings {
    static constexpr int max = 13;
    json_t *string[max] = {};
};

void release_strings(void *p) noexcept {
    auto *strings = static_cast<entry_strings *>(p);
    for (json_t *s : strings->string) json_decref(s);
    delete strings;
}

entry_strings *strings_of(mapdata_entry &e) noexcept {
    if (auto *kept = static_cast<entry_strings *>(e.last_message.get())) return kept;
    auto *fresh = new (std::nothrow) entry_strings;
    if (fresh) e.last_message.reset(fresh, release_strings);
    return fresh;
}

// One string for every empty text of every entry on the thread, never
// changed. Most tables leave the ten custom texts empty, and a string of its
// own per entry and text took 80 bytes of the poll thread's heap each: two
// thirds of what the kept strings of a 500-entry table held. Entries keep a
// reference; the last one released, on whichever thread, frees it (jansson
// counts references atomically). Null when it cannot be made.
json_t *shared_empty() noexcept {
    thread_local dravink::json_ptr empty(json_string(""));
    return empty.get();
}

// Walks the thread's message object alongside the members of the new
// message. While key after key matches, values are updated in place. At the
// first member that does not match (the first message, an array entry after
// a single value, a layout that changed), the rest of the object is dropped
// and the remaining members are added as a new message adds them, so the
// object ends exactly as one built from scratch would be.
//
// With watch, the value member is kept when its form is a number's
// (publish/value_numbers.h).
class kept_members final : public member_sink {
  public:
    kept_members(json_t *object, entry_strings *strings, bool watch) noexcept
        : object_(object), next_(json_object_iter(object)), strings_(strings), watch_(watch) {}

    void text(const char *name, const char *value) noexcept override {
        json_t *slot = match(name);
        // In place only in a string of the object's own (not an entry's).
        if (slot && json_is_string(slot) && slot->refcount == 1 &&
            (std::strcmp(json_string_value(slot), value) == 0 || json_string_set(slot, value) == 0))
            return;
        add(name, json_string(value));
    }

    void entry_text(const char *name, const char *value) noexcept override {
        json_t *mine = entry_string(value);
        json_t *slot = match(name);
        if (mine && slot == mine) return;
        add(name, mine ? json_incref(mine) : json_string(value));
    }

    void integer(const char *name, json_int_t value) noexcept override {
        json_t *slot = match(name);
        if (slot && json_is_integer(slot) && slot->refcount == 1 &&
            json_integer_set(slot, value) == 0)
            return;
        add(name, json_integer(value));
    }

    void scaled(const char *name, const scaled_value &value) noexcept override {
        json_t *slot = match(name);
        json_t *placed = slot;
        if (!slot || slot->refcount != 1 || !scaled_update(slot, value)) {
            placed = scaled_json(value);
            add(name, placed);
        }
        if (watch_ && placed && value.is_number) number_.reset(json_incref(placed));
    }

    // Arrays are built anew each time; they replace the old value in place.
    void array(const char *name, mapdata_entry *e) noexcept override {
        json_t *slot = match(name);
        const json_t *before = json_object_get(object_, name);
        build_json_array(e, object_, name, fractional_scaling(*e));
        json_t *made = json_object_get(object_, name);
        // Not built: a new message would lack the member, so the old value
        // must not stay.
        if (slot && made == slot) {
            json_object_del(object_, name);
            return;
        }
        if (watch_ && made != before && mapdata_numeric_type(e->mqtt_type))
            number_.reset(json_incref(made));
    }

    // After the last member: what the new message does not have goes.
    void finish() noexcept { drop_rest(); }

    // The value member kept by watch, or null.
    dravink::json_ptr take_number() noexcept { return std::move(number_); }

  private:
    // The entry's string for its next text, updated to value when that
    // changed; null when it cannot be had (the member is then made as a new
    // message makes it).
    json_t *entry_string(const char *value) noexcept {
        if (!strings_ || ordinal_ >= entry_strings::max) return nullptr;
        json_t *&kept = strings_->string[ordinal_++];
        if (kept && std::strcmp(json_string_value(kept), value) == 0) return kept;
        if (json_t *empty = *value ? nullptr : shared_empty()) {
            json_decref(kept);
            kept = json_incref(empty);
            return kept;
        }
        // An empty kept string may be shared (any thread's): replaced, never
        // changed.
        if (kept && json_string_length(kept) > 0 && json_string_set(kept, value) == 0) return kept;
        json_decref(kept);
        kept = json_string(value);
        return kept;
    }

    // The member for name when the walk still matches; otherwise null, the
    // walk is over and the rest of the object is dropped.
    json_t *match(const char *name) noexcept {
        if (!matching_) return nullptr;
        if (next_ && std::strcmp(json_object_iter_key(next_), name) == 0) {
            json_t *slot = json_object_iter_value(next_);
            next_ = json_object_iter_next(object_, next_);
            return slot;
        }
        drop_rest();
        return nullptr;
    }

    // A member as a new message adds it: a value that could not be created
    // is left out (a matched member of that key goes), and a key already
    // present keeps its place with the new value.
    void add(const char *name, json_t *value) noexcept {
        if (value)
            json_object_set_new(object_, name, value);
        else if (matching_)
            json_object_del(object_, name);
    }

    void drop_rest() noexcept {
        matching_ = false;
        while (next_) {
            void *after = json_object_iter_next(object_, next_);
            const std::string key = json_object_iter_key(next_);
            json_object_del(object_, key.c_str());
            next_ = after;
        }
    }

    json_t *object_;
    void *next_;
    bool matching_ = true;
    entry_strings *strings_;
    int ordinal_ = 0;
    bool watch_;
    dravink::json_ptr number_;
};

// The serialised text, reused for every message of the thread; grows to the
// longest message and stays at that size.
class text_buffer {
  public:
    ~text_buffer() { std::free(data_); }

    const char *dump(const json_t *object, std::size_t *length) noexcept {
        std::size_t n = json_dumpb(object, data_, capacity_, 0);
        if (n == 0) return nullptr;
        if (n >= capacity_) {
            char *bigger = static_cast<char *>(std::realloc(data_, n + 1));
            if (!bigger) return nullptr;
            data_ = bigger;
            capacity_ = n + 1;
            n = json_dumpb(object, data_, capacity_, 0);
            if (n == 0 || n >= capacity_) return nullptr;
        }
        data_[n] = '\0';
        if (length) *length = n;
        return data_;
    }

  private:
    char *data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace

const char *entry_message_text(mapdata_entry *entry, std::size_t *length) noexcept {
    if (!entry) return nullptr;
    thread_local dravink::json_ptr object(json_object());
    if (!object) return nullptr;
    const bool numbers = g_cfg.json_msg_value_number != 0;
    kept_members sink(object.get(), strings_of(*entry), numbers);
    put_entry_members(entry, sink);
    sink.finish();
    if (numbers) {
        thread_local std::string text;
        const dravink::number_member value[] = {{object.get(), sink.take_number()}};
        if (!dravink::dump_with_numbers(object.get(), value, text)) return nullptr;
        if (length) *length = text.size();
        return text.c_str();
    }
    thread_local text_buffer text;
    return text.dump(object.get(), length);
}
