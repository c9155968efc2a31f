// The start-up listing, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::temp_dir;

// Every kind of line: comments, another section before and after, quotes,
// CRLF line ends, values outside their range, a key the daemon does not read.
const char *const crafted_file =
    "# written by hand\n"
    "[OTHER]\n"
    "mqtt_host=wrong\n"
    "[CFG_INFO]\r\n"
    "; files\r\n"
    "csv_file = /tmp/dravink/etc/config.csv\r\n"
    "map_file=/tmp/dravink/dravink_map.txt\n"
    "ex_map_file=ERROR\n"
    "log=1\n"
    "mqtt_host=broker.example\n"
    "mqtt_port=8883\n"
    "mqtt_keepalive=30\n"
    "mqtt_qos=1\n"
    "mqtt_retain=1\n"
    "mqtt_clientid=\"gw-01\"\n"
    "mqtt_anonymous=0\n"
    "mqtt_username=operator\n"
    "mqtt_password=s3cr3t;pass\n"
    "mqtt_ssltls=1\n"
    "mqtt_cafile=/tmp/dravink/etc/ca.crt\n"
    "mqtt_localcert=/tmp/dravink/etc/local.crt\n"
    "mqtt_localkey=/tmp/dravink/etc/local.key\n"
    "mb_interval=500\n"
    "mb_timeout=0xFA\n"
    "mb_startup_delay=0\n"
    "json_msg_topic_enable=0\n"
    "json_msg_topic=t\n"
    "json_msg_name=n\n"
    "json_msg_value=v\n"
    "json_msg_time=ts\n"
    "json_msg_ip_enable=false\n"
    "json_msg_id=unit\n"
    "json_msg_datelen_enable=0\n"
    "json_msg_datelen=len\n"
    "json_msg_custom_enable=0\n"
    "json_msg_custom=site\n"
    "json_msg_custom10=last\n"
    "cust_msg_enable=1\n"
    "cust_msg_name1=first\n"
    "cust_msg_rule1=3\n"
    "cust_msg_pub_intvl1=60000\n"
    "cust_msg_topic1=\"in/a;b\"\n"
    "cust_msg_content1=\"eyJ2IjolMX0=\"\n"
    "cust_msg_rule10=7\n"
    "cust_msg_pub_intvl10=5\n"
    "cust_msg_topic10=out/ten\n"
    "cust_msg_content10=\"\"\n"
    "ser_port1_baudrate=19200\n"
    "ser_port1_databits=7\n"
    "ser_port1_parity=Even\n"
    "ser_port1_stopbits=2\n"
    "ser_port3_parity=Odd\n"
    "direct_method_enable=1\n"
    "direct_method_topic2=dm/reboot\n"
    "direct_method_resp_ok2=ZG9uZQ==\n"
    "[NEXT]\n"
    "mqtt_qos=2\n";

// What loading and listing make of the crafted file. Keys in the sections before and after
// CFG_INFO have no effect: the host is not "wrong" and the qos stays 1. The timeout 0xFA is read
// as hex and shown as 250. Rule 7 and interval 5 of message 10 are out of range and fall back to 0
// and 1000. Base64 contents and payloads appear decoded, such as "done". Port 3 sets only its
// parity, so its other settings show the defaults 9600, 8 and 1. The poll interval, local
// certificate and local key are read from the file's keys but have no line here.
const char *const expected_dump =
    "-----------------------------------------------\n"
    "csv             \t: /tmp/dravink/etc/config.csv\n"
    "map             \t: /tmp/dravink/dravink_map.txt\n"
    "ex_map          \t: (null)\n"
    "log             \t: 1\n"
    "-----------------------------------------------\n"
    "mqtt host       \t: broker.example\n"
    "mqtt port       \t: 8883\n"
    "mqtt keepalive  \t: 30\n"
    "mqtt qos        \t: 1\n"
    "mqtt retain     \t: ture\n"
    "mqtt client id  \t: gw-01\n"
    "mqtt anonymous  \t: false\n"
    "mqtt username   \t: operator\n"
    "mqtt password   \t: ********\n"
    "mqtt SSL/TLS    \t: ture\n"
    "mqtt cafile     \t: /tmp/dravink/etc/ca.crt\n"
    "-----------------------------------------------\n"
    "json msg topic  \t: (0)t\n"
    "json msg name   \t: n\n"
    "json msg value  \t: v\n"
    "json msg time   \t: (1)ts\n"
    "json msg ip     \t: (0)(null)\n"
    "json msg port   \t: (1)(null)\n"
    "json msg id     \t: (1)unit\n"
    "json msg fc     \t: (1)(null)\n"
    "json msg addr   \t: (1)(null)\n"
    "json msg datelen\t: (0)len\n"
    "json msg custom1 \t: (0)site\n"
    "json msg custom2 \t: (1)(null)\n"
    "json msg custom3 \t: (1)(null)\n"
    "json msg custom4 \t: (1)(null)\n"
    "json msg custom5 \t: (1)(null)\n"
    "json msg custom6 \t: (1)(null)\n"
    "json msg custom7 \t: (1)(null)\n"
    "json msg custom8 \t: (1)(null)\n"
    "json msg custom9 \t: (1)(null)\n"
    "json msg custom10 \t: (1)last\n"
    "-----------------------------------------------\n"
    "mb poll timeout \t: 250\n"
    "mb startup delay\t: 0\n"
    "-----------------------------------------------\n"
    "Customize Message \t: (1)\n"
    "msg name1     \t: first\n"
    "msg rule1     \t: 3\n"
    "msg interval1 \t: 60000\n"
    "msg topic1    \t: in/a;b\n"
    "msg content1  \t: {\"v\":%1}\n"
    "msg name2     \t: (null)\n"
    "msg rule2     \t: 0\n"
    "msg interval2 \t: 1000\n"
    "msg topic2    \t: (null)\n"
    "msg content2  \t: (null)\n"
    "msg name3     \t: (null)\n"
    "msg rule3     \t: 0\n"
    "msg interval3 \t: 1000\n"
    "msg topic3    \t: (null)\n"
    "msg content3  \t: (null)\n"
    "msg name4     \t: (null)\n"
    "msg rule4     \t: 0\n"
    "msg interval4 \t: 1000\n"
    "msg topic4    \t: (null)\n"
    "msg content4  \t: (null)\n"
    "msg name5     \t: (null)\n"
    "msg rule5     \t: 0\n"
    "msg interval5 \t: 1000\n"
    "msg topic5    \t: (null)\n"
    "msg content5  \t: (null)\n"
    "msg name6     \t: (null)\n"
    "msg rule6     \t: 0\n"
    "msg interval6 \t: 1000\n"
    "msg topic6    \t: (null)\n"
    "msg content6  \t: (null)\n"
    "msg name7     \t: (null)\n"
    "msg rule7     \t: 0\n"
    "msg interval7 \t: 1000\n"
    "msg topic7    \t: (null)\n"
    "msg content7  \t: (null)\n"
    "msg name8     \t: (null)\n"
    "msg rule8     \t: 0\n"
    "msg interval8 \t: 1000\n"
    "msg topic8    \t: (null)\n"
    "msg content8  \t: (null)\n"
    "msg name9     \t: (null)\n"
    "msg rule9     \t: 0\n"
    "msg interval9 \t: 1000\n"
    "msg topic9    \t: (null)\n"
    "msg content9  \t: (null)\n"
    "msg name10     \t: (null)\n"
    "msg rule10     \t: 0\n"
    "msg interval10 \t: 1000\n"
    "msg topic10    \t: out/ten\n"
    "msg content10  \t: \n"
    "-----------------------------------------------\n"
    "Serial Port \t:\n"
    " port1 baudrate : 19200\n"
    " port1 databits : 7\n"
    " port1 parity   : E\n"
    " port1 stopbits : 2\n"
    " port2 baudrate : 9600\n"
    " port2 databits : 8\n"
    " port2 parity   : N\n"
    " port2 stopbits : 1\n"
    " port3 baudrate : 9600\n"
    " port3 databits : 8\n"
    " port3 parity   : O\n"
    " port3 stopbits : 1\n"
    "-----------------------------------------------\n"
    "Direct Methods \t: (1)\n"
    "  topic1        \t: (null)\n"
    "  ok payload1   \t: (null)\n"
    "  fail payload1 \t: (null)\n"
    "  topic2        \t: dm/reboot\n"
    "  ok payload2   \t: done\n"
    "  fail payload2 \t: (null)\n"
    "  topic3        \t: (null)\n"
    "  ok payload3   \t: (null)\n"
    "  fail payload3 \t: (null)\n"
    "  topic4        \t: (null)\n"
    "  ok payload4   \t: (null)\n"
    "  fail payload4 \t: (null)\n"
    "  topic5        \t: (null)\n"
    "  ok payload5   \t: (null)\n"
    "  fail payload5 \t: (null)\n"
    "  topic6        \t: (null)\n"
    "  ok payload6   \t: (null)\n"
    "  fail payload6 \t: (null)\n"
    "  topic7        \t: (null)\n"
    "  ok payload7   \t: (null)\n"
    "  fail payload7 \t: (null)\n"
    "  topic8        \t: (null)\n"
    "  ok payload8   \t: (null)\n"
    "  fail payload8 \t: (null)\n"
    "  topic9        \t: (null)\n"
    "  ok payload9   \t: (null)\n"
    "  fail payload9 \t: (null)\n"
    "  topic10        \t: (null)\n"
    "  ok payload10   \t: (null)\n"
    "  fail payload10 \t: (null)\n"
    "-----------------------------------------------\n";

// Returns what cfg_dump prints to standard output as a string. GoogleTest allows one capture at a
// time, so each capture is ended before the function returns; that is what lets the tests call it
// several times in a row, even inside one comparison. Anything else printed to standard output
// between the two calls would end up in the result.
std::string dump(const cfg_info &cfg) {
    testing::internal::CaptureStdout();
    cfg_dump(&cfg);
    return testing::internal::GetCapturedStdout();
}

TEST(ConfigDump, CraftedFileGivesExactListing) {
    temp_dir dir;
    const std::string path = dir.write("config", crafted_file);
    // The listing is checked through a real file, so the reading of sections, quotes and line ends
    // is tested along with the printing.
    cfg_info cfg;
    cfg_load(&cfg, path.c_str());
    // One comparison of the whole text: a changed label, tab, default or line order in cfg_dump
    // fails here and needs the same change in expected_dump. GoogleTest adds a line-by-line
    // difference for texts of several lines, which points to the spot.
    EXPECT_EQ(dump(cfg), expected_dump);
}

// The mask is the same for every password, so neither the password nor its
// length can be read from the listing; only "no password" shows as (null).
TEST(ConfigDump, PasswordMaskRevealsNothing) {
    // The password is set directly on a default-constructed configuration, with no file involved.
    // The other fields keep their defaults in all three objects, so the password is the only thing
    // that could make their listings differ.
    cfg_info short_pw;
    short_pw.mqtt_password = "a";
    cfg_info long_pw;
    long_pw.mqtt_password = "correct horse battery staple";
    // Set but empty is a different state from never set: this one must get the mask, while the
    // untouched configuration at the end must not.
    cfg_info empty_pw;
    empty_pw.mqtt_password = "";
    // The longest password gives the reference listing. With lengths of 28, 1 and 0 characters
    // compared, a mask that grew with the password would make the listings differ.
    const std::string listing = dump(long_pw);
    EXPECT_EQ(listing, dump(short_pw));
    EXPECT_EQ(listing, dump(empty_pw));
    // Looks for one word rather than the whole password, so a listing that showed only a part
    // containing that word fails as well.
    EXPECT_EQ(listing.find("horse"), std::string::npos);
    // Equal listings alone would also result if the password line were dropped altogether, so the
    // line itself is required. The line feed in the searched text makes sure nothing follows the
    // eight asterisks.
    EXPECT_NE(listing.find("mqtt password   \t: ********\n"), std::string::npos);
    // A configuration without a password must stay recognisable, so that a missing setting can be
    // seen at start-up. The temporary lives until the end of the full expression, long enough for
    // dump to pass its address on.
    EXPECT_NE(dump(cfg_info{}).find("mqtt password   \t: (null)\n"), std::string::npos);
}

}  // namespace
