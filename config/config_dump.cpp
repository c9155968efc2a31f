// The start-up listing of the configuration record on standard output.
#include <cstdio>

#include "config/config.h"

namespace {

// Shown instead of any password that is set: the same text whatever the
// password and its length, so the listing can be shared without leaking it.
constexpr const char *PASSWORD_MASK = "********";

// An absent text prints as "(null)" while one that is present but empty prints nothing after the
// colon, so the listing keeps the two apart. The substitution is needed because printf has no
// defined result for a null pointer under %s. The pointer returned borrows from the record, so it
// must be used before that text changes.
const char *text(const cfg_text &t) {
    return t ? t->c_str() : "(null)";
}
// The listing has always spelled it "ture"; tools that read it expect that.
const char *yes_no(unsigned v) {
    // Any nonzero value counts as set, not just 1.
    return v ? "ture" : "false";
}

// Each group prints this rule first and cfg_dump prints one more after the last, so every group
// stands between two rules.
void separator() {
    std::fputs("-----------------------------------------------\n", stdout);
}

void dump_files(const cfg_info *cfg) {
    separator();
    std::printf("csv             \t: %s\n", text(cfg->csv_file));
    std::printf("map             \t: %s\n", text(cfg->map_file));
    std::printf("ex_map          \t: %s\n", text(cfg->ex_map_file));
    std::printf("log             \t: %d\n", cfg->log);
}

void dump_mqtt(const cfg_info *cfg) {
    separator();
    std::printf("mqtt host       \t: %s\n", text(cfg->mqtt_host));
    std::printf("mqtt port       \t: %d\n", cfg->mqtt_port);
    std::printf("mqtt keepalive  \t: %d\n", cfg->mqtt_keepalive);
    std::printf("mqtt qos        \t: %d\n", cfg->mqtt_qos);
    std::printf("mqtt retain     \t: %s\n", yes_no(cfg->mqtt_retain));
    std::printf("mqtt client id  \t: %s\n", text(cfg->mqtt_clientid));
    std::printf("mqtt anonymous  \t: %s\n", yes_no(cfg->mqtt_anonymous));
    std::printf("mqtt username   \t: %s\n", text(cfg->mqtt_username));
    // The test is for presence, not content: a password set to an empty text still shows the mask,
    // and only an absent one shows "(null)".
    std::printf("mqtt password   \t: %s\n", cfg->mqtt_password ? PASSWORD_MASK : "(null)");
    // This setting is a signed number, unlike the flags above. The cast keeps nonzero values
    // nonzero: -1 becomes 4294967295 and still prints as set.
    std::printf("mqtt SSL/TLS    \t: %s\n", yes_no(static_cast<unsigned>(cfg->mqtt_ssltls)));
    std::printf("mqtt cafile     \t: %s\n", text(cfg->mqtt_cafile));
}

void dump_json_keys(const cfg_info *cfg) {
    separator();
    // The number in brackets is the field's enable flag. It is a uint8_t, which printf receives
    // promoted to int, so %d shows a number and not a character.
    std::printf("json msg topic  \t: (%d)%s\n", cfg->json_msg_topic_enable,
                text(cfg->json_msg_topic));
    // The name and value keys have no enable flag in the record, hence no brackets here.
    std::printf("json msg name   \t: %s\n", text(cfg->json_msg_name));
    std::printf("json msg value  \t: %s\n", text(cfg->json_msg_value));
    std::printf("json msg time   \t: (%d)%s\n", cfg->json_msg_time_enable,
                text(cfg->json_msg_time));
    std::printf("json msg ip     \t: (%d)%s\n", cfg->json_msg_ip_enable, text(cfg->json_msg_ip));
    std::printf("json msg port   \t: (%d)%s\n", cfg->json_msg_port_enable,
                text(cfg->json_msg_port));
    std::printf("json msg id     \t: (%d)%s\n", cfg->json_msg_id_enable, text(cfg->json_msg_id));
    std::printf("json msg fc     \t: (%d)%s\n", cfg->json_msg_fc_enable, text(cfg->json_msg_fc));
    std::printf("json msg addr   \t: (%d)%s\n", cfg->json_msg_addr_enable,
                text(cfg->json_msg_addr));
    std::printf("json msg datelen\t: (%d)%s\n", cfg->json_msg_datelen_enable,
                text(cfg->json_msg_datelen));
    // Labels count from 1 and the array from 0: custom1 is json_msg_custom[0] and custom10 is
    // json_msg_custom[9]. Unset slots are listed too, with their defaults, as "(1)(null)".
    for (int n = 1; n <= CFG_JSON_CUSTOM_MAX; ++n) {
        const json_custom_field &f = cfg->json_msg_custom[n - 1];
        std::printf("json msg custom%d \t: (%d)%s\n", n, f.enable, text(f.key));
    }
}

void dump_modbus(const cfg_info *cfg) {
    separator();
    // Milliseconds here, but seconds on the next line; the listing shows no units.
    std::printf("mb poll timeout \t: %d\n", cfg->mb_timeout);
    std::printf("mb startup delay\t: %d\n", cfg->mb_startup_delay);
}

void dump_custom_messages(const cfg_info *cfg) {
    separator();
    std::printf("Customize Message \t: (%d)\n", cfg->cust_msg_enable);
    // The entries are listed even when the flag above is 0.
    for (int n = 1; n <= CFG_CUST_MSG_MAX; ++n) {
        const cust_msg_cfg &m = cfg->cust_msg[n - 1];
        std::printf("msg name%d     \t: %s\n", n, text(m.name));
        std::printf("msg rule%d     \t: %u\n", n, m.rule);
        std::printf("msg interval%d \t: %u\n", n, m.interval);
        std::printf("msg topic%d    \t: %s\n", n, text(m.topic));
        // This is the decoded text, not the base64 of the file; %s ends it at its first zero byte.
        std::printf("msg content%d  \t: %s\n", n, text(m.content));
    }
}

void dump_serial_ports(const cfg_info *cfg) {
    separator();
    std::printf("Serial Port \t:\n");
    for (int n = 1; n <= CFG_SER_PORT_MAX; ++n) {
        const serial_port_cfg &p = cfg->ser_port[n - 1];
        std::printf(" port%d baudrate : %u\n", n, p.baudrate);
        std::printf(" port%d databits : %u\n", n, p.databits);
        // Printed as a string, so the array must keep a zero byte after its one character.
        std::printf(" port%d parity   : %s\n", n, p.parity);
        std::printf(" port%d stopbits : %u\n", n, p.stopbits);
    }
}

void dump_direct_methods(const cfg_info *cfg) {
    separator();
    std::printf("Direct Methods \t: (%d)\n", cfg->direct_method_enable);
    for (int n = 1; n <= CFG_DIRECT_METHOD_MAX; ++n) {
        const direct_method_cfg &d = cfg->direct_method[n - 1];
        std::printf("  topic%d        \t: %s\n", n, text(d.topic));
        std::printf("  ok payload%d   \t: %s\n", n, text(d.resp_ok));
        std::printf("  fail payload%d \t: %s\n", n, text(d.resp_fail));
    }
}

}  // namespace

// A null record prints nothing at all, not even a rule. The order of the calls is the order of the
// listing.
void cfg_dump(const cfg_info *cfg) {
    if (!cfg) return;
    dump_files(cfg);
    dump_mqtt(cfg);
    dump_json_keys(cfg);
    dump_modbus(cfg);
    dump_custom_messages(cfg);
    dump_serial_ports(cfg);
    dump_direct_methods(cfg);
    separator();
    // The daemon's output usually goes to a pipe or file and it never exits
    // normally: nothing may stay in the buffer.
    std::fflush(stdout);
}
