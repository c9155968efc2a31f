// Modbus ASCII answers: the master's receive, framing and response checks
// against whatever a device or the line sends back (fuzz/modbus_answer.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/modbus_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    dravink::fuzz::modbus_transaction(dravink::fuzz::framing::ascii, data, size);
    return 0;
}
