#include "custom/customize_send.h"

#include <sys/time.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "codec/scaling.h"
#include "custom/customize_value.h"
#include "custom/replace_keyword.h"
#include "engine/entry_snapshot.h"
#include "mapping/mapdata.h"
#include "publish/decode.h"
#include "publish/publish_message.h"

namespace {

// "%" + a name of at most 511 bytes + "%" and the terminating zero.
constexpr std::size_t KEYWORD_SIZE = MAPDATA_TEXT_SIZE + 2;

bool readable(std::uint32_t fc) {
    return fc >= 1 && fc <= 4;
}

// The decoder lines are of the info level: built only when the log keeps
// them.
bool logging() {
    return log_on(dravink::log_level::info);
}

// The pairs of adjacent bytes a text holds, or once held: a keyword one of
// whose pairs is missing cannot occur in the text. Most entries of a large
// table are named by no template, so this answers most searches at once.
class pair_filter {
  public:
    void add(std::string_view text) {
        for (std::size_t i = 1; i < text.size(); ++i) add(text[i - 1], text[i]);
    }
    void add(char a, char b) { seen_.set(pair(a, b)); }
    bool may_hold(std::string_view keyword) const {
        for (std::size_t i = 1; i < keyword.size(); ++i)
            if (!seen_.test(pair(keyword[i - 1], keyword[i]))) return false;
        return true;
    }

  private:
    static std::size_t pair(char a, char b) {
        return static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 |
               static_cast<unsigned char>(b);
    }
    std::bitset<65536> seen_;
};

// The text being expanded: the template itself until the first replacement,
// then one of two buffers of its own, used in turn.
class expansion {
  public:
    explicit expansion(std::string_view content) : text_(content) { pairs_.add(text_); }

    std::string_view text() const { return text_; }
    bool has_percent() const { return text_.find('%') != std::string_view::npos; }

    // Where keyword first occurs in the text, or npos.
    std::size_t find(std::string_view keyword) const {
        return pairs_.may_hold(keyword) ? keyword_find(text_, keyword) : std::string_view::npos;
    }

    // Replaces every occurrence of keyword, the first at first, by value, as
    // replace_keyword does. False (message dropped) when the text would grow
    // beyond the bound (checked before it is built) or memory runs out.
    bool replace(std::string_view keyword, std::size_t first, std::string_view value,
                 const char *topic) {
        at_.clear();
        keyword_positions(text_, keyword, first, at_);
        const std::size_t size =
            text_.size() + at_.size() * value.size() - at_.size() * keyword.size();
        if (value.size() > keyword.size() &&
            (at_.size() > CUSTOM_MESSAGE_MAX / (value.size() - keyword.size()) ||
             size > CUSTOM_MESSAGE_MAX))
            return within(CUSTOM_MESSAGE_MAX + 1, topic);
        std::string &next = buffers_[current_ == 0 ? 1 : 0];
        if (!splice_keyword(next, text_, at_, keyword.size(), value)) return false;
        current_ = current_ == 0 ? 1 : 0;
        text_ = next;
        // New pairs: inside the value and where each copy meets its neighbours.
        pairs_.add(value);
        for (std::size_t i = 0; i < at_.size(); ++i) {
            const std::size_t start = at_[i] + i * value.size() - i * keyword.size();
            const std::size_t end = start + value.size();
            if (start > 0 && start < text_.size()) pairs_.add(text_[start - 1], text_[start]);
            if (end > 0 && end < text_.size()) pairs_.add(text_[end - 1], text_[end]);
        }
        return true;
    }

    // Takes over a text made elsewhere; false (message dropped) when it is too long.
    bool take(std::string next, const char *topic) {
        if (!within(next.size(), topic)) return false;
        current_ = current_ == 0 ? 1 : 0;
        buffers_[current_] = std::move(next);
        text_ = buffers_[current_];
        pairs_.add(text_);
        return true;
    }

    // The finished text (the expansion is spent).
    std::string release() {
        return current_ < 0 ? std::string(text_) : std::move(buffers_[current_]);
    }

  private:
    static bool within(std::size_t size, const char *topic) {
        if (size <= CUSTOM_MESSAGE_MAX) return true;
        DLOG_WARN("[mqtt cust] customize_msg_send(%s): message longer than %zu bytes, dropped",
                  topic, CUSTOM_MESSAGE_MAX);
        return false;
    }

    std::string_view text_;  // the template or buffers_[current_]
    std::string buffers_[2];
    int current_ = -1;             // none yet: text_ is the template
    std::vector<std::size_t> at_;  // the occurrences of the keyword being replaced
    pair_filter pairs_;
};

// "%" + the entry's name + "%", for any name of up to 511 bytes.
std::string_view keyword_of(const mapdata_entry &e, char (&keyword)[KEYWORD_SIZE]) {
    const std::size_t n = e.name.size();  // at most MAPDATA_TEXT_SIZE - 1
    keyword[0] = '%';
    std::memcpy(keyword + 1, e.name.c_str(), n);
    keyword[n + 1] = '%';
    keyword[n + 2] = '\0';
    return {keyword, n + 2};
}

// Whether the entry's values may go out; one line when they become stale
// and one when they are fresh again (not one per message dropped).
bool still_fresh(mapdata_entry &e) {
    const bool stale = dravink::entry_stale(e);
    if (stale != (e.stale_said != 0)) {
        e.stale_said = stale ? 1 : 0;
        if (stale)
            DLOG_WARN(
                "[mqtt cust] %s: values are stale (its last read failed or its device is not "
                "connected): messages naming it are not sent until it is read again",
                e.name.c_str());
        else
            DLOG_WARN("[mqtt cust] %s: values are fresh again", e.name.c_str());
    }
    return !stale;
}

// Replaces the entry's keyword, if the text holds it. False: drop the message.
bool expand_entry(expansion &x, mapdata_entry *e, const char *topic) {
    char buffer[KEYWORD_SIZE];
    const std::string_view keyword = keyword_of(*e, buffer);
    const std::size_t first = x.find(keyword);
    const bool present = first != std::string_view::npos;
    // Decoding shows only in the decoder lines: skip it when nobody sees them.
    if (!present && !logging()) return true;
    const std::optional<std::string> value = build_customize_value(e, fractional_scaling(*e));
    // An entry the text does not name never stops the message.
    if (!present) return true;
    // Before its first read an entry holds zeros that no device sent.
    if (!dravink::entry_ever_read(*e)) {
        DLOG_WARN("[mqtt cust] customize_msg_send(%s): %s not read yet, message dropped", topic,
                  e->name.c_str());
        return false;
    }
    // After a failed read (or while its device is away) the values are the
    // last good ones, not the device's now: they are not sent as fresh.
    if (!still_fresh(*e)) return false;
    if (!value || !x.replace(keyword, first, *value, topic)) return false;
    DLOG("[mqtt cust] [mb_id %d] topic:%s, name:%s(%s), mqtt(%s)=%s", e->id, topic, e->name.c_str(),
         buffer, data_type_name(e->mqtt_type), value->c_str());
    return true;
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
    return x.release();
}

}  // namespace

std::optional<std::string> customize_msg_expand(const char *topic, const char *content,
                                                const timeval *when) noexcept {
    if (!topic || !content) return std::nullopt;
    try {
        return expand(topic, content, when);
    } catch (const std::bad_alloc &) {
        DLOG_ERROR("[mqtt cust] %s: Memory allocation failed", "customize_msg_send");
        return std::nullopt;
    }
}

void customize_msg_send(const char *topic, const char *content) noexcept {
    if (!topic || !*topic) {
        DLOG_WARN("[mqtt cust] %s : topic is null", "customize_msg_send");
        return;
    }
    if (!content || !*content) {
        DLOG_WARN("[mqtt cust] %s : content is null", "customize_msg_send");
        return;
    }
    DLOG("[mqtt cust] pre-send(%s): length=%u", topic, static_cast<unsigned>(std::strlen(content)));
    const std::optional<std::string> text = customize_msg_expand(topic, content, nullptr);
    if (!text) return;
    DLOG("[mqtt cust] send(%s): length=%u", topic, static_cast<unsigned>(text->size()));
    send_message(topic, text->c_str());
}
