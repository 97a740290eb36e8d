// Client slots of the unicast dispatcher against a scripted platform socket: what the platform
// may do wrong must not hand a camera's packets to another stream or leave a slot taken. Also
// the wake-ups of the stage behind it while the socket stays busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/intake/packet_dispatcher.h"
#include "rxlib/pf/platform_socket.h"
#include "tests/intake/packet_sink.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

using test::PacketSink;

// What the scripted platform does; shared by the sockets it makes.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int32_t, std::vector<uint8_t>>> incoming;  // (slot, datagram)
    std::deque<int32_t> registerResults;
    std::deque<int32_t> unregisterResults;  // empty: 0
    int32_t sockets = 0;
    int32_t closes = 0;
    bool closed = false;
    std::atomic<bool> busy{false};        // the socket reports datagrams ready throughout
    std::deque<int32_t> bufferedResults;  // what buffered answers first, before busy
    std::vector<int32_t> expected;        // what the loop told the socket before its waits

    void deliver(int32_t slot, std::vector<uint8_t> bytes) {
        std::lock_guard lock(mutex);
        incoming.emplace_back(slot, std::move(bytes));
        changed.notify_all();
    }
};

class ScriptedSocket final : public PlatformSocket {
  public:
    explicit ScriptedSocket(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    int32_t close() override {
        std::lock_guard lock(s_->mutex);
        s_->closed = true;
        ++s_->closes;
        s_->changed.notify_all();
        return 0;
    }
    int32_t destroy() override { return 0; }
    std::optional<std::string> getLastErrorMessage() override { return "scripted failure"; }
    int32_t buffered() override {
        std::lock_guard lock(s_->mutex);
        if (!s_->bufferedResults.empty()) {
            const int32_t r = s_->bufferedResults.front();
            s_->bufferedResults.pop_front();
            return r;
        }
        return s_->busy ? 1 : 0;
    }
    void expect(int32_t datagrams) override {
        std::lock_guard lock(s_->mutex);
        s_->expected.push_back(datagrams);
        s_->changed.notify_all();
    }
    int32_t receive(uint8_t* address, int32_t length) override {
        std::unique_lock lock(s_->mutex);
        s_->changed.wait(lock, [&] { return s_->closed || !s_->incoming.empty(); });
        if (s_->closed) {
            return PF_UDP_CLOSED;
        }
        auto [slot, bytes] = std::move(s_->incoming.front());
        s_->incoming.pop_front();
        const auto n = std::min<int32_t>(length, static_cast<int32_t>(bytes.size()));
        std::copy_n(bytes.begin(), n, address);
        return (slot << 24) | n;
    }
    int32_t registerSource(const std::string&) override { return next(s_->registerResults); }
    int32_t unregisterSource(int32_t) override { return next(s_->unregisterResults); }

  private:
    int32_t next(std::deque<int32_t>& results) {
        std::lock_guard lock(s_->mutex);
        if (results.empty()) {
            return 0;
        }
        const int32_t r = results.front();
        results.pop_front();
        return r;
    }
    std::shared_ptr<Script> s_;
};

class DispatcherSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        platformSocketFactory = [s = script_](int32_t, int32_t, const auto&, const auto&) {
            {
                std::lock_guard lock(s->mutex);
                ++s->sockets;
                s->closed = false;
            }
            return std::make_unique<ScriptedSocket>(s);
        };
    }
    void TearDown() override { platformSocketFactory = defaultPlatformSocketFactory; }

    PacketDispatcher::Result request(int32_t port, PacketSink& sink) {
        return PacketDispatcher::requestUnicastPacket(1, port, std::nullopt, "10.0.0.1",
                                                      sink.worker(), sink.consumer());
    }
    void script(std::deque<int32_t> reg, std::deque<int32_t> unreg = {}) {
        std::lock_guard lock(script_->mutex);
        script_->registerResults = std::move(reg);
        script_->unregisterResults = std::move(unreg);
    }

    // Waits until the loop has told the socket n expectations, and returns them.
    std::vector<int32_t> expectations(size_t n) {
        std::unique_lock lock(script_->mutex);
        script_->changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return script_->expected.size() >= n; });
        return script_->expected;
    }

    std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

TEST_F(DispatcherSlots, OccupiedSlotIsNotOverwritten) {
    PacketSink first("first");
    PacketSink second("second");
    script({5, 5});  // the platform hands out slot 5 twice
    auto [code1, handle1] = request(57001, first);
    ASSERT_EQ(code1, 0);
    auto [code2, handle2] = request(57001, second);
    EXPECT_EQ(code2, ResultCode::kInternal);
    EXPECT_EQ(handle2, nullptr);
    script_->deliver(5, std::vector<uint8_t>(100, 1));
    ASSERT_TRUE(first.waitFor(1));
    second.drain();
    EXPECT_EQ(second.count(), 0u);
    EXPECT_EQ(handle1->stopPacket(), 0);
    EXPECT_EQ(handle1->destroy(), 0);
}

TEST_F(DispatcherSlots, EmptySlotIsDroppedAndKeepsTheIndex) {
    PacketSink sink("sink");
    script({3});
    auto [code, handle] = request(57011, sink);
    ASSERT_EQ(code, 0);
    script_->deliver(3, std::vector<uint8_t>(101, 1));
    script_->deliver(9, std::vector<uint8_t>(500, 2));  // no client in slot 9
    script_->deliver(3, std::vector<uint8_t>(50, 3));
    ASSERT_TRUE(sink.waitFor(2));
    sink.drain();
    const auto packets = sink.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].index, 0);
    EXPECT_EQ(packets[1].index, 104);  // 101 rounded up to 4; the dropped one took no room
    EXPECT_EQ(packets[1].getUByte(0), 3);
    EXPECT_EQ(handle->stopPacket(), 0);
}

TEST_F(DispatcherSlots, FailedUnregisterStillFreesTheSlot) {
    PacketSink a("a");
    PacketSink b("b");
    script({0, 1}, {PF_UDP_NOT_REGISTERED, 0});
    auto [codeA, handleA] = request(57021, a);
    auto [codeB, handleB] = request(57021, b);
    ASSERT_EQ(codeA, 0);
    ASSERT_EQ(codeB, 0);
    EXPECT_EQ(handleA->stopPacket(),
              ResultCode::kInternal);  // refused by the platform, freed here anyway
    script_->deliver(0, std::vector<uint8_t>(80, 1));
    script_->deliver(1, std::vector<uint8_t>(80, 2));
    ASSERT_TRUE(b.waitFor(1));
    a.drain();
    EXPECT_EQ(a.count(), 0u);
    // b is the last client now: its stop ends the loop and closes the socket.
    EXPECT_EQ(handleB->stopPacket(), 0);
    EXPECT_EQ(script_->closes, 1);
    // A later start on the port makes a new dispatcher.
    script({0});
    auto [codeC, handleC] = request(57021, a);
    ASSERT_EQ(codeC, 0);
    EXPECT_EQ(script_->sockets, 2);
    EXPECT_EQ(handleC->stopPacket(), 0);
}

TEST_F(DispatcherSlots, FailedUnregisterOfTheLastClientStillStopsTheLoop) {
    PacketSink sink("sink");
    script({7}, {PF_UDP_NOT_REGISTERED});
    auto [code, handle] = request(57031, sink);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(handle->stopPacket(), ResultCode::kInternal);
    EXPECT_EQ(script_->closes, 1);
    EXPECT_EQ(handle->destroy(), 0);
}

TEST_F(DispatcherSlots, SlotAboveTheTableIsRefused) {
    PacketSink sink("sink");
    script({128});
    auto [code, handle] = request(57041, sink);
    EXPECT_EQ(code, ResultCode::kInternal);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(script_->closes, 1);  // the new dispatcher released its socket
}

// The receive loop holds the stage's wake-ups while the socket has datagrams ready, but never
// for more than 256 datagrams: the stage gets them while the loop still reads.
TEST_F(DispatcherSlots, ABusySocketStillWakesTheStageEvery256Datagrams) {
    PacketSink sink("sink");
    script({2});
    script_->busy = true;
    auto [code, handle] = request(57051, sink);
    ASSERT_EQ(code, 0);
    for (int i = 0; i < 256; ++i) {
        script_->deliver(2, std::vector<uint8_t>(100, static_cast<uint8_t>(i)));
    }
    // Released before the 256th receive: the 255 before it reach the stage although the loop
    // then waits in a receive.
    EXPECT_TRUE(sink.waitFor(255));
    EXPECT_EQ(handle->stopPacket(), 0);
}

// Before it waits, the loop tells the socket how many packets the frame of the last datagram
// still lacks up to its end, so that a slow stream's next read comes at the frame's end; not
// when the datagrams since the last wait came from two cameras, whose frames end apart.
TEST_F(DispatcherSlots, BeforeAWaitTheSocketLearnsHowFarTheFrameEndIs) {
    sim::StreamConfig config;
    config.fecMediaPerBlock = 10;
    config.fecParity = 2;
    sim::StreamSimulator camera(config);
    std::vector<std::vector<uint8_t>> datagrams;  // by sequence number
    for (int64_t f = 0; f < 3; ++f) {  // 30 slices: 3 blocks of 12, the 34th packet the last media
        for (sim::Datagram& d :
             camera.sendFrame(std::vector<uint8_t>(30 * sim::kUnitSize - 5, 1), 3000 * f, 0)) {
            datagrams.push_back(std::move(d.bytes));
        }
    }
    PacketSink a("a");
    PacketSink b("b");
    script({2, 3});
    auto [codeA, handleA] = request(57061, a);
    auto [codeB, handleB] = request(57061, b);
    ASSERT_EQ(codeA, 0);
    ASSERT_EQ(codeB, 0);
    // Each read: the datagrams (slot, sequence number) that the receives hand out without a wait
    // between them; the loop waits before the first read and after each.
    const std::vector<std::vector<std::pair<int32_t, size_t>>> reads = {
        {},
        [] {  // the first frame and the second's first packet
            std::vector<std::pair<int32_t, size_t>> r;
            for (size_t seq = 0; seq <= 36; ++seq) {
                r.emplace_back(2, seq);
            }
            return r;
        }(),
        [] {  // up to the second frame's end
            std::vector<std::pair<int32_t, size_t>> r;
            for (size_t seq = 37; seq <= 71; ++seq) {
                r.emplace_back(2, seq);
            }
            return r;
        }(),
        {{2, 72}, {3, 0}, {2, 73}},  // the other camera in between
        {{2, 74}},
    };
    const std::vector<int32_t> expected = {0, 33, 0, 0, 31};
    ASSERT_EQ(expectations(1).size(), 1u);  // the loop waits before its first read
    for (size_t i = 1; i < reads.size(); ++i) {
        {
            std::lock_guard lock(script_->mutex);
            script_->bufferedResults.insert(script_->bufferedResults.end(), reads[i].size() - 1, 1);
            script_->bufferedResults.push_back(0);
        }
        for (const auto& [slot, seq] : reads[i]) {
            script_->deliver(slot, datagrams[seq]);
        }
    }
    EXPECT_EQ(expectations(expected.size()), expected);
    EXPECT_EQ(handleA->stopPacket(), 0);
    EXPECT_EQ(handleB->stopPacket(), 0);
}

}  // namespace
}  // namespace tamor
