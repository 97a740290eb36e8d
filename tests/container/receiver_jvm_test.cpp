// Receiver workers under a Java program: attached to the VM under their names for their whole
// life, and a refused attachment fails the construction without leaving a worker behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "rxlib/container/rx_container.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/jvm_thread.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor::test {
namespace {

// A VM that records the names of the threads attached to it and answers with a fixed code.
struct FakeVm {
    // Static, because the C function table holds plain function pointers with no instance to
    // reach.
    static inline std::mutex mutex;
    static inline std::vector<std::string> attached;  // guarded by mutex
    static inline int detached = 0;                   // guarded by mutex
    static inline jint attachResult = JNI_OK;         // set before any worker runs

    // Records "name/version" for each attach and fills the env only when attachResult is JNI_OK.
    static jint attach(JavaVM*, void** penv, void* args) {
        const auto* a = static_cast<JavaVMAttachArgs*>(args);
        std::lock_guard lock(mutex);
        attached.push_back(std::string(a->name) + "/" + std::to_string(a->version));
        if (attachResult == JNI_OK) {
            *penv = reinterpret_cast<JNIEnv*>(0x1000);
        }
        return attachResult;
    }
    static jint detach(JavaVM*) {
        std::lock_guard lock(mutex);
        ++detached;
        return JNI_OK;
    }
    // Sorted, because the receiver workers attach in an order the test cannot control.
    static std::vector<std::string> sortedAttached() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names = attached;
        std::sort(names.begin(), names.end());
        return names;
    }
    static int detachedCount() {
        std::lock_guard lock(mutex);
        return detached;
    }
};

class ReceiverJvmTest : public ::testing::Test {
  protected:
    // Installs the fake function table and clears the records, then publishes the VM and the Java
    // flag before starting vi.
    void SetUp() override {
        functions_.AttachCurrentThread = &FakeVm::attach;
        functions_.DetachCurrentThread = &FakeVm::detach;
        vm_.functions = &functions_;
        {
            std::lock_guard lock(FakeVm::mutex);
            FakeVm::attached.clear();
            FakeVm::detached = 0;
        }
        FakeVm::attachResult = JNI_OK;
        gJavaVM.store(&vm_);
        userFromJvm.store(true);
        vi = Worker::start("Tamor-VI");
    }
    // Ends the worker before the globals are cleared.
    void TearDown() override {
        vi->end();
        userFromJvm.store(false);
        gJavaVM.store(nullptr);
    }

    JNIInvokeInterface_ functions_{};
    JavaVM vm_{};
    WorkerHandle vi;
};

TEST_F(ReceiverJvmTest, ReceiverWorkersStayAttachedFromConstructionToDestroy) {
    // Creating container 4 attached one worker per receiver kind, named with the container index.
    auto container = WorkerUtils::runOnWorker(*vi, [&] { return RxContainer::create(4, vi); });
    EXPECT_EQ(
        FakeVm::sortedAttached(),
        (std::vector<std::string>{"Tamor-RVa-4/65542", "Tamor-RVm-4/65542", "Tamor-RVv-4/65542"}));
    EXPECT_EQ(FakeVm::detachedCount(), 0);
    EXPECT_EQ(WorkerUtils::runOnWorker(*vi, [&] { return container->destroy(); }), 0);
    // destroy detached all three receiver workers.
    EXPECT_EQ(FakeVm::detachedCount(), 3);
}

TEST_F(ReceiverJvmTest, RefusedAttachFailsTheConstructionAndEndsItsWorker) {
    // Every attach now fails.
    FakeVm::attachResult = -1;
    int32_t code = 0;
    try {
        WorkerUtils::runOnWorker(*vi, [&] { return RxContainer::create(5, vi); });
    } catch (...) {
        // Maps the exception thrown by the failed construction to its result code.
        code = ErrorUtils::handleError(std::current_exception(), nullptr);
    }
    EXPECT_EQ(code, -13);
    // No worker stays registered after the failed construction.
    EXPECT_EQ(WorkerUtils::registeredCount(), 0U);
    EXPECT_EQ(FakeVm::sortedAttached().size(), 1U);  // the first receiver stops the construction
    // A refused attachment is never detached.
    EXPECT_EQ(FakeVm::detachedCount(), 0);
}

TEST_F(ReceiverJvmTest, WithoutJavaNoWorkerIsAttached) {
    // With the flag off, creating and destroying the container neither attaches nor detaches any
    // worker.
    userFromJvm.store(false);
    auto container = WorkerUtils::runOnWorker(*vi, [&] { return RxContainer::create(6, vi); });
    WorkerUtils::runOnWorker(*vi, [&] { return container->destroy(); });
    EXPECT_TRUE(FakeVm::sortedAttached().empty());
    EXPECT_EQ(FakeVm::detachedCount(), 0);
}

}  // namespace
}  // namespace tamor::test
