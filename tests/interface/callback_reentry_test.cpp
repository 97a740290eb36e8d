#include <gtest/gtest.h>

#include <functional>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/utils/worker_utils.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

using CallbackReentryTest = FakeInterfaceTest;

// Runs call as a host callback would: inside a callback scope on the given worker.
int32_t fromCallback(Worker& worker, const std::function<int32_t()>& call) {
    return WorkerUtils::runOnWorker(worker, [&] {
        HostCallScope scope;
        return call();
    });
}

TEST_F(CallbackReentryTest, DataCallbackCallsAreRefusedInsteadOfWaiting) {
    const int32_t id = startUsb();
    const WorkerHandle receiver = Worker::start("Tamor-RVv-0");
    ::TamorVideoFormat format{};
    const uint8_t byte = 0;
    const std::function<int32_t()> calls[] = {
        [id] { return Tamor_stop(id); },
        [] { return Tamor_finalizeLib(); },
        [id, &format] { return Tamor_getVideoFormat(id, &format); },
        [id, &byte] { return Tamor_putUsbData(id, &byte, 1); },
        [this] { return Tamor_start(3, 0, nullptr, nullptr, callbacks(), nullptr); },
        [id] { return Tamor_switchConnect(id, 3, 0, nullptr, nullptr, nullptr); },
        [] { return Tamor_updateSettings(); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(fromCallback(*receiver, call), ResultCode::kRefusedInCallback);
    }
    // Nothing changed: the stream still runs and stops normally from the host's thread.
    EXPECT_EQ(Tamor_putUsbData(id, &byte, 1), 0);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(CallbackReentryTest, StreamLostCallbackMayStopButNotFinalise) {
    const int32_t id = startUsb();
    Worker& interfaceWorker = TamorInterface::current()->worker();
    ::TamorVideoFormat format{};
    EXPECT_EQ(fromCallback(interfaceWorker, [] { return Tamor_finalizeLib(); }),
              ResultCode::kRefusedInCallback);
    EXPECT_EQ(fromCallback(interfaceWorker, [&] { return Tamor_getVideoFormat(id, &format); }), 0);
    EXPECT_EQ(fromCallback(interfaceWorker, [id] { return Tamor_stop(id); }), 0);
    EXPECT_EQ(Tamor_finalizeLib(), 0);
}

}  // namespace
}  // namespace tamor::test
