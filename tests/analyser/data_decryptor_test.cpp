/*
 * Drives DataDecryptor through start, request, stop and destroy with packets from the simulated
 * camera, and checks each completion's result code and its order. Completions collects what the
 * callback reports under a mutex, because worker threads call it. The test reads a copy only after
 * stop has returned. analysedPacket builds what the analysis would hand on: a parsed header, a
 * window past the header, and the sequence number and packet index set. The tests cover mixed
 * outcomes on one worker, ordering across three workers, a start that fails, and key bytes kept
 * out of the log.
 */
#include "rxlib/decryption/data_decryptor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/logging.h"
#include "tests/analyser/analyser_test_support.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

using test::Bytes;

const Bytes KEY32(32, 0xC7);
const Bytes AUTH_KEY(32, 0xD9);
const std::array<uint8_t, 8> STREAM_IV{1, 2, 3, 4, 5, 6, 7, 8};

struct Completed {
    int32_t result;
    int64_t index;
    int32_t size;
};

class Completions {
  public:
    // The lambda captures this, so the Completions object must outlive every completion; each test
    // calls stop before it reads done().
    DataDecryptor::Completion callback() {
        return [this](int32_t r, const PacketDataInfo& p) {
            std::lock_guard lock(mutex_);
            done_.push_back({r, p.packetIndex, p.size});
        };
    }
    // Returns a copy taken under the lock, so the caller can iterate while workers may still
    // append.
    std::vector<Completed> done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

  private:
    std::mutex mutex_;
    std::vector<Completed> done_;
};

// The camera's packet at a sequence number, analysed (header stripped, numbers set).
PacketDataInfo analysedPacket(sim::StreamConfig config, int64_t seq, int64_t index) {
    // The config is taken by value, so this sets a fresh camera's first number without touching
    // the caller's config; only the first datagram of its first frame is used.
    config.firstSeq = seq;
    sim::StreamSimulator camera(config);
    PacketDataInfo p = test::packetOf(camera.sendFrame(sim::patternBytes(100, 1), 0, 0).at(0));
    p.header = TamorHeader::parse(p);
    // Index and size move by the same 64 bytes, so the window starts after them and still ends
    // where the datagram ends.
    p.index += 64;
    p.size -= 64;
    p.seqNum = SequenceNumber(seq);
    p.packetIndex = index;
    return p;
}

TEST(DataDecryptor, ResultsAreCountedAndCompletedInOrder) {
    test::CountingRxInformation rxInfo;
    Completions completions;
    DataDecryptor decryptor(0, rxInfo, 1, 1, completions.callback());
    ASSERT_EQ(decryptor.start(3, KEY32, AUTH_KEY, STREAM_IV, nullptr), 0);

    sim::StreamConfig good;
    good.cryptAlgo = 1;
    good.key = KEY32;
    good.iv = STREAM_IV;
    good.authKey = AUTH_KEY;
    sim::StreamConfig wrongTag = good;
    wrongTag.authKey = Bytes(32, 1);
    sim::StreamConfig unknownCipher = good;
    unknownCipher.headerHook = [](sim::HeaderFields& h) { h.cryptAlgo = 2; };
    sim::StreamConfig beyondFrame = good;
    // With tms 1 the frame is a single datagram, so a frame start one number earlier leaves this
    // packet outside its frame.
    beyondFrame.headerHook = [](sim::HeaderFields& h) { h.seqb = h.seq - 1; };  // tms 1
    // No auth key: the decryptor was started with one, so this packet ends as
    // PF_CRYPTO_AUTH_UNAVAILABLE.
    sim::StreamConfig noTag;
    noTag.cryptAlgo = 1;
    noTag.key = KEY32;

    decryptor.request(analysedPacket(good, 10, 0));
    decryptor.request(analysedPacket(wrongTag, 11, 1));
    decryptor.request(analysedPacket(unknownCipher, 12, 2));
    decryptor.request(analysedPacket(beyondFrame, 13, 3));
    decryptor.request(analysedPacket(noTag, 14, 4));
    ASSERT_EQ(decryptor.stop(), 0);  // waits for every packet requested before

    const auto done = completions.done();
    ASSERT_EQ(done.size(), 5u);
    const std::vector<int32_t> results = {0, PF_CRYPTO_TAG_MISMATCH, PF_CRYPTO_CIPHER_FAILED,
                                          ResultCode::kInternal, PF_CRYPTO_AUTH_UNAVAILABLE};
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].index, static_cast<int64_t>(i));
        EXPECT_EQ(done[i].result, results[i]) << i;
    }
    EXPECT_EQ(done[0].size, 100);  // the tag is gone
    EXPECT_EQ(done[3].size, 132);  // refused as beyond its frame: size untouched
    // The wrong tag and the missing tag each count as an auth failure, and the unknown cipher as a
    // decrypt failure; the packet beyond its frame counts as neither.
    EXPECT_EQ(rxInfo.authFailed.load(), 2);
    EXPECT_EQ(rxInfo.decryptFailed.load(), 1);
    EXPECT_EQ(decryptor.destroy(), 0);
}

TEST(DataDecryptor, PacketsSpreadOverWorkersCompleteOnceInOrder) {
    test::CountingRxInformation rxInfo;
    Completions completions;
    // The last constructor argument is the worker count, as workerCount() shows.
    DataDecryptor decryptor(1, rxInfo, 2, 3, completions.callback());
    EXPECT_EQ(decryptor.workerCount(), 3);
    ASSERT_EQ(decryptor.start(1, KEY32, {}, {}, nullptr), 0);
    sim::StreamConfig config;
    config.cryptAlgo = 1;
    config.key = KEY32;
    config.ptype = sim::kPtypeAudio;
    // Far more than one worker's backlog before the next one comes in, requested at once.
    constexpr int N = 2000;
    std::vector<PacketDataInfo> packets;
    // All packets are built before any request, so the requests go in back to back and pile up on
    // the workers.
    for (int i = 0; i < N; ++i)
        packets.push_back(analysedPacket(config, i, i));
    for (const PacketDataInfo& packet : packets)
        decryptor.request(packet);
    ASSERT_EQ(decryptor.stop(), 0);
    auto done = completions.done();
    ASSERT_EQ(done.size(), static_cast<size_t>(N));
    std::vector<bool> seen(N);
    for (size_t i = 0; i < done.size(); ++i) {
        const Completed& c = done[i];
        EXPECT_EQ(c.result, 0);
        EXPECT_FALSE(seen[static_cast<size_t>(c.index)]);
        seen[static_cast<size_t>(c.index)] = true;
        EXPECT_EQ(c.index, static_cast<int64_t>(i));  // the request order, restored
    }
}

TEST(DataDecryptor, StartFailureAndStopWithoutStart) {
    test::CountingRxInformation rxInfo;
    Completions completions;
    DataDecryptor decryptor(2, rxInfo, 3, 2, completions.callback());
    EXPECT_EQ(decryptor.stop(), 0);
    const Bytes key20(20, 1);
    // A 20-byte key is refused. stop still returns 0, and the same object then starts with a
    // 32-byte key.
    EXPECT_EQ(decryptor.start(1, key20, {}, {}, nullptr), PF_CRYPTO_INVALID_ARGUMENT);
    EXPECT_EQ(decryptor.stop(), 0);  // after a failed start too
    EXPECT_EQ(decryptor.start(2, KEY32, {}, {}, nullptr), 0);
    EXPECT_EQ(decryptor.stop(), 0);
}

TEST(DataDecryptor, KeysAreNeverLogged) {
    test::CountingRxInformation rxInfo;
    DataDecryptor decryptor(5, rxInfo, 1, 1, [](int32_t, const PacketDataInfo&) {});
    // The log level is raised so that start prints its parameters. It is set back before the
    // assertions, so a failing ASSERT does not leave it raised.
    Logging::instance().setLogLevel(4);
    testing::internal::CaptureStdout();
    const int32_t r = decryptor.start(9, KEY32, AUTH_KEY, STREAM_IV, nullptr);
    decryptor.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    Logging::instance().setLogLevel(0);
    ASSERT_EQ(r, 0);
    EXPECT_NE(out.find("  secretKey=256bit"), std::string::npos) << out;
    EXPECT_NE(out.find("  iv=[0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08]"), std::string::npos)
        << out;
    // The keys are filled with 0xC7 and 0xD9, so either digit pair in the output would show key
    // bytes; the IV is printed in full and the key only by its length.
    EXPECT_EQ(out.find("C7"), std::string::npos) << out;
    EXPECT_EQ(out.find("D9"), std::string::npos) << out;
}

}  // namespace
}  // namespace tamor
