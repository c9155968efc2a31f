/*
 * Signs the encoded resource and the expiry with HMAC-SHA256 and joins both with the signature
 * into one token string.
 */
#include "init/sas_token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "init/key_base64.h"
#include "init/url_encode.h"

namespace dravink {

std::optional<std::string> sas_token(std::string_view resource, std::string_view key,
                                     std::int64_t expiry) {
    const std::string sr = url_encode(resource);
    const std::string se = std::to_string(expiry);
    // Signed in the same encoded form that is sent, so both sides hash the same bytes.
    const std::string to_sign = sr + "\n" + se;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(to_sign.data()), to_sign.size(), mac,
              &mac_len))
        return std::nullopt;
    const std::string sig =
        key_base64_encode(std::string_view(reinterpret_cast<const char *>(mac), mac_len));
    // Base64 can hold "+", "/" and "=", hence the URL encoding of the signature.
    return "SharedAccessSignature sr=" + sr + "&sig=" + url_encode(sig) + "&se=" + se;
}

}  // namespace dravink
