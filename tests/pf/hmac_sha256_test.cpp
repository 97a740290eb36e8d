// The platform layer's HMAC-SHA256 against published vectors and against OpenSSL's own HMAC.
#include "streamrecv_pf/hmac_sha256.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tamor::pf {
namespace {

using Tag = std::array<uint8_t, HmacSha256::TAG_LENGTH>;

// Parses two hex digits at a time; a trailing odd digit is ignored.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<uint8_t> repeated(uint8_t byte, size_t n) {
    return std::vector<uint8_t>(n, byte);
}

// compute's result is checked here so callers can compare tags directly. Copying into std::array
// makes tags comparable with EXPECT_EQ.
Tag tagOf(const HmacSha256& mac, const std::vector<uint8_t>& message) {
    uint8_t tag[HmacSha256::TAG_LENGTH] = {};
    EXPECT_TRUE(mac.compute(message.data(), message.size(), tag));
    Tag out;
    std::copy(std::begin(tag), std::end(tag), out.begin());
    return out;
}

// OpenSSL's EVP_MAC HMAC, the reference.
Tag referenceTag(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
    Tag out{};
    size_t length = 0;
    // An empty key vector may return a null data() pointer. A one-byte local gives a valid address
    // while the length stays 0.
    const uint8_t dummy = 0;
    EXPECT_NE(
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &dummy : key.data(),
                  key.size(), message.data(), message.size(), out.data(), out.size(), &length),
        nullptr);
    // EVP_Q_mac returns null on failure and writes the tag length, which must be the full 32
    // bytes.
    EXPECT_EQ(length, out.size());
    return out;
}

// RFC 4231, test cases 1 to 7 (case 5 compares the first 128 bits only).
TEST(HmacSha256, PublishedVectors) {
    struct Vector {
        const char* name;
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        std::string tag;
    };
    const std::vector<Vector> vectors = {
        {"1", repeated(0x0b, 20), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2 (short key)", text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5 (truncated)", repeated(0x0c, 20), text("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"6 (key longer than a block)", repeated(0xaa, 131),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 (key and data longer than a block)", repeated(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        HmacSha256 mac;
        ASSERT_TRUE(mac.setKey(v.key.data(), v.key.size()));
        const Tag tag = tagOf(mac, v.data);
        const std::vector<uint8_t> expected = hex(v.tag);
        // std::equal runs over expected's length, so case 5's 16-byte tag is checked against the
        // first half of the computed 32.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tag.begin()));
    }
}

// Key lengths around the block size (64) and message lengths around the padding boundaries
// (55/56 and 64 bytes a block) and the packet sizes, random bytes. One keyed object serves every
// message of its key: the keyed states must come through each tag unchanged.
TEST(HmacSha256, MatchesOpenSslHmacOnRandomKeysAndLengths) {
    // Keys longer than the 64-byte block are hashed first and shorter ones are padded, so lengths
    // 63, 64 and 65 cross that switch. The empty key is covered too.
    const size_t keyLengths[] = {0, 1, 20, 31, 32, 33, 63, 64, 65, 100, 131, 200};
    const size_t messageLengths[] = {0,   1,   31,  55,  56,  63,   64,   65,   119,
                                     120, 127, 128, 129, 500, 1376, 1408, 1440, 4000};
    // A fixed seed makes every run draw the same keys and messages.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) {
            b = static_cast<uint8_t>(byte(random));
        }
        return v;
    };
    for (size_t keyLength : keyLengths) {
        const std::vector<uint8_t> key = bytes(keyLength);
        // One keyed object per key is reused for all 18 messages. Any state that compute left
        // behind would therefore corrupt a later tag.
        HmacSha256 mac;
        ASSERT_TRUE(mac.setKey(key.data(), key.size()));
        for (size_t messageLength : messageLengths) {
            SCOPED_TRACE(::testing::Message()
                         << "key " << keyLength << " bytes, message " << messageLength);
            const std::vector<uint8_t> message = bytes(messageLength);
            EXPECT_EQ(tagOf(mac, message), referenceTag(key, message));
        }
    }
}

TEST(HmacSha256, NewKeyReplacesTheOld) {
    const std::vector<uint8_t> first = repeated(1, 32);
    const std::vector<uint8_t> second = repeated(2, 32);
    const std::vector<uint8_t> message = text("one packet");
    HmacSha256 mac;
    ASSERT_TRUE(mac.setKey(first.data(), first.size()));
    // After keying twice, the tag must equal the reference for the second key alone.
    ASSERT_TRUE(mac.setKey(second.data(), second.size()));
    EXPECT_EQ(tagOf(mac, message), referenceTag(second, message));
}

TEST(HmacSha256, UnkeyedComputesNothing) {
    HmacSha256 mac;
    uint8_t tag[HmacSha256::TAG_LENGTH] = {};
    const uint8_t byte = 0;
    // Without setKey, the object reports itself unkeyed and compute returns false.
    EXPECT_FALSE(mac.keyed());
    EXPECT_FALSE(mac.compute(&byte, 1, tag));
}

}  // namespace
}  // namespace tamor::pf
