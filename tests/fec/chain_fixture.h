#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "rxlib/data/buffer.h"
#include "rxlib/fec/in_order_checker.h"
#include "tests/fec/fec_stream.h"
#include "tests/fec/recording_chain.h"

namespace tamor::fectest {

// One ring per size for the whole test program: making a large buffer is slow under the
// sanitizers, and what a previous chain left in it does not matter (every block position is
// written or zeroed before it is read).
inline Buffer sharedRing(int32_t size) {
    static std::map<int32_t, Buffer> rings;
    auto it = rings.find(size);
    if (it == rings.end()) {
        it = rings.emplace(size, Buffer::create(size)).first;
    }
    return it->second;
}

// Checker and fake neighbours wired together, driven one packet at a time.
struct Chain {
    explicit Chain(int32_t kind = 1, int32_t ringSize = 4 << 20)
        : ring(sharedRing(ringSize)), checker(streamKindOf(kind), ring, out) {}

    // Hands the packet on with the next packet index; queued recoveries run right after.
    void feed(const WirePacket& packet) {
        checker.request(toPacketData(packet, nextIndex++));
        out.runRecoveries();
    }
    // Feeds all packets except those whose position in the list is in `lost`.
    void feedAll(const std::vector<WirePacket>& packets, const std::set<size_t>& lost = {}) {
        for (size_t i = 0; i < packets.size(); ++i) {
            if (lost.count(i) == 0) {
                feed(packets[i]);
            }
        }
    }

    RecordingChain out;
    Buffer ring;
    InOrderChecker checker;
    int64_t nextIndex = 0;
};

// Every delivered frame without a loss record equals the frame that was sent.
inline void expectCleanFramesExact(const RecordingChain& out, const FecStreamBuilder& stream) {
    for (const DeliveredFrame& f : out.delivered) {
        if (f.lost == 0) {
            ASSERT_EQ(stream.frames().count(f.pts), 1u) << "pts " << f.pts;
            EXPECT_EQ(f.bytes, stream.frames().at(f.pts)) << "pts " << f.pts;
        }
    }
}

}  // namespace tamor::fectest
