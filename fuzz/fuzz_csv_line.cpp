// One line of the CSV mapping file, as the reader hands it to the column
// parser: at most one line buffer, ending at its first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "mapping/mapdata_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_log.store(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Exactly as large as the text, so that reading past its end shows.
    const std::size_t length = size < MAPDATA_LINE_SIZE - 1 ? size : MAPDATA_LINE_SIZE - 1;
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), data, length);
    line[length] = '\0';
    auto entry = std::make_unique<mapdata_entry>();
    static_cast<void>(mapdata_parse_line(line.get(), entry.get()));
    return 0;
}
