// The pieces of tokmint: URL encoding, the strict key decoder, and one token
// checked against a vector computed apart with Python's hmac, hashlib, base64
// and urllib.parse.quote(safe="").
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "init/key_base64.h"
#include "init/sas_token.h"
#include "init/url_encode.h"

namespace {

using dravink::key_base64_decode;
using dravink::key_base64_encode;
using dravink::url_encode;

TEST(UrlEncode, KeepsOnlyUnreserved) {
    EXPECT_EQ(url_encode("AZaz09-_.~"), "AZaz09-_.~");
    // A blank becomes %20, not a plus sign, and the slash is encoded too.
    EXPECT_EQ(url_encode("hub.net/devices/d 1+=&%"), "hub.net%2Fdevices%2Fd%201%2B%3D%26%25");
    // Encoding goes byte by byte with uppercase hex digits. The explicit length keeps the zero
    // byte in the input.
    EXPECT_EQ(url_encode(std::string("\xc3\xbc\x00\xff", 4)), "%C3%BC%00%FF");
}

TEST(KeyBase64, AcceptsOnlyCanonicalBase64) {
    struct row {
        const char *text;
        std::optional<std::string> bytes;
    };
    const std::optional<std::string> bad;
    // Padding must be complete and the unused low bits zero. In "QQ==" the second Q is 010000 and
    // its last four bits are spare; R is 010001, so "QR==" is refused although it would yield the
    // same byte. "-_8=" uses the URL alphabet and is refused as well.
    for (const row &r :
         {row{"QQ==", "A"}, row{"QUI=", "AB"}, row{"QUJD", "ABC"}, row{"+/8=", "\xfb\xff"},
          row{"", bad}, row{"QQ", bad}, row{"QQ=", bad}, row{"QR==", bad}, row{"QUJ=", bad},
          row{"Q===", bad}, row{"QQ==QUJD", bad}, row{"QU JD", bad}, row{"QUJD\n", bad},
          row{"-_8=", bad}, row{"QU*D", bad}, row{"====", bad}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(key_base64_decode(r.text), r.bytes);
    }
    EXPECT_EQ(key_base64_encode(std::string("\0\1\2", 3)), "AAEC");
}

TEST(SasToken, MatchesAnIndependentVector) {
    const std::optional<std::string> key =
        key_base64_decode("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
    // Stops here if decoding failed, because the next statement dereferences key.
    ASSERT_TRUE(key);
    // The expiry is passed in, so the result does not depend on the clock. The signature's own
    // plus, slash and equals signs appear percent-encoded.
    EXPECT_EQ(dravink::sas_token("hub.example.net/devices/dev 1", *key, 1700000000),
              "SharedAccessSignature sr=hub.example.net%2Fdevices%2Fdev%201"
              "&sig=eEfwm7XPctJsPtU%2BQ2CxuN%2FuMS7S3prZ6baCJHMpijk%3D&se=1700000000");
}

}  // namespace
