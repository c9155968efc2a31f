#include "init/key_base64.h"

#include <openssl/evp.h>

#include <memory>

namespace dravink {

namespace {

struct encode_ctx_free {
    void operator()(EVP_ENCODE_CTX *c) const noexcept { EVP_ENCODE_CTX_free(c); }
};
using encode_ctx_ptr = std::unique_ptr<EVP_ENCODE_CTX, encode_ctx_free>;

const unsigned char *bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

}  // namespace

std::optional<std::string> key_base64_decode(std::string_view text) {
    // OpenSSL's decoder tolerates line breaks and blanks; canonical text has
    // none and is a whole number of four-character groups.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 1 << 20) return std::nullopt;
    encode_ctx_ptr ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int tail = 0;
    EVP_DecodeInit(ctx.get());
    if (EVP_DecodeUpdate(ctx.get(), dst, &len, bytes_of(text), static_cast<int>(text.size())) < 0)
        return std::nullopt;
    if (EVP_DecodeFinal(ctx.get(), dst + len, &tail) < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len + tail));
    // Encoding the bytes again must give the very same text: this rejects
    // padding in the middle, blanks, and non-zero unused bits.
    if (out.empty() || key_base64_encode(out) != text) return std::nullopt;
    return out;
}

std::string key_base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes_of(bytes),
                                    static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace dravink
