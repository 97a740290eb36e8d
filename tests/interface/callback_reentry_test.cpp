#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/container/receiver_await.h"
#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/utils/worker_utils.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

// Calls made as a receiver's host callback makes them: inside a callback scope on a receiver
// worker bound to that receiver.
class CallbackReentryTest : public FakeInterfaceTest {
  protected:
    void SetUp() override {
        FakeInterfaceTest::SetUp();
        receiver_ = Worker::start("Tamor-RVv-0");
        WorkerUtils::runOnWorker(*receiver_, [this] { await_.bindCurrentThread(); });
    }
    void TearDown() override {
        receiver_->end();
        FakeInterfaceTest::TearDown();
    }

    int32_t fromCallback(const std::function<int32_t()>& call) {
        return WorkerUtils::runOnWorker(*receiver_, [&] {
            HostCallScope scope;
            return call();
        });
    }
    std::future<int32_t> fromCallbackLater(std::function<int32_t()> call) {
        auto done = std::make_shared<std::promise<int32_t>>();
        std::future<int32_t> answer = done->get_future();
        receiver_->post([done, call = std::move(call)] {
            HostCallScope scope;
            done->set_value(call());
        });
        return answer;
    }

    WorkerHandle receiver_;
    ReceiverAwait await_;
};

TEST_F(CallbackReentryTest, CallsThatWouldWaitForTheCallersOwnStreamAreRefusedAtOnce) {
    const int32_t id = startUsb();
    await_.setStreamId(id);
    const std::function<int32_t()> refused[] = {
        [id] { return Tamor_stop(id); },
        [id] { return Tamor_switchConnect(id, 3, 0, nullptr, nullptr, nullptr); },
        [this, id] { return Tamor_registerCallbackHook(id, callbacks()); },
        [] { return Tamor_finalizeLib(); },
    };
    for (const auto& call : refused) {
        EXPECT_EQ(fromCallback(call), ResultCode::kRefusedInCallback);
    }
    ::TamorVideoFormat video{};
    ::TamorAudioFormat audio{};
    const uint8_t byte = 0;
    const std::function<int32_t()> served[] = {
        [id, &video] { return Tamor_getVideoFormat(id, &video); },
        [id, &audio] { return Tamor_getAudioFormat(id, &audio); },
        [id, &byte] { return Tamor_putUsbData(id, &byte, 1); },
        [] { return Tamor_updateSettings(); },
        [] { return Tamor_startTrace(16, true); },
    };
    for (const auto& call : served) {
        EXPECT_EQ(fromCallback(call), 0);
    }
    EXPECT_EQ(fromCallback([] { return Tamor_startTrace(16, true); }), ResultCode::kAlreadyStarted);
    // Nothing was refused for good: the stream still runs and stops from the host's thread.
    EXPECT_EQ(Tamor_putUsbData(id, &byte, 1), 0);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(CallbackReentryTest, AnotherStreamMayBeStoppedFromACallback) {
    const int32_t own = startUnicast("127.0.0.1");
    const int32_t other = startUnicast("127.0.0.2");
    await_.setStreamId(own);
    EXPECT_EQ(fromCallback([other] { return Tamor_stop(other); }), 0);
    EXPECT_EQ(Tamor_stop(other), ResultCode::kInvalidArgument);
    EXPECT_EQ(Tamor_stop(own), 0);
}

// The interface worker is busy; a callback's call waits behind it. Once the interface worker
// waits for the callback's receiver the call is given up, and its job never runs.
TEST_F(CallbackReentryTest, AWaitingCallEndsWhenTheInterfaceWorkerWaitsForItsReceiver) {
    Worker& interfaceWorker = TamorInterface::current()->worker();
    std::promise<void> release;
    std::promise<void> busy;
    interfaceWorker.post([&] {
        busy.set_value();
        release.get_future().wait();
    });
    busy.get_future().wait();
    std::future<int32_t> call = fromCallbackLater([] { return Tamor_startTrace(16, true); });
    {
        const ReceiverAwait::Scope awaiting(await_);
        ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    release.set_value();
    EXPECT_EQ(call.get(), ResultCode::kRefusedInCallback);
    // The given-up start never ran: the trace starts now.
    EXPECT_EQ(Tamor_startTrace(16, true), 0);
    EXPECT_EQ(Tamor_finishTrace(), 0);
}

// A delivery made for another receiver's chain (a focal record of the video chain, delivered
// through the metadata receiver): that chain's stop waits for it, so its call is given up once
// that receiver is awaited, while its own receiver is not.
TEST_F(CallbackReentryTest, AWaitingCallEndsWhenTheChainItWasDeliveredForIsAwaited) {
    Worker& interfaceWorker = TamorInterface::current()->worker();
    std::promise<void> release;
    std::promise<void> busy;
    interfaceWorker.post([&] {
        busy.set_value();
        release.get_future().wait();
    });
    busy.get_future().wait();
    ReceiverAwait videoChain;
    std::future<int32_t> call = fromCallbackLater([&videoChain] {
        const ReceiverAwait::ChainScope madeFor(&videoChain);
        return Tamor_updateSettings();
    });
    std::future_status given;
    {
        const ReceiverAwait::Scope awaiting(videoChain);
        given = call.wait_for(std::chrono::seconds(30));
    }
    release.set_value();
    ASSERT_EQ(given, std::future_status::ready);
    EXPECT_EQ(call.get(), ResultCode::kRefusedInCallback);
    // Outside that delivery the same receiver's calls run again.
    EXPECT_EQ(fromCallback([] { return Tamor_updateSettings(); }), 0);
}

TEST_F(CallbackReentryTest, AWaitingCallWhoseJobRunsAlreadyGetsItsAnswer) {
    std::promise<void> running;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<int32_t> call = fromCallbackLater([&] {
        return TamorInterface::current()
            ->runForCaller([&] {
                running.set_value();
                released.wait();
                return 7;
            })
            .value_or(-1);
    });
    running.get_future().wait();
    {
        const ReceiverAwait::Scope awaiting(await_);
        release.set_value();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    EXPECT_EQ(call.get(), 7);
}

TEST_F(CallbackReentryTest, StreamLostCallbackMayStopButNotFinalise) {
    const int32_t id = startUsb();
    Worker& interfaceWorker = TamorInterface::current()->worker();
    ::TamorVideoFormat format{};
    auto onInterfaceWorker = [&](const std::function<int32_t()>& call) {
        return WorkerUtils::runOnWorker(interfaceWorker, [&] {
            HostCallScope scope;
            return call();
        });
    };
    EXPECT_EQ(onInterfaceWorker([] { return Tamor_finalizeLib(); }),
              ResultCode::kRefusedInCallback);
    EXPECT_EQ(onInterfaceWorker([&] { return Tamor_getVideoFormat(id, &format); }), 0);
    EXPECT_EQ(onInterfaceWorker([id] { return Tamor_stop(id); }), 0);
    EXPECT_EQ(Tamor_finalizeLib(), 0);
}

}  // namespace
}  // namespace tamor::test
