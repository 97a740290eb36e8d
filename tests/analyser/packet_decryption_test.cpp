/*
 * Checks that PacketDecryption undoes what the simulated camera's cipher did to each packet, and
 * how it fails. Packets reach decrypt() either through a real PacketAnalysis run, or through
 * analysed(), which builds the same state directly. The key, authentication key and stream IV are
 * given once to prepare(). decrypt() then works packet by packet: it rewrites the payload window
 * in place, drops a trailing tag from the size, and returns a code plus a Failure kind. The tests
 * also cover the out-of-frame rule, the IV kept between packets, release(), and rejected key
 * lengths.
 */
#include "rxlib/decryption/packet_decryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rxlib/analyser/packet_analysis.h"
#include "streamrecv_pf/pf_result_codes.h"
#include "tests/analyser/analyser_test_support.h"
#include "testsupport/media_samples.h"
#include "testsupport/packet_cipher.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

using Failure = PacketDecryption::Failure;
using test::Bytes;

const Bytes KEY16(16, 0x11);
const Bytes KEY32(32, 0x22);
const Bytes AUTH_KEY(32, 0x33);
const Bytes OTHER_KEY32(32, 0x44);
const std::array<uint8_t, 8> STREAM_IV{1, 2, 3, 4, 5, 6, 7, 8};

// Empty span standing for an absent key, authentication key or stream IV in prepare().
std::span<const uint8_t> none() {
    return {};
}

// What the analysis hands on, in order.
struct Collector : test::QuietAnalysisOutput {
    void handOn(PacketAnalysis::Route, const PacketDataInfo& p) override { packets.push_back(p); }
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override {}
    void refused(const PacketDataInfo&) override {}
    std::vector<PacketDataInfo> packets;
};

// A packet as the analysis leaves it: header parsed and stripped, sequence number set.
PacketDataInfo analysed(const Bytes& bytes, int64_t seqNum) {
    PacketDataInfo p = test::packetOf(bytes);
    p.header = TamorHeader::parse(p);
    // The window skips the 64-byte header, so p.index and p.size cover only the payload and any
    // tag.
    p.index += 64;
    p.size -= 64;
    p.seqNum = SequenceNumber(seqNum);
    return p;
}

// One stream setup. A cryptAlgo of 0 means no cipher, leaving the tag as the only protection.
struct CipherCase {
    std::string name;
    uint8_t cryptAlgo;
    Bytes key;
    bool auth;
    int32_t fecMedia;  // 0: no FEC, frames cut into 1500-byte datagrams
};

// Sends frames through the simulator, analyses and decrypts every datagram, and puts the
// frames back together from the media payloads.
TEST(PacketDecryption, DecryptsWhatTheCameraSealed) {
    const std::vector<CipherCase> cases = {
        {"AES-128", 1, KEY16, false, 0},     {"AES-128 with tag", 1, KEY16, true, 0},
        {"AES-256", 1, KEY32, false, 0},     {"AES-256 with tag", 1, KEY32, true, 0},
        {"AES-128 FEC", 1, KEY16, false, 4}, {"AES-256 FEC with tag", 1, KEY32, true, 4},
        {"tag only", 0, {}, true, 0},        {"tag only FEC", 0, {}, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::StreamConfig config;
        config.cryptAlgo = c.cryptAlgo;
        config.key = c.key;
        config.iv = STREAM_IV;
        config.authKey = c.auth ? AUTH_KEY : Bytes{};
        config.fecMediaPerBlock = c.fecMedia;
        config.fecParity = c.fecMedia > 0 ? 2 : 0;
        config.noFecDatagramSize = 1500;
        // Starting five numbers before ROLLOVER makes the three frames cross it, so the per-packet
        // IV has to include the rollover count.
        config.firstSeq = SequenceNumber::ROLLOVER - 5;  // the IV carries the rollover
        sim::StreamSimulator camera(config);
        std::vector<sim::Datagram> sent;
        for (int i = 0; i < 3; ++i) {
            for (auto& d : camera.sendFrame(sim::patternBytes(4000 + 700 * i, i), i, i)) {
                sent.push_back(d);
            }
        }

        Collector out;
        PacketAnalysis analysis(StreamKind::Video, 1 << 20, out);
        for (const auto& d : sent)
            analysis.analyse(test::packetOf(d));
        // Analysis must hand on every datagram, parity included, because the decrypt loop pairs
        // out.packets[i] with sent[i] by position.
        ASSERT_EQ(out.packets.size(), sent.size());

        PacketDecryption decryption;
        ASSERT_EQ(decryption.prepare(c.key.empty() ? none() : std::span(c.key),
                                     c.auth ? std::span(AUTH_KEY) : none(), STREAM_IV),
                  0);
        std::map<int64_t, Bytes> frames;
        for (size_t i = 0; i < sent.size(); ++i) {
            PacketDataInfo& p = out.packets[i];
            const int32_t before = p.size;
            const auto outcome = decryption.decrypt(p);
            ASSERT_EQ(outcome.code, 0) << "packet " << i;
            // A tag takes 32 bytes off the window when authentication is on; without it the size
            // is unchanged.
            EXPECT_EQ(p.size, before - (c.auth ? 32 : 0));
            // Parity payloads are decrypted and checked too, but they are not frame data, so they
            // are left out of the rebuilt frames.
            if (!sent[i].parity) {
                const Bytes payload = test::windowBytes(p);
                Bytes& frame = frames[sent[i].frameIndex];
                frame.insert(frame.end(), payload.begin(), payload.end());
            }
        }
        for (const auto& f : camera.sentFrames()) {
            Bytes got = frames[f.index];
            // Trims the padding in the last FEC slice, so a frame of 4000 bytes compares against
            // its first 4000 rebuilt bytes.
            got.resize(f.data.size());  // FEC fills the last slice up
            EXPECT_EQ(got, f.data) << "frame " << f.index;
        }
    }
}

// One packet, sealed by the camera and then handled as given; the outcome expected.
struct FailureCase {
    std::string name;
    Bytes receiverAuthKey;  // empty: none
    Bytes receiverKey;
    std::function<void(Bytes&)> spoil;  // on the whole datagram
    int32_t code;
    Failure failure;
};

TEST(PacketDecryption, FailuresTable) {
    const std::vector<FailureCase> cases = {
        {"wrong authentication key", OTHER_KEY32, KEY16, nullptr, PF_CRYPTO_TAG_MISMATCH,
         Failure::Platform},
        {"corrupted tag", AUTH_KEY, KEY16, [](Bytes& b) { b.back() ^= 1; }, PF_CRYPTO_TAG_MISMATCH,
         Failure::Platform},
        {"corrupted payload", AUTH_KEY, KEY16, [](Bytes& b) { b[70] ^= 1; }, PF_CRYPTO_TAG_MISMATCH,
         Failure::Platform},
        {"tag asked, no authentication key",
         {},
         KEY16,
         nullptr,
         PF_CRYPTO_AUTH_UNAVAILABLE,
         Failure::Platform},
        // Refused before the platform is called.
        {"shorter than the tag", AUTH_KEY, KEY16, [](Bytes& b) { b.resize(64 + 20); },
         PF_CRYPTO_AUTH_UNAVAILABLE, Failure::ShorterThanTag},
        {"authentication key, header asks none", AUTH_KEY, KEY16, [](Bytes& b) { b[58] = 0; },
         PF_CRYPTO_AUTH_UNAVAILABLE, Failure::AuthNotAsked},
        {"cipher asked, no key", AUTH_KEY, {}, nullptr, PF_CRYPTO_CIPHER_FAILED, Failure::Platform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::StreamConfig config;
        config.cryptAlgo = 1;
        config.key = KEY16;
        config.authKey = AUTH_KEY;
        sim::StreamSimulator camera(config);
        // The camera always seals with KEY16 and AUTH_KEY; the first datagram of a 500-byte frame
        // is the packet under test.
        Bytes bytes = camera.sendFrame(sim::patternBytes(500, 1), 0, 0).at(0).bytes;
        if (c.spoil)
            c.spoil(bytes);
        PacketDataInfo p = analysed(bytes, 0);
        // Captured before decrypt so the final check can show that a refused packet's bytes were
        // not rewritten.
        const Bytes payloadBefore = test::windowBytes(p);

        PacketDecryption decryption;
        ASSERT_EQ(decryption.prepare(
                      c.receiverKey.empty() ? none() : std::span(c.receiverKey),
                      c.receiverAuthKey.empty() ? none() : std::span(c.receiverAuthKey), none()),
                  0);
        const auto outcome = decryption.decrypt(p);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.failure, c.failure);
        // A refused packet is left as it came, apart from the tag leaving its size.
        p.size = static_cast<int32_t>(payloadBefore.size());
        EXPECT_EQ(test::windowBytes(p), payloadBefore);
    }
}

// With no tag there is nothing to check the key against: decryption with the wrong key reports
// success and yields bytes that differ from the plain frame.
TEST(PacketDecryption, WrongCipherKeyWithoutTagGoesUnnoticed) {
    sim::StreamConfig config;
    config.cryptAlgo = 1;
    config.key = KEY32;
    sim::StreamSimulator camera(config);
    const Bytes plain = sim::patternBytes(300, 5);
    PacketDataInfo p = analysed(camera.sendFrame(plain, 0, 0).at(0).bytes, 0);
    PacketDecryption decryption;
    ASSERT_EQ(decryption.prepare(std::span(OTHER_KEY32), none(), none()), 0);
    EXPECT_EQ(decryption.decrypt(p).code, 0);
    EXPECT_NE(test::windowBytes(p), plain);
}

// Without FEC a packet must lie inside its frame: seqNumBase <= seqNum < seqNumBase + tms,
// where a tms of 0 counts as one slice.
TEST(PacketDecryption, PacketBeyondItsFrameIsRefused) {
    // Example: with tms 3 and seqNumBase 1000, seqNum 1002 is inside the frame (1002 < 1003) and
    // 1003 is refused; with tms 0, only offset 0 passes.
    struct Row {
        uint16_t tms;
        int64_t offset;  // seqNum - seqNumBase
        bool refused;
    };
    const std::vector<Row> rows = {
        {0, 0, false}, {0, 1, true}, {1, 0, false}, {1, 1, true}, {3, 2, false}, {3, 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("tms " + std::to_string(row.tms) + " offset " + std::to_string(row.offset));
        sim::HeaderFields h = test::frameHeader(1000);
        h.tms = row.tms;
        h.cryptAlgo = 1;
        PacketDataInfo p = analysed(test::datagram(h, 48), 1000 + row.offset);
        PacketDecryption decryption;
        ASSERT_EQ(decryption.prepare(std::span(KEY16), none(), none()), 0);
        const auto outcome = decryption.decrypt(p);
        // The refusal is reported with a code of -1000 and Failure::OutOfFrame; an accepted packet
        // gets 0 and Failure::None.
        EXPECT_EQ(outcome.code, row.refused ? -1000 : 0);
        EXPECT_EQ(outcome.failure, row.refused ? Failure::OutOfFrame : Failure::None);
        // Whether refused or not, the 48-byte window keeps its size, since the header asks for no
        // tag.
        EXPECT_EQ(p.size, 48);
    }
}

// The first packet is ciphered and sets iv() to the IV derived from its sequence number and 0x05.
// The second is tag-only (cryptAlgo 0) and must leave that IV alone. After release(), iv() is back
// to all zero and prepared() is false.
TEST(PacketDecryption, AuthenticationOnlyPacketKeepsTheLastIv) {
    PacketDecryption decryption;
    ASSERT_EQ(decryption.prepare(std::span(KEY16), std::span(AUTH_KEY), STREAM_IV), 0);
    sim::PacketCipher cipher(1, KEY16, STREAM_IV, AUTH_KEY);
    // A sequence number past ROLLOVER, so the derived IV includes the rollover.
    const int64_t seq = SequenceNumber::ROLLOVER + 0x01020304;

    sim::HeaderFields h = test::frameHeader(seq, 0x05);
    h.cryptAlgo = 1;
    h.auth = 1;
    Bytes payload = sim::patternBytes(64, 1);
    cipher.seal(payload, seq, 0x05);
    Bytes bytes = test::datagram(h, 0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    PacketDataInfo first = analysed(bytes, seq);
    ASSERT_EQ(decryption.decrypt(first).code, 0);
    const auto expected = sim::PacketCipher::packetIv(STREAM_IV, seq, 0x05);
    EXPECT_EQ(decryption.iv(), expected);

    sim::PacketCipher tagOnly(0, {}, STREAM_IV, AUTH_KEY);
    sim::HeaderFields h2 = test::frameHeader(seq + 1, 0x07);
    h2.auth = 1;
    Bytes payload2 = sim::patternBytes(64, 2);
    tagOnly.seal(payload2, seq + 1, 0x07);
    Bytes bytes2 = test::datagram(h2, 0);
    bytes2.insert(bytes2.end(), payload2.begin(), payload2.end());
    PacketDataInfo second = analysed(bytes2, seq + 1);
    ASSERT_EQ(decryption.decrypt(second).code, 0);
    EXPECT_EQ(decryption.iv(), expected);

    decryption.release();
    EXPECT_FALSE(decryption.prepared());
    EXPECT_EQ(decryption.iv(), (std::array<uint8_t, 16>{}));
}

// Passing no keys at all is a valid preparation. A 20-byte cipher key, or a 16-byte authentication
// key, is rejected with PF_CRYPTO_INVALID_ARGUMENT.
TEST(PacketDecryption, PrepareWithoutKeysAndWithBadKeys) {
    PacketDecryption decryption;
    EXPECT_EQ(decryption.prepare(none(), none(), none()), 0);
    EXPECT_TRUE(decryption.prepared());

    const Bytes key20(20, 1);
    std::optional<std::string> message;
    EXPECT_EQ(decryption.prepare(std::span(key20), none(), none(), &message),
              PF_CRYPTO_INVALID_ARGUMENT);
    // A failed prepare() leaves the object unprepared, even though the previous call had
    // succeeded.
    EXPECT_FALSE(decryption.prepared());
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->empty());
    // Every byte of the key is 0x01, so finding no 0x01 in the message shows that no key byte was
    // copied into it.
    EXPECT_EQ(message->find('\x01'), std::string::npos);  // no key bytes in the text

    const Bytes authKey16(16, 1);
    EXPECT_EQ(decryption.prepare(none(), std::span(authKey16), none()), PF_CRYPTO_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace tamor
