#include "rxlib/monitor/packet_monitor.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/logging/logging.h"
#include "tests/media/media_test_support.h"

namespace tamor::test {
namespace {

constexpr int64_t MS = 1'000'000;
constexpr int32_t STREAM_ID = 9;

struct PacketInfo {
    int32_t id;
    int64_t bitRate;
    int32_t packets, lost;
    float lossRate;
};

class RecordingDebug : public ITamorDebugCallback {
  public:
    void onNotifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) override {
        std::lock_guard lock(mutex);
        events.push_back(info);
    }
    void onNotifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                            float lossRate) override {
        std::lock_guard lock(mutex);
        infos.push_back({id, bitRate, packets, lost, lossRate});
    }
    void onNotifyPacketSpec(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}

    std::mutex mutex;
    std::vector<PacketInfo> infos;
    std::vector<TamorDebugEventInfo> events;
};

// The receiver worker as a queue the test runs by hand, and a clock it sets.
class PacketMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logging_.setLogLevel(kLogDebug);
        monitor_ = std::make_unique<PacketMonitor>(
            rx_, logging_.getLogger("PAv-0"),
            [this](Job job, std::chrono::microseconds delay) {
                EXPECT_EQ(delay, PacketMonitor::SECOND);
                jobs_.push_back(std::move(job));
            },
            [this] { return now_; });
    }

    void start(int32_t downTimeLimit) { monitor_->prepare(STREAM_ID, debug_, downTimeLimit); }

    void packet(int32_t bytes) {
        PacketDataInfo p(Buffer::create(bytes), now_);
        p.size = bytes;
        monitor_->received(p);
        monitor_->startReceiving();
    }

    // Lets one second pass and runs the job that closes it.
    void second() {
        now_ += 1000 * MS;
        ASSERT_FALSE(jobs_.empty());
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
    }

    std::shared_ptr<CapturePrinter> printer_ = std::make_shared<CapturePrinter>();
    Logging logging_{printer_};
    FakeRxInformation rx_;
    std::shared_ptr<RecordingDebug> debug_ = std::make_shared<RecordingDebug>();
    std::deque<Job> jobs_;
    int64_t now_ = 5'000'000 * MS;  // far from 0, as the monotonic clock is
    std::unique_ptr<PacketMonitor> monitor_;
};

TEST_F(PacketMonitorTest, ClosesEachSecondWithItsFigures) {
    start(0);
    for (int i = 0; i < 1024; ++i)
        packet(1024);  // 1,048,576 bytes
    second();
    for (int i = 0; i < 90; ++i)
        packet(100);
    monitor_->addLost(10);
    second();
    second();
    ASSERT_EQ(debug_->infos.size(), 3U);
    // The first second counts one packet fewer than it saw.
    EXPECT_EQ(debug_->infos[0].id, STREAM_ID);
    EXPECT_EQ(debug_->infos[0].bitRate, 8'388'608);
    EXPECT_EQ(debug_->infos[0].packets, 1023);
    EXPECT_FLOAT_EQ(debug_->infos[0].lossRate, 0.0F);
    EXPECT_EQ(debug_->infos[1].bitRate, 72'000);
    EXPECT_EQ(debug_->infos[1].packets, 90);
    EXPECT_EQ(debug_->infos[1].lost, 10);
    EXPECT_FLOAT_EQ(debug_->infos[1].lossRate, 0.1F);
    EXPECT_EQ(debug_->infos[2].bitRate, 0);
    EXPECT_FLOAT_EQ(debug_->infos[2].lossRate, 0.0F);
    EXPECT_TRUE(printer_->contains("PacketMonitor: bitRate=8.00 Mbps , lossRate=0.0"));
    EXPECT_EQ(debug_->events.size(), 3U);
}

TEST_F(PacketMonitorTest, ErrorCountersOfEachSecond) {
    using E = PacketMonitor::DebugEvent;
    start(0);
    packet(10);
    for (auto e : {E::FecRecoverFailed, E::DecryptFailed, E::DecryptFailed, E::AuthFailed,
                   E::HeavyPacketLoss, E::JpegSliceError, E::MetaSliceError, E::FecNeededBlock,
                   E::FecCleanBlock, E::FecCleanBlock, E::FecCleanBlock}) {
        monitor_->addDebugEvent(e);
    }
    second();
    second();
    ASSERT_EQ(debug_->events.size(), 2U);
    const auto& a = debug_->events[0];
    EXPECT_EQ(a.fecRecoverFailed, 1);
    EXPECT_EQ(a.decryptFailed, 2);
    EXPECT_EQ(a.authFailed, 1);
    EXPECT_EQ(a.heavyPacketLoss, 1);
    EXPECT_EQ(a.jpegSliceError, 1);
    EXPECT_EQ(a.metaSliceError, 1);
    EXPECT_FLOAT_EQ(a.fecNeededRatio, 0.25F);
    const auto& b = debug_->events[1];
    EXPECT_EQ(b.decryptFailed, 0);
    EXPECT_FLOAT_EQ(b.fecNeededRatio, 0.0F);
}

// A silent stream: one report with bit rate 0, then only the error counters, until the limit.
TEST_F(PacketMonitorTest, SilenceIsReportedOnceThenDownTime) {
    start(3000);  // 3000 * 2^20 ns, about 3.1 s
    packet(100);
    second();  // 1 s after the packet
    second();  // 2 s: bit rate 0, reported once
    second();  // 3 s: not reported again
    EXPECT_EQ(debug_->infos.size(), 2U);
    EXPECT_EQ(debug_->infos[1].bitRate, 0);
    EXPECT_EQ(debug_->events.size(), 3U);
    EXPECT_EQ(rx_.downTime, 0);
    second();  // 4 s: past the limit
    EXPECT_EQ(rx_.downTime, 1);
    EXPECT_EQ(debug_->events.size(), 3U);  // not for the last second
    EXPECT_FALSE(monitor_->isReceiving());
    EXPECT_TRUE(jobs_.empty());
    // The next packet starts it again.
    packet(100);
    EXPECT_TRUE(monitor_->isReceiving());
    EXPECT_EQ(jobs_.size(), 1U);
}

TEST_F(PacketMonitorTest, NoDownTimeWithoutALimit) {
    start(0);
    packet(100);
    for (int i = 0; i < 30; ++i)
        second();
    EXPECT_EQ(rx_.downTime, 0);
    EXPECT_EQ(debug_->events.size(), 30U);
}

// Until a packet is counted, down time runs from the start of the job, not from time 0.
TEST_F(PacketMonitorTest, StartBeforeTheFirstCountedPacketIsNotDownTime) {
    start(2000);
    monitor_->startReceiving();
    second();
    EXPECT_EQ(rx_.downTime, 0);
    EXPECT_TRUE(monitor_->isReceiving());
    second();
    second();
    EXPECT_EQ(rx_.downTime, 1);
}

TEST_F(PacketMonitorTest, StoppedRunReportsNoMore) {
    start(0);
    packet(100);
    monitor_->stopReceiving();
    second();
    EXPECT_TRUE(debug_->infos.empty());
    EXPECT_TRUE(jobs_.empty());
}

// A stop and a start within one second: the old job ends, one chain runs.
TEST_F(PacketMonitorTest, QuickRestartKeepsOneJobChain) {
    start(0);
    packet(100);
    monitor_->stopReceiving();
    start(0);
    packet(100);
    ASSERT_EQ(jobs_.size(), 2U);
    second();  // the old run's job
    EXPECT_TRUE(debug_->infos.empty());
    second();
    EXPECT_EQ(debug_->infos.size(), 1U);
    for (int i = 0; i < 3; ++i)
        second();
    EXPECT_EQ(jobs_.size(), 1U);
    EXPECT_EQ(debug_->events.size(), 4U);
}

TEST_F(PacketMonitorTest, RestartShowsNoCountsFromBefore) {
    start(0);
    packet(100);
    monitor_->addDebugEvent(PacketMonitor::DebugEvent::AuthFailed);
    monitor_->addLost(3);
    monitor_->stopReceiving();
    jobs_.clear();
    start(0);
    packet(100);
    second();
    ASSERT_EQ(debug_->events.size(), 1U);
    EXPECT_EQ(debug_->events[0].authFailed, 0);
    EXPECT_EQ(debug_->infos[0].lost, 0);
    EXPECT_EQ(debug_->infos[0].packets, 0);
}

TEST_F(PacketMonitorTest, WithoutDebugCallbackStillDetectsDownTime) {
    monitor_->prepare(STREAM_ID, nullptr, 1000);
    packet(10);
    second();
    second();
    EXPECT_EQ(rx_.downTime, 1);
}

}  // namespace
}  // namespace tamor::test
