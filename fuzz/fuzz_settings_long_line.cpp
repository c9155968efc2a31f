// dravink-init's settings readers against the long-line rule: a line that
// does not fit the reader's buffer is dropped whole, and nothing of it (its
// tail least of all) is ever read as a line. The readers' answers are
// checked against a plain model of the rule, and the run stops at the first
// disagreement.
//
// The input is the file, in which the byte 0x01 followed by a byte n stands
// for 16375 + n filler bytes: so the lines cross the 16383-byte limit of the
// short reader, one byte either side of it, with a key right after.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "init/settings_file.h"

namespace {

using dravink::settings_dropped_line;
using dravink::settings_file;
using dravink::settings_query;
using dravink::settings_rule;

constexpr const char *keys[] = {"A", "KEY", "k2", "DRAVINK_MQTT_TLS"};

std::string expand(const std::uint8_t *data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01 && i + 1 < size) {
            out.append(16375 + data[++i], 'x');
        } else {
            out.push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto low = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return low(x) == low(y);
           });
}

std::string_view cut(std::string_view text) {
    for (char c : {'\0', '\r', '\n'}) text = text.substr(0, text.find(c));
    const std::size_t quote = text.rfind('"');
    return quote == std::string_view::npos ? text : text.substr(0, quote);
}

struct model_answer {
    std::string_view value;
    bool found = false;
    std::vector<std::size_t> dropped;  // over-long lines with the key, before the answer
};

// The rule written plainly: whole lines, each dropped when longer than the
// buffer holds, the first line with the key wins.
model_answer model(std::string_view file, std::string_view key, std::size_t buffer) {
    model_answer a;
    if (buffer < 2) return a;
    std::size_t number = 0;
    while (!file.empty()) {
        ++number;
        const std::size_t lf = file.find('\n');
        const std::string_view line = file.substr(0, lf);
        file.remove_prefix(lf == std::string_view::npos ? file.size() : lf + 1);
        if (line.size() > buffer - 1) {
            const std::string_view head = cut(line.substr(0, buffer - 1));
            const std::size_t eq = head.find('=');
            if (eq != std::string_view::npos && same_key(head.substr(0, eq), key))
                a.dropped.push_back(number);
            continue;
        }
        const std::string_view text = cut(line);
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || !same_key(text.substr(0, eq), key)) continue;
        a.value = text.substr(eq + 1);
        if (!a.value.empty() && a.value.front() == '"') a.value.remove_prefix(1);
        a.found = true;
        return a;
    }
    return a;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte says whether the file's size is known (it sizes the
    // whole-file buffer).
    std::string contents = expand(data + 1, size - 1);
    const std::size_t file_size = (data[0] & 1) ? contents.size() : 0;
    const settings_file file(std::move(contents), file_size);

    for (settings_rule rule : {settings_rule::line, settings_rule::text}) {
        // One key per pass, so that the model's list of dropped lines (which
        // stops at the answer) is the reader's.
        for (const char *key : keys) {
            std::vector<settings_query> q = {{key, rule, {}, false}};
            std::vector<settings_dropped_line> dropped;
            dravink::settings_lookup(file, q, &dropped);
            const model_answer want = model(file.contents(), key, file.buffer_size(rule));
            check(q[0].found == want.found);
            check(q[0].value == want.value);
            // An answer is always a stretch of one line that fits.
            if (q[0].found) {
                const std::string_view all = file.contents();
                const std::size_t at = static_cast<std::size_t>(q[0].value.data() - all.data());
                check(at <= all.size() && at + q[0].value.size() <= all.size());
                const std::size_t lf_before = all.rfind('\n', at == 0 ? 0 : at - 1);
                const std::size_t begin =
                    lf_before == std::string_view::npos || at == 0 ? 0 : lf_before + 1;
                const std::size_t end = std::min(all.find('\n', at), all.size());
                check(end - begin <= file.buffer_size(rule) - 1);
                check(all.substr(at, q[0].value.size()).find('\n') == std::string_view::npos);
            }
            check(dropped.size() == want.dropped.size());
            for (std::size_t i = 0; i < dropped.size(); ++i) {
                check(dropped[i].line == want.dropped[i]);
                check(same_key(dropped[i].key, key));
                check(dropped[i].limit == file.buffer_size(rule) - 1);
            }
        }
    }
    return 0;
}
