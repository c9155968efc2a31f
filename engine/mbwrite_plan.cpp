#include "engine/mbwrite_plan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "publish/word_order.h"

namespace {

bool is_text(const mbwrite_req &req) {
    return req.type == DATA_TYPE_STRING;
}

// Whether the value asks for an active coil. A coil entry takes Boolean
// requests; any other type switches the coil on when it is not zero.
std::uint8_t coil_state(const mbwrite_req &req) {
    switch (req.type) {
        case DATA_TYPE_BOOLEAN:
            return req.value.flag ? 1 : 0;
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return req.value.u32 != 0;
        case DATA_TYPE_FLOAT:
            return req.value.f32 != 0.0f;
        default:
            return req.value.u64 != 0;
    }
}

// The 16-bit value of a one-register write: the low half of an integer, the
// upper half of a float (a one-register float is a truncated single), and
// 0 or 1 for a Boolean sent to a register.
std::uint16_t value16(const mbwrite_req &req) {
    switch (req.type) {
        case DATA_TYPE_BOOLEAN:
            return req.value.flag ? 1 : 0;
        case DATA_TYPE_FLOAT:
            return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(req.value.f32) >> 16);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return static_cast<std::uint16_t>(req.value.u32);
        default:
            return static_cast<std::uint16_t>(req.value.u64);
    }
}

// The low 32 bits of the value slot.
std::uint32_t value32(const mbwrite_req &req) {
    switch (req.type) {
        case DATA_TYPE_FLOAT:
            return std::bit_cast<std::uint32_t>(req.value.f32);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return req.value.u32;
        default:
            return static_cast<std::uint32_t>(req.value.u64);
    }
}

// The value widened to 64 bits by its own type.
std::uint64_t value64(const mbwrite_req &req) {
    switch (req.type) {
        case DATA_TYPE_INTEGER:
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(req.value.i32));
        case DATA_TYPE_UNSIGNED_INTEGER:
            return req.value.u32;
        case DATA_TYPE_FLOAT:
            return std::bit_cast<std::uint64_t>(static_cast<double>(req.value.f32));
        default:
            return req.value.u64;
    }
}

template <typename T>
void to_registers(T value, mbwrite_plan &plan) {
    std::memcpy(plan.regs, &value, sizeof value);  // least significant word first
    plan.quantity = static_cast<int>(sizeof value / 2);
}

void plan_text(const mapdata_entry &e, const mbwrite_req &req, int k, mbwrite_plan &plan) {
    std::memcpy(plan.text, req.value.text, sizeof plan.text);
    plan.text[MBWRITE_TEXT_SIZE - 1] = '\0';
    plan.text[MBWRITE_TEXT_SIZE - 2] = '\0';
    if (k > 0) {
        if (e.word_order == WORD_ORDER_WORD) swap_register_bytes(plan.text, k);
        if (e.nibble_swap) swap_nibbles(plan.text, 2 * k);
    }
    if (k < 0 || (e.fc != 6 && e.fc != 16)) {
        plan.op = mbwrite_op::incorrect_fc;
        return;
    }
    plan.op = mbwrite_op::registers;
    plan.quantity = k;
    std::memcpy(plan.regs, plan.text, 2 * static_cast<std::size_t>(k));
}

void plan_one_register(const mapdata_entry &e, const mbwrite_req &req, mbwrite_plan &plan) {
    std::uint16_t v = value16(req);
    plan.before = v;
    reorder_value(&e, &v, sizeof v);
    plan.after = v;
    plan.regs[0] = v;
    plan.op = mbwrite_op::one_register;
}

void plan_two_registers(const mapdata_entry &e, const mbwrite_req &req, mbwrite_plan &plan) {
    std::uint32_t v = value32(req);
    plan.before = v;
    reorder_value(&e, &v, sizeof v);
    // The 64-bit types keep their upper half in the log's view of the slot.
    const bool wide =
        req.type == DATA_TYPE_LONG_INTEGER || req.type == DATA_TYPE_UNSIGNED_LONG_INTEGER;
    plan.after = wide ? ((req.value.u64 & 0xFFFFFFFF00000000ull) | v) : v;
    to_registers(v, plan);
    plan.op = mbwrite_op::registers;
}

void plan_four_registers(const mapdata_entry &e, const mbwrite_req &req, mbwrite_plan &plan) {
    std::uint64_t v = value64(req);
    plan.before = v;
    reorder_value(&e, &v, sizeof v);
    plan.after = v;
    to_registers(v, plan);
    plan.op = mbwrite_op::registers;
}

}  // namespace

int mbwrite_register_count(const mapdata_entry &e, bool text) noexcept {
    switch (e.fc) {
        case 5:
        case 6:
            return 1;
        case 16:
            if (e.data_length == 1 || e.data_length == 2 || e.data_length == 4)
                return e.data_length;
            if (e.data_length < 0 || !text) return -1;
            return std::min(e.data_length, MBWRITE_MAX_TEXT_REGISTERS);
        default:
            return -1;
    }
}

mbwrite_plan mbwrite_plan_single(const mapdata_entry &e, const mbwrite_req &req) noexcept {
    mbwrite_plan plan;
    if (req.type > DATA_TYPE_STRING) return plan;
    const int k = mbwrite_register_count(e, is_text(req));
    if (is_text(req)) {
        plan_text(e, req, k, plan);
        return plan;
    }
    if (e.fc == 15) {
        plan.coil = coil_state(req);
        plan.op = mbwrite_op::coils;
        return plan;
    }
    if (k == 1 && e.fc == 5) {
        plan.coil = coil_state(req);
        plan.op = mbwrite_op::coil;
        return plan;
    }
    // A Boolean is a coil value; it is put into registers only on its own.
    const bool boolean = req.type == DATA_TYPE_BOOLEAN;
    if (k == 1)
        plan_one_register(e, req, plan);
    else if (k == 2 && !boolean)
        plan_two_registers(e, req, plan);
    else if (k == 4 && !boolean)
        plan_four_registers(e, req, plan);
    return plan;
}
