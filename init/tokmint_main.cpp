// tokmint RESOURCE KEY [LIFETIME_SECONDS]
//
// Prints one shared-access-signature token (sas_token.h) for RESOURCE, signed
// with KEY (base64, as cloud MQTT hubs hand keys out), valid for
// LIFETIME_SECONDS (default 3600) from now. dravink-init runs it with two
// arguments and uses the line as the MQTT password.
//
// Exit status 0 with the token on standard output; 2 for bad arguments and 1
// when the token cannot be made or printed, with a message on standard error
// and nothing on standard output.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "init/key_base64.h"
#include "init/sas_token.h"

namespace {

constexpr int bad_arguments = 2;
constexpr int no_token = 1;
constexpr std::uint32_t default_lifetime = 3600;

int complain(const char *message, int status) {
    std::fprintf(stderr, "tokmint: %s\n", message);
    return status;
}

// A whole decimal number of seconds, 1 to 2^32 - 1.
bool parse_lifetime(std::string_view text, std::uint32_t *seconds) {
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *seconds);
    return ec == std::errc() && ptr == end && *seconds > 0;
}

}  // namespace

int tokmint_main(int argc, char **argv) {
    if (argc != 3 && argc != 4)
        return complain("usage: tokmint RESOURCE KEY [LIFETIME_SECONDS]", bad_arguments);
    const std::string_view resource = argv[1];
    if (resource.empty()) return complain("the resource is empty", bad_arguments);
    const std::optional<std::string> key = dravink::key_base64_decode(argv[2]);
    if (!key) return complain("the key is not base64", bad_arguments);
    std::uint32_t lifetime = default_lifetime;
    if (argc == 4 && !parse_lifetime(argv[3], &lifetime))
        return complain("the lifetime is not a number of seconds from 1 to 4294967295",
                        bad_arguments);

    const std::int64_t expiry = static_cast<std::int64_t>(std::time(nullptr)) + lifetime;
    const std::optional<std::string> token = dravink::sas_token(resource, *key, expiry);
    if (!token) return complain("signing failed", no_token);
    const std::string line = *token + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        return complain("cannot write the token", no_token);
    return 0;
}
