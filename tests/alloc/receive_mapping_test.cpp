// A receive area maps its arrays before the receive loop runs: a mapping in the loop waits on
// the process's memory-map lock, which another thread may hold for milliseconds while datagrams
// pile up in the socket.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>

#include "rxlib/intake/receive_area.h"
#include "tests/alloc/allocation_counter.h"

namespace tamor::alloctest {
namespace {

constexpr int32_t kArrayBytes = 1 << 20;  // mapped, not from the heap
constexpr int32_t kDatagram = 1472;

// Receives datagrams into the area as the loop does and holds their records as the analyser
// does while it lags behind: records are dropped oldest first while more than the lag's bytes
// are held. Each datagram carries its number, checked when its record is dropped, so an array
// handed out while a record still described it would show.
class LaggingStream {
  public:
    explicit LaggingStream(ReceiveArea& area) : area_(area) {}

    // Receives `datagrams` datagrams while the lag moves from `fromLag` to `toLag` bytes.
    void run(int64_t datagrams, int64_t fromLag, int64_t toLag) {
        for (int64_t i = 0; i < datagrams; ++i) {
            const int64_t lag = fromLag + (toLag - fromLag) * i / datagrams;
            uint8_t* target = area_.target();
            ASSERT_TRUE(area_.hasArray());
            std::memcpy(target, &next_, sizeof next_);
            held_.push_back({area_.record(kDatagram, next_), next_});
            heldBytes_ += kDatagram;
            ++next_;
            area_.advance(kDatagram);
            while (heldBytes_ > lag) {
                dropOldest();
            }
        }
    }

    void dropAll() {
        while (!held_.empty()) {
            dropOldest();
        }
    }

    int64_t overwritten() const { return overwritten_; }

  private:
    struct Held {
        PacketDataInfo record;
        int64_t number;
    };

    void dropOldest() {
        int64_t seen = 0;
        std::memcpy(&seen, held_.front().record.addressAt(0), sizeof seen);
        overwritten_ += seen == held_.front().number ? 0 : 1;
        held_.pop_front();
        heldBytes_ -= kDatagram;
    }

    ReceiveArea& area_;
    std::deque<Held> held_;
    int64_t heldBytes_ = 0;
    int64_t next_ = 0;
    int64_t overwritten_ = 0;
};

// The analyser's lag stays under an array: the loop wakes it before it lags a quarter of its ring.
TEST(ReceiveMapping, AStreamLaggingUnderAnArrayBehindMapsNothingOnceTheAreaIsMade) {
    if (!MappingScope::counts()) {
        GTEST_SKIP() << "mappings are not counted under a sanitizer";
    }
    ReceiveArea area(kArrayBytes);
    LaggingStream stream(area);
    int64_t mapped = 0;
    {
        MappingScope scope;
        // 16 arrays' worth; the lag swings between none and three quarters of an array.
        const int64_t maxLag = int64_t{kArrayBytes} * 3 / 4;
        for (int swing = 0; swing < 8; ++swing) {
            stream.run(kArrayBytes / kDatagram, 0, maxLag);
            stream.run(kArrayBytes / kDatagram, maxLag, 0);
        }
        mapped = scope.count();
    }
    stream.dropAll();
    EXPECT_EQ(stream.overwritten(), 0);
    EXPECT_EQ(mapped, 0);
}

TEST(ReceiveMapping, ArraysMappedInABurstAreKeptForTheNextBurst) {
    if (!MappingScope::counts()) {
        GTEST_SKIP() << "mappings are not counted under a sanitizer";
    }
    ReceiveArea area(kArrayBytes);
    LaggingStream stream(area);
    const int64_t perArray = kArrayBytes / kDatagram;
    const int64_t burstLag = int64_t{3} * kArrayBytes;  // beyond the spares mapped at the start
    stream.run(4 * perArray, burstLag, burstLag);
    stream.run(4 * perArray, 0, 0);
    int64_t mapped = 0;
    {
        MappingScope scope;
        stream.run(4 * perArray, burstLag, burstLag);
        stream.run(4 * perArray, 0, 0);
        mapped = scope.count();
    }
    stream.dropAll();
    EXPECT_EQ(stream.overwritten(), 0);
    EXPECT_EQ(mapped, 0);
}

}  // namespace
}  // namespace tamor::alloctest
