#include "custom/inbound_write.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "write/array_write.h"
#include "write/received_value.h"
#include "write/single_write.h"
#include "write/write_ack.h"

namespace {

bool writable(std::uint32_t fc) {
    return fc == 5 || fc == 6 || fc == 15 || fc == 16;
}

// A number that may carry a sign: the signed integers and Float.
bool signed_type(std::int32_t mqtt_type) {
    const dravink::value_kind k = dravink::data_type_kind(mqtt_type);
    return k == dravink::value_kind::signed_int || k == dravink::value_kind::floating;
}

void write_single(const mapdata_entry &e, const char *value) {
    if (mapdata_numeric_type(e.mqtt_type) && !cust_digit_text(value, signed_type(e.mqtt_type)))
        return dravink::write_ack_refuse(dravink::write_refusal::not_a_number);
    const dravink::mqtt_reading r = dravink::mqtt_value_read(e.mqtt_type, value);
    dravink::write_ack_refuse_reading(r);
    if (r.status != dravink::mqtt_read_status::ok) return;
    dravink::log_received("[mqtt cust]", e, r);
    write_reading(&e, r);
}

}  // namespace

bool cust_digit_text(std::string_view text, bool signed_type) noexcept {
    // "-12.5" passes as signed with three digits and one point, but fails as unsigned at the "-".
    // "5." and ".5" pass as well.
    if (signed_type && !text.empty() && text.front() == '-') text.remove_prefix(1);
    int digits = 0;
    int points = 0;
    for (const char c : text) {
        if (c == '.') {
            if (++points > 1) return false;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    // A lone "-" or "." passes the character test but holds no number.
    return digits > 0;
}

void customize_msg_tran_write(const cust_keyword_list &list) noexcept {
    using dravink::write_refusal;
    for (const cust_keyword &pair : list) {
        // Each keyword's write is answered on its own.
        dravink::write_ack_scope ack;
        ack.set_value_text(pair.value.c_str());
        const mapdata_entry *e = cust_entry_find(pair.keyword);
        ack.set_name(e ? e->name.c_str() : pair.keyword.c_str());
        if (!e) {
            dravink::write_ack_refuse(write_refusal::unknown_name);
            continue;
        }
        if (!writable(e->fc)) {
            dravink::write_ack_refuse(write_refusal::not_writable);
            continue;
        }
        DLOG("[mqtt cust] got message '%s' for keyword '%s'", pair.value.c_str(),
             pair.keyword.c_str());
        if (e->count > 1)
            customize_msg_tran_write_array(e, pair.value.c_str());
        else
            write_single(*e, pair.value.c_str());
    }
}

void customize_msg_tran_write_array(const mapdata_entry *entry, const char *value) noexcept {
    if (!entry || !value) return;
    const std::string_view text(value);
    const auto commas = std::count(text.begin(), text.end(), ',');
    if (commas == 0) {
        DLOG_WARN("[mqtt cust] write: array size <=1");
        return dravink::write_ack_refuse(dravink::write_refusal::array_size);
    }
    const auto elements = static_cast<std::uint64_t>(commas) + 1;
    if (entry->count < 0 || elements != static_cast<std::uint64_t>(entry->count)) {
        DLOG_WARN("[mqtt cust] write: array size (%u) != %d", static_cast<unsigned>(elements),
                  entry->count);
        return dravink::write_ack_refuse(dravink::write_refusal::array_size);
    }
    std::uint8_t data[MBWRITE_ARRAY_SIZE] = {};
    std::size_t from = 0;
    for (std::size_t i = 0; i < elements; ++i) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view element = text.substr(from, comma - from);
        from = comma + 1;
        if (element.size() >= CUST_ARRAY_ELEMENT_SIZE) {
            DLOG_WARN("[mqtt cust] write: array element %zu longer than %zu bytes", i,
                      CUST_ARRAY_ELEMENT_SIZE - 1);
            return dravink::write_ack_refuse(dravink::write_refusal::out_of_range);
        }
        char held[CUST_ARRAY_ELEMENT_SIZE];
        std::memcpy(held, element.data(), element.size());
        held[element.size()] = '\0';
        if (mapdata_numeric_type(entry->mqtt_type) &&
            !cust_digit_text(element, signed_type(entry->mqtt_type)))
            return dravink::write_ack_refuse(dravink::write_refusal::not_a_number);
        if (value2mbdataArray(entry, i, held, data) != 0) return;
    }
    mbwrite_req_add_array(entry->id, data, dravink::write_ack_take());
}
