// Custom inbound messages: a received payload matched against an inbound
// template, and the values cut out of it written. Both the template (as the
// settings could hold it) and the payload come from the input: the template
// is its first line, the payload the rest.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "custom/customize_callback.h"
#include "engine/mbengine.h"
#include "fuzz/fixture_table.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    dravink::fuzz::load_fixture_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = input.find('\n');
    static cfg_info cfg;
    cfg.cust_msg_enable = 1;
    cfg.cust_msg[0].rule = 3;
    cfg.cust_msg[0].topic = "c/in";
    cfg.cust_msg[0].content = std::string(input.substr(0, cut));
    cfg.cust_msg[1].rule = 3;
    cfg.cust_msg[1].topic = "c/#";
    cfg.cust_msg[1].content = "{\"sp\":%int%,\"m\":\"%text%\",\"a\":[%regs%]}";
    const std::string payload(cut == std::string_view::npos ? std::string_view()
                                                            : input.substr(cut + 1));
    customize_msg_callback("c/in", payload.c_str(), static_cast<int>(payload.size()), &cfg);
    g_mbengine.queue.clear();
    return 0;
}
