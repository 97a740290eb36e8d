// The camera model shared by a transport's command path and its event path on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testpeers/camera_model/camera_model.h"

namespace tamor::camsim {
namespace {

// Each round the thread queues one event of its own, then drains the queue, so it also takes
// events the main thread's operations release; takeEvent is thus called from both threads.
TEST(CameraModelConcurrency, CommandsAndEventsFromTwoThreads) {
    CameraModel cam;
    ASSERT_TRUE(cam.execute({op::OpenSession, 1, {1}, false, {}}));
    constexpr int kRounds = 2000;
    std::atomic<int> eventsTaken{0};
    std::thread events([&] {
        for (int i = 0; i < kRounds; ++i) {
            cam.queueEvent({evt::ObjectAdded, static_cast<uint32_t>(i + 1), {}});
            while (auto e = cam.takeEvent()) {
                eventsTaken.fetch_add(1);
            }
        }
    });
    int ok = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Each GetStorageIDs run releases one more event, so the two threads put 2 * kRounds
        // events into the queue in all.
        cam.queueEventOnOperation(op::GetStorageIDs, {evt::DevicePropChanged, 1, {}});
        auto a = cam.execute({op::GetStorageIDs, static_cast<uint32_t>(i + 2), {}, false, {}});
        ok += a && a->responseCode == rc::OK ? 1 : 0;
    }
    events.join();
    // Events released by the last operations after the thread had finished are taken here; every
    // event must be counted exactly once.
    while (cam.takeEvent()) {
        eventsTaken.fetch_add(1);
    }
    EXPECT_EQ(ok, kRounds);
    EXPECT_EQ(eventsTaken.load(), 2 * kRounds);
    // OpenSession plus the kRounds GetStorageIDs calls give kRounds + 1 executed operations.
    EXPECT_EQ(cam.operationCount(), static_cast<std::size_t>(kRounds + 1));
}

}  // namespace
}  // namespace tamor::camsim
