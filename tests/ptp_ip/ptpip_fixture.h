// A PTP/IP client and a simulated camera on a free loopback port, with time-outs short enough
// for tests and a clock that runs faster than the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ptp_ip/PtpIpOwner.h"
#include "ptp_ip/PtpIpTiming.h"
#include "ptp_ip/ptpipconnection.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/ptpip_camera/ptpip_camera.h"

namespace ptpiptest {

// The killed mark of the device connection, as the client sees it.
class KillMark : public ptpip::PtpIpOwner {
  public:
    bool predLoss() override { return killed.load(); }
    std::atomic<bool> killed{false};
};

// Monotonic time that runs `factor` times faster than the real one from the last change of the
// factor on: a limit of 60,000 ms passes in 60,000 / factor ms. Tests speed it up once the
// steps whose limits they do not test are done.
class FastClock : public ptpip::Clock {
  public:
    explicit FastClock(int64_t factor) : factor_(factor), realAtChange_(realMs()) {}
    int64_t nowMs() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (speedUpFrom_ && speedUpFrom_()) {
            change(pendingFactor_);
            speedUpFrom_ = nullptr;
        }
        return baseAtChange_ + (realMs() - realAtChange_) * factor_;
    }
    void setFactor(int64_t factor) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(factor);
    }
    // From the first reading at which `from` holds (asked at each reading until then), the clock
    // runs `factor` times faster: a test hands in when the waits left are ones no peer answers.
    void speedUpWhen(int64_t factor, std::function<bool()> from) {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingFactor_ = factor;
        speedUpFrom_ = std::move(from);
    }

  private:
    static int64_t realMs() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void change(int64_t factor) {
        int64_t real = realMs();
        baseAtChange_ += (real - realAtChange_) * factor_;
        realAtChange_ = real;
        factor_ = factor;
    }
    std::mutex mutex_;
    int64_t factor_;
    int64_t realAtChange_;
    int64_t baseAtChange_ = 0;
    int64_t pendingFactor_ = 1;
    std::function<bool()> speedUpFrom_;  // asked under mutex_; must not read this clock
};

// Polls `done` for up to 5 s; a bound on the test, not a timing claim.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Short socket time-outs; the stated limits on the rig's clock.
inline ptpip::Timing testTiming(ptpip::Clock* clock) {
    ptpip::Timing t;
    t.clock = clock;
    t.commandReadTimeoutMs = 50;
    t.eventReadTimeoutMs = 100;
    t.connectTimeoutMs = 1000;
    t.silenceSelects = 20;
    t.eventPollMs = 50;
    return t;
}

struct EventRecord {
    uint16_t code;
    uint32_t p1, p2, p3;
};

// Collects what reaches the host's handler.
class EventSink {
  public:
    static void handler(void* user, uint16_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
        auto* self = static_cast<EventSink*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({code, p1, p2, p3});
    }
    std::vector<uint16_t> codes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint16_t> c;
        for (auto& e : events)
            c.push_back(e.code);
        return c;
    }
    std::vector<EventRecord> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<EventRecord> events;
};

class Rig {
  public:
    explicit Rig(uint16_t port = 0, int64_t clockFactor = 1)
        : clock(clockFactor), camera(model, port) {
        started = camera.start();
        client = std::make_unique<ptpipconnection>();
        configure(*client);
    }
    ~Rig() {
        client.reset();
        camera.stop();
    }
    void configure(ptpipconnection& c) {
        c.setowner(&kill);
        c.setport(camera.port());
        c.settiming(testTiming(&clock));
        static const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        c.setapplicationguid(guid);
        c.setapplicationhostname(nullptr, 0);
        c.setrcvbuf(0);
    }
    int connect(bool pairing = false, uint32_t mode = 0) {
        return client->connectptpip("127.0.0.1", pairing, mode);
    }

    FastClock clock;
    KillMark kill;
    tamor::camsim::CameraModel model;
    tamor::ptpipsim::PtpIpCamera camera;
    std::unique_ptr<ptpipconnection> client;
    bool started = false;
};

}  // namespace ptpiptest
