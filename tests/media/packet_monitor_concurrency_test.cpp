/*
 * Checks that PacketMonitor's counters can be fed from three threads at once while a real worker
 * closes its seconds. The scheduling callback posts each closing job to the worker and posts no
 * more after 200, so the chain of seconds ends by itself. Each thread repeats one kind of count
 * 20000 times and calls startReceiving partway, so starting races with counting. After the threads
 * join and the chain has ended, the test stops the monitor, ends the worker and checks every
 * report that CountingDebug collected.
 */
#include "rxlib/monitor/packet_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/worker.h"
#include "tests/media/media_test_support.h"

namespace tamor::test {
namespace {

// Keeps each report's bit rate and packet count under a mutex, since reports arrive on the
// worker's thread.
class CountingDebug : public ITamorDebugCallback {
  public:
    void onNotifyDebugEvent(int32_t, const TamorDebugEventInfo&) override {}
    void onNotifyPacketInfo(int32_t, int64_t bitRate, int32_t packets, int32_t, float) override {
        std::lock_guard lock(mutex);
        reports.emplace_back(bitRate, packets);
    }
    void onNotifyPacketSpec(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}

    std::mutex mutex;
    std::vector<std::pair<int64_t, int32_t>> reports;
};

// Counters from several workers while seconds close on a real worker (run under TSan).
TEST(PacketMonitorConcurrency, CountingWhileSecondsClose) {
    auto printer = std::make_shared<CapturePrinter>();
    Logging logging(printer);
    FakeRxInformation rx;
    auto worker = Worker::start("Tamor-RVv-test");
    std::atomic<int> closes{0};
    // Closes a second as soon as the last one was closed, a bounded number of times.
    auto debug = std::make_shared<CountingDebug>();
    PacketMonitor monitor(rx, logging.getLogger("PAv-t"), [&](Job job, std::chrono::microseconds) {
        // fetch_add returns the count before this call, so calls 0 to 199 post a job and the 201st
        // posts none but lifts closes above 200, which ends the wait below.
        if (closes.fetch_add(1) < 200)
            worker->post(std::move(job));
    });
    monitor.prepare(1, debug, 0);
    std::vector<std::thread> counters;
    for (int t = 0; t < 3; ++t) {
        counters.emplace_back([&monitor, t] {
            PacketDataInfo p(Buffer::create(64), PacketMonitor::steadyNanos());
            p.size = 64;
            for (int i = 0; i < 20000; ++i) {
                if (t == 0)
                    monitor.received(p);
                if (t == 1)
                    monitor.addLost(1);
                if (t == 2)
                    monitor.addDebugEvent(PacketMonitor::DebugEvent::FecCleanBlock);
                if (i == 10)
                    monitor.startReceiving();
            }
        });
    }
    for (auto& c : counters)
        c.join();
    // The chain ends by itself after its 200 seconds.
    while (closes.load() <= 200)
        std::this_thread::yield();
    monitor.stopReceiving();
    worker->end();
    std::lock_guard lock(debug->mutex);
    EXPECT_FALSE(debug->reports.empty());
    for (const auto& [bitRate, packets] : debug->reports) {
        EXPECT_GE(packets, -1);
        // Only thread 0 counts packets, 20000 in all, so no second can report more.
        EXPECT_LE(packets, 20000);
        EXPECT_EQ(bitRate % (64 * 8), 0);  // whole packets of 64 bytes
    }
}

}  // namespace
}  // namespace tamor::test
