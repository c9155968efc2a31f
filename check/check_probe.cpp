// --probe: every entry read once from its device with the daemon's own
// Modbus master and device set-up (engine/mbdevice.h), never a write, and
// its registers decoded every way their width allows (probe_values.h) and
// the way the daemon publishes them (publish/).
#include <jansson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/mono_clock.h"
#include "check/check.h"
#include "codec/scaling.h"
#include "engine/bus_lock.h"
#include "engine/device_stats.h"
#include "engine/mbdevice.h"
#include "engine/mbread_store.h"
#include "modbus/modbus.h"
#include "publish/array_values.h"
#include "publish/scale.h"

namespace dravink {

namespace {

// The read function code for an entry's own points: its own for a read
// entry, the one that reads what a written entry writes; 0 for none.
int read_function(std::uint32_t fc) {
    // A result of 0 reaches read_entry, which then records "no function code" and sends no
    // request.
    switch (fc) {
        case 1:
        case 2:
        case 3:
        case 4:
            return static_cast<int>(fc);
        // Coil writes are read back as coils and register writes as holding registers, so an entry
        // with function 16 is probed with function 3.
        case 5:
        case 15:
            return 1;
        case 6:
        case 16:
            return 3;
        default:
            return 0;
    }
}

// An exception is looked for first because it is an answer: the device is there and refused the
// request. Other errors get the Modbus library's own text.
std::string failure_text(int err) {
    if (const std::uint8_t code = mbdevice_exception_code(err))
        return "the device answers with exception " + std::to_string(code);
    if (err == ETIMEDOUT) return "no answer within the response time-out";
    return modbus_error_text(err);
}

// One device and its entries, in file order.
struct device_run {
    // A copy of the first entry's device, not a reference to it, so connecting here leaves the
    // entry's own mbdevice alone.
    mbdevice dev{};
    // Not owned: the caller keeps the entries alive until the report has been printed.
    std::vector<mapdata_entry *> entries;
};

// Groups the entries by device, in the order in which the devices first appear. The devices are
// also chained through next_device for mbdevice_find, and both that chain and the find_if below
// compare addresses. Each run therefore sits behind a unique_ptr: its device stays in place when
// the vector grows or is returned.
std::vector<std::unique_ptr<device_run>> devices_of(const cfg_info &cfg,
                                                    const std::vector<mapdata_entry *> &entries) {
    std::vector<std::unique_ptr<device_run>> runs;
    mbdevice *head = nullptr;
    for (mapdata_entry *e : entries) {
        mbdevice *known = mbdevice_find(head, &e->mbdevice);
        auto run =
            std::find_if(runs.begin(), runs.end(), [&](const auto &r) { return &r->dev == known; });
        // The first entry of a device makes the run. Its connection state is reset so that the run
        // starts unconnected, with the configured time-out.
        if (!known) {
            auto fresh = std::make_unique<device_run>();
            fresh->dev = e->mbdevice;
            fresh->dev.ctx = nullptr;
            fresh->dev.connected = 0;
            fresh->dev.next_connect_time = 0;
            fresh->dev.response_timeout = static_cast<std::uint32_t>(cfg.mb_timeout);
            fresh->dev.next_device = head;
            head = &fresh->dev;
            runs.push_back(std::move(fresh));
            // push_back may have moved the vector's storage, so the iterator found before it is no
            // longer valid.
            run = runs.end() - 1;
        }
        (*run)->entries.push_back(e);
    }
    return runs;
}

// An empty list counts as zero, which matters because a value holds either registers or bits and
// leaves the other list empty.
bool all_zero(const probe_value &v) {
    return std::all_of(v.registers.begin(), v.registers.end(), [](auto r) { return r == 0; }) &&
           std::all_of(v.bits.begin(), v.bits.end(), [](auto b) { return b == 0; });
}

// Whether what is published is 0 or false.
bool published_zero(const json_t *p) {
    if (!p) return false;
    if (json_is_false(p)) return true;
    if (json_is_integer(p)) return json_integer_value(p) == 0;
    // A string counts only when the whole of it is a number: "0.00" is zero, while "0 V" and an
    // empty string are not.
    if (json_is_string(p)) {
        const char *text = json_string_value(p);
        char *end = nullptr;
        const double d = std::strtod(text, &end);
        return end != text && *end == '\0' && d == 0.0;
    }
    return false;
}

// The range of what the MQTT data type publishes; false for the types that
// have none (Float, Boolean, String).
bool mqtt_range(std::int32_t mqtt_type, long double *low, long double *high) {
    // long double because a double cannot hold 18446744073709551615 exactly; it would round up to
    // 2^64.
    switch (mqtt_type) {
        case DATA_TYPE_INTEGER:
            *low = -2147483648.0L;
            *high = 2147483647.0L;
            return true;
        case DATA_TYPE_UNSIGNED_INTEGER:
            *low = 0.0L;
            *high = 4294967295.0L;
            return true;
        case DATA_TYPE_LONG_INTEGER:
            *low = -9223372036854775808.0L;
            *high = 9223372036854775807.0L;
            return true;
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            *low = 0.0L;
            *high = 18446744073709551615.0L;
            return true;
        default:
            return false;
    }
}

// Whether the configured reading, scaled, lies outside what the entry's MQTT
// data type publishes (it is then saturated or wrapped).
bool outside_mqtt_range(const mapdata_entry &e, const probe_number &n) {
    // Both limits belong to the range. A raw 250 with multiplier 0.1 and offset -40 scales to -15,
    // which is outside for an unsigned type and inside for a signed one.
    long double low = 0, high = 0;
    if (!mqtt_range(e.mqtt_type, &low, &high)) return false;
    long double v = 0;
    switch (n.kind) {
        case probe_number::form::signed_int:
            v = static_cast<long double>(n.i);
            break;
        case probe_number::form::unsigned_int:
            v = static_cast<long double>(n.u);
            break;
        case probe_number::form::floating:
            // Infinity and NaN say nothing about the scaling, so they get no range verdict.
            if (!std::isfinite(n.f)) return false;
            v = static_cast<long double>(n.f);
            break;
    }
    const long double scaled = v * static_cast<long double>(e.multiplier) + e.offset;
    return scaled < low || scaled > high;
}

// The flags of the configured decoding of v, what is published and the word
// orders that read better.
void judge(const mapdata_entry &e, probe_value &v) {
    // Runs after decode and after v.published is set, since it compares the two. It only adds
    // flags and never clears one.
    const value_kind kind = data_type_kind(e.data_type);
    unsigned source_flags = 0;
    if (const auto conf = std::find_if(v.layouts.begin(), v.layouts.end(),
                                       [](const probe_layout &l) { return l.configured; });
        conf != v.layouts.end()) {
        const probe_number &n = conf->in(e.data_type);
        source_flags = n.flags;
        if (outside_mqtt_range(e, n)) v.flags |= PROBE_RANGE;
        // Other word orders are suggested only when the configured reading itself is flagged, and
        // only those whose reading has no flag. A value that is merely out of range after scaling
        // gets no suggestion, as PROBE_RANGE goes to v.flags and not to source_flags.
        if (source_flags)
            for (const probe_layout &l : v.layouts)
                if (!l.configured && l.in(e.data_type).flags == 0)
                    v.plausible.insert(v.plausible.end(), l.orders.begin(), l.orders.end());
    }
    if (kind == value_kind::text) {
        // The same rule for texts, which have no layouts: without a flag on the configured text
        // nothing is suggested.
        for (const probe_text &t : v.texts)
            if (t.configured) source_flags = t.flags;
        if (source_flags)
            for (const probe_text &t : v.texts)
                if (!t.configured && t.flags == 0)
                    v.plausible.insert(v.plausible.end(), t.orders.begin(), t.orders.end());
    }
    v.flags |= source_flags;
    // A zero published from non-zero points hints at a wrong type or scaling. A register 0100 read
    // as Boolean is such a case: its low byte is 0, so false is published. Points that are all
    // zero raise nothing.
    if (data_type_numeric(e.mqtt_type) || e.mqtt_type == DATA_TYPE_BOOLEAN)
        if (published_zero(v.published.get()) && !all_zero(v)) v.flags |= PROBE_ZERO;
}

// The decodings of one value's registers by the entry's Modbus data type.
void decode(const mapdata_entry &e, probe_value &v) {
    // Fills either texts or layouts, never both. Bits and Booleans get neither, so they have no
    // word order to compare.
    const value_kind kind = data_type_kind(e.data_type);
    if (v.registers.empty()) return;
    if (kind == value_kind::text)
        v.texts = probe_texts(v.registers, e.nibble_swap, e.word_order);
    else if (kind != value_kind::boolean)
        v.layouts = probe_layouts(v.registers, e.nibble_swap, e.word_order);
}

// The values of one answered read: buf holds n items (bits or registers).
void take_values(const mapdata_entry &configured, int fc, std::uint16_t *buf, int n,
                 probe_entry &out) {
    // The entry as the daemon would hold it had it read the points itself.
    mapdata_entry e = configured;
    // Set on the copy, so the entry itself keeps its write function code for the report.
    e.fc = static_cast<std::uint32_t>(fc);
    if (!mapdata_size_storage(e)) return;
    const bool bits = fc == 1 || fc == 2;
    // For function codes 1 and 2 the buffer holds one byte per bit, so the same memory is read as
    // bytes.
    const auto *items = reinterpret_cast<const std::uint8_t *>(buf);
    // One of the two lists stays empty, and later code tells bits from registers by that. Both are
    // taken before mbread_store gets the buffer, so the report shows the points as they were
    // received.
    std::vector<std::uint16_t> registers(buf, buf + (bits ? 0 : n));
    std::vector<std::uint8_t> bit_items(items, items + (bits ? n : 0));
    if (!mbread_store(e, buf, n).stored) return;
    if (e.count <= 1) {
        probe_value v;
        v.registers = registers;
        v.bits = bit_items;
        scaled_value s;
        scale_to(&e, &s);
        v.published.reset(scaled_json(s));
        decode(e, v);
        judge(e, v);
        out.values.push_back(std::move(v));
        return;
    }
    // The array is built as a member of a temporary object. The pointer to it below is borrowed
    // and stays valid only as long as holder does.
    json_ptr holder(json_object());
    if (!holder) return;
    build_json_array(&e, holder.get(), "value", fractional_scaling(e));
    const json_t *array = json_object_get(holder.get(), "value");
    const int elements = array_element_count(&e);
    const std::size_t width = bits ? 1 : static_cast<std::size_t>(e.data_length);
    std::size_t next = 0;  // the array's next element (texts left out shift it)
    for (int i = 0; i < elements; ++i) {
        probe_value v;
        // With two registers per element, element 3 starts at register 6 and takes registers 6 and
        // 7.
        const std::size_t from = static_cast<std::size_t>(i) * width;
        if (bits)
            v.bits.assign(bit_items.begin() + static_cast<std::ptrdiff_t>(from),
                          bit_items.begin() + static_cast<std::ptrdiff_t>(from + 1));
        else
            v.registers.assign(registers.begin() + static_cast<std::ptrdiff_t>(from),
                               registers.begin() + static_cast<std::ptrdiff_t>(from + width));
        decode(e, v);
        // A configured text that is not UTF-8 has no place in the published array. Its published
        // stays null and next does not move: if element 1 of three is left out, element 2 takes
        // array item 1.
        const bool left_out = std::any_of(v.texts.begin(), v.texts.end(), [](const probe_text &t) {
            return t.configured && (t.flags & PROBE_NOT_UTF8);
        });
        // json_array_get lends its reference, so the value takes one of its own to outlive holder.
        if (array && !left_out && next < json_array_size(array))
            v.published.reset(json_incref(json_array_get(array, next++)));
        judge(e, v);
        out.values.push_back(std::move(v));
    }
}

std::string published_text(const json_t *p) {
    if (!p) return "nothing";
    // JSON_ENCODE_ANY is needed because a published value is usually a bare number or string,
    // which json_dumps otherwise refuses.
    const json_text_ptr text(json_dumps(p, JSON_ENCODE_ANY));
    return text ? text.get() : "?";
}

// What a finding says about a value whose configured decoding looks wrong.
std::string verdict(const mapdata_entry &e, const probe_value &v, int index) {
    // An index below 0 marks an entry with a single value, whose finding names no element.
    std::string what = "probe: ";
    if (index >= 0) what += "element " + std::to_string(index) + ": ";
    const data_type_info *type = data_type_of(e.data_type);
    const value_kind kind = data_type_kind(e.data_type);
    what += type ? type->csv_name : "Boolean";
    // A Boolean is read as it comes; no word order applies.
    if (kind != value_kind::boolean) what += std::string(" in ") + probe_order_name(e.word_order);
    for (const probe_layout &l : v.layouts)
        if (l.configured) what += " reads " + probe_number_text(l.in(e.data_type), e.data_length);
    for (const probe_text &t : v.texts)
        if (t.configured) what += " reads " + probe_quoted(t.bytes);
    what += ", published " + published_text(v.published.get()) + ": " + probe_flag_text(v.flags);
    if (kind == value_kind::boolean && !v.registers.empty() && (v.flags & PROBE_ZERO))
        what += " (a Boolean of a register tests its low byte only)";
    if (!v.plausible.empty()) what += "; " + probe_plausible_text(e, v);
    return what;
}

// Probes one device: run() is called once and passes the entries to read_entry one by one. They
// share one connection, one deadline and the list of units that did not answer. The references
// given to the constructor must outlive the object.
class device_probe {
  public:
    // The time starts to count here and not in run(), so the object is made just before it is
    // used. A limit of 10 s becomes 10000000 microseconds.
    device_probe(const cfg_info &cfg, device_run &run, double limit_s, check_result &out)
        : cfg_(cfg),
          run_(run),
          out_(out),
          deadline_us_(mono_now_us() + static_cast<std::int64_t>(limit_s * 1e6)) {}

    probe_device run() {
        probe_device d;
        d.label = check_device_label(run_.dev);
        d.entries = static_cast<int>(run_.entries.size());
        const std::int64_t start = mono_now_us();
        mbdevice &dev = run_.dev;
        mbdevice_create(dev, bus_);
        if (!dev.ctx) {
            d.error = dev.is_tcp ? "the address is refused by the Modbus master"
                                 : "the port's line settings are refused by the Modbus master";
        } else {
            mbdevice_connect(dev, bus_, stats_);
            if (!mbdevice_connected(dev))
                d.error = (dev.is_tcp ? std::string("cannot connect: ")
                                      : std::string("cannot open ") + dev.device + ": ") +
                          failure_text(stats_.last_error.load());
        }
        // A device that cannot be used is one finding, not one per entry; read_entry gets the
        // error text and adds none of its own.
        if (!d.error.empty())
            out_.add(check_severity::error, "probe", "device " + d.label + ": " + d.error);
        // The loop runs after a device error too, so that the report lists each entry with the
        // reason it was not read.
        for (mapdata_entry *e : run_.entries) {
            probe_entry p = read_entry(*e, d.error);
            if (p.error.empty()) ++d.read;
            out_.probe->entries.push_back(std::move(p));
        }
        mbdevice_disconnect(dev, bus_);
        mbdevice_destroy(dev, bus_);
        d.seconds = static_cast<double>(mono_now_us() - start) / 1e6;
        return d;
    }

  private:
    // The entry's id is an index into entry_lines; 0 stands for a line that is not known.
    int line_of(const mapdata_entry &e) const {
        const auto id = static_cast<std::size_t>(e.id);
        return id < out_.entry_lines.size() ? out_.entry_lines[id] : 0;
    }

    // Returns with p.error set when the entry was not read. The checks that need no traffic come
    // first, then the unit's silence and the time left, and only then the connection.
    probe_entry read_entry(mapdata_entry &e, const std::string &device_error) {
        probe_entry p;
        // Only the pointer is kept, so the entries may be freed only after the report is printed.
        p.entry = &e;
        p.line = line_of(e);
        p.device = check_device_label(e.mbdevice);
        p.read_fc = read_function(e.fc);
        const bool written = e.fc > 4;
        // Sets the error and also adds a finding, whereas the plain returns below set only the
        // error. It moves p away, so its result must be returned at once.
        const auto fail = [&](check_severity s, std::string why) {
            p.error = std::move(why);
            out_.add(s, "probe", "not read: " + p.error, p.line);
            return std::move(p);
        };
        if (!device_error.empty()) {
            p.error = "the device cannot be used";
            return p;
        }
        if (p.read_fc == 0) {
            p.error = "no function code";
            return p;
        }
        if (e.mbdevice.slave_id > MBDEVICE_MAX_UNIT) {
            p.error = "unit address above 255, never read";
            return p;
        }
        // Several units can share one device. Only the silent one is skipped, as each further
        // request to it could use up another full time-out of the device's time.
        if (std::find(silent_.begin(), silent_.end(), e.mbdevice.slave_id) != silent_.end())
            return fail(check_severity::warning, "unit " + std::to_string(e.mbdevice.slave_id) +
                                                     " did not answer an earlier request");
        // Whole milliseconds: less than one left counts as none.
        const std::int64_t left_ms = (deadline_us_ - mono_now_us()) / 1000;
        if (left_ms <= 0) return fail(check_severity::warning, "the device's time was used up");
        mbdevice &dev = run_.dev;
        // An earlier entry's failed request may have dropped the connection.
        if (!mbdevice_connected(dev)) {
            mbdevice_connect(dev, bus_, stats_);
            if (!mbdevice_connected(dev))
                return fail(check_severity::error,
                            "cannot connect again: " + failure_text(stats_.last_error.load()));
        }
        // The last requests wait no longer than the time left: with a time-out of 1000 ms and 300
        // ms left, 300 ms. The call below takes seconds and microseconds, so 1500 ms is passed as
        // 1 and 500000.
        const std::int64_t wait_ms = std::min<std::int64_t>(cfg_.mb_timeout, left_ms);
        modbus_ctx_set_response_timeout(dev.ctx, wait_ms / 1000, (wait_ms % 1000) * 1000);
        if (modbus_ctx_set_slave(dev.ctx, static_cast<int>(e.mbdevice.slave_id)) != 0)
            return fail(check_severity::error, "unit address refused");
        // The quantity is worked out for the read function code, not for the write code of a
        // written entry.
        mapdata_entry asked = e;
        asked.fc = static_cast<std::uint32_t>(p.read_fc);
        const int n = mbread_quantity(asked);
        std::fill(std::begin(buffer_), std::end(buffer_), std::uint16_t{0});
        int rc = -1;
        int err = 0;
        {
            std::lock_guard hold(bus_.poll);
            // Addresses in the mapping count from 1 and those in the request from 0, so address 1
            // asks for point 0.
            rc = modbus_read_points(dev.ctx, p.read_fc, e.address - 1, n, buffer_);
            // Saved at once, since the calls that follow may change errno.
            err = errno;
            // An exception is a complete answer and leaves the connection usable. After other
            // failures it is dropped, and the next entry connects again.
            if (rc == -1 && mbdevice_exception_code(err) == 0) mbdevice_drop_connection(dev);
        }
        if (rc == -1) {
            if (err == ETIMEDOUT) silent_.push_back(e.mbdevice.slave_id);
            const std::string why = "fc " + std::to_string(p.read_fc) + ": " + failure_text(err);
            // A written register that cannot be read back is no fault.
            return fail(written ? check_severity::note : check_severity::error, why);
        }
        take_values(e, p.read_fc, buffer_, n, p);
        // Each flagged value of an array gets its own finding.
        for (std::size_t i = 0; i < p.values.size(); ++i) {
            const probe_value &v = p.values[i];
            if (v.flags)
                out_.add(check_severity::warning, "probe",
                         verdict(e, v, p.values.size() > 1 ? static_cast<int>(i) : -1), p.line);
        }
        return p;
    }

    const cfg_info &cfg_;
    device_run &run_;
    check_result &out_;
    std::int64_t deadline_us_;
    bus_lock bus_;
    mbdevice_stats stats_;
    // Unit addresses that timed out once; they are not asked again on this device.
    std::vector<std::uint32_t> silent_;
    // Used again for each entry and cleared before each request. Holds registers, or one byte per
    // bit.
    std::uint16_t buffer_[MAPDATA_RAW_ARRAY_SIZE / 2];
};

}  // namespace

// Names all the plausible word orders but shows only the reading of the first, to keep the line
// short. Also used by the text report.
std::string probe_plausible_text(const mapdata_entry &e, const probe_value &v) {
    if (v.plausible.empty()) return {};
    std::string what = "plausible in " + probe_order_names(v.plausible);
    for (const probe_layout &l : v.layouts)
        if (std::find(l.orders.begin(), l.orders.end(), v.plausible.front()) != l.orders.end())
            what += " (" + probe_number_text(l.in(e.data_type), e.data_length) + ")";
    for (const probe_text &t : v.texts)
        if (std::find(t.orders.begin(), t.orders.end(), v.plausible.front()) != t.orders.end())
            what += " (" + probe_quoted(t.bytes) + ")";
    return what;
}

void check_probe(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                 check_result &out, double time_limit_s) {
    // Must come first: device_probe adds its entries to out.probe.
    out.probe.emplace();
    out.probe->time_limit_s = time_limit_s;
    for (const auto &run : devices_of(cfg, entries)) {
        // Made inside the loop so that each device gets the full time limit. The devices are
        // probed one after another, so three of them at 10 s may take about 30 s.
        device_probe probe(cfg, *run, time_limit_s, out);
        out.probe->devices.push_back(probe.run());
    }
}

}  // namespace dravink
