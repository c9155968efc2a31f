#include "init/ini_line.h"

#include <algorithm>

#include "config/ini.h"

namespace dravink {

namespace {

std::string written(std::string_view value, value_form form) {
    switch (form) {
        case value_form::quoted:
            return ini_quote_value(value);
        case value_form::always:
            return '"' + ini_escape_quotes(value) + '"';
        case value_form::bare:
            break;
    }
    return std::string(value);
}

}  // namespace

void ini_append_line(std::string &out, std::string_view head, std::string_view value,
                     value_form form, std::size_t buffer, std::string_view end) {
    const std::size_t fixed = head.size() + end.size();
    const std::size_t room = buffer - 1 > fixed ? buffer - 1 - fixed : 0;
    // The written form is never shorter than the value, so no longer cut can
    // fit; quotes and escapes may need a shorter one. (Quoting is not
    // monotonic in the length, hence the walk down rather than a bisection.)
    std::size_t keep = std::min(value.size(), room);
    std::string text = written(value.substr(0, keep), form);
    while (text.size() > room && keep > 0) text = written(value.substr(0, --keep), form);
    out.append(head);
    out.append(text);
    out.append(end);
}

}  // namespace dravink
