/*
 * Walks a JSON tree and appends its text to a string, leaving off the quotes of number texts
 * inside marked values. dump_with_numbers clears the output and starts one writer at the root; put
 * branches on the node type and recurses through put_object and put_array. Only put_object
 * consults the member list, with a cursor that never moves back, and its finding travels down as
 * the numbers flag until a string is reached. A false from a nested call ends the walk at once.
 */
#include "publish/value_numbers.h"

#include <cstdio>
#include <new>

namespace dravink {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// At least one digit from i on; i moves past them.
bool digits(std::string_view t, std::size_t &i) {
    const std::size_t start = i;
    while (i < t.size() && digit(t[i])) ++i;
    return i > start;
}

// The string escapes of the JSON library's dump without flags: the quote,
// the backslash, the five short escapes and "\u%04X" for the other control
// characters; everything else (UTF-8 included, '/' and DEL) as it is.
void put_string(std::string &out, const char *s, std::size_t n) {
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, because a UTF-8 byte such as 0xC3 is negative where char is signed and would
        // pass the test for control characters below.
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char seq[8];
                    std::snprintf(seq, sizeof seq, "\\u%04X", c);
                    out += seq;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

class writer {
  public:
    writer(std::span<const number_member> members, std::string &out)
        : members_(members), out_(out) {}

    // numbers: the node is a marked value, whose number texts go bare.
    bool put(const json_t *node, bool numbers) {
        switch (json_typeof(node)) {
            case JSON_OBJECT:
                return put_object(node);
            case JSON_ARRAY:
                return put_array(node, numbers);
            case JSON_STRING: {
                const char *text = json_string_value(node);
                const std::size_t n = json_string_length(node);
                // Both conditions count: in a marked value "230.100006" goes out bare, while "nan"
                // there, or "5" anywhere else, is quoted and escaped.
                if (numbers && json_number_text({text, n}))
                    out_.append(text, n);
                else
                    put_string(out_, text, n);
                return true;
            }
            case JSON_INTEGER: {
                // Room for the longest 64-bit integer, 20 characters with its sign.
                char text[32];
                std::snprintf(text, sizeof text, "%" JSON_INTEGER_FORMAT, json_integer_value(node));
                out_ += text;
                return true;
            }
            case JSON_TRUE:
                out_ += "true";
                return true;
            case JSON_FALSE:
                out_ += "false";
                return true;
            case JSON_NULL:
                out_ += "null";
                return true;
            default: {
                // A real: the messages hold none; the library writes it.
                const json_text_ptr text(json_dumps(node, JSON_ENCODE_ANY));
                if (!text) return false;
                out_ += text.get();
                return true;
            }
        }
    }

  private:
    bool put_object(const json_t *object) {
        const json_t *marked = nullptr;
        // The cursor moves on only when the listed object itself is met. The list must therefore
        // follow the order of the text: an entry whose object has already gone by blocks all those
        // behind it.
        if (next_ < members_.size() && members_[next_].object == object)
            marked = members_[next_++].value.get();
        out_ += '{';
        bool first = true;
        // The library's iteration is the insertion order its dump follows.
        for (void *it = json_object_iter(const_cast<json_t *>(object)); it;
             it = json_object_iter_next(const_cast<json_t *>(object), it)) {
            if (!first) out_ += ", ";
            first = false;
            put_string(out_, json_object_iter_key(it), json_object_iter_key_len(it));
            out_ += ": ";
            const json_t *value = json_object_iter_value(it);
            // The pointer decides, not the key. An object inside a marked array starts afresh
            // here, so its strings keep their quotes unless it is listed itself.
            if (!put(value, marked && value == marked)) return false;
        }
        out_ += '}';
        return true;
    }

    bool put_array(const json_t *array, bool numbers) {
        out_ += '[';
        const std::size_t n = json_array_size(array);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) out_ += ", ";
            // The flag passes on unchanged, so arrays nested in a marked array have their number
            // texts written bare too.
            if (!put(json_array_get(array, i), numbers)) return false;
        }
        out_ += ']';
        return true;
    }

    std::span<const number_member> members_;
    std::size_t next_ = 0;
    std::string &out_;
};

}  // namespace

bool json_number_text(std::string_view t) noexcept {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    // A leading zero must stand alone: for "007" the scan stops after the first 0, and the length
    // test at the end refuses the text.
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (i < t.size() && t[i] >= '1' && t[i] <= '9') {
        // The result can be ignored, as the branch has already seen one digit.
        digits(t, i);
    } else {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits(t, i)) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits(t, i)) return false;
    }
    // Whatever is left over makes the text no number: "12 V" stops at the space with i at 2 and
    // size 4.
    return i == t.size();
}

bool dump_with_numbers(const json_t *root, std::span<const number_member> members,
                       std::string &out) noexcept {
    if (!root) return false;
    try {
        out.clear();
        writer w(members, out);
        return w.put(root, false);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace dravink
