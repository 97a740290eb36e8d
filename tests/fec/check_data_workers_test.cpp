// The checker, the recoverer and the restorer on their own workers: a lossy metadata stream goes
// in from the test thread, finished units come out of the restorer's worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rxlib/data/result_code.h"
#include "rxlib/fec/check_data.h"
#include "rxlib/logging/logging.h"
#include "tests/fec/fec_stream.h"
#include "testsupport/null_rx_information.h"

namespace tamor::fectest {
namespace {

// Counts the statistics notifications; the counters are atomic because the workers report them
// while the test thread reads.
class CountingRxInfo : public sim::NullRxInformation {
  public:
    // needed is true for a block that took parity to rebuild and false for one complete without
    // it, so the two counts together cover every block.
    void notifyFecRecover(int32_t, bool needed) override { ++(needed ? recovered : clean); }
    void notifyFecRecoverFailed(int32_t) override { ++recoverFailed; }
    void notifyHeavyPacketLoss(int32_t) override { ++heavyLoss; }
    void notifyRefusedPackets(int32_t, int32_t packets) override { refused += packets; }

    std::atomic<int32_t> recovered{0}, clean{0}, recoverFailed{0}, heavyLoss{0}, refused{0};
};

// Records each restored unit by pts; the mutex is needed because onReceiveData runs on the
// restorer's worker while the test thread waits and reads.
class RecordingCallback : public RestoreCallback {
  public:
    JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) override {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(id, 7);
        const std::vector<uint8_t> bytes = info.data.toByteArray();
        // A unit without a loss record is stored with 0 lost slices.
        frames[info.pts] = {bytes, lost ? lost->lostSlices : 0};
        changed.notify_all();
        return JobFuture();
    }
    // Stop discards what is still queued: wait for the units first.
    bool waitForFrames(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return frames.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int64_t, std::pair<std::vector<uint8_t>, int32_t>> frames;  // pts -> bytes, lost
};

TEST(CheckDataWorkers, LossyStreamIsDeliveredExactlyThroughTheWorkers) {
    CountingRxInfo rx;
    Buffer ring = Buffer::create(6'291'456);
    std::unique_ptr<CheckData> checker = checkDataFactory(0, rx, 3, ring);
    auto callback = std::make_shared<RecordingCallback>();
    ASSERT_EQ(checker->start(7, callback, nullptr, RestoreCallback::noop()), 0);

    // 20 frames of 16 units, blocks of 8 media + 2 parity. Frame 5 loses 3 media of its
    // first block (beyond repair); every other lossy block loses at most 2.
    FecStreamBuilder stream({10, 2, false, 5000, 0x40});
    stream.addFrames(20, 16);
    // 16 units make two blocks of 10 packets, so each frame spans 20 positions and the stream 400.
    // 41 to 43 are media 1 to 3 of block 4, the first block of the frame with pts 3; 25 and 29 hit
    // block 2, 101 and 108 block 10, and 3, 260 and 399 one block each.
    const std::set<size_t> lost = {3, 25, 29, 41, 42, 43, 101, 108, 260, 399};
    int64_t index = 0;
    for (size_t i = 0; i < stream.packets().size(); ++i) {
        if (lost.count(i) != 0) {
            continue;
        }
        // The index counts only packets handed over, so skipped positions leave no gap in it.
        const PacketDataInfo p = toPacketData(stream.packets()[i], index++);
        if (i == 77) {
            checker->onDecryptedFailed(p);  // gives up its turn; repaired by parity
        } else {
            checker->request(p);
        }
    }
    ASSERT_TRUE(callback->waitForFrames(20));
    ASSERT_EQ(checker->stop(), 0);
    // A second stop answers kNotStarted.
    EXPECT_EQ(checker->stop(), ResultCode::kNotStarted);

    std::lock_guard<std::mutex> lock(callback->mutex);
    ASSERT_EQ(callback->frames.size(), 20u);
    for (const auto& [pts, frame] : callback->frames) {
        // The frame with pts 3 is delivered with its 3 lost slices; its bytes are not compared.
        if (pts == 3) {
            EXPECT_EQ(frame.second, 3);
        } else {
            EXPECT_EQ(frame.second, 0) << "pts " << pts;
            EXPECT_EQ(frame.first, stream.frames().at(pts)) << "pts " << pts;
        }
    }
    EXPECT_EQ(rx.recovered.load(), 6);  // blocks 0, 2, 4, 7, 10 and 26
    EXPECT_EQ(rx.recoverFailed.load(), 1);
    // The other 34 of the 40 blocks report clean, block 39 among them, since it lost only its last
    // parity packet.
    EXPECT_EQ(rx.clean.load(), 40 - 6);
    EXPECT_EQ(checker->destroy(), 0);
}

// The second round uses an auth unit, whose size the assembly tests show as 1376 rather than 1408;
// its frames come out exact only if the restart takes the new stream's constants.
TEST(CheckDataWorkers, StopAndStartAgainTakesNewStreamConstants) {
    CountingRxInfo rx;
    Buffer ring = Buffer::create(6'291'456);
    std::unique_ptr<CheckData> checker = checkDataFactory(1, rx, 3, ring);
    for (bool auth : {false, true}) {
        auto callback = std::make_shared<RecordingCallback>();
        ASSERT_EQ(checker->start(7, callback, nullptr, RestoreCallback::noop()), 0);
        // Blocks of five media and one parity, and frames of five units: one block per frame,
        // starting at sequence 100 in both rounds.
        FecStreamBuilder stream({6, 1, auth, 100, 0x40});
        stream.addFrames(3, 5);
        int64_t index = 0;
        for (size_t i = 0; i < stream.packets().size(); ++i) {
            // Position 2 is a media slice of the first block, rebuilt from its one parity packet.
            if (i != 2) {
                checker->request(toPacketData(stream.packets()[i], index++));
            }
        }
        ASSERT_TRUE(callback->waitForFrames(3));
        ASSERT_EQ(checker->stop(), 0);
        std::lock_guard<std::mutex> lock(callback->mutex);
        ASSERT_EQ(callback->frames.size(), 3u);
        for (const auto& [pts, frame] : callback->frames) {
            EXPECT_EQ(frame.second, 0);
            EXPECT_EQ(frame.first, stream.frames().at(pts));
        }
    }
    EXPECT_EQ(checker->destroy(), 0);
}

// A camera that changes its parity count from 2 to 1 and back: the stream keeps its first
// count; each packet refused for the other one counts as lost in the statistics, and the log
// says why once per start, so that the host can start the stream again.
TEST(CheckDataWorkers, AnotherParityCountCountsAsLostAndIsToldOncePerStart) {
    const std::string told =
        "FEC parity count changed from 2 to 1: packets refused; restart the stream";
    CountingRxInfo rx;
    Buffer ring = Buffer::create(6'291'456);
    std::unique_ptr<CheckData> checker = checkDataFactory(2, rx, 3, ring);
    // before holds sequence numbers 1000 to 1019 (two frames of 8 units in blocks of 8 media + 2
    // parity); other and after continue from there without a gap.
    FecStreamBuilder before({10, 2, false, 1000, 0x40});
    before.addFrames(2, 8);
    FecStreamBuilder other({5, 1, false, 1020, 0x40});
    for (int64_t pts : {3, 4}) {
        // Frames with pts 3 and 4 of six units each, in blocks of 4 media and 1 parity.
        other.addFrame(pts, 6 * other.unitSize());
    }
    FecStreamBuilder after(
        {10, 2, false, 1020 + static_cast<int64_t>(other.packets().size()), 0x40});
    for (int64_t pts : {5, 6}) {
        after.addFrame(pts, 8 * after.unitSize());
    }
    // Log level 1 makes the refusal message reach the captured stdout; level 0 is restored
    // afterwards.
    Logging::instance().setLogLevel(1);
    testing::internal::CaptureStdout();
    // Both starts use the same checker and rx, feeding all three parts with indices from 0.
    for (int start = 0; start < 2; ++start) {
        auto callback = std::make_shared<RecordingCallback>();
        ASSERT_EQ(checker->start(7, callback, nullptr, RestoreCallback::noop()), 0);
        int64_t index = 0;
        for (const FecStreamBuilder* part : {&before, &other, &after}) {
            for (const WirePacket& packet : part->packets()) {
                checker->request(toPacketData(packet, index++));
            }
        }
        // Four frames, pts 1, 2, 5 and 6; frames 3 and 4 are refused packet by packet and never
        // delivered.
        ASSERT_TRUE(callback->waitForFrames(4));
        ASSERT_EQ(checker->stop(), 0);
        std::lock_guard<std::mutex> lock(callback->mutex);
        EXPECT_EQ(callback->frames.size(), 4U);
        for (const auto& [pts, frame] : callback->frames) {
            const auto& sent = pts < 3 ? before.frames() : after.frames();
            EXPECT_EQ(frame.second, 0) << "pts " << pts;
            EXPECT_EQ(frame.first, sent.at(pts)) << "pts " << pts;
        }
        // rx is shared across starts, so the refused count grows by other's packet count each
        // round.
        EXPECT_EQ(rx.refused.load(), (start + 1) * static_cast<int32_t>(other.packets().size()));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    Logging::instance().setLogLevel(0);
    size_t lines = 0;
    for (size_t at = out.find(told); at != std::string::npos; at = out.find(told, at + 1)) {
        ++lines;
    }
    // Two messages, one per start, however many of other's packets were refused.
    EXPECT_EQ(lines, 2U) << out;
    EXPECT_EQ(checker->destroy(), 0);
}

}  // namespace
}  // namespace tamor::fectest
