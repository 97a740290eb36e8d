#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "rxlib/trace/trace.h"
#include "tests/trace/scratch_directory.h"

namespace tamor {
namespace {

constexpr int32_t RECORDERS = 4;

// Each recorder writes records that check themselves: time = its running number, trace id and
// p16 = its thread number, p32 = the running number, event = thread number + 100.
void recorder(int32_t thread, const std::atomic<bool>& stop) {
    for (int32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
        Trace::record(n, thread, static_cast<Trace::Event>(100 + thread), n, thread);
        if (n % 64 == 0) {
            std::this_thread::yield();
        }
    }
}

struct Check {
    int32_t valid = 0;
    int32_t wellFormed = 0;
    bool inOrder = true;
};

// Every record present must be whole: a recorder's (see above) or a registry event (start,
// stop, now receiving, packet layout) of a registered object at a real time. Each recorder's
// records must rise in slot order.
Check inspect(const Trace& trace) {
    Check c;
    c.valid = static_cast<int32_t>(
        std::min<uint64_t>(trace.count(), static_cast<uint64_t>(trace.capacity())));
    std::vector<int64_t> last(RECORDERS, 0);
    for (int32_t s = 0; s < c.valid; ++s) {
        const auto b = trace.buffer().subspan(static_cast<size_t>(s) * 16, 16);
        int64_t time = 0;
        for (int i = 6; i >= 0; --i) {
            time = time << 8 | b[i];
        }
        const int32_t id = b[8] | b[9] << 8;
        const int32_t p16 = b[10] | b[11] << 8;
        const int64_t p32 = b[12] | b[13] << 8 | b[14] << 16 | static_cast<int64_t>(b[15]) << 24;
        if (b[7] <= Trace::PACKET_SPEC) {
            c.wellFormed += (id >= 1 && time != 0) ? 1 : 0;
            continue;
        }
        if (id >= RECORDERS || b[7] != 100 + id || p16 != id || p32 != time || time == 0) {
            continue;
        }
        ++c.wellFormed;
        if (time <= last[id]) {
            c.inOrder = false;
        }
        last[id] = time;
    }
    return c;
}

TEST(TraceStress, RecordersWhileTracesStartAndFinish) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < RECORDERS; ++t) {
        threads.emplace_back(recorder, t, std::cref(stop));
    }
    // Objects come and go in the registry while starts seed from it.
    std::thread registrar([&] {
        for (int32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const int32_t id = Trace::getTraceId(Trace::ClassId::PacketAnalyser, i % 8, 1, 0);
            Trace::onStartReceive(id, i);
            Trace::objectInfo(id)->setSpec({i % 4, 2, 0, 0, 0, -1});
            Trace::setPacketSpecEvent(Trace::clockNs(), *Trace::objectInfo(id));
            Trace::onStopReceive(id);
        }
    });

    test::ScratchDirectory dir;
    int64_t recorded = 0;
    for (int32_t round = 0; round < 200; ++round) {
        const bool ring = round % 3 == 2;
        ASSERT_EQ(Trace::start(ring ? 256 : 4096, ring), 0);
        for (int i = 0; i < 50 && Trace::isEnabled(); ++i) {
            std::this_thread::yield();
        }
        if (round % 50 == 0) {
            EXPECT_EQ(Trace::finish(dir.path(), nullptr), 0);
            continue;
        }
        const auto trace = Trace::detach();
        ASSERT_NE(trace, nullptr);
        if (ring) {
            continue;  // a ring that laps may overwrite a record while it is being written
        }
        // Every slot handed out, up to the capacity, holds a whole record.
        const Check c = inspect(*trace);
        EXPECT_EQ(c.wellFormed, c.valid) << "round " << round;
        recorded += c.valid;
        EXPECT_TRUE(c.inOrder) << "round " << round;
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    registrar.join();
    Trace::clearObjects();
    EXPECT_GT(recorded, 0);
    // File names have a resolution of one second, so the finishes may share one file.
    EXPECT_FALSE(dir.filesStartingWith("tamorlib_trace_").empty());
}

}  // namespace
}  // namespace tamor
