// Heap allocations of the whole library per datagram once a stream is warm: every worker of the
// receive chain, the hand-offs between them and the host callbacks, driven through the public
// C interface with USB bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/alloc/allocation_counter.h"
#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/media_samples.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::alloctest {
namespace {

// A host that checks every video frame against what was sent without allocating itself.
class CheckingHost {
  public:
    explicit CheckingHost(const std::vector<sim::SentFrame>& sent) : sent_(sent) {
        info_.videoCb = {this, &videoTable_};
        info_.audioCb = {this, &otherTable_};
        info_.metaCb = {this, &otherTable_};
        info_.commonCb = {this, &commonTable_};
        info_.videoDebugCb = {this, &debugTable_};
        info_.audioDebugCb = {this, &debugTable_};
        info_.metaDebugCb = {this, &debugTable_};
    }

    const TamorCallbackInfo* callbacks() const { return &info_; }
    int64_t delivered() const { return delivered_.load(); }
    int64_t wrong() const { return wrong_.load(); }

    bool waitForFrames(int64_t count) const {
        for (int i = 0; i < 20000 && delivered() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return delivered() >= count;
    }

  private:
    static void onVideo(void* user, int32_t, const TamorOutputInfo* out,
                        const TamorDataLostInfo* lost) {
        auto* host = static_cast<CheckingHost*>(user);
        const int64_t i = host->delivered_.load();
        const bool right = lost == nullptr && i < static_cast<int64_t>(host->sent_.size()) &&
                           out->size == static_cast<int32_t>(host->sent_[i].data.size()) &&
                           std::memcmp(out->data, host->sent_[i].data.data(), out->size) == 0;
        host->wrong_ += right ? 0 : 1;
        host->delivered_.store(i + 1);
    }
    static void onOther(void*, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*) {}
    static void onLost(void*, int32_t) {}
    static void onSpec(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
    static void onPacketInfo(void*, int32_t, int64_t, int32_t, int32_t, float) {}
    static void onDebugEvent(void*, int32_t, const TamorDebugEventInfo*) {}

    const std::vector<sim::SentFrame>& sent_;
    std::atomic<int64_t> delivered_{0};
    std::atomic<int64_t> wrong_{0};
    TamorDataCallbackTable videoTable_{&onVideo};
    TamorDataCallbackTable otherTable_{&onOther};
    TamorCommonCallbackTable commonTable_{&onLost};
    TamorDebugCallbackTable debugTable_{&onSpec, &onPacketInfo, &onDebugEvent};
    TamorCallbackInfo info_{};
};

// Video with FEC 10 + 2, AES-CTR and HMAC tags, one media slice lost in every block.
TEST(LibraryAllocation, WarmStreamAllocatesNothingPerDatagram) {
    constexpr int kWarmFrames = 400;
    constexpr int kMeasuredFrames = 400;
    sim::StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.fecMediaPerBlock = 10;
    config.fecParity = 2;
    config.cryptAlgo = 1;
    config.key = sim::patternBytes(16, 1);
    config.authKey = sim::patternBytes(32, 2);
    sim::StreamSimulator video(config);

    // One byte stream per frame: the host feeds a frame once the one before it has arrived, as
    // a camera paces its stream, so queues stay at their working depth.
    std::vector<sim::UsbByteStream> frames(kWarmFrames + kMeasuredFrames);
    int64_t measuredDatagrams = 0;
    for (int i = 0; i < kWarmFrames + kMeasuredFrames; ++i) {
        sim::H264Sample s;
        s.type = i % 30 == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
        s.sliceBytes = 20000;
        s.seed = static_cast<uint32_t>(i);
        std::vector<sim::Datagram> packets = video.sendFrame(sim::makeH264Frame(s), i, i);
        std::vector<sim::Datagram> kept;
        for (size_t p = 0; p < packets.size(); ++p) {
            if (p % 12 != 3) {
                kept.push_back(std::move(packets[p]));
            }
        }
        frames[i].append(kept);
        measuredDatagrams += i < kWarmFrames ? 0 : static_cast<int64_t>(kept.size());
    }
    frames.back().appendTerminator();
    std::vector<std::vector<std::span<const uint8_t>>> chunks;
    for (const auto& frame : frames) {
        chunks.push_back(frame.chunks(16384));
    }

    CheckingHost host(video.sentFrames());
    ASSERT_EQ(Tamor_initializeLib(), 0);
    TamorStartOption option{};
    option.audioPort = -1;
    option.metaPort = -1;
    sim::setStreamKeys(option, config);
    const int32_t id = Tamor_start(3, 0, nullptr, nullptr, host.callbacks(), &option);
    ASSERT_GE(id, 0);
    // A frame's last packet goes on when the next packet's magic arrives: frame i - 1 is
    // complete once frame i has been fed.
    const auto feed = [&](int first, int end) {
        for (int i = first; i < end; ++i) {
            for (const auto chunk : chunks[i]) {
                if (Tamor_putUsbData(id, chunk.data(), static_cast<int32_t>(chunk.size())) != 0) {
                    return false;
                }
            }
            if (!host.waitForFrames(i)) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(feed(0, kWarmFrames));

    int64_t allocations = 0;
    int64_t mappings = 0;
    bool allArrived = false;
    {
        ProcessAllocationScope scope;
        MappingScope mappingScope;
        allArrived = feed(kWarmFrames, kWarmFrames + kMeasuredFrames) &&
                     host.waitForFrames(kWarmFrames + kMeasuredFrames);
        allocations = scope.count();
        mappings = mappingScope.count();
    }
    EXPECT_EQ(Tamor_stop(id), 0);
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    ASSERT_TRUE(allArrived);
    EXPECT_EQ(host.wrong(), 0);
    const double perDatagram = static_cast<double>(allocations) / measuredDatagrams;
    std::printf("%lld %s over %lld datagrams: %.4f per datagram\n",
                static_cast<long long>(allocations), AllocationScope::counted(),
                static_cast<long long>(measuredDatagrams), perDatagram);
    // The once-a-second monitor and timers may allocate now and then; nothing per datagram.
    EXPECT_LT(perDatagram, 0.01);
    // Nor does a warm stream map memory (a mapping waits on the process's memory-map lock).
    EXPECT_EQ(mappings, 0);
}

}  // namespace
}  // namespace tamor::alloctest
