// Cancellation from another thread during every wait of the client: the killed mark (and
// SetCancelReceiveRetry) ends each one, on a clock where no stated limit could end it first.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "ptp_ip/PtpIpResult.h"
#include "tests/ptp_ip/ptpip_fixture.h"

namespace {

using namespace ptpiptest;
namespace op = tamor::camsim::op;
namespace handle = tamor::camsim::handle;
using tamor::camsim::Fault;
using tamor::camsim::FaultKind;
using tamor::camsim::Phase;

struct CancelRow {
    const char* name;
    bool connectFirst;
    std::function<void(Rig&)> arrange;
    std::function<int(Rig&)> wait;
    std::function<void(Rig&)> cancel;
    int expected;
    int commandReadTimeoutMs = 50;  // set before the connection
    // The wait has begun: by default, the camera has the row's operation.
    std::function<bool(Rig&)> begun = nullptr;
};

// Waits (with a bound) until the row's wait has begun, so that the cancel lands in it however
// slowly the steps before it ran.
bool waitUntilBegun(Rig& rig, const std::function<bool(Rig&)>& begun) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!begun(rig)) {
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void kill(Rig& r) {
    r.kill.killed = true;
}

std::vector<CancelRow> rows() {
    return {
        {"init command ack while pairing", false,
         [](Rig& r) { r.camera.setKnobs({.silentInitCommand = true}); },
         [](Rig& r) { return r.connect(true); }, kill, ptpip::kCommandSetupFailed, 50,
         [](Rig& r) { return !r.camera.initRequests().empty(); }},
        {"init event ack", false, [](Rig& r) { r.camera.setKnobs({.silentInitEvent = true}); },
         [](Rig& r) { return r.connect(); }, kill, ptpip::kEventSetupFailed, 50,
         [](Rig& r) { return r.camera.eventInitConnectionNumber() != 0; }},
        {"session open and its retries", false,
         [](Rig& r) {
             r.model.injectFault(op::OpenSession, Fault{FaultKind::Silence, Phase::Response}, 300);
         },
         [](Rig& r) { return r.connect(); }, kill, ptpip::kTimedOutOrCancelled},
        {"transaction receive", true,
         [](Rig& r) {
             r.model.injectFault(op::GetStorageIDs, Fault{FaultKind::Silence, Phase::Response});
         },
         [](Rig& r) {
             uint8_t* p = nullptr;
             int n = 0;
             int result = r.client->getStorageIDs(&p, &n);
             std::free(p);
             return result;
         },
         kill, ptpip::kTimedOutOrCancelled},
        {"transaction receive by cancel-receive-retry", true,
         [](Rig& r) {
             r.model.injectFault(op::GetStorageIDs, Fault{FaultKind::Silence, Phase::Response});
         },
         [](Rig& r) {
             uint8_t* p = nullptr;
             int n = 0;
             int result = r.client->getStorageIDs(&p, &n);
             std::free(p);
             return result;
         },
         [](Rig& r) { r.client->setcancelreceiveretry(); }, ptpip::kTimedOutOrCancelled},
        {"partial read retries", true,
         [](Rig& r) {
             r.model.injectFault(op::GetPartialObject, Fault{FaultKind::Silence, Phase::Response},
                                 20);
         },
         [](Rig& r) {
             std::vector<uint8_t> buffer(16);
             uint8_t* p = buffer.data();
             uint32_t length = 16;
             return r.client->getpartialcapturedimage(p, length, 0);
         },
         kill, ptpip::kTimedOutOrCancelled},
        {"send to a camera that stopped reading", true,
         [](Rig& r) {
             auto k = r.camera.knobs();
             k.stallDataOutOp = op::UploadData;
             r.camera.setKnobs(k);
         },
         [](Rig& r) {
             std::vector<uint8_t> bytes(64 << 20, 1);
             return r.client->uploadData(1, bytes.data(), bytes.size());
         },
         kill, ptpip::kNotSent, 2000,  // each send try waits this long
         [](Rig& r) { return r.camera.stalledDataPhases() > 0; }},
    };
}

TEST(PtpIpCancel, EveryWaitEndsOnCancel) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        Rig rig(0, 1);  // the real clock: 60 s and longer limits cannot end these waits
        ptpip::Timing t = testTiming(&rig.clock);
        t.commandReadTimeoutMs = row.commandReadTimeoutMs;
        rig.client->settiming(t);
        if (row.connectFirst) {
            ASSERT_EQ(rig.connect(), 0);
        }
        row.arrange(rig);
        const size_t operationsBefore = rig.model.operationCount();
        auto waiting = std::async(std::launch::async, [&] { return row.wait(rig); });
        ASSERT_TRUE(waitUntilBegun(
            rig, row.begun ? row.begun
                           : [&](Rig& r) { return r.model.operationCount() > operationsBefore; }));
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        row.cancel(rig);
        // A bound for the test, far above one read time-out.
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), row.expected);
    }
}

TEST(PtpIpCancel, CancelledSessionOpenTriesNoFurtherIds) {
    Rig rig(0, 1);
    rig.model.injectFault(op::OpenSession, Fault{FaultKind::Silence, Phase::Response}, 300);
    auto waiting = std::async(std::launch::async, [&] { return rig.connect(); });
    // Killed only once the camera has the first OpenSession, however slow the Init handshake.
    ASSERT_TRUE(waitUntilBegun(rig, [](Rig& r) { return r.model.operationCount() > 0; }));
    rig.kill.killed = true;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ptpip::kTimedOutOrCancelled);
    EXPECT_EQ(rig.model.operationCount(), 1u);
}

// A cancel asked for before the transaction began still waits for a failed read: an answer that
// arrives over many reads is not cut short by it, while one asked for during a transaction is
// heeded after the next read (the adaptor's drip tests).
TEST(PtpIpCancel, AnEarlierCancelDoesNotCutAnAnswerThatArrives) {
    Rig rig(0, 1);
    ptpip::Timing t = testTiming(&rig.clock);
    t.commandReadTimeoutMs = 2000;  // no read of the trickle fails
    rig.client->settiming(t);
    ASSERT_EQ(rig.connect(), 0);
    auto k = rig.camera.knobs();
    k.trickleBytes = 3;
    k.trickleDelayMs = 2;
    rig.camera.setKnobs(k);
    rig.client->setcancelreceiveretry();
    uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(rig.client->getStorageIDs(&p, &n), ptpip::kOk);
    std::free(p);
    EXPECT_EQ(n, 8);
}

}  // namespace
