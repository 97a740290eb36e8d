/*
 * Exercises the streamrecv_pf C crypto API. pf_crypto_prepare builds a context from an optional
 * cipher key (code 1 with a 16-byte key, code 2 with a 32-byte key) and an optional 32-byte
 * authentication key. pf_crypto_encrypt and pf_crypto_decrypt then work in place on one packet
 * using AES-CTR under a 16-byte counter block. With auth set, an HMAC-SHA256 tag of the cipher
 * text follows the data. Failed calls return codes, leave the packet as it was, and keep a message
 * readable through pf_crypto_get_last_error_msg, even after a failed prepare.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"

namespace {

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Byte i is seed + 31 * i mod 256. Distinct seeds keep the keys, IV and payloads different from
// each other.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31);
    }
    return bytes;
}

const std::vector<uint8_t> kKey128 = pattern(16, 1);
const std::vector<uint8_t> kKey256 = pattern(32, 2);
const std::vector<uint8_t> kAuthKey = pattern(32, 3);
const std::vector<uint8_t> kIv = pattern(16, 4);

// Owns a context for one test.
struct Context {
    // Keeps prepare's return code. The destructor destroys ctx whether or not prepare succeeded;
    // the refusal test asserts that a context is handed back either way.
    Context(const uint8_t* key, int32_t keyCode, const uint8_t* authKey, int32_t authKeyCode) {
        result = pf_crypto_prepare(key, keyCode, authKey, authKeyCode, &ctx);
    }
    ~Context() { pf_crypto_destroy(ctx); }
    pf_crypto_context* ctx = nullptr;
    int32_t result = 0;
};

// NIST SP 800-38A F.5.1 and F.5.5: CTR with the initial counter f0f1...feff.
TEST(PfCrypto, AesCtrKnownAnswers) {
    const std::string plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    struct Vector {
        int32_t keyCode;
        std::string key, cipher;
    } vectors[] = {
        {1, "2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {2, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    const std::vector<uint8_t> counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    for (const Vector& v : vectors) {
        std::vector<uint8_t> key = hex(v.key);
        Context c(key.data(), v.keyCode, nullptr, 0);
        ASSERT_EQ(c.result, 0);
        std::vector<uint8_t> data = hex(plain);
        // Algorithm 1 with auth 0 and tag length 0 is plain AES-CTR over all 64 bytes, and
        // decrypting the result must restore the plain text.
        ASSERT_EQ(pf_crypto_encrypt(c.ctx, 1, counter.data(), 0, data.data(), 64, 0), 0);
        EXPECT_EQ(data, hex(v.cipher)) << "key code " << v.keyCode;
        ASSERT_EQ(pf_crypto_decrypt(c.ctx, 1, counter.data(), 0, data.data(), 64, 0), 0);
        EXPECT_EQ(data, hex(plain)) << "key code " << v.keyCode;
    }
}

// The IV is one 128-bit counter: after ff..ff comes 00..00.
TEST(PfCrypto, CounterWrapsOverAll128Bits) {
    Context c(kKey128.data(), 1, nullptr, 0);
    std::vector<uint8_t> allOnes(16, 0xFF), zero(16, 0);
    std::vector<uint8_t> twoBlocks(32, 0), oneBlock(16, 0);
    // Encrypting zeros exposes the key stream. Block 2 under counter ff..ff must equal block 1
    // under 00..00, so the increment carries across all 16 bytes, not just a low word.
    ASSERT_EQ(pf_crypto_encrypt(c.ctx, 1, allOnes.data(), 0, twoBlocks.data(), 32, 0), 0);
    ASSERT_EQ(pf_crypto_encrypt(c.ctx, 1, zero.data(), 0, oneBlock.data(), 16, 0), 0);
    EXPECT_TRUE(std::equal(oneBlock.begin(), oneBlock.end(), twoBlocks.begin() + 16));
}

// A packet that ends inside a block leaves nothing behind for the next packet.
TEST(PfCrypto, EachPacketStartsAtItsOwnCounter) {
    Context used(kKey128.data(), 1, nullptr, 0), fresh(kKey128.data(), 1, nullptr, 0);
    std::vector<uint8_t> partial(17, 0), next(32, 0), expected(32, 0);
    // 17 bytes use one full key stream block plus one byte of the next, leaving 15 unused bytes
    // that must not carry into the following call.
    ASSERT_EQ(pf_crypto_encrypt(used.ctx, 1, kIv.data(), 0, partial.data(), 17, 0), 0);
    // kKey256's first 16 bytes serve only as a second IV here. The used and fresh contexts must
    // then produce identical output.
    ASSERT_EQ(pf_crypto_encrypt(used.ctx, 1, kKey256.data(), 0, next.data(), 32, 0), 0);
    ASSERT_EQ(pf_crypto_encrypt(fresh.ctx, 1, kKey256.data(), 0, expected.data(), 32, 0), 0);
    EXPECT_EQ(next, expected);
}

struct RoundTrip {
    int32_t keyCode;  // 0: authentication only
    int32_t auth;
    int32_t length;
};

TEST(PfCrypto, RoundTripsAndTagIsHmacOfCipherText) {
    // Lengths 0, 1, 15, 17 and 33 straddle the 16-byte block. Key code 0 with auth 1 covers
    // authentication alone.
    const RoundTrip cases[] = {
        {1, 0, 1408}, {1, 1, 1408}, {2, 0, 1408}, {2, 1, 1408}, {0, 1, 1408},
        {1, 1, 0},    {2, 1, 1},    {1, 0, 15},   {2, 0, 17},   {1, 1, 33},
    };
    for (const RoundTrip& t : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "key code " << t.keyCode << " auth " << t.auth << " length " << t.length);
        const uint8_t* key = t.keyCode == 1 ? kKey128.data() : kKey256.data();
        Context c(t.keyCode != 0 ? key : nullptr, t.keyCode, kAuthKey.data(), 1);
        ASSERT_EQ(c.result, 0);
        // Algorithm 0 means no cipher, used when the context holds no cipher key.
        const int32_t algo = t.keyCode != 0 ? 1 : 0;
        const int32_t tagLength = t.auth != 0 ? 32 : 0;
        const std::vector<uint8_t> plain = pattern(static_cast<size_t>(t.length), 9);
        // Encrypt takes the data length and writes the tag right after the data, so the buffer is
        // sized for both.
        std::vector<uint8_t> packet(plain.size() + static_cast<size_t>(tagLength));
        std::copy(plain.begin(), plain.end(), packet.begin());
        ASSERT_EQ(
            pf_crypto_encrypt(c.ctx, algo, kIv.data(), t.auth, packet.data(), t.length, tagLength),
            0);
        if (algo != 0 && t.length > 0) {
            EXPECT_FALSE(std::equal(plain.begin(), plain.end(), packet.begin()));
        }
        if (t.auth != 0) {
            uint8_t expected[32];
            unsigned int expectedLength = 0;
            // This independent HMAC covers the packet as it stands after encryption. It shows the
            // tag is taken over the cipher text, not the plain text.
            HMAC(EVP_sha256(), kAuthKey.data(), 32, packet.data(), plain.size(), expected,
                 &expectedLength);
            EXPECT_TRUE(std::equal(expected, expected + 32, packet.begin() + t.length));
        }
        // Decrypt takes the whole packet length including the tag, unlike encrypt.
        ASSERT_EQ(pf_crypto_decrypt(c.ctx, algo, kIv.data(), t.auth, packet.data(),
                                    static_cast<int32_t>(packet.size()), tagLength),
                  0);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), packet.begin()));
    }
}

TEST(PfCrypto, PacketErrorsLeaveDataUntouched) {
    Context full(kKey256.data(), 2, kAuthKey.data(), 1);
    Context keyOnly(kKey128.data(), 1, nullptr, 0);
    Context authOnly(nullptr, 0, kAuthKey.data(), 1);
    // A sealed packet is 1408 bytes of cipher text under the 32-byte key followed by its 32-byte
    // tag, 1440 bytes in all.
    std::vector<uint8_t> sealed = pattern(1408 + 32, 5);
    ASSERT_EQ(pf_crypto_encrypt(full.ctx, 1, kIv.data(), 1, sealed.data(), 1408, 32), 0);

    // A flipByte of SIZE_MAX leaves the packet intact, so those rows test argument checks alone.
    // In the table, 31 bytes cannot hold a 32-byte tag, and algorithm 2 is unknown.
    struct Case {
        const char* what;
        pf_crypto_context* ctx;
        int32_t algo, auth, length, tagLength;
        size_t flipByte;  // flipped before the call when below the packet size
        int32_t expected;
    } cases[] = {
        {"payload changed", full.ctx, 1, 1, 1440, 32, 100, PF_CRYPTO_TAG_MISMATCH},
        {"tag changed", full.ctx, 1, 1, 1440, 32, 1439, PF_CRYPTO_TAG_MISMATCH},
        {"first byte changed", full.ctx, 1, 1, 1440, 32, 0, PF_CRYPTO_TAG_MISMATCH},
        {"auth without key", keyOnly.ctx, 1, 1, 1440, 32, SIZE_MAX, PF_CRYPTO_AUTH_UNAVAILABLE},
        {"shorter than tag", full.ctx, 1, 1, 31, 32, SIZE_MAX, PF_CRYPTO_AUTH_UNAVAILABLE},
        {"unknown algorithm", full.ctx, 2, 1, 1440, 32, SIZE_MAX, PF_CRYPTO_CIPHER_FAILED},
        {"cipher without key", authOnly.ctx, 1, 1, 1440, 32, SIZE_MAX, PF_CRYPTO_CIPHER_FAILED},
        {"tag length without auth", full.ctx, 1, 0, 1440, 32, SIZE_MAX, PF_CRYPTO_INVALID_ARGUMENT},
        {"auth without tag length", full.ctx, 1, 1, 1440, 0, SIZE_MAX, PF_CRYPTO_INVALID_ARGUMENT},
        {"negative length", full.ctx, 1, 1, -1, 32, SIZE_MAX, PF_CRYPTO_INVALID_ARGUMENT},
    };
    // Each case gets a fresh copy, optionally with one bit flipped. It must fail with its code and
    // leave every byte as it was, including in the tag-mismatch rows.
    for (const Case& c : cases) {
        std::vector<uint8_t> packet = sealed;
        if (c.flipByte < packet.size()) {
            packet[c.flipByte] ^= 0x01;
        }
        const std::vector<uint8_t> before = packet;
        EXPECT_EQ(pf_crypto_decrypt(c.ctx, c.algo, kIv.data(), c.auth, packet.data(), c.length,
                                    c.tagLength),
                  c.expected)
            << c.what;
        EXPECT_EQ(packet, before) << c.what;
        const char* message = pf_crypto_get_last_error_msg(c.ctx);
        EXPECT_NE(message, nullptr) << c.what;
    }
    // A null context is refused, and asking for its message still returns a string.
    EXPECT_EQ(pf_crypto_decrypt(nullptr, 1, kIv.data(), 0, sealed.data(), 16, 0),
              PF_CRYPTO_INVALID_ARGUMENT);
    EXPECT_NE(pf_crypto_get_last_error_msg(nullptr), nullptr);
}

TEST(PfCrypto, PrepareRefusesBadKeysAndKeepsTheMessage) {
    struct Case {
        const char* what;
        const uint8_t* key;
        int32_t keyCode;
        const uint8_t* authKey;
        int32_t authKeyCode;
        int32_t expected;
    } cases[] = {
        {"no keys", nullptr, 0, nullptr, 0, 0},
        {"both keys", kKey128.data(), 1, kAuthKey.data(), 1, 0},
        {"key code other", kKey128.data(), -1, nullptr, 0, PF_CRYPTO_INVALID_ARGUMENT},
        {"key code 3", kKey128.data(), 3, nullptr, 0, PF_CRYPTO_INVALID_ARGUMENT},
        {"key code without key", nullptr, 2, nullptr, 0, PF_CRYPTO_INVALID_ARGUMENT},
        {"auth code other", nullptr, 0, kAuthKey.data(), -1, PF_CRYPTO_INVALID_ARGUMENT},
        {"auth code without key", nullptr, 0, nullptr, 1, PF_CRYPTO_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        // Refused keys still leave a context behind, and a message exists exactly when prepare
        // failed.
        Context context(c.key, c.keyCode, c.authKey, c.authKeyCode);
        EXPECT_EQ(context.result, c.expected) << c.what;
        ASSERT_NE(context.ctx, nullptr) << c.what;
        EXPECT_EQ(pf_crypto_get_last_error_msg(context.ctx) != nullptr, c.expected != 0) << c.what;
    }
    // A null output pointer is refused with the invalid-argument code.
    EXPECT_EQ(pf_crypto_prepare(nullptr, 0, nullptr, 0, nullptr), PF_CRYPTO_INVALID_ARGUMENT);
}

}  // namespace
