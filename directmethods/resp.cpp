// Publishing a direct method's answer (worker thread).
#include "base/log.h"
#include "directmethods/direct_methods.h"
#include "directmethods/resp_topic.h"
#include "publish/publish_message.h"

void direct_methods_resp(const char *topic, bool success, const char *text) noexcept {
    if (!topic || !text) return;
    char resp_topic[dravink::RESP_TOPIC_SIZE];
    if (!dravink::resp_topic_build(topic, success, resp_topic)) {
        DLOG_ERROR("[mqtt] direct method resp error");
        return;
    }
    // A failed publish is logged by mqtt_send.
    send_message(resp_topic, text);
    DLOG("[mqtt] direct method resp topic:\"%s\"", resp_topic);
    DLOG("[mqtt] direct method resp msg:\"%s\"", text);
}
