#include "rxlib/media/restore_data.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "rxlib/logging/logging.h"
#include "rxlib/utils/worker.h"
#include "tests/media/media_test_support.h"
#include "testsupport/media_samples.h"

namespace tamor::test {
namespace {

constexpr int32_t META = 3;

// A receiver stand-in: each delivery becomes a job on its own worker, held at a gate until the
// test opens it. The job records the bytes it sees when it runs.
class GatedReceiver : public RestoreCallback {
  public:
    GatedReceiver() : worker_(Worker::start("Tamor-RVm-test")) {}
    ~GatedReceiver() override {
        if (!gate_.valid() ||
            gate_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            open();  // a failed test must not leave a job blocked at the gate
        }
        worker_->end();
    }

    JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) override {
        {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(Worker::currentName());
        }
        return worker_->submit([this, id, info, lost] {
            gate_.wait();
            std::lock_guard lock(mutex_);
            seen_.push_back(record(id, info, lost));
        });
    }

    void open() { opened_.set_value(); }
    // Deliveries already handed over run on this worker; wait until they have.
    void drain() {
        worker_->submit([] {}).wait();
    }
    std::vector<Delivery> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    // Waits (up to a generous limit) until count deliveries were handed over.
    bool waitForHandovers(size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (threads().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    std::promise<void> opened_;
    std::shared_future<void> gate_ = opened_.get_future().share();
    std::mutex mutex_;
    std::vector<Delivery> seen_;
    std::vector<std::string> threads_;
    WorkerHandle worker_;
};

TEST(RestoreData, StopWithoutStartChangesNothing) {
    FakeRxInformation rx;
    auto restorer = restoreDataFactory(0, rx, META);
    EXPECT_EQ(restorer->stop(), ResultCode::kNotStarted);
    EXPECT_EQ(restorer->start(3, RestoreCallback::noop(), RestoreCallback::noop()), 0);
    EXPECT_EQ(restorer->stop(), 0);
    EXPECT_EQ(restorer->stop(), ResultCode::kNotStarted);
    EXPECT_EQ(restorer->destroy(), 0);
}

// A frame buffer is filled again only after the delivery made from it has completed: frames
// A and B are in the receiver's hands, so frame C must wait for A's buffer.
TEST(RestoreData, FrameBufferIsNotRefilledBeforeItsDeliveryCompletes) {
    FakeRxInformation rx;
    auto receiver = std::make_shared<GatedReceiver>();
    auto restorer = restoreDataFactory(4, rx, META);
    restorer->start(2, receiver, RestoreCallback::noop());
    SliceMaker maker(META, 0);
    const std::vector<Bytes> frames = {sim::patternBytes(3000, 1), sim::patternBytes(2500, 2),
                                       sim::patternBytes(4000, 3)};
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const auto& s : maker.frame(frames[i], 10 + i, 1000))
            restorer->request(s, 0);
    }
    ASSERT_TRUE(receiver->waitForHandovers(2));
    // Give a faulty restorer every chance to overwrite A's buffer before A is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver->threads().size(), 2U);
    receiver->open();
    // A stop discards deliveries still queued, so let A's and B's run first.
    receiver->drain();
    EXPECT_EQ(restorer->stop(), 0);
    receiver->drain();
    const auto seen = receiver->seen();
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen[0].bytes, frames[0]);
    EXPECT_EQ(seen[1].bytes, frames[1]);
    for (const auto& name : receiver->threads())
        EXPECT_EQ(name, "Tamor-RDm-4");
    restorer->destroy();
}

// The slices before a frame's last one wait for the worker's next wake-up, but one handed on
// after a later slice of its frame (as the recoverer hands on a block the checker has passed)
// is what the restorer waits for to complete the frame: it must wake the worker.
TEST(RestoreData, ASliceHandedOnAfterALaterOneOfItsFrameCompletesTheFrame) {
    FakeRxInformation rx;
    auto receiver = std::make_shared<GatedReceiver>();
    receiver->open();
    auto restorer = restoreDataFactory(5, rx, META);
    restorer->start(2, receiver, RestoreCallback::noop());
    SliceMaker maker(META, 0);
    const Bytes frame = sim::patternBytes(3000, 4);
    const std::vector<MediaSliceInfo> slices = maker.frame(frame, 10, 1000);
    ASSERT_EQ(slices.size(), 3U);
    auto checker = Worker::start("Tamor-CDm-test");
    auto recoverer = Worker::start("Tamor-FRm-test");
    checker
        ->submit([&] {
            restorer->request(slices[0], 0);
            restorer->request(slices[2], 0);
        })
        .wait();
    // Give a faulty restorer every chance to take the last slice and go to sleep first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recoverer->submit([&] { restorer->request(slices[1], 0); }).wait();
    ASSERT_TRUE(receiver->waitForHandovers(1));
    receiver->drain();
    const auto seen = receiver->seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].bytes, frame);
    EXPECT_EQ(restorer->stop(), 0);
    checker->end();
    recoverer->end();
    restorer->destroy();
}

}  // namespace
}  // namespace tamor::test
