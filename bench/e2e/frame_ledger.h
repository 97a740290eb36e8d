#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bench/e2e/bench_stream.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor::bench {

// The host's video callback: checks each delivered frame against what the camera sent (the
// frame index travels as pts) and notes when it came. Written only on the library's video
// worker; read by the main thread after Tamor_stop returned.
class FrameLedger {
  public:
    enum State : uint8_t { kNone, kExact, kLossRecord, kMismatch };
    struct Seen {
        int64_t callbackNs = 0;
        State state = kNone;
        int32_t size = 0;       // as delivered
        int32_t firstDiff = 0;  // first byte that differs from the frame sent (kMismatch)
        int64_t sameAs = -1;    // kMismatch: a nearby frame whose bytes these are, or -1
    };

    FrameLedger(const BenchStream& stream, int64_t frames);
    FrameLedger(const FrameLedger&) = delete;
    FrameLedger& operator=(const FrameLedger&) = delete;

    const TamorCallbackInfo* callbacks() const { return &info_; }

    int64_t delivered() const { return delivered_.load(std::memory_order_acquire); }
    const std::vector<Seen>& seen() const { return seen_; }
    int64_t duplicates() const { return duplicates_; }
    int64_t unexpected() const { return unexpected_; }

  private:
    static void onVideo(void* user, int32_t id, const TamorOutputInfo* out,
                        const TamorDataLostInfo* lost);
    int32_t firstDifference(int64_t index, const TamorOutputInfo& out) const;
    static void onOther(void*, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*) {}

    const BenchStream& stream_;
    std::vector<Seen> seen_;
    int64_t duplicates_ = 0;
    int64_t unexpected_ = 0;
    std::atomic<int64_t> delivered_{0};

    TamorDataCallbackTable video_{&onVideo};
    TamorDataCallbackTable other_{&onOther};
    TamorCallbackInfo info_{};
};

}  // namespace tamor::bench
