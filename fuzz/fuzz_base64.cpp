// Base64: the forgiving decoder of the stored settings texts and tokmint's
// strict key decoder. Besides surviving any text, each must give back what
// an encoder wrote, and the strict one must take only canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/base64.h"
#include "init/key_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    static_cast<void>(base64_decode_bytes(text));
    static_cast<void>(base64_decode(text.c_str()));

    // The input as bytes: encoded, both decoders give them back.
    const std::string encoded = dravink::key_base64_encode(text);
    if (base64_decode_bytes(encoded) != text) {
        std::fputs("base64: the settings decoder changed encoded bytes\n", stderr);
        std::abort();
    }
    if (!text.empty() && dravink::key_base64_decode(encoded) != text) {
        std::fputs("base64: the key decoder changed encoded bytes\n", stderr);
        std::abort();
    }
    // The input as a key: taken only when it is the canonical form of its bytes.
    if (auto key = dravink::key_base64_decode(text);
        key && dravink::key_base64_encode(*key) != text) {
        std::fputs("base64: the key decoder took a text that is not canonical\n", stderr);
        std::abort();
    }
    return 0;
}
