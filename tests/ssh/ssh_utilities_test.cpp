// Fingerprint text of a host-key hash.
#include "ptp_ip/SshUtilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using SshUtilities::Base64Encode;

// Encodes TEXT with a capacity; returns the result and the written text.
std::pair<int, std::string> Encode(const std::string& input, int capacity = 128) {
    // The buffer holds at least one element, so `data()` points at storage even when the capacity
    // is zero or negative. The '#' fill marks every place the encoder does not write.
    std::vector<char> output(static_cast<size_t>(std::max(capacity, 1)), '#');
    // `field` carries the capacity into `Base64Encode` and, on success, the written length back
    // out. For example, 12 input bytes come back as 16.
    int field = capacity;
    int result = Base64Encode(reinterpret_cast<const unsigned char*>(input.data()),
                              static_cast<int>(input.size()), output.data(), &field);
    // Only a zero result yields text, cut to exactly `field` characters; any failing call returns
    // an empty string whatever was written.
    return {result, result == 0 ? std::string(output.data(), static_cast<size_t>(field)) : ""};
}

TEST(Base64EncodeTest, KnownAnswersWithPadding) {
    // RFC 4648 vectors, lengthened past the shortest accepted text.
    struct Case {
        std::string input;
        std::string text;
    } cases[] = {
        {"foobarfoobar", "Zm9vYmFyZm9vYmFy"},        // 12 bytes, no padding
        {"foobarfoobarf", "Zm9vYmFyZm9vYmFyZg=="},   // one leftover byte
        {"foobarfoobarfo", "Zm9vYmFyZm9vYmFyZm8="},  // two leftover bytes
        {std::string("\xff\xfe\xfd\x00\x01\x02\x80\x7f\x3e\x3f\xfb\xef", 12), "//79AAECgH8+P/vv"},
    };
    for (const Case& c : cases) {
        // Comparing the pair checks the code and the text together. For 13 bytes, four full groups
        // give 16 characters and the leftover byte gives two more plus "==", making 20.
        EXPECT_EQ(Encode(c.input), std::make_pair(0, c.text));
    }
}

TEST(Base64EncodeTest, AHostKeyHashGivesFortyFourCharactersEndingInPadding) {
    // The values i * 7 run from 0 to 217, so each one fits in a byte.
    std::string hash(32, '\0');
    for (int i = 0; i < 32; ++i) {
        hash[i] = static_cast<char>(i * 7);
    }
    auto [result, text] = Encode(hash);
    EXPECT_EQ(result, 0);
    // The 32 bytes make ten full groups of three (40 characters), and the two leftover bytes give
    // three characters plus one '=', making 44.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(text, "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tk=");
}

TEST(Base64EncodeTest, RefusedInputs) {
    unsigned char input[16] = {};
    char output[128];
    int capacity = 128;
    EXPECT_EQ(Base64Encode(nullptr, 16, output, &capacity), -2);
    EXPECT_EQ(Base64Encode(input, 16, nullptr, &capacity), -2);
    EXPECT_EQ(Base64Encode(input, 16, output, nullptr), -2);
    EXPECT_EQ(Base64Encode(input, 0, output, &capacity), -2);
    EXPECT_EQ(Base64Encode(input, -5, output, &capacity), -2);
    // The 44 characters would fit in 63, yet 63 is refused and 64 accepted.
    EXPECT_EQ(Encode(std::string(32, 'a'), 63).first, -2);
    EXPECT_EQ(Encode(std::string(32, 'a'), 64).first, 0);
}

TEST(Base64EncodeTest, TextsOfFifteenCharactersOrFewerFailAndCopyNothing) {
    // One to nine bytes encode to at most 12 characters, which is below the 16-character minimum.
    for (size_t length : {1u, 2u, 3u, 6u, 9u}) {
        SCOPED_TRACE(length);
        char output[64];
        memset(output, '#', sizeof(output));
        int capacity = 64;
        std::string input(length, 'x');
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(input.data()),
                               static_cast<int>(length), output, &capacity),
                  -1);
        // A refused text reports a length of 0, and the first '#' shows that nothing was copied.
        EXPECT_EQ(capacity, 0);
        EXPECT_EQ(output[0], '#');
    }
}

TEST(Base64EncodeTest, TenBytesAreTheShortestInputThatGivesSixteenCharacters) {
    // Ten bytes are three full groups (12 characters) plus one leftover byte padded to four,
    // making 16.
    EXPECT_EQ(Encode(std::string(10, 'x')).second.size(), 16u);
}

TEST(Base64EncodeTest, ATextLongerThanTheCapacityIsRefusedInsteadOfOverrunning) {
    // 48 bytes need 64 characters: fits exactly; 49 bytes need 68.
    EXPECT_EQ(Encode(std::string(48, 'z'), 64).first, 0);
    // The 49 bytes are sixteen full groups (64 characters) plus one leftover byte padded to four,
    // making 68, which overruns a capacity of 64.
    EXPECT_EQ(Encode(std::string(49, 'z'), 64).first, -2);
    EXPECT_EQ(Encode(std::string(49, 'z'), 68).first, 0);
}

}  // namespace
