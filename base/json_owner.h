// Owners for jansson handles: a JSON value (one reference) and a text made by
// json_dumps. jansson's set_new/append_new calls take over a reference, so
// hand it over with release().
#pragma once

#include <jansson.h>

#include <cstdlib>
#include <memory>

namespace dravink {

struct json_del {
    void operator()(json_t *j) const noexcept { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, json_del>;

struct json_text_del {
    void operator()(char *text) const noexcept { std::free(text); }
};
using json_text_ptr = std::unique_ptr<char, json_text_del>;

}  // namespace dravink
