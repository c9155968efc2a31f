// The INI file dravink-init writes: the lines that depend on the settings,
// values the daemon's reader would change, lines too long for their buffer,
// and the password from the token program. Each text is read back with the
// daemon's own INI reader where that is the point.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/ini.h"
#include "init/ini_line.h"
#include "init/ini_text.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::INI_CUST_MSG_LINE_BUFFER;
using dravink::INI_LINE_BUFFER;
using dravink::ini_text;
using dravink::mqtt_password;
using dravink::settings;
using dravink::test::temp_dir;

// The lines of text, each with its line feed.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

bool has_line(const std::string &text, const std::string &line) {
    for (const std::string &l : lines_of(text))
        if (l == line) return true;
    return false;
}

// What the daemon reads for key from text.
std::optional<std::string> daemon_reads(const std::string &text, const char *key) {
    temp_dir dir;
    const std::string path = dir.write("config", text);
    return ini_read_value(INI_SECTION, key, path.c_str(), INI_LINE_MAX);
}

TEST(IniText, EmptySettingsGiveTheFixedSkeleton) {
    const std::vector<std::string> lines = lines_of(ini_text(settings{}, {}, false));
    ASSERT_GE(lines.size(), 20u);
    const std::vector<std::string> head = {"[CFG_INFO]\n",
                                           "# files\n",
                                           "csv_file=/tmp/dravink/etc/config.csv\n",
                                           "map_file=/tmp/dravink/dravink_map.txt\n",
                                           "ex_map_file=/tmp/dravink/ex_dravink_map.txt\n",
                                           "#mqtt\n",
                                           "mqtt_host=\n",
                                           "mqtt_port=0\n",
                                           "mqtt_keepalive=0\n",
                                           "mqtt_qos=0\n",
                                           "mqtt_retain=0\n",
                                           "mqtt_clientid=\n",
                                           "mqtt_anonymous=0\n",
                                           "mqtt_username=\n",
                                           "mqtt_password=\n",
                                           "mqtt_ssltls=0\n",
                                           "mb_interval=0\n",
                                           "mb_timeout=0\n",
                                           "json_msg_time_enable=0\n",
                                           "json_msg_time=\n"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 20), head);
    // 6 + 9 + 1 + 2 + 14 + 4 + 20 + 1 + 30 + 1 + 1 + 50 + 12 lines, the last of port 3.
    EXPECT_EQ(lines.size(), 151u);
    EXPECT_EQ(lines.back(), "ser_port3_stopbits=0\n");
}

TEST(IniText, CertificateLinesFollowTheTlsMode) {
    struct row {
        std::uint32_t tls;
        bool ca;
        std::vector<std::string> lines;  // from mqtt_ssltls up to mb_interval
    };
    const std::string cert = "mqtt_localcert=/tmp/dravink/etc/local.crt\n";
    const std::string key = "mqtt_localkey=/tmp/dravink/etc/local.key\n";
    const std::string ca = "mqtt_cafile=/tmp/dravink/etc/ca.crt\n";
    for (const row &r : {row{0, true, {"mqtt_ssltls=0\n"}}, row{1, true, {"mqtt_ssltls=1\n", ca}},
                         row{1, false, {"mqtt_ssltls=1\n", "mqtt_cafile=\n"}},
                         row{2, false, {"mqtt_ssltls=2\n", "mqtt_cafile=\n", cert, key}},
                         row{2, true, {"mqtt_ssltls=2\n", ca, cert, key}},
                         row{3, true, {"mqtt_ssltls=3\n", ca}}}) {
        SCOPED_TRACE(::testing::Message() << "tls " << r.tls << " ca " << r.ca);
        settings s;
        s.mqtt_tls = r.tls;
        const std::vector<std::string> lines = lines_of(ini_text(s, {}, r.ca));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 15, lines.begin() + 15 + r.lines.size()),
                  r.lines);
        EXPECT_EQ(lines[15 + r.lines.size()], "mb_interval=0\n");
    }
}

// The user name and the password are never cut at the line buffer, however
// they are written: a cut one would be refused by the broker with no hint of
// why. Other lines are.
TEST(IniText, LongCredentialsAreCarriedWhole) {
    settings s;
    const std::string plain(1500, 'p');
    const std::string quoted = std::string(1500, '"') + ";#";
    const std::string host(1500, 'h');
    s.mqtt_addr = host;
    for (const std::string &pw : {plain, quoted}) {
        s.mqtt_pwd = pw;
        s.mqtt_usr = pw;
        const std::string text = ini_text(s, {pw, false}, false);
        EXPECT_EQ(daemon_reads(text, "mqtt_password"), pw);
        EXPECT_EQ(daemon_reads(text, "mqtt_username"), pw);
        EXPECT_EQ(daemon_reads(text, "mqtt_host"), host.substr(0, 1024 - 1 - 10 - 1));
        const std::string token = std::string(1023, 't');
        EXPECT_EQ(daemon_reads(ini_text(s, {token + "\n", true}, false), "mqtt_password"), token);
    }
}

TEST(IniText, ValuesTheReaderWouldChangeAreQuoted) {
    settings s;
    s.mqtt_addr = "broker.local";
    s.mqtt_usr = " user ";
    s.mqtt_pwd = "pa;ss#word";
    s.name.value = "na\"me";
    s.ports[1].parity = "E";
    s.msg[0].topic = "a;b";
    s.msg[0].content = "say \"hi\"";
    s.direct_method[2].resp_fail = "x\\";
    const std::string text = ini_text(s, {std::string(s.mqtt_pwd), false}, false);

    // Untouched where nothing needs quoting, byte for byte.
    EXPECT_TRUE(has_line(text, "mqtt_host=broker.local\n"));
    EXPECT_TRUE(has_line(text, "ser_port2_parity=E\n"));
    EXPECT_TRUE(has_line(text, "cust_msg_topic1=\"a;b\"\n"));
    EXPECT_TRUE(has_line(text, "cust_msg_topic2=\"\"\n"));
    EXPECT_TRUE(has_line(text, "direct_method_topic1=\"\"\n"));
    // Quoted, with the quotes inside escaped.
    EXPECT_TRUE(has_line(text, "mqtt_password=\"pa;ss#word\"\n"));
    EXPECT_TRUE(has_line(text, "mqtt_username=\" user \"\n"));
    EXPECT_TRUE(has_line(text, "json_msg_name=\"na\\\"me\"\n"));
    EXPECT_TRUE(has_line(text, "cust_msg_content1=\"say \\\"hi\\\"\"\n"));

    EXPECT_EQ(daemon_reads(text, "mqtt_password"), "pa;ss#word");
    EXPECT_EQ(daemon_reads(text, "mqtt_username"), " user ");
    EXPECT_EQ(daemon_reads(text, "json_msg_name"), "na\"me");
    EXPECT_EQ(daemon_reads(text, "cust_msg_topic1"), "a;b");
    EXPECT_EQ(daemon_reads(text, "cust_msg_content1"), "say \"hi\"");
    EXPECT_EQ(daemon_reads(text, "direct_method_resp_fail3"), "x\\");
    EXPECT_EQ(daemon_reads(text, "direct_method_resp_ok3"), "");
}

TEST(IniText, TokenLineKeepsItsLineFeed) {
    struct row {
        const char *name;
        std::string output;  // the token program's first line
        std::string line;    // the password line(s) written
        std::string read;    // what the daemon reads
    };
    for (const row &r : {
             row{"Token", "SharedAccessSignature sr=h&sig=s&se=1\n",
                 "mqtt_password=SharedAccessSignature sr=h&sig=s&se=1\n\n",
                 "SharedAccessSignature sr=h&sig=s&se=1"},
             row{"NoLineFeed", "tok", "mqtt_password=tok\n", "tok"},
             row{"CrLfAsItCame", "tok\r\n", "mqtt_password=tok\r\n\n", "tok"},
             row{"Nothing", "", "mqtt_password=\n", ""},
             row{"SemicolonQuoted", " to;k \n", "mqtt_password=\"to;k\"\n\n", "to;k"},
         }) {
        SCOPED_TRACE(r.name);
        const std::string text = ini_text(settings{}, {r.output, true}, false);
        const std::size_t at = text.find("mqtt_password=");
        EXPECT_EQ(text.substr(at, text.find("mqtt_ssltls=") - at), r.line);
        EXPECT_EQ(daemon_reads(text, "mqtt_password"), r.read);
        EXPECT_EQ(daemon_reads(text, "mqtt_ssltls"), "0");
    }
}

// A line too long for its buffer keeps its closing quote and line feed, so
// the next line is still read; the value is cut to what fits.
TEST(IniText, LongLinesAreCutButStayLines) {
    const std::string host(2000, 'h'), ok(3000, 'Q'), content(9000, 'C'),
        quotes(INI_CUST_MSG_LINE_BUFFER, '"');
    settings s;
    s.mqtt_addr = host;
    s.direct_method[0].resp_ok = ok;
    s.msg[0].content = content;
    s.msg[0].topic = quotes;
    const std::string text = ini_text(s, {}, false);
    for (const std::string &line : lines_of(text)) {
        EXPECT_EQ(line.back(), '\n');
        const bool msg = line.rfind("cust_msg_", 0) == 0;
        EXPECT_LE(line.size(), (msg ? INI_CUST_MSG_LINE_BUFFER : INI_LINE_BUFFER) - 1);
    }
    EXPECT_EQ(daemon_reads(text, "mqtt_host"), std::string(1023 - 11, 'h'));
    EXPECT_EQ(daemon_reads(text, "mqtt_port"), "0");
    EXPECT_EQ(daemon_reads(text, "direct_method_resp_ok1"), std::string(1023 - 23 - 3, 'Q'));
    EXPECT_EQ(daemon_reads(text, "direct_method_resp_fail1"), "");
    EXPECT_EQ(daemon_reads(text, "cust_msg_content1"), std::string(5119 - 18 - 3, 'C'));
    // Every quote takes two bytes: half as many fit, and none is split.
    EXPECT_EQ(daemon_reads(text, "cust_msg_topic1"), std::string((5119 - 16 - 3) / 2, '"'));
    EXPECT_EQ(daemon_reads(text, "cust_msg_rule1"), "0");
}

TEST(IniLine, CutAtTheBufferEdge) {
    // head "k=" (2) + value + "\n" (1) in 15 of the 16 bytes: 12 value bytes fit.
    for (std::size_t n : {11u, 12u, 13u}) {
        std::string out;
        dravink::ini_append_line(out, "k=", std::string(n, 'v'), dravink::value_form::bare, 16);
        EXPECT_EQ(out, "k=" + std::string(std::min<std::size_t>(n, 12), 'v') + "\n");
    }
    // Quoted it needs 14 bytes; cut by one it ends with a blank and still needs
    // quotes; cut by two it fits bare.
    std::string out;
    dravink::ini_append_line(out, "k=", "abcdefghij ;", dravink::value_form::quoted, 16);
    EXPECT_EQ(out, "k=abcdefghij\n");
}

}  // namespace
