/*
 * Tries one inbound message on the configured slots in order. A slot whose rule, topic and content
 * qualify goes to try_slot, which extracts keywords from the payload by the template and passes
 * them to the writer. The loop does not stop at a match, so one message can lead to several
 * writes.
 */
#include "custom/customize_callback.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "config/config.h"
#include "custom/customize_schedule.h"
#include "custom/inbound_match.h"
#include "custom/inbound_write.h"
#include "mqtt/inbound_topic.h"

namespace {

// Matches and writes one slot's template against the payload.
void try_slot(const std::string &content, std::string_view payload) {
    // Whitespace goes from both sides, so a payload laid out differently from its template can
    // still match.
    const std::optional<std::string> t = cust_remove_whitespace(content);
    if (!t) return;
    const std::optional<std::string> p = cust_remove_whitespace(payload);
    if (!p) return;
    DLOG("[mqtt cust] str1 [%s]", t->c_str());
    DLOG("[mqtt cust] str2 [%s]", p->c_str());
    cust_keyword_list list;
    if (extract_keywords(*t, *p, list)) customize_msg_tran_write(list);
}

}  // namespace

void customize_msg_callback(const char *topic, const char *payload, int payloadlen,
                            const cfg_info *cfg) noexcept {
    // A negative length must be turned away before the cast to size_t, which would make it a huge
    // bound for strnlen.
    if (!topic || !payload || !cfg || payloadlen < 0) return;
    // Text up to its first zero byte.
    const std::string_view text(payload, strnlen(payload, static_cast<std::size_t>(payloadlen)));
    if (text.size() > CUSTOM_PAYLOAD_MAX) {
        DLOG_WARN(
            "[mqtt cust] got message of %zu bytes for topic '%s', longer than %zu: not matched",
            text.size(), topic, CUSTOM_PAYLOAD_MAX);
        return;
    }
    DLOG("[mqtt cust] got message '%.*s' for topic '%s'", payloadlen, payload, topic);
    for (const cust_msg_cfg &m : cfg->cust_msg) {
        if (m.rule != CUST_RULE_INBOUND || !cfg_given(m.topic) || !cfg_given(m.content)) continue;
        if (!inbound_topic_matches(m.topic->c_str(), topic)) continue;
        if (m.content->find('%') == std::string::npos) continue;
        try_slot(*m.content, text);
    }
}
