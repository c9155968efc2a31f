/*
 * Decides how one single-value request goes out and sends nothing itself. mbwrite_plan_single gets
 * the register count, passes texts to plan_text, settles coil entries in place and leaves the rest
 * to plan_number. A plan that no branch fills keeps the op none, so nothing is written.
 */
#include "engine/mbwrite_plan.h"

#include <algorithm>
#include <cstring>

#include "codec/word_order.h"

namespace {

bool is_text(const mbwrite_req &req) {
    return req.type == DATA_TYPE_STRING;
}

void plan_text(const mapdata_entry &e, const mbwrite_req &req, int k, mbwrite_plan &plan) {
    std::memcpy(plan.text, req.value.text, sizeof plan.text);
    plan.text[MBWRITE_TEXT_SIZE - 1] = '\0';
    plan.text[MBWRITE_TEXT_SIZE - 2] = '\0';
    dravink::reorder_text(e, plan.text, k);
    if (k < 0 || (e.fc != 6 && e.fc != 16)) {
        plan.op = mbwrite_op::incorrect_fc;
        return;
    }
    // A function code 6 entry ends up here too, with k = 1: its text goes out as a one-register
    // function code 16 request carrying two bytes.
    plan.op = mbwrite_op::registers;
    plan.quantity = k;
    std::memcpy(plan.regs, plan.text, 2 * static_cast<std::size_t>(k));
}

void plan_number(const mapdata_entry &e, const mbwrite_req &req, int k, mbwrite_plan &plan) {
    const auto type = static_cast<std::int32_t>(req.type);
    plan.number = dravink::pack_registers(e, k, type, req.value);
    if (plan.number.quantity == 0) return;
    // The packed quantity picks the function code, not e.fc: a function code 16 entry of length 1
    // is sent as function code 6.
    plan.op = plan.number.quantity == 1 ? mbwrite_op::one_register : mbwrite_op::registers;
    plan.quantity = plan.number.quantity;
    std::copy_n(plan.number.regs, plan.quantity, plan.regs);
}

}  // namespace

int mbwrite_register_count(const mapdata_entry &e, bool text) noexcept {
    switch (e.fc) {
        case 5:
        case 6:
            return 1;
        case 16:
            // Numbers pass only with these lengths. A length of 3 gives -1 for a number and 3 for
            // a text, and a text length of 40 is cut to 32.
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
    // Function code 15 has no register count (k is -1), so it is tested without k.
    if (e.fc == 15 || (k == 1 && e.fc == 5)) {
        plan.coil = dravink::coil_state(static_cast<std::int32_t>(req.type), req.value);
        plan.op = e.fc == 15 ? mbwrite_op::coils : mbwrite_op::coil;
        return plan;
    }
    plan_number(e, req, k, plan);
    return plan;
}
