#include "init/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace dravink {

namespace {

struct fd_owner {
    int fd;
    ~fd_owner() {
        if (fd >= 0) ::close(fd);
    }
};

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

std::string_view cut_at_first(std::string_view s, char c) {
    const std::size_t at = s.find(c);
    return at == std::string_view::npos ? s : s.substr(0, at);
}

// A line as the rules see it: up to its first zero byte, cut at the first
// carriage return, then at the first line feed, then at the last quote.
std::string_view line_text(std::string_view line) {
    std::string_view text = cut_at_first(line, '\0');
    text = cut_at_first(text, '\r');
    text = cut_at_first(text, '\n');
    const std::size_t quote = text.rfind('"');
    return quote == std::string_view::npos ? text : text.substr(0, quote);
}

// The key a line would show within the buffer: the text before its first
// "=" among the bytes that fit, after the cuts every line gets.
std::string_view key_within(std::string_view line, std::size_t buffer) {
    const std::string_view text = line_text(line.substr(0, buffer - 1));
    const std::size_t eq = text.find('=');
    return eq == std::string_view::npos ? std::string_view{} : text.substr(0, eq);
}

// One pass over the contents for the queries of one rule.
void answer(const settings_file &file, settings_rule rule, std::span<settings_query> queries,
            std::vector<settings_dropped_line> *dropped) {
    std::unordered_multimap<std::string, settings_query *> wanted;
    std::size_t longest_key = 0;
    for (settings_query &q : queries) {
        if (q.rule != rule) continue;
        q.value = {};
        q.found = false;
        wanted.emplace(lowered(q.key), &q);
        longest_key = std::max(longest_key, q.key.size());
    }
    const std::size_t buffer = file.buffer_size(rule);
    // A one-byte buffer holds no text at all: nothing can be found with it.
    if (wanted.empty() || buffer < 2) return;

    std::string_view rest = file.contents();
    std::string key;
    for (std::size_t number = 1; !rest.empty() && !wanted.empty(); ++number) {
        const void *lf = std::memchr(rest.data(), '\n', rest.size());
        const std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - rest.data())
               : rest.size();
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(lf ? end + 1 : end);
        if (line.size() > buffer - 1) {
            if (!dropped) continue;
            const std::string_view k = key_within(line, buffer);
            if (k.size() <= longest_key && wanted.count(lowered(k)) > 0)
                dropped->push_back({number, buffer - 1, std::string(k)});
            continue;
        }
        const std::string_view text = line_text(line);
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq > longest_key) continue;
        key = lowered(text.substr(0, eq));
        const auto [first, last] = wanted.equal_range(key);
        if (first == last) continue;
        std::string_view value = text.substr(eq + 1);
        if (!value.empty() && value.front() == '"') value.remove_prefix(1);
        for (auto it = first; it != last; ++it) {
            it->second->value = value;
            it->second->found = true;
        }
        wanted.erase(first, last);
    }
}

std::string lookup_one(const settings_file &file, std::string_view key, settings_rule rule) {
    settings_query q{std::string(key), rule, {}, false};
    settings_lookup(file, std::span<settings_query>(&q, 1));
    return std::string(q.value);
}

}  // namespace

settings_file settings_file::load(const char *path) {
    fd_owner f{::open(path, O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return settings_file({}, 0);
    // Only a regular file has a size to size the buffer by.
    const std::size_t size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    try {
        // Read straight into the buffer the lookups will scan; a file that
        // grows meanwhile is read on to its end.
        std::string contents(size, '\0');
        std::size_t have = 0;
        char chunk[1 << 16];
        for (;;) {
            const bool inside = have < contents.size();
            char *dst = inside ? contents.data() + have : chunk;
            const std::size_t room = inside ? contents.size() - have : sizeof chunk;
            const ssize_t n = ::read(f.fd, dst, room);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // end of file, or a directory (EISDIR): no more lines
            if (!inside) contents.append(chunk, static_cast<std::size_t>(n));
            have += static_cast<std::size_t>(n);
        }
        contents.resize(have);
        return settings_file(std::move(contents), size);
    } catch (const std::bad_alloc &) {
        return settings_file({}, 0);
    }
}

std::size_t settings_file::buffer_size(settings_rule rule) const {
    if (rule == settings_rule::line || file_size_ == 0) return SETTINGS_LINE_BUFFER;
    return file_size_;
}

void settings_lookup(const settings_file &file, std::span<settings_query> queries,
                     std::vector<settings_dropped_line> *dropped) {
    answer(file, settings_rule::line, queries, dropped);
    answer(file, settings_rule::text, queries, dropped);
    if (dropped)
        std::stable_sort(dropped->begin(), dropped->end(),
                         [](const settings_dropped_line &a, const settings_dropped_line &b) {
                             return a.line < b.line;
                         });
}

std::string settings_get_string(const settings_file &file, std::string_view key) {
    return lookup_one(file, key, settings_rule::line);
}

std::string settings_get_text(const settings_file &file, std::string_view key) {
    return lookup_one(file, key, settings_rule::text);
}

std::uint32_t settings_uint(std::string_view value) {
    unsigned int n = 0;
    if (std::sscanf(std::string(value).c_str(), "%u", &n) != 1) return 0;
    return n;
}

std::uint32_t settings_get_uint(const settings_file &file, std::string_view key) {
    return settings_uint(settings_get_string(file, key));
}

}  // namespace dravink
