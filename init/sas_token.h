// Shared-access-signature tokens, the password form cloud MQTT hubs accept:
//
//   SharedAccessSignature sr=<resource>&sig=<signature>&se=<expiry>
//
// resource is the URL-encoded resource (host/devices/client-id), expiry the
// expiry time in seconds since 1970, and signature the URL-encoded base64
// HMAC-SHA256, keyed with the decoded key, of "<resource>\n<expiry>" (the
// resource URL-encoded here too). Used by tokmint; pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravink {

// The token for resource signed with key (raw bytes), expiring at expiry;
// nothing when libcrypto fails.
std::optional<std::string> sas_token(std::string_view resource, std::string_view key,
                                     std::int64_t expiry);

}  // namespace dravink
