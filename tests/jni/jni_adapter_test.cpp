// The binding's class cache and Java callback adapters against a scripted JNI environment:
// what they look up, what they call, and that memory pressure drops a unit cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/jni/jni_callbacks_releaser.h"
#include "rxlib/jni/jni_class_cache.h"
#include "rxlib/jni/tamor_callback_for_java.h"
#include "rxlib/jni/tamor_common_callback_for_java.h"
#include "rxlib/jni/tamor_debug_callback_for_java.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/jvm_thread.h"
#include "rxlib/utils/worker_utils.h"
#include "tests/jni/fake_jni_env.h"

namespace tamor::test {
namespace {

// Each test starts from fresh fake JNI state and a fresh class cache, with class init run against
// the fake. Letters are registered for every constructor and method the adapters call, and a
// worker is started that tests attach on demand.
class JniAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        jni.reset();
        // Replacing the cache first makes class init start from null entries rather than those of
        // an earlier test.
        jniClassCache() = JniClassCache{};
        jniClassInit(jni.env());
        const JniClassCache& c = jniClassCache();
        // Letters are registered after jniClassInit because the method ids exist only once the
        // fake has handed them out. They follow each Java method's parameter order.
        registerLetters(c.jmTamorOutputInfo_init, "LJJIII");
        registerLetters(c.jmTamorDataLostInfo_init, "II");
        registerLetters(c.jmTamorDebugEventInfo_init, "IIIIIID");
        registerLetters(c.jmITamorCallback_onReceiveData, "ILL");
        registerLetters(c.jmITamorDebugCallback_onNotifyPacketSpec, "IIIIII");
        registerLetters(c.jmITamorDebugCallback_onNotifyPacketInfo, "IJIID");
        registerLetters(c.jmITamorDebugCallback_onNotifyDebugEvent, "IL");
        registerLetters(c.jmITamorCommonCallback_onLostReceiving, "I");
        // Points the JVM helpers at the fake VM, so attachJvmThread on the worker gets the fake
        // env.
        gJavaVM.store(jni.vm());
        worker = Worker::start("Tamor-RVv-0");
        // The Java object handed to the adapters. It is made by newRef but not put in liveLocals,
        // so the liveLocals checks ignore it.
        javaObject = jni.newRef();
        jni.liveLocals.clear();  // class lookups of classInit are done with
    }
    void TearDown() override {
        // Detach runs on the worker because an attachment belongs to the thread that made it; the
        // worker is ended only afterwards.
        onWorker([] { detachJvmThread(jniLogSink); });
        worker->end();
    }

    template <class F>
    void onWorker(F&& f) {
        // runOnWorker runs f on the worker's thread and waits, so results and recordings are in
        // place when onWorker returns.
        WorkerUtils::runOnWorker(*worker, f);
    }
    void attachWorker() {
        onWorker([] { ASSERT_EQ(attachJvmThread(jniLogSink), 0); });
    }
    std::shared_ptr<TamorCallbackForJava> readyDataAdapter() {
        // Created on the test thread; init then binds the adapter to the attached worker, where
        // its callbacks run.
        auto adapter = TamorCallbackForJava::create(jni.env(), javaObject, 1);
        attachWorker();
        EXPECT_EQ(adapter->init(worker), 0);
        return adapter;
    }

    // Builds a unit whose bytes start at offset 3 of a buffer 8 bytes larger than needed. A copy
    // that ignored data.index or data.size would show up in the array content.
    static TamorOutputInfo unit(const std::string& bytes) {
        TamorOutputInfo info;
        info.data = Buffer::create(static_cast<int32_t>(bytes.size()) + 8);
        std::memcpy(info.data.storage().get() + 3, bytes.data(), bytes.size());
        info.data.index = 3;
        info.data.size = static_cast<int32_t>(bytes.size());
        // These reach the Java record's constructor in this order: pts 9000, dts 8000, kind 1,
        // format 1, frame type 2.
        info.pts = 9000;
        info.dts = 8000;
        info.kind = 1;
        info.format = 1;
        info.frameType = 2;
        return info;
    }

    FakeJni& jni = FakeJni::instance();
    WorkerHandle worker;
    jobject javaObject = nullptr;
};

TEST_F(JniAdapterTest, ClassInitLooksUpPlainClassNamesAndFillsTheCache) {
    ASSERT_FALSE(jni.foundClasses.empty());
    for (const std::string& name : jni.foundClasses) {
        SCOPED_TRACE(name);
        // Every name starts with the package path and has no trailing ';', so it is a plain class
        // name rather than a type descriptor.
        EXPECT_EQ(name.rfind("com/qalo/tamor/rxlib/", 0), 0u);
        EXPECT_NE(name.back(), ';');
    }
    const JniClassCache& c = jniClassCache();
    EXPECT_NE(c.jfTamorAudioFormat_channel, nullptr);
    EXPECT_NE(c.jclassTamorDebugEventInfo, nullptr);
    EXPECT_NE(c.callITamorCommonCallback_onLostReceiving, nullptr);
    EXPECT_EQ(jni.liveGlobals.size(), 3u);  // the three record classes
}

TEST_F(JniAdapterTest, AMissingClassStopsOnlyItsStep) {
    jni.reset();
    jniClassCache() = JniClassCache{};
    // Only the audio format class is missing; class init must clear its exception and go on with
    // the next step.
    jni.missingClasses = {"com/qalo/tamor/rxlib/TamorAudioFormat"};
    jniClassInit(jni.env());
    const JniClassCache& c = jniClassCache();
    // Fields of the other classes are filled, while the missing class's fields stay null.
    EXPECT_NE(c.jfTamorVideoFormat_height, nullptr);
    EXPECT_EQ(c.jfTamorAudioFormat_mediaFormat, nullptr);
    EXPECT_NE(c.callITamorCommonCallback_onLostReceiving, nullptr);  // the callback step ran
    EXPECT_FALSE(jni.exceptionPending);
    // No JNI call was made while the exception was pending, and every local the lookups made was
    // deleted.
    EXPECT_EQ(jni.jniCallsWithExceptionPending, 0);
    EXPECT_TRUE(jni.liveLocals.empty());
}

TEST_F(JniAdapterTest, InitOnAWorkerNotAttachedFails) {
    auto adapter = TamorCallbackForJava::create(jni.env(), javaObject, 1);
    // Without userFromJvm, init does not attach the worker itself, so it finds no env and returns
    // kInternal.
    EXPECT_EQ(adapter->init(worker), ResultCode::kInternal);
    EXPECT_EQ(adapter->jniEnv(), nullptr);
}

// Under Java, a worker its owner left unattached is attached by the first adapter and detached
// when the last adapter initialised on it leaves.
TEST_F(JniAdapterTest, InitAttachesAWorkerUntilTheLastAdapterLeaves) {
    userFromJvm.store(true);
    auto data = TamorCallbackForJava::create(jni.env(), javaObject, 1);
    auto debug = TamorDebugCallbackForJava::create(jni.env(), javaObject, 1);
    EXPECT_EQ(data->init(worker), 0);
    EXPECT_EQ(debug->init(worker), 0);
    auto attached = [&] {
        bool is = false;
        // The check runs on the worker because attachment is per thread.
        onWorker([&] { is = currentJniEnv() != nullptr; });
        return is;
    };
    EXPECT_TRUE(attached());
    // destroy runs on the worker, so a detach, when it comes, applies to that thread.
    onWorker([&] { data->destroy(); });
    EXPECT_TRUE(attached());
    onWorker([&] { debug->destroy(); });
    EXPECT_FALSE(attached());
    userFromJvm.store(false);
}

TEST_F(JniAdapterTest, UnitReachesJavaAsCopiesAndLeavesNoLocalReference) {
    auto adapter = readyDataAdapter();
    // The unit reaches Java as onReceiveData(id, output record, loss record), with id 4.
    onWorker([&] { adapter->onReceiveData(4, unit("abcdef"), TamorDataLostInfo{7, 2}); });
    ASSERT_EQ(jni.calls.size(), 1u);
    const FakeJni::Call& call = jni.calls[0];
    EXPECT_EQ(call.target, adapter->object());
    EXPECT_EQ(call.ints, (std::vector<int64_t>{4}));
    ASSERT_EQ(call.objects.size(), 2u);
    // The output record "LJJIII" takes the byte array as its object, then 9000, 8000, 1, 1 and 2.
    // The loss record "II" takes 7 and 2.
    EXPECT_EQ(jni.constructed[call.objects[0]], (std::vector<int64_t>{9000, 8000, 1, 1, 2}));
    EXPECT_EQ(jni.constructed[call.objects[1]], (std::vector<int64_t>{7, 2}));
    ASSERT_EQ(jni.arrays.size(), 1u);
    const auto& bytes = jni.arrays.begin()->second;
    // The array holds exactly buffer bytes 3 to 8, the unit without the padding around it.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdef");
    // Each element pointer taken was released, and every local made for the call was deleted.
    EXPECT_EQ(jni.elementsTaken, jni.elementsReleased);
    EXPECT_TRUE(jni.liveLocals.empty());
}

TEST_F(JniAdapterTest, EmptyUnitIsAnEmptyArray) {
    auto adapter = readyDataAdapter();
    onWorker([&] { adapter->onReceiveData(1, unit(""), std::nullopt); });
    ASSERT_EQ(jni.calls.size(), 1u);
    // std::nullopt arrives as a null object argument, not as an empty record.
    EXPECT_EQ(jni.calls[0].objects[1], nullptr);  // no loss record
    EXPECT_EQ(jni.arrays.begin()->second.size(), 0u);
    EXPECT_TRUE(jni.liveLocals.empty());
}

// Whatever allocation the VM refuses, the unit is dropped, the exception cleared and every
// local reference made for it deleted; the next unit goes through.
TEST_F(JniAdapterTest, RefusedAllocationDropsTheUnitCleanly) {
    enum class Refuse { ByteArray, Elements, Output, Lost };
    // One pass per allocation the VM may refuse: the byte array, its elements, the output record
    // and the loss record.
    for (Refuse refuse : {Refuse::ByteArray, Refuse::Elements, Refuse::Output, Refuse::Lost}) {
        SCOPED_TRACE(static_cast<int>(refuse));
        // reset() keeps the letters table and method ids, so the class cache from SetUp stays
        // valid; each pass gets clean recordings and a new adapter.
        jni.reset();
        auto adapter = readyDataAdapter();
        const JniClassCache& c = jniClassCache();
        jni.failNewByteArray = refuse == Refuse::ByteArray;
        jni.failElements = refuse == Refuse::Elements;
        if (refuse == Refuse::Output) {
            jni.failingConstructors = {c.jmTamorOutputInfo_init};
        }
        if (refuse == Refuse::Lost) {
            jni.failingConstructors = {c.jmTamorDataLostInfo_init};
        }
        onWorker([&] { adapter->onReceiveData(1, unit("xyz"), TamorDataLostInfo{3, 1}); });
        // The failed unit never reaches Java: no exception is left pending, no call was made while
        // one was, and no local is left.
        EXPECT_TRUE(jni.calls.empty());
        EXPECT_FALSE(jni.exceptionPending);
        EXPECT_EQ(jni.jniCallsWithExceptionPending, 0);
        EXPECT_TRUE(jni.liveLocals.empty());

        jni.failNewByteArray = jni.failElements = false;
        jni.failingConstructors.clear();
        // The second unit, with no failure scripted, shows the adapter still delivers after a
        // drop.
        onWorker([&] { adapter->onReceiveData(1, unit("xyz"), std::nullopt); });
        EXPECT_EQ(jni.calls.size(), 1u);
    }
}

TEST_F(JniAdapterTest, HookedUnitsGoToTheCFunctionWithoutJni) {
    struct Seen {
        int32_t id = 0, size = 0, kind = 0, lost = 0;
        std::string bytes;
    } seen;
    // The C table's first entry records what it receives in Seen, marking a null loss pointer as
    // -1.
    TamorDataCallbackTable table{
        [](void* user, int32_t id, const ::TamorOutputInfo* info, const ::TamorDataLostInfo* lost) {
            auto* s = static_cast<Seen*>(user);
            s->id = id;
            s->size = info->size;
            s->kind = info->kind;
            s->bytes.assign(reinterpret_cast<const char*>(info->data), info->size);
            s->lost = lost != nullptr ? lost->lostSlices : -1;
        }};
    auto adapter = readyDataAdapter();
    onWorker([&] {
        // With a hook set, the adapter calls the C table instead of Java.
        adapter->setCallbackHook(
            std::make_unique<CppCallbackInfo>(TamorCallback{&seen, &table}, 2));
        adapter->onReceiveData(6, unit("hook"), TamorDataLostInfo{5, 4});
    });
    EXPECT_EQ(seen.id, 6);
    EXPECT_EQ(seen.bytes, "hook");
    EXPECT_EQ(seen.kind, 2);  // preset by the holder
    // lostSlices arrives from the second value of TamorDataLostInfo{5, 4}.
    EXPECT_EQ(seen.lost, 4);
    EXPECT_TRUE(jni.calls.empty());
    // No byte array was made, so the hooked path makes no JNI allocation.
    EXPECT_EQ(jni.byteArraysMade, 0);
    // destroy runs on the worker, where the hook was set.
    onWorker([&] { adapter->destroy(); });
}

TEST_F(JniAdapterTest, DebugEventsAndStatisticsReachJava) {
    // A debug adapter for kind 2; as with the data adapter, the worker must be attached before
    // init.
    auto adapter = TamorDebugCallbackForJava::create(jni.env(), javaObject, 2);
    attachWorker();
    ASSERT_EQ(adapter->init(worker), 0);
    TamorDebugEventInfo event;
    event.fecNeededRatio = 0.5F;
    event.fecRecoverFailed = 1;
    event.metaSliceError = 6;
    onWorker([&] {
        adapter->onNotifyDebugEvent(3, event);
        adapter->onNotifyPacketInfo(3, 1'000'000'000'000, 10, 2, 0.25F);
        adapter->onNotifyPacketSpec(3, 1, 2, 3, 4, 5);
    });
    ASSERT_EQ(jni.calls.size(), 3u);
    // The debug event record "IIIIIID" gets fecRecoverFailed 1 first and metaSliceError 6 sixth,
    // with the rest 0. fecNeededRatio 0.5 comes last, scaled to 500.
    EXPECT_EQ(jni.constructed[jni.calls[0].objects[0]],
              (std::vector<int64_t>{1, 0, 0, 0, 0, 6, 500}));
    // In the packet info "IJIID", 0.25 arrives as 250 and the large count keeps its 64 bits.
    EXPECT_EQ(jni.calls[1].ints, (std::vector<int64_t>{3, 1'000'000'000'000, 10, 2, 250}));
    EXPECT_EQ(jni.calls[2].ints, (std::vector<int64_t>{3, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(jni.liveLocals.empty());

    // A refused debug event record drops the event: no fourth call, and the exception is cleared.
    jni.failingConstructors = {jniClassCache().jmTamorDebugEventInfo_init};
    onWorker([&] { adapter->onNotifyDebugEvent(3, event); });
    EXPECT_EQ(jni.calls.size(), 3u);
    EXPECT_FALSE(jni.exceptionPending);
}

TEST_F(JniAdapterTest, CreateRefusesNullDataCallbacksAndMissingGlobalReferences) {
    struct Case {
        bool nullObject;
        int32_t kind;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {true, 1, ResultCode::kInvalidArgument,
         "Invalid argument: TamorCallbackInfo.videoCb is null."},
        {true, 3, ResultCode::kInvalidArgument,
         "Invalid argument: TamorCallbackInfo.metaCb is null."},
        {false, 2, ResultCode::kOutOfMemory,
         "Failed to allocate new global reference of TamorCallbackInfo.audioCb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The null-object rows test the null check; the non-null row makes NewGlobalRef fail
        // instead.
        jni.failNewGlobalRef = !c.nullObject;
        try {
            // The kind picks the callback name in the message: 1 video, 2 audio, 3 meta, as the
            // rows show.
            TamorCallbackForJava::create(jni.env(), c.nullObject ? nullptr : javaObject, c.kind);
            ADD_FAILURE() << "no failure";
        } catch (const TamorError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    jni.failNewGlobalRef = false;
    // The debug and common adapters answer a null object with nullptr instead of throwing.
    EXPECT_EQ(TamorDebugCallbackForJava::create(jni.env(), nullptr, 1), nullptr);
    EXPECT_EQ(TamorCommonCallbackForJava::create(jni.env(), nullptr), nullptr);
}

TEST_F(JniAdapterTest, ReleaserDeletesEachGlobalReferenceOnce) {
    auto info = std::make_shared<JniCallbackInfo>();
    info->videoCb = TamorCallbackForJava::create(jni.env(), javaObject, 1);
    info->audioCb = TamorCallbackForJava::create(jni.env(), javaObject, 2);
    info->commonCb = TamorCommonCallbackForJava::create(jni.env(), javaObject);
    info->metaDebugCb = TamorDebugCallbackForJava::create(jni.env(), javaObject, 3);
    // Each adapter holds one global reference, on top of the three record classes.
    EXPECT_EQ(jni.liveGlobals.size(), 3u + 4u);  // record classes and the four adapters

    // A process-wide releaser, so its queue is shared by every caller.
    JniCallbacksReleaser& releaser = JniCallbacksReleaser::get();
    releaser.releaseCallbacks(jni.env());  // empty: nothing happens
    EXPECT_EQ(jni.globalsDeleted, 0);
    releaser.requireRelease(info);
    // Queuing the same set twice keeps a single entry.
    releaser.requireRelease(info);
    EXPECT_EQ(releaser.queued(), 1u);
    releaser.releaseCallbacks(jni.env());
    // Release deletes the four adapters' references once and leaves the record classes alive.
    EXPECT_EQ(jni.globalsDeleted, 4);
    EXPECT_EQ(jni.liveGlobals.size(), 3u);
    EXPECT_EQ(releaser.queued(), 0u);

    releaser.requireRelease(info);  // handed over a second time: nothing left to delete
    releaser.releaseCallbacks(jni.env());
    EXPECT_EQ(jni.globalsDeleted, 4);
}

}  // namespace
}  // namespace tamor::test
