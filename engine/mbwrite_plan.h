// How one single-value write request becomes a Modbus request: the function
// code, the register count and the registers (or coil state) to send, after
// the entry's word order and nibble swap.
//
// Pure: reads the entry's configuration and the request, writes nothing but
// the plan. Called by the write thread; the unit tests check the layouts.
#pragma once

#include <cstdint>

#include "codec/register_pack.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"

inline constexpr int MBWRITE_MAX_TEXT_REGISTERS = 32;

enum class mbwrite_op {
    none,          // nothing is written and nothing logged
    coil,          // function code 5 with coil
    coils,         // function code 15 with one coil (a single-value fc 15 entry)
    one_register,  // function code 6 with regs[0]
    registers,     // function code 16 with quantity registers from regs
    incorrect_fc,  // a text for an entry that holds no registers: logged, not written
};

struct mbwrite_plan {
    mbwrite_op op = mbwrite_op::none;
    int quantity = 0;  // registers of a function code 16 request
    std::uint16_t regs[MBWRITE_MAX_TEXT_REGISTERS] = {};
    std::uint8_t coil = 0;  // 0 or 1
    // For the log line: a number as packed (codec/register_pack.h), or the
    // text as sent.
    dravink::register_pack number;
    char text[MBWRITE_TEXT_SIZE] = {};
};

// The register count for a value of entry e: -1 when such a value is not
// written (text marks a String request).
int mbwrite_register_count(const mapdata_entry &e, bool text) noexcept;

mbwrite_plan mbwrite_plan_single(const mapdata_entry &e, const mbwrite_req &req) noexcept;
