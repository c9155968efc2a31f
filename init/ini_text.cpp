#include "init/ini_text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "config/ini.h"
#include "init/ini_line.h"

namespace dravink {

namespace {

// Holds a reference, not a copy, so the string must outlive the writer; the order of calls is the
// order of the lines.
class ini_writer {
  public:
    explicit ini_writer(std::string &out) : out_(out) {}

    void fixed(std::string_view line) { out_.append(line); }
    void number(std::string_view head, std::uint32_t n) {
        ini_append_line(out_, head, std::to_string(n), value_form::bare);
    }
    // Quotes count against the buffer too, so a value that fits bare may lose its last bytes once
    // quoted.
    void text(std::string_view head, std::string_view value, std::size_t buffer = INI_LINE_BUFFER) {
        ini_append_line(out_, head, value, value_form::quoted, buffer);
    }
    // Lines whose value always goes inside double quotes.
    void quoted(std::string_view head, std::string_view value,
                std::size_t buffer = INI_LINE_BUFFER) {
        ini_append_line(out_, head, value, value_form::always, buffer);
    }
    // An enable line and its name line.
    void json_key(std::string_view name, const json_key_setting &k) {
        number("json_msg_" + std::string(name) + "_enable=", k.enable);
        text("json_msg_" + std::string(name) + "=", k.value);
    }
    void password(const mqtt_password &pw);

  private:
    std::string &out_;
};

// Without the cast, bytes from 128 up would be negative where char is signed, and parts of UTF-8
// letters would count as blanks.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) < 33;
}

// A buffer that holds the password line whole, however the value is
// written: its head, the value with every character escaped and its quotes,
// the line end and the terminator.
std::size_t whole_line(std::string_view head, std::string_view value, std::string_view end) {
    return std::max(INI_LINE_BUFFER, head.size() + 2 * value.size() + 2 + end.size() + 1);
}

// The user name and the password are never cut, as other lines are at their
// buffer: a cut credential is a wrong one, which the broker refuses with no
// hint of why.
// The token program's line is written as it came, its line feed kept, unless
// the password in it holds a character the reader cuts at; the reader drops
// the blanks and the line end around it in either case.
void ini_writer::password(const mqtt_password &pw) {
    constexpr std::string_view head = "mqtt_password=";
    if (!pw.from_token) {
        text(head, pw.text, whole_line(head, pw.text, "\n"));
        return;
    }
    std::string_view line = pw.text;
    const bool line_feed = !line.empty() && line.back() == '\n';
    if (line_feed) line.remove_suffix(1);
    const std::string_view end = line_feed ? "\n\n" : "\n";
    std::string_view token = line;
    while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
    if (ini_value_needs_quotes(token))
        ini_append_line(out_, head, token, value_form::quoted, whole_line(head, token, end), end);
    else
        ini_append_line(out_, head, line, value_form::bare, whole_line(head, line, end), end);
}

std::string numbered(std::string_view head, int n, std::string_view tail) {
    return std::string(head) + std::to_string(n) + std::string(tail);
}

}  // namespace

std::string ini_text(const settings &s, const mqtt_password &password, bool ca_file_exists) {
    std::string out;
    ini_writer w(out);
    w.fixed("[CFG_INFO]\n");
    w.fixed("# files\n");
    w.fixed("csv_file=/tmp/dravink/etc/config.csv\n");
    w.fixed("map_file=/tmp/dravink/dravink_map.txt\n");
    w.fixed("ex_map_file=/tmp/dravink/ex_dravink_map.txt\n");
    w.fixed("#mqtt\n");

    w.text("mqtt_host=", s.mqtt_addr);
    w.number("mqtt_port=", s.mqtt_port);
    w.number("mqtt_keepalive=", s.mqtt_keepalive);
    w.number("mqtt_qos=", s.mqtt_qos);
    w.number("mqtt_retain=", s.mqtt_retain);
    w.text("mqtt_clientid=", s.client_id);
    w.number("mqtt_anonymous=", s.mqtt_anony);
    w.text("mqtt_username=", s.mqtt_usr, whole_line("mqtt_username=", s.mqtt_usr, "\n"));
    w.password(password);

    w.number("mqtt_ssltls=", s.mqtt_tls);
    if (s.mqtt_tls != 0) {
        w.fixed(ca_file_exists ? "mqtt_cafile=/tmp/dravink/etc/ca.crt\n" : "mqtt_cafile=\n");
        if (s.mqtt_tls == 2) {
            w.fixed("mqtt_localcert=/tmp/dravink/etc/local.crt\n");
            w.fixed("mqtt_localkey=/tmp/dravink/etc/local.key\n");
        }
    }

    w.number("mb_interval=", s.mb_poll);
    w.number("mb_timeout=", s.mb_timeout);

    w.json_key("time", s.time);
    w.json_key("ip", s.ip);
    w.json_key("port", s.port);
    w.json_key("id", s.id);
    w.json_key("fc", s.fc);
    w.json_key("addr", s.address);
    w.json_key("datelen", s.data_len);
    w.number("json_msg_topic_enable=", s.topic.enable);
    w.text("json_msg_topic=", s.topic.value);
    w.text("json_msg_name=", s.name.value);
    w.text("json_msg_value=", s.value.value);

    w.json_key("custom", s.custom[0]);
    for (int n = 2; n <= SETTINGS_JSON_CUSTOM; ++n) {
        const json_key_setting &k = s.custom[n - 1];
        w.number(numbered("json_msg_custom", n, "_enable="), k.enable);
        w.text(numbered("json_msg_custom", n, "="), k.value);
    }

    w.number("direct_method_enable=", s.directmethod_en);
    for (int n = 1; n <= SETTINGS_DIRECT_METHODS; ++n) {
        const direct_method_setting &d = s.direct_method[n - 1];
        w.quoted(numbered("direct_method_topic", n, "="), d.topic);
        w.quoted(numbered("direct_method_resp_ok", n, "="), d.resp_ok);
        w.quoted(numbered("direct_method_resp_fail", n, "="), d.resp_fail);
    }

    w.number("log=", s.log_en);

    constexpr std::size_t msg_buffer = INI_CUST_MSG_LINE_BUFFER;
    w.number("cust_msg_enable=", s.msg_en);
    for (int n = 1; n <= SETTINGS_CUST_MSG; ++n) {
        const cust_msg_setting &m = s.msg[n - 1];
        w.text(numbered("cust_msg_name", n, "="), m.name, msg_buffer);
        w.number(numbered("cust_msg_rule", n, "="), m.rule);
        w.number(numbered("cust_msg_pub_intvl", n, "="), m.pub_intvl);
        w.quoted(numbered("cust_msg_topic", n, "="), m.topic, msg_buffer);
        w.quoted(numbered("cust_msg_content", n, "="), m.content, msg_buffer);
    }

    for (int n = 1; n <= SETTINGS_SERIAL_PORTS; ++n) {
        const serial_port_setting &p = s.ports[n - 1];
        w.number(numbered("ser_port", n, "_baudrate="), p.baudrate);
        w.number(numbered("ser_port", n, "_databits="), p.databits);
        w.text(numbered("ser_port", n, "_parity="), p.parity);
        w.number(numbered("ser_port", n, "_stopbits="), p.stopbits);
    }
    return out;
}

}  // namespace dravink
