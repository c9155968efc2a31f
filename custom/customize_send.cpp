#include "custom/customize_send.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "codec/scaling.h"
#include "custom/customize_value.h"
#include "custom/replace_keyword.h"
#include "mapping/mapdata.h"
#include "publish/decode.h"
#include "publish/publish_message.h"

namespace {

// "%" + a name of at most 511 bytes + "%" and the terminating zero.
constexpr std::size_t KEYWORD_SIZE = MAPDATA_TEXT_SIZE + 2;

bool readable(std::uint32_t fc) {
    return fc >= 1 && fc <= 4;
}

bool logging() {
    return g_log.load(std::memory_order_relaxed) != 0;
}

// The text being expanded: the template itself until the first replacement,
// then a text of its own.
class expansion {
  public:
    explicit expansion(std::string_view content) : text_(content) {}

    std::string_view text() const { return text_; }
    bool has_percent() const { return text_.find('%') != std::string_view::npos; }

    // Whether the text stays within the bound once every occurrence of
    // keyword has become value_size bytes; logs when it does not. Asked
    // before the text is built, so that no oversized text is ever made.
    bool fits(std::string_view keyword, std::size_t value_size, const char *topic) const {
        std::size_t size = text_.size();
        for (std::size_t at = text_.find(keyword); at != text_.npos && size <= CUSTOM_MESSAGE_MAX;
             at = text_.find(keyword, at + keyword.size()))
            size = size - keyword.size() + value_size;
        return within(size, topic);
    }

    // Takes over the next text; false (message dropped) when it is too long.
    bool take(std::string next, const char *topic) {
        if (!within(next.size(), topic)) return false;
        owned_ = std::move(next);
        text_ = owned_;
        return true;
    }

  private:
    static bool within(std::size_t size, const char *topic) {
        if (size <= CUSTOM_MESSAGE_MAX) return true;
        DLOG("[mqtt cust] customize_msg_send(%s): message longer than %zu bytes, dropped", topic,
             CUSTOM_MESSAGE_MAX);
        return false;
    }

    std::string_view text_;  // the template or owned_
    std::string owned_;
};

// Replaces the entry's keyword, if the text holds it. False: drop the message.
bool expand_entry(expansion &x, mapdata_entry *e, const char *topic) {
    char keyword[KEYWORD_SIZE];
    std::snprintf(keyword, sizeof keyword, "%%%s%%", e->name);
    const bool present = x.text().find(keyword) != std::string_view::npos;
    // Decoding shows only in the decoder lines: skip it when nobody sees them.
    if (!present && !logging()) return true;
    const std::optional<std::string> value = build_customize_value(e, fractional_scaling(*e));
    // An entry the text does not name never stops the message.
    if (!present) return true;
    if (!value || !x.fits(keyword, value->size(), topic)) return false;
    int replaced = 0;
    std::optional<std::string> next = replace_keyword(x.text(), keyword, *value, &replaced);
    if (!next) return false;
    if (replaced)
        DLOG("[mqtt cust] [mb_id %d] topic:%s, name:%s(%s), mqtt(%s)=%s", e->id, topic, e->name,
             keyword, data_type_name(e->mqtt_type), value->c_str());
    return x.take(std::move(*next), topic);
}

bool expand_time(expansion &x, const char *topic, const timeval *when) {
    timeval now{};
    if (when)
        now = *when;
    else
        gettimeofday(&now, nullptr);
    std::optional<std::string> next = replace_time_keywords(x.text(), now);
    return next && x.take(std::move(*next), topic);
}

std::optional<std::string> expand(const char *topic, const char *content, const timeval *when) {
    expansion x(content);
    for (mapdata_entry *e = mapdata_head; e && x.has_percent(); e = e->next) {
        if (readable(e->fc) && !expand_entry(x, e, topic)) return std::nullopt;
    }
    if (x.has_percent() && !expand_time(x, topic, when)) return std::nullopt;
    return std::string(x.text());
}

}  // namespace

std::optional<std::string> customize_msg_expand(const char *topic, const char *content,
                                                const timeval *when) noexcept {
    if (!topic || !content) return std::nullopt;
    try {
        return expand(topic, content, when);
    } catch (const std::bad_alloc &) {
        DLOG("[mqtt cust] %s: Memory allocation failed", "customize_msg_send");
        return std::nullopt;
    }
}

void customize_msg_send(const char *topic, const char *content) noexcept {
    if (!topic || !*topic) {
        DLOG("[mqtt cust] %s : topic is null", "customize_msg_send");
        return;
    }
    if (!content || !*content) {
        DLOG("[mqtt cust] %s : content is null", "customize_msg_send");
        return;
    }
    DLOG("[mqtt cust] pre-send(%s): length=%u", topic, static_cast<unsigned>(std::strlen(content)));
    const std::optional<std::string> text = customize_msg_expand(topic, content, nullptr);
    if (!text) return;
    DLOG("[mqtt cust] send(%s): length=%u", topic, static_cast<unsigned>(text->size()));
    send_message(topic, text->c_str());
}
