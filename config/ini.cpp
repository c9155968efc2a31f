#include "config/ini.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "config/input_file.h"

namespace {

struct file_closer {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Bytes below 33 (blank, tab, line ends, control characters) surround keys and
// values. Compared as unsigned so that bytes of UTF-8 text are never blanks,
// whatever the signedness of char on the target.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) < 33;
}

std::string_view skip_leading_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view drop_trailing_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Reads the file line by line; a line is text, so it ends at its first zero
// byte. A line whose text (without its line feed) is longer than
// INI_LINE_MAX - 1 bytes is dropped whole: its tail is never read as a line
// of its own, which would let a long value carry a key of its choosing. A
// UTF-8 byte-order mark before the first line (some editors write one) is
// skipped, so that a section header right after it is still found. The line
// buffer grows only as far as the longest line read: every lookup reads the
// file anew, and a buffer of the full size for each would cost a megabyte
// per key.
class line_reader {
  public:
    explicit line_reader(std::FILE *f, std::vector<std::size_t> *dropped = nullptr)
        : file_(f), dropped_(dropped) {}
    // Throws std::bad_alloc when a line cannot be held.
    bool next(std::string_view *line) {
        for (;;) {
            const read_end end = read_line();
            if (end == read_end::none) return false;
            ++number_;
            if (end == read_end::too_long) {
                if (dropped_) dropped_->push_back(number_);
                first_ = false;
                continue;
            }
            *line = std::string_view(buf_.c_str(), std::strlen(buf_.c_str()));
            if (first_ && line->substr(0, UTF8_BOM.size()) == UTF8_BOM)
                line->remove_prefix(UTF8_BOM.size());
            first_ = false;
            return true;
        }
    }

  private:
    enum class read_end { none, line, too_long };

    read_end read_line() {
        buf_.clear();
        int c = 0;
        while (buf_.size() < INI_LINE_MAX - 1) {
            if ((c = getc_unlocked(file_)) == EOF)
                return buf_.empty() ? read_end::none : read_end::line;
            buf_.push_back(static_cast<char>(c));
            if (c == '\n') return read_end::line;
        }
        // The buffer is full: the line fits only when it ends right here.
        c = getc_unlocked(file_);
        if (c == EOF || c == '\n') return read_end::line;
        while ((c = getc_unlocked(file_)) != EOF && c != '\n') {
        }
        return read_end::too_long;
    }

    std::FILE *file_;
    std::vector<std::size_t> *dropped_;
    std::string buf_;
    std::size_t number_ = 0;
    bool first_ = true;
};

// True when the line (leading blanks skipped) is the header of the section.
bool is_section_header(std::string_view line, std::string_view section) {
    if (line.empty() || line.front() != '[') return false;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    return equal_ignoring_case(line.substr(1, close - 1), section);
}

// A quote pair "" or \" stands for one literal quote inside a value.
bool is_escaped_quote(std::string_view s, std::size_t i) {
    return (s[i] == '\\' || s[i] == '"') && i + 1 < s.size() && s[i + 1] == '"';
}

// The value part of a line: up to the first comment character outside quotes,
// without surrounding blanks, unquoted when it is enclosed in double quotes.
std::string parse_value(std::string_view raw) {
    std::string_view v = skip_leading_blanks(raw);
    bool quoted = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (is_escaped_quote(v, i)) {
            ++i;
        } else if (v[i] == '"') {
            quoted = !quoted;
        } else if ((v[i] == '#' || v[i] == ';') && !quoted) {
            v = v.substr(0, i);
            break;
        }
    }
    v = drop_trailing_blanks(v);
    // A lone quote is not an enclosed value: it needs an opening and a closing one.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    const std::string_view inner = v.substr(1, v.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (is_escaped_quote(inner, i)) ++i;
        out.push_back(inner[i]);
    }
    return out;
}

// Walks the key lines of the section the reader stands in, up to the next
// header or the end of the file: calls visit(key, raw value) for each line
// with a separator until visit returns true. Comments and lines without a
// separator are passed over.
template <class Visit>
void scan_section(line_reader &lines, Visit visit) {
    std::string_view line;
    while (lines.next(&line)) {
        line = skip_leading_blanks(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') return;
        std::size_t sep = line.find('=');
        if (sep == std::string_view::npos) sep = line.find(':');
        if (sep == std::string_view::npos) continue;
        if (visit(drop_trailing_blanks(line.substr(0, sep)), line.substr(sep + 1))) return;
    }
}

// Inside the section: the value of the first line whose key matches, or
// nothing when the section ends (next header or end of file) first.
std::optional<std::string> find_key(line_reader &lines, std::string_view key) {
    std::optional<std::string> value;
    scan_section(lines, [&](std::string_view k, std::string_view raw) {
        if (!equal_ignoring_case(k, key)) return false;
        value = parse_value(raw);
        return true;
    });
    return value;
}

// Opens the file and moves past the header of the section; nothing when the
// file cannot be opened or no header matches. Throws std::bad_alloc when a
// line cannot be held.
struct section_reader {
    file_ptr file;
    std::optional<line_reader> lines;

    section_reader(const char *section, const char *path) {
        // Only a regular file of bounded size is read, opened without
        // blocking: a FIFO or a device reads as a missing file.
        file.reset(input_open(path, nullptr));
        if (!file) return;
        lines.emplace(file.get());
        std::string_view line;
        while (lines->next(&line))
            if (is_section_header(skip_leading_blanks(line), section)) return;
        lines.reset();
    }
};

}  // namespace

std::optional<std::string> ini_read_value(const char *section, const char *key, const char *path,
                                          std::size_t value_max) {
    if (!section || !key || !path || value_max == 0) return std::nullopt;
    try {
        section_reader reader(section, path);
        if (!reader.lines) return std::nullopt;
        std::optional<std::string> value = find_key(*reader.lines, key);
        if (value && value->size() > value_max - 1) value->resize(value_max - 1);
        return value;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

std::vector<std::string> ini_list_keys(const char *section, const char *path) {
    std::vector<std::string> keys;
    if (!section || !path) return keys;
    try {
        section_reader reader(section, path);
        if (!reader.lines) return keys;
        scan_section(*reader.lines, [&](std::string_view k, std::string_view) {
            keys.emplace_back(k);
            return false;
        });
    } catch (const std::bad_alloc &) {
        keys.clear();
    }
    return keys;
}

std::vector<std::size_t> ini_long_lines(const char *path) {
    std::vector<std::size_t> dropped;
    if (!path) return dropped;
    try {
        file_ptr file(input_open(path, nullptr));
        if (!file) return dropped;
        line_reader lines(file.get(), &dropped);
        std::string_view line;
        while (lines.next(&line)) {
        }
    } catch (const std::bad_alloc &) {
        // The lines counted so far are reported.
    }
    return dropped;
}

std::string ini_long_line_text(const char *path, std::size_t line) {
    return "[cfg] line " + std::to_string(line) + " of " + (path ? path : "(null)") +
           " is longer than " + std::to_string(INI_LINE_MAX - 1) + " bytes: it is dropped";
}

std::optional<std::string> ini_get_string(const char *key, const char *path) {
    try {
        std::optional<std::string> value = ini_read_value(INI_SECTION, key, path, INI_LINE_MAX);
        // "ERROR" is what the router's tools write for a value they could not produce.
        if (value && *value == "ERROR") return std::nullopt;
        return value;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

long ini_get_long(const char *section, const char *key, long def, const char *path) {
    std::optional<std::string> value;
    try {
        value = ini_read_value(section, key, path, INI_NUMBER_MAX);
    } catch (const std::bad_alloc &) {
        return def;
    }
    if (!value || value->empty()) return def;
    const int base = (value->size() >= 2 && ascii_lower((*value)[1]) == 'x') ? 16 : 10;
    // strtol clamps to LONG_MIN/LONG_MAX on overflow, which is the documented result.
    return std::strtol(value->c_str(), nullptr, base);
}

bool ini_get_number(const char *key, std::int32_t *value, const char *path) {
    const long n = ini_get_long(INI_SECTION, key, -1, path);
    if (n == -1 || !value) return false;
    *value = static_cast<std::int32_t>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
    return true;
}

bool ini_get_bool(const char *key, std::uint8_t *flag, const char *path) {
    const long n = ini_get_long(INI_SECTION, key, -1, path);
    if (n == -1 || !flag) return false;
    *flag = (n == 1) ? 1 : 0;
    return true;
}

bool ini_value_needs_quotes(std::string_view value) {
    if (value.empty()) return false;
    if (is_blank(value.front()) || is_blank(value.back())) return true;
    return value.find_first_of("#;\"") != std::string_view::npos;
}

// Backslash-quote is the one escape the reader knows that cannot be misread:
// a backslash before any other character stays as it is, and every quote in
// the result follows a backslash, so no "" pair and no stray closing quote
// can appear. A backslash at the very end is safe too: the reader strips the
// enclosing quotes before it undoes the escapes.
std::string ini_escape_quotes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string ini_quote_value(std::string_view value) {
    if (!ini_value_needs_quotes(value)) return std::string(value);
    return '"' + ini_escape_quotes(value) + '"';
}
