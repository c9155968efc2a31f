// Base64 for tokmint's key and signature, through OpenSSL's libcrypto.
//
// Unlike the forgiving decoder of the stored settings texts, the key decoder
// is strict: a key with a stray character would otherwise sign with another
// key and fail only at the broker. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravink {

// The bytes of text in canonical base64 (standard alphabet, "=" padding to a
// multiple of four, no blanks or line breaks, unused bits zero); nothing when
// text is empty or not such base64.
std::optional<std::string> key_base64_decode(std::string_view text);

// Standard base64 with padding, no line breaks.
std::string key_base64_encode(std::string_view bytes);

}  // namespace dravink
