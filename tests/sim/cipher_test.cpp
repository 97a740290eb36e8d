// Sealed payloads open with the platform's decrypt, using an IV the test builds from the
// header bytes by itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// One parameter row; name becomes the instantiated test's name.
struct Protection {
    const char* name;
    // Written to header byte 56 and passed to pf_crypto_decrypt; 0 here means tag only with no
    // key.
    uint8_t cryptAlgo;
    // 0 means no cipher key.
    size_t keyBytes;
    // true adds a 32-byte auth key and a 32-byte tag on every payload.
    bool auth;
    // true sends 3 media datagrams plus 1 parity per block; false sends 600-byte datagrams without
    // FEC.
    bool fec;
};

class Cipher : public ::testing::TestWithParam<Protection> {
  protected:
    void TearDown() override { pf_crypto_destroy(ctx_); }

    void prepare(const StreamConfig& c) {
        // Key code 0 for no key, 1 for a 16-byte key and 2 for any other size, here 32 bytes.
        const int32_t keyCode = c.key.empty() ? 0 : (c.key.size() == 16 ? 1 : 2);
        ASSERT_EQ(pf_crypto_prepare(c.key.empty() ? nullptr : c.key.data(), keyCode,
                                    c.authKey.empty() ? nullptr : c.authKey.data(),
                                    c.authKey.empty() ? 0 : 1, &ctx_),
                  0);
    }

    pf_crypto_context* ctx_ = nullptr;
};

// IV = stream IV, rc, seq (4 bytes), ptype, 0, 0 for the packet's own sequence number.
std::array<uint8_t, 16> ivFor(const std::array<uint8_t, 8>& streamIv, int64_t fullSeq,
                              uint8_t ptype) {
    std::array<uint8_t, 16> iv{};
    std::copy(streamIv.begin(), streamIv.end(), iv.begin());
    // seq keeps 31 bits, so the rollover count is fullSeq >> 31: fullSeq 2^31 + 5 gives iv[8] = 1
    // and bytes 9 to 12 of 00 00 00 05, while bytes 14 and 15 stay zero.
    iv[8] = static_cast<uint8_t>(fullSeq >> 31);
    const auto seq = static_cast<uint32_t>(fullSeq & 0x7FFFFFFF);
    iv[9] = static_cast<uint8_t>(seq >> 24);
    iv[10] = static_cast<uint8_t>(seq >> 16);
    iv[11] = static_cast<uint8_t>(seq >> 8);
    iv[12] = static_cast<uint8_t>(seq);
    iv[13] = ptype;
    return iv;
}

TEST_P(Cipher, RoundTripThroughPlatformDecrypt) {
    const Protection& p = GetParam();
    StreamConfig c;
    c.ptype = kPtypeAudio;
    c.cryptAlgo = p.cryptAlgo;
    c.key = p.keyBytes ? patternBytes(p.keyBytes, 1) : Bytes{};
    c.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    c.authKey = p.auth ? patternBytes(32, 2) : Bytes{};
    // Starting two below the rollover makes the frame's datagrams cross it, so iv[8] must change
    // mid-frame.
    c.firstSeq = kSeqRollover - 2;  // crosses the rollover inside the frame
    if (p.fec) {
        c.fecMediaPerBlock = 3;
        c.fecParity = 1;
    } else {
        c.noFecDatagramSize = 600;
    }
    prepare(c);
    StreamSimulator sim(c);
    const Bytes frame = patternBytes(3000, 4);
    const auto out = sim.sendFrame(frame, 0, 0);
    const int32_t tag = p.auth ? 32 : 0;
    Bytes joined;
    uint8_t ptype = 0;
    for (const Datagram& d : out) {
        // Datagrams with a header carry 64 header bytes before the payload; the rest are payload
        // only.
        Bytes payload(d.bytes.begin() + (d.hasHeader ? 64 : 0), d.bytes.end());
        if (d.hasHeader) {
            // The payload type from the header is kept for the header-less datagrams that follow.
            ptype = d.bytes[6];
            EXPECT_EQ(d.bytes[56], p.cryptAlgo);
            EXPECT_EQ(d.bytes[58], p.auth ? 1 : 0);
        }
        const auto iv = ivFor(c.iv, d.fullSeq, ptype);
        // Decrypts in place; with auth the last 32 bytes are the tag, and a failure reports the
        // sequence number.
        ASSERT_EQ(pf_crypto_decrypt(ctx_, p.cryptAlgo, iv.data(), p.auth ? 1 : 0, payload.data(),
                                    static_cast<int32_t>(payload.size()), tag),
                  0)
            << "seq " << d.fullSeq;
        // Parity datagrams are decrypted and checked but are not part of the frame; the tag is cut
        // off each media payload.
        if (!d.parity) {
            joined.insert(joined.end(), payload.begin(), payload.end() - tag);
        }
    }
    joined.resize(frame.size());  // FEC padding off
    EXPECT_EQ(joined, frame);
}

// Each row's name labels its instantiated test.
INSTANTIATE_TEST_SUITE_P(Kinds, Cipher,
                         ::testing::Values(Protection{"Aes128", 1, 16, false, true},
                                           Protection{"Aes256Auth", 1, 32, true, true},
                                           Protection{"AuthOnly", 0, 0, true, true},
                                           Protection{"Aes128AuthNoFec", 1, 16, true, false},
                                           Protection{"Aes256NoFec", 1, 32, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flipped payload byte fails the tag check, with or without the cipher.
TEST(CipherTamper, FlippedByteFailsTheTag) {
    // Algorithm 0 doubles as key code 0 with no key, and 1 as key code 1 for the 16-byte key.
    for (const uint8_t algo : {0, 1}) {
        StreamConfig c;
        c.cryptAlgo = algo;
        c.key = algo != 0 ? patternBytes(16, 1) : Bytes{};
        c.authKey = patternBytes(32, 2);
        pf_crypto_context* ctx = nullptr;
        ASSERT_EQ(
            pf_crypto_prepare(algo != 0 ? c.key.data() : nullptr, algo, c.authKey.data(), 1, &ctx),
            0);
        StreamSimulator sim(c);
        const auto out = sim.sendFrame(patternBytes(100, 5), 0, 0);
        Bytes payload(out[0].bytes.begin() + 64, out[0].bytes.end());
        // Flips one bit of the first datagram's payload after its 64-byte header.
        payload[3] ^= 1;
        const auto iv = ivFor(c.iv, out[0].fullSeq, out[0].bytes[6]);
        // -4003 is the code pf_crypto_decrypt returns here for the failed tag.
        EXPECT_EQ(pf_crypto_decrypt(ctx, algo, iv.data(), 1, payload.data(),
                                    static_cast<int32_t>(payload.size()), 32),
                  -4003);
        pf_crypto_destroy(ctx);
    }
}

// Encrypted bytes really differ from the plain frame (the cipher ran).
TEST(CipherRuns, PayloadIsNotPlain) {
    // No auth key and no prepare: the test only compares bytes and never decrypts.
    StreamConfig c;
    c.cryptAlgo = 1;
    c.key = Bytes(16, 0x42);
    StreamSimulator sim(c);
    // An all-zero frame makes a plain copy of it easy to spot.
    const Bytes frame(500, 0);
    const auto out = sim.sendFrame(frame, 0, 0);
    EXPECT_NE(Bytes(out[0].bytes.begin() + 64, out[0].bytes.end()), frame);
}

}  // namespace
}  // namespace tamor::sim
