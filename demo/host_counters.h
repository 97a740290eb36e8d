#pragma once

#include <atomic>
#include <cstdint>

#include "rxlib/include/tamor/tamor_api.h"

namespace tamor::demo {

// What the host has seen of one stream kind so far.
struct KindTotals {
    int64_t units = 0;
    int64_t unitsWithLoss = 0;
    int64_t lostSlices = 0;
    int64_t packets = 0;
    int64_t lostPackets = 0;
    int64_t failedRecoveries = 0;
    int64_t lastBitRate = 0;          // bits in the library's last reported second
    float lastFecNeededRatio = 0.0f;  // share of FEC blocks that needed recovery, same second
};

// The stream as its first accepted packet described it.
struct StreamSpec {
    bool seen = false;
    int32_t parityPackets = 0;
    int32_t cryptAlgo = 0;
    bool authenticated = false;
};

// The demo host's callback set: counts what the library delivers and reports. Data and debug
// callbacks of each kind run on that kind's receiver thread, the stream-lost callback on the
// library's interface thread; every counter is atomic so the main thread can read it any time.
class HostCounters {
  public:
    HostCounters();
    HostCounters(const HostCounters&) = delete;
    HostCounters& operator=(const HostCounters&) = delete;

    // The callbacks to pass to Tamor_start; valid while this object lives.
    const TamorCallbackInfo* callbacks() const { return &info_; }

    // kind is TAMOR_KIND_VIDEO, TAMOR_KIND_AUDIO or TAMOR_KIND_META.
    KindTotals totals(int32_t kind) const;
    StreamSpec spec(int32_t kind) const;
    bool streamLost() const { return streamLost_.load(); }

  private:
    struct Kind {
        std::atomic<int64_t> units{0};
        std::atomic<int64_t> unitsWithLoss{0};
        std::atomic<int64_t> lostSlices{0};
        std::atomic<int64_t> packets{0};
        std::atomic<int64_t> lostPackets{0};
        std::atomic<int64_t> failedRecoveries{0};
        std::atomic<int64_t> lastBitRate{0};
        std::atomic<float> lastFecNeededRatio{0.0f};
        std::atomic<bool> specSeen{false};
        std::atomic<int32_t> parityPackets{0};
        std::atomic<int32_t> cryptAlgo{0};
        std::atomic<bool> authenticated{false};
    };

    static void onReceiveData(void* user, int32_t id, const TamorOutputInfo* out,
                              const TamorDataLostInfo* lost);
    static void onLostReceiving(void* user, int32_t id);
    static void onPacketSpec(void* user, int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                             int32_t keyLength, int32_t auth, int32_t hasAuth);
    static void onPacketInfo(void* user, int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                             float lossRate);
    static void onDebugEvent(void* user, int32_t id, const TamorDebugEventInfo* event);

    const Kind& kind(int32_t k) const { return kinds_[k - TAMOR_KIND_VIDEO]; }

    Kind kinds_[3];
    std::atomic<bool> streamLost_{false};
    TamorDataCallbackTable dataTable_{};
    TamorCommonCallbackTable commonTable_{};
    TamorDebugCallbackTable debugTable_{};
    TamorCallbackInfo info_{};
};

}  // namespace tamor::demo
