/*
 * Checks the JVM thread helpers and the library's start-up against a fake VM. The fake's invoke
 * table records each attach as the thread name plus version, counts detaches and answers with a
 * scripted code. The fixture installs the fake as gJavaVM before each test and clears it, with
 * userFromJvm, afterwards. Most calls run on a worker so that an attach belongs to that worker's
 * thread. FakeVm keeps its state in statics because the invoke-table entries are plain functions
 * with no object pointer, so each new FakeVm clears that state.
 */
#include "rxlib/utils/jvm_thread.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor::test {
namespace {

// A VM that records the threads attached to it by name and answers with a fixed code.
struct FakeVm {
    // Serialises the recording, since attach and detach run on worker threads while the test body
    // reads the results.
    static inline std::mutex mutex;
    static inline std::vector<std::string> attached;  // guarded by mutex
    static inline int detached = 0;                   // guarded by mutex
    static inline jint attachResult = JNI_OK;
    // A non-null env pointer handed out on success; the tests only compare it.
    static inline JNIEnv* env = reinterpret_cast<JNIEnv*>(0x1000);

    static jint attach(JavaVM*, void** penv, void* args) {
        const auto* a = static_cast<JavaVMAttachArgs*>(args);
        std::lock_guard lock(mutex);
        attached.push_back(std::string(a->name) + "/" + std::to_string(a->version));
        // On a refused attach *penv is left untouched, so the helper must not take it as the
        // thread's env.
        if (attachResult == JNI_OK) {
            *penv = env;
        }
        return attachResult;
    }
    static jint detach(JavaVM*) {
        std::lock_guard lock(mutex);
        ++detached;
        return JNI_OK;
    }

    JNIInvokeInterface_ functions{};
    JavaVM vm{};

    // Resets the shared static state so each test starts with no attaches, no detaches and a
    // successful answer.
    FakeVm() {
        functions.AttachCurrentThread = &attach;
        functions.DetachCurrentThread = &detach;
        vm.functions = &functions;
        std::lock_guard lock(mutex);
        attached.clear();
        detached = 0;
        attachResult = JNI_OK;
    }
};

class JvmThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { gJavaVM.store(&vm_.vm); }
    void TearDown() override {
        userFromJvm.store(false);
        gJavaVM.store(nullptr);
    }
    FakeVm vm_;
};

// The six results are: a detach with nothing attached, two attaches, an env check, a detach and a
// second env check. Each check is encoded as 0 for a pass, so one vector comparison covers all
// six.
TEST_F(JvmThreadTest, AttachesOnceUnderTheWorkerNameAndDetaches) {
    const WorkerHandle worker = Worker::start("Tamor-RVv-0");
    const std::vector<int32_t> results = WorkerUtils::runOnWorker(*worker, [] {
        return std::vector<int32_t>{
            detachJvmThread(jniLogSink), attachJvmThread(jniLogSink),
            attachJvmThread(jniLogSink), currentJniEnv() == FakeVm::env ? 0 : 1,
            detachJvmThread(jniLogSink), currentJniEnv() == nullptr ? 0 : 1};
    });
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
    std::lock_guard lock(FakeVm::mutex);
    // One entry despite two attach calls: the worker's name and the version field of the attach
    // arguments, joined by a slash.
    EXPECT_EQ(FakeVm::attached, std::vector<std::string>{"Tamor-RVv-0/65542"});
    EXPECT_EQ(FakeVm::detached, 1);
}

TEST_F(JvmThreadTest, RefusedAttachGivesMinusThirteen) {
    FakeVm::attachResult = -1;
    const WorkerHandle worker = Worker::start("Tamor-VI");
    EXPECT_EQ(WorkerUtils::runOnWorker(*worker, [] { return attachJvmThread(jniLogSink); }),
              ResultCode::kJvmAttachFailed);
    // After the refusal the worker's thread still has no env.
    EXPECT_EQ(WorkerUtils::runOnWorker(*worker, [] { return currentJniEnv() == nullptr; }), true);
}

TEST_F(JvmThreadTest, VmWithoutTheEntryGivesMinusThousand) {
    // The call runs on the test thread; with the table entry gone, the helper returns kInternal
    // instead of calling through it.
    vm_.functions.AttachCurrentThread = nullptr;
    EXPECT_EQ(attachJvmThread(jniLogSink), ResultCode::kInternal);
}

TEST_F(JvmThreadTest, InterfaceWorkerAttachesWhenJavaInitialises) {
    // With userFromJvm set, initializeLib attaches its interface worker, named Tamor-VI, and
    // finalizeLib detaches it: one entry and one detach.
    userFromJvm.store(true);
    ASSERT_EQ(TamorInterface::initializeLib(), 0);
    EXPECT_EQ(TamorInterface::finalizeLib(nullptr), 0);
    std::lock_guard lock(FakeVm::mutex);
    EXPECT_EQ(FakeVm::attached, std::vector<std::string>{"Tamor-VI/65542"});
    EXPECT_EQ(FakeVm::detached, 1);
}

TEST_F(JvmThreadTest, FailedAttachStillInitialisesTheLibrary) {
    userFromJvm.store(true);
    FakeVm::attachResult = -1;
    EXPECT_EQ(TamorInterface::initializeLib(), ResultCode::kJvmAttachFailed);
    EXPECT_NE(TamorInterface::current(), nullptr);
    // A second initializeLib on the library already created returns 0, although attach is still
    // scripted to fail.
    EXPECT_EQ(TamorInterface::initializeLib(), 0);
    EXPECT_EQ(TamorInterface::finalizeLib(nullptr), 0);
}

}  // namespace
}  // namespace tamor::test
