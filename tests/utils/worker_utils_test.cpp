/*
 * Tests WorkerUtils, which starts workers named with a "Tamor-" prefix and keeps each one in a
 * process-wide registry until startTamorWorkerComplete drops it. ErrorUtils::handleError ends the
 * workers that the failing thread registered but never completed, and leaves every other worker
 * running. runOnWorker runs a block on a given worker, returns its value or rethrows its failure,
 * and runs it inline when the caller is already on that worker. Each test relies on TearDown to
 * restore the default factory and empty the registry, because later tests count registrations from
 * zero.
 */
#include "rxlib/utils/worker_utils.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "rxlib/utils/error_utils.h"

namespace tamor {
namespace {

// The registry is process-wide: every test leaves it empty.
class WorkerUtilsTest : public ::testing::Test {
  protected:
    // The default factory is put back first, so that a test which installed a throwing factory
    // cannot affect later tests; ending the leftover registrations then returns the count to zero.
    void TearDown() override {
        WorkerUtils::workerFactory = [](const std::string& n) { return Worker::start(n); };
        WorkerUtils::endRegisteredWorkers();
    }
};

TEST_F(WorkerUtilsTest, StartsPrefixedWorkerAndRegistersItUntilComplete) {
    // The name "VI" comes back as "Tamor-VI", and the handle stays registered until
    // startTamorWorkerComplete is called with it.
    WorkerHandle w = WorkerUtils::startTamorWorker("VI");
    EXPECT_EQ(w->name(), "Tamor-VI");
    EXPECT_EQ(WorkerUtils::registeredCount(), 1u);
    WorkerUtils::startTamorWorkerComplete(w);
    EXPECT_EQ(WorkerUtils::registeredCount(), 0u);
    WorkerUtils::startTamorWorkerComplete(w);  // not registered: nothing happens
    EXPECT_EQ(WorkerUtils::registeredCount(), 0u);
    // Completing only removes the registration; the worker itself keeps running.
    EXPECT_FALSE(w->isEndRequested());
}

TEST_F(WorkerUtilsTest, RefusedCreationThrowsMinusFourAndRegistersNothing) {
    // The factory fails the way thread creation fails for lack of resources, and startTamorWorker
    // turns that into a TamorError with kWorkerFailed and a message that quotes the requested
    // name.
    WorkerUtils::workerFactory = [](const std::string&) -> WorkerHandle {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    try {
        WorkerUtils::startTamorWorker("RVv-0");
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), ResultCode::kWorkerFailed);
        EXPECT_EQ(e.message(), "Worker \"RVv-0\" create failed.");
    }
    // A creation that fails adds nothing to the registry.
    EXPECT_EQ(WorkerUtils::registeredCount(), 0u);
}

TEST_F(WorkerUtilsTest, HandleErrorEndsWorkersOfHalfBuiltObjectsOnly) {
    WorkerHandle built = WorkerUtils::startTamorWorker("RVv-0");
    WorkerUtils::startTamorWorkerComplete(built);

    // The handle is declared outside the try so that the catch block and the later checks can
    // still inspect the worker.
    WorkerHandle halfBuilt;
    int32_t code = 0;
    try {
        halfBuilt = WorkerUtils::startTamorWorker("PAv-0");
        throw TamorError(ResultCode::kNoFreeSlot);  // construction fails before its last step
    } catch (...) {
        EXPECT_FALSE(halfBuilt->isEndRequested());  // still running until handled
        // handleError rethrows nothing here: it returns the TamorError's code and ends this
        // thread's registered, uncompleted workers.
        code = ErrorUtils::handleError(std::current_exception(), nullptr);
    }
    EXPECT_EQ(code, ResultCode::kNoFreeSlot);
    EXPECT_EQ(WorkerUtils::registeredCount(), 0u);
    EXPECT_TRUE(halfBuilt->isEndRequested());
    // Jobs sent to an ended worker come back Cancelled, while the completed worker still runs them
    // to Done.
    EXPECT_EQ(halfBuilt->submit([] {}).wait(), JobStatus::Cancelled);
    EXPECT_FALSE(built->isEndRequested());
    EXPECT_EQ(built->submit([] {}).wait(), JobStatus::Done);
}

// Two constructions at once: the failure handled on one thread leaves the other's worker alone.
TEST_F(WorkerUtilsTest, HandleErrorLeavesHalfBuiltWorkersOfOtherThreads) {
    // The two promises fix the order: the other thread registers first, then waits until this
    // thread has handled its own failure, and only then completes.
    std::promise<WorkerHandle> registered;
    std::promise<void> handled;
    std::thread other([&] {
        WorkerHandle w = WorkerUtils::startTamorWorker("RVa-1");
        registered.set_value(w);
        handled.get_future().wait();
        WorkerUtils::startTamorWorkerComplete(w);  // this construction completes
    });
    const WorkerHandle othersWorker = registered.get_future().get();

    WorkerHandle mine;
    int32_t code = 0;
    try {
        mine = WorkerUtils::startTamorWorker("RVv-1");
        throw TamorError(ResultCode::kWorkerFailed);
    } catch (...) {
        code = ErrorUtils::handleError(std::current_exception(), nullptr);
    }
    EXPECT_EQ(code, ResultCode::kWorkerFailed);
    EXPECT_TRUE(mine->isEndRequested());
    EXPECT_FALSE(othersWorker->isEndRequested());
    // The single remaining entry is the other thread's worker, which shows that handleError
    // removed only the calling thread's entries.
    EXPECT_EQ(WorkerUtils::registeredCount(), 1u);
    handled.set_value();
    other.join();
    EXPECT_EQ(WorkerUtils::registeredCount(), 0u);
    EXPECT_EQ(othersWorker->submit([] {}).wait(), JobStatus::Done);
}

// A construction that fails inside a block run on a worker: the caller's handler cannot see
// the worker's registrations, so the failure path ends them before the caller gets the failure.
TEST_F(WorkerUtilsTest, FailedBlockOnAWorkerEndsTheWorkersItRegistered) {
    // This worker is started directly rather than through startTamorWorker, so it is never
    // registered and outlives the failure.
    WorkerHandle w = Worker::start("Tamor-VI");
    WorkerHandle halfBuilt;
    EXPECT_THROW(WorkerUtils::runOnWorker(*w,
                                          [&] {
                                              halfBuilt = WorkerUtils::startTamorWorker("RVv-2");
                                              throw TamorError(ResultCode::kNoFreeSlot);
                                          }),
                 TamorError);
    EXPECT_EQ(WorkerUtils::registeredCount(), 0u);
    // The failure inside runOnWorker ended the registration made on the worker's thread before the
    // exception reached the caller.
    EXPECT_TRUE(halfBuilt->isEndRequested());
    EXPECT_EQ(WorkerUtils::runOnWorker(*w, [] { return 1; }), 1);  // the worker itself lives on
}

TEST_F(WorkerUtilsTest, RunOnWorkerFromAnotherThreadReturnsTheValue) {
    WorkerHandle w = Worker::start("Tamor-T");
    bool onWorker = false;
    // onWorker records isCurrent from inside the block, which proves the block ran on w's own
    // thread.
    const int v = WorkerUtils::runOnWorker(*w, [&] {
        onWorker = w->isCurrent();
        return 41 + 1;
    });
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(onWorker);
}

TEST_F(WorkerUtilsTest, RunOnWorkerRunsInlineOnItsOwnWorker) {
    WorkerHandle w = Worker::start("Tamor-T");
    // Waiting for a job on the worker that is running us would deadlock; inline it must be.
    const std::string v = WorkerUtils::runOnWorker(
        *w, [&] { return WorkerUtils::runOnWorker(*w, [] { return std::string("inner"); }); });
    EXPECT_EQ(v, "inner");
}

TEST_F(WorkerUtilsTest, RunOnWorkerPassesFailuresToTheCaller) {
    WorkerHandle w = Worker::start("Tamor-T");
    // The exception keeps its original type; runOnWorker does not convert it into a TamorError.
    EXPECT_THROW(WorkerUtils::runOnWorker(*w, [] { throw std::invalid_argument("bad"); }),
                 std::invalid_argument);
    EXPECT_THROW(WorkerUtils::runOnWorker(
                     *w, []() -> int { throw TamorError(ResultCode::kInvalidArgument); }),
                 TamorError);
    EXPECT_EQ(WorkerUtils::runOnWorker(*w, [] { return 1; }), 1);  // worker still alive
}

TEST_F(WorkerUtilsTest, RunOnEndedWorkerFails) {
    WorkerHandle w = Worker::start("Tamor-T");
    // Once the worker is ended, runOnWorker reports a TamorError with kInternal instead of running
    // the block.
    w->end();
    try {
        WorkerUtils::runOnWorker(*w, [] {});
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), ResultCode::kInternal);
    }
}

}  // namespace
}  // namespace tamor
