#include <gtest/gtest.h>

#include <string>

#include "config/base64.h"

namespace {

TEST(Base64, DecodesTable) {
    struct row {
        const char *in;
        const char *out;
    };
    for (const row &r : {
             row{"", ""},
             row{"YWJj", "abc"},
             row{"YW Jj==", "abc"},      // blanks and padding are skipped
             row{"Y\r\nW=J\tj", "abc"},  // anywhere
             row{"YWJjZA==", "abcd"},    // final group of two
             row{"YWJjZGU=", "abcde"},   // final group of three
             row{"YWJjZA", "abcd"},      // padding is optional
             row{"YWJjZ", "abc"},        // a lone final character gives nothing
             row{"Pj4-", ">>>"},         // "-" reads as "+"
             row{"Pj4+", ">>>"},
             row{"Pj4/", ">>?"},
             row{"*Y!W@J$j%", "abc"},  // garbage skipped
             row{"eyJ2IjoxfQ==", "{\"v\":1}"},
         }) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(base64_decode(r.in), std::string(r.out));
    }
}

TEST(Base64, NullInputGivesNothing) {
    EXPECT_EQ(base64_decode(nullptr), std::nullopt);
}

// The decoded text is used as a string: it ends at the first zero byte.
TEST(Base64, TextEndsAtZeroByte) {
    EXPECT_EQ(base64_decode_bytes("YQBi"), std::string("a\0b", 3));
    EXPECT_EQ(base64_decode("YQBi"), std::string("a"));
}

TEST(Base64, DecodesEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The same bytes encoded by a standard encoder.
    const char *encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
        "P0BBQkNE"
        "RUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
        "AgYKDhIWGh4iJ"
        "iouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
        "wMHCw8TFxsfIycrLzM3O"
        "z9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    EXPECT_EQ(base64_decode_bytes(encoded), all);
}

}  // namespace
