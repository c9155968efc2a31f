// Base64 decoder for the texts the router stores encoded (custom message
// templates, direct-method answers; dravink-init also decodes files with it).
//
// Pure function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decodes base64 text: the standard alphabet, with "-" accepted as a second
// spelling of "+". Every other character (padding "=", blanks, line breaks,
// garbage) is skipped without disturbing the decoding. A final group of two or
// three characters gives one or two bytes; a lone final character gives none.
// The result is all decoded bytes, zero bytes included.
std::string base64_decode_bytes(std::string_view text);

// The decoded text as a string, which ends at the first zero byte the data
// holds. Nothing when text is null or memory runs out.
std::optional<std::string> base64_decode(const char *text);
