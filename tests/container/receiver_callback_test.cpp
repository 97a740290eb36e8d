/*
 * Tests a single VideoReceiver, plus one MetaReceiver and a standalone CppDebugCallbackProxy.
 * Units are posted through receiver.dataCallback() the way the restorer posts them, and
 * RecordingHost or ManagedData records what arrives, on which worker thread and in what order. The
 * tests cover C callback records versus managed callbacks, stops that keep or drop callbacks, the
 * trace of host calls, monitor debug reports and callback hooks. codeOf turns a thrown TamorError
 * into its code, so refused starts can be compared with ResultCode values. TearDown destroys the
 * receiver whether or not the test stopped it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rxlib/container/cpp_callback_info.h"
#include "rxlib/container/cpp_debug_callback_info.h"
#include "rxlib/container/cpp_debug_callback_proxy.h"
#include "rxlib/container/meta_receiver.h"
#include "rxlib/container/video_receiver.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/monitor/packet_monitor.h"
#include "rxlib/trace/trace.h"
#include "tests/container/receiver_test_support.h"
#include "testsupport/media_samples.h"
#include "testsupport/null_rx_information.h"

namespace tamor::test {
namespace {

constexpr int32_t VIDEO = 1;
constexpr int32_t STREAM_ID = 7;

// Returns 0 when f does not throw; exceptions other than TamorError propagate to the test.
int32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TamorError& e) {
        return e.code();
    }
    return 0;
}

// A managed data callback as a binding would write it: it can be prepared, destroyed and
// hooked, and notes the thread of each of those calls.
class ManagedData : public ITamorCallback,
                    public ICallbackInit,
                    public IDestroyable,
                    public ISetCallbackHook {
  public:
    // Counts calls and notes the worker's name; returns initResult so a test can make the start
    // fail.
    int32_t init(const WorkerHandle& worker) override {
        std::lock_guard lock(mutex);
        ++initCalls;
        initWorker = worker->name();
        return initResult;
    }
    // While a hook is installed, units go to it and not to managedUnits.
    void onReceiveData(int32_t id, const TamorOutputInfo& info,
                       const std::optional<TamorDataLostInfo>& lost) override {
        std::lock_guard lock(mutex);
        if (hook) {
            hook->deliver(id, info, lost);
        } else {
            managedUnits.push_back(info.data.toByteArray());
        }
    }
    void destroy() override {
        std::lock_guard lock(mutex);
        destroyThread = std::string(Worker::currentName());
    }
    void setCallbackHook(std::unique_ptr<CppCallbackInfo> h) override {
        std::lock_guard lock(mutex);
        hookThreads.emplace_back(Worker::currentName());
        hook = std::move(h);  // a hook replaced here is freed on this thread
    }

    // Guards every field below; tests lock it before reading results.
    std::mutex mutex;
    int32_t initResult = 0;
    int initCalls = 0;
    std::string initWorker;
    std::string destroyThread;
    std::vector<std::string> hookThreads;
    std::vector<Bytes> managedUnits;
    std::unique_ptr<CppCallbackInfo> hook;
};

class ReceiverTest : public ::testing::Test {
  protected:
    void TearDown() override { receiver.destroy(); }

    // Hands a unit to the receiver the way the restorer does and waits for its delivery.
    void deliver(const TamorOutputInfo& info, std::optional<TamorDataLostInfo> lost = {}) {
        receiver.dataCallback()->onReceiveData(STREAM_ID, info, lost).wait();
    }

    sim::NullRxInformation rx;
    RecordingHost host;
    // Receiver index 0; its worker is expected under the name "Tamor-RVv-0".
    VideoReceiver receiver{0, rx};
};

TEST_F(ReceiverTest, CUnitsReachTheHostOnTheReceiverWorkerInTheirOwnRecords) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    struct Case {
        Bytes bytes;
        std::optional<TamorDataLostInfo> lost;
    };
    // Sizes run from 1 to 3000 bytes, and two cases carry loss records, so reuse of the loss
    // record can be checked.
    const std::vector<Case> cases = {
        {sim::patternBytes(3000, 1), std::nullopt},
        {sim::patternBytes(1, 2), TamorDataLostInfo{5, 2}},
        {sim::patternBytes(700, 3), TamorDataLostInfo{4, 1}},
        {sim::patternBytes(10, 4), std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Posts each unit with pts 100+i, format 2 and frame type 1; the checks expect dts to be
        // pts minus one.
        deliver(unitOf(cases[i].bytes, 100 + static_cast<int64_t>(i), 2, 1), cases[i].lost);
    }

    const auto units = host.units(VIDEO);
    ASSERT_EQ(units.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const HostUnit& u = units[i];
        EXPECT_EQ(u.id, STREAM_ID);
        EXPECT_EQ(u.data, cases[i].bytes);
        EXPECT_EQ(u.pts, 100 + static_cast<int64_t>(i));
        EXPECT_EQ(u.dts, 99 + static_cast<int64_t>(i));
        EXPECT_EQ(u.kind, VIDEO);
        EXPECT_EQ(u.format, 2);
        EXPECT_EQ(u.frameType, 1);
        EXPECT_EQ(u.thread, "Tamor-RVv-0");
        EXPECT_TRUE(u.inHostScope);
        // Every unit was handed over through the same output record address.
        EXPECT_EQ(u.outputRecord, units[0].outputRecord);
        ASSERT_EQ(u.lost.has_value(), cases[i].lost.has_value());
        if (u.lost) {
            EXPECT_EQ(u.lost->totalSlices, cases[i].lost->totalSlices);
            EXPECT_EQ(u.lost->lostSlices, cases[i].lost->lostSlices);
        } else {
            // A unit without loss reaches the host with a null loss pointer.
            EXPECT_EQ(u.lostRecord, nullptr);
        }
    }
    // Both lost units saw the same loss record address, so that record is reused too.
    EXPECT_EQ(units[1].lostRecord, units[2].lostRecord);
    // Checked on the test thread after all deliveries, so no host scope leaks out of a call.
    EXPECT_FALSE(HostCallScope::active());
}

TEST_F(ReceiverTest, UnitsOfOneKindReachTheHostInPostingOrder) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    std::vector<JobFuture> pending;
    // All 200 posts go out without waiting, so the queue holds many units at once before any
    // future is awaited.
    for (int i = 0; i < 200; ++i) {
        pending.push_back(receiver.dataCallback()->onReceiveData(
            STREAM_ID, unitOf(sim::patternBytes(8, i), i), std::nullopt));
    }
    for (const auto& f : pending) {
        EXPECT_EQ(f.wait(), JobStatus::Done);
    }
    const auto units = host.units(VIDEO);
    ASSERT_EQ(units.size(), 200U);
    for (int i = 0; i < 200; ++i) {
        // pts equals the posting index, so any reordering would fail here.
        EXPECT_EQ(units[i].pts, i);
    }
}

// The trace records each host call at its start with size * 2^24 + duration, the duration
// capped at 0xFFFFFF ns.
TEST_F(ReceiverTest, TraceRecordsEveryHostCallWithSizeAndCappedDuration) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    ASSERT_EQ(Trace::start(4096, false), 0);
    host.dataDelayUs = 20'000;  // longer than 16.8 ms
    deliver(unitOf(sim::patternBytes(1234, 1), 1));
    host.dataDelayUs = 0;
    deliver(unitOf(sim::patternBytes(77, 2), 2));
    const auto trace = Trace::detach();
    ASSERT_NE(trace, nullptr);

    // Trace id for the receiver class with index 0 and the video kind; only records carrying it
    // are counted.
    const int32_t traceId = Trace::getTraceId(Trace::ClassId::Receiver, 0, VIDEO, 0);
    std::vector<int64_t> params;
    const auto bytes = trace->buffer();
    // Walks fixed-size records: byte 7 holds the call type, bytes 8 and 9 the id (low byte first),
    // and bytes 10 to 15 a 48-bit parameter.
    for (size_t off = 0; off + Trace::RECORD_SIZE <= bytes.size(); off += Trace::RECORD_SIZE) {
        const uint8_t* r = bytes.data() + off;
        if (r[7] != Trace::CALL_ON_RECEIVE_DATA || (r[8] | r[9] << 8) != traceId) {
            continue;
        }
        int64_t p48 = 0;
        // Builds the parameter from byte 15 down to byte 10, so bytes 10..15 of 01 00 00 00 00 00
        // give 1.
        for (int i = 5; i >= 0; --i) {
            p48 = p48 << 8 | r[10 + i];
        }
        params.push_back(p48);
    }
    ASSERT_EQ(params.size(), 2U);
    // 1234 bytes in the upper bits, and the 20 ms call shows as the cap 0xFFFFFF.
    EXPECT_EQ(params[0], (int64_t{1234} << 24) + 0xFFFFFF);
    EXPECT_EQ(params[1] >> 24, 77);
    // The quick second call stays below the cap.
    EXPECT_LT(params[1] & 0xFFFFFF, 0xFFFFFF);
}

// A stop does not wait for the host to work through a backlog: deliveries queued but not begun
// are discarded, the one in progress completes, and nothing reaches the host afterwards, not
// even through a proxy the restorer still held.
TEST_F(ReceiverTest, StopDiscardsQueuedDeliveriesAndNothingRunsAfterIt) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    auto proxy = receiver.dataCallback();
    // 20 ms per delivery makes the 20 posts a backlog of about 400 ms.
    host.dataDelayUs = 20'000;
    for (int i = 0; i < 20; ++i) {
        // The futures are dropped; the stop, not the posts, is what the test times.
        proxy->onReceiveData(STREAM_ID, unitOf(sim::patternBytes(16, i), i), std::nullopt);
    }
    ASSERT_EQ(receiver.stop(false), 0);
    host.stopped = true;
    const size_t delivered = host.units(VIDEO).size();
    // Fewer than 20 units reached the host, because the queued ones were discarded.
    EXPECT_LT(delivered, 20U);

    // A post through the old proxy still completes as Done but never reaches the host.
    EXPECT_EQ(proxy->onReceiveData(STREAM_ID, unitOf({1, 2}, 99), std::nullopt).wait(),
              JobStatus::Done);
    EXPECT_EQ(host.callsAfterStop.load(), 0);
    EXPECT_EQ(host.units(VIDEO).size(), delivered);
    // After a stop that drops callbacks, the receiver hands out the no-op callback.
    EXPECT_EQ(receiver.dataCallback(), RestoreCallback::noop());
}

// A stop that keeps the callbacks (a switch of connection) discards the queue as well; the next
// start delivers through them again.
TEST_F(ReceiverTest, StopKeepingCallbacksDiscardsQueuedDeliveriesAndTheNextStartDelivers) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    host.dataDelayUs = 20'000;
    for (int i = 0; i < 20; ++i) {
        receiver.dataCallback()->onReceiveData(STREAM_ID, unitOf(sim::patternBytes(16, i), i),
                                               std::nullopt);
    }
    ASSERT_EQ(receiver.stop(true), 0);
    const size_t delivered = host.units(VIDEO).size();
    EXPECT_LT(delivered, 20U);
    host.dataDelayUs = 0;
    // Starting with std::monostate gives no new callback set, so the callbacks kept by stop(true)
    // are used.
    ASSERT_EQ(receiver.start(STREAM_ID + 1, *usbParam(), std::monostate{}, {}), 0);
    EXPECT_EQ(
        receiver.dataCallback()->onReceiveData(STREAM_ID + 1, unitOf({7}, 1), std::nullopt).wait(),
        JobStatus::Done);
    EXPECT_EQ(host.units(VIDEO).size(), delivered + 1);
    ASSERT_EQ(receiver.stop(false), 0);
}

TEST_F(ReceiverTest, RestartWithoutCallbackSetAfterKeepingStopDeliversToTheSameHost) {
    auto managed = std::make_shared<ManagedData>();
    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = managed;
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), set, {}), 0);
    const auto proxy = receiver.dataCallback();
    ASSERT_EQ(receiver.stop(true), 0);
    ASSERT_EQ(receiver.start(STREAM_ID + 1, *usbParam(), std::monostate{}, {}), 0);
    // The kept proxy is handed out again after the restart.
    EXPECT_EQ(receiver.dataCallback(), proxy);
    deliver(unitOf({4, 5, 6}, 1));
    std::lock_guard lock(managed->mutex);
    // init ran once across both starts, on the receiver worker.
    EXPECT_EQ(managed->initCalls, 1);
    EXPECT_EQ(managed->initWorker, "Tamor-RVv-0");
    ASSERT_EQ(managed->managedUnits.size(), 1U);
    EXPECT_EQ(managed->managedUnits[0], (Bytes{4, 5, 6}));
}

TEST_F(ReceiverTest, ManagedCallbackIsDestroyedOnTheReceiverWorkerAtStop) {
    auto managed = std::make_shared<ManagedData>();
    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = managed;
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), set, {}), 0);
    ASSERT_EQ(receiver.stop(false), 0);
    std::lock_guard lock(managed->mutex);
    // The managed callback is destroyed on the receiver worker, not on the test thread.
    EXPECT_EQ(managed->destroyThread, "Tamor-RVv-0");
}

TEST_F(ReceiverTest, FailedInitAbortsTheStartWithItsCode) {
    auto managed = std::make_shared<ManagedData>();
    managed->initResult = ResultCode::kJvmAttachFailed;
    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = managed;
    // A failing init surfaces as a thrown TamorError carrying init's own code.
    EXPECT_EQ(codeOf([&] { receiver.start(STREAM_ID, *usbParam(), set, {}); }),
              ResultCode::kJvmAttachFailed);
    // The failed start leaves the no-op callback in place.
    EXPECT_EQ(receiver.dataCallback(), RestoreCallback::noop());
}

TEST_F(ReceiverTest, BadCDataEntriesAreRefusedWithInvalidArgument) {
    ::TamorCallbackInfo noTable = host.callbackInfo();
    noTable.videoCb.callback = nullptr;
    const TamorDataCallbackTable nullEntry{nullptr};
    ::TamorCallbackInfo nullFunction = host.callbackInfo();
    nullFunction.videoCb.callback = &nullEntry;
    const ::TamorCallbackInfo* none = nullptr;
    // Three bad forms: a record without a table, a table whose function is null, and a null info
    // pointer.
    for (const ::TamorCallbackInfo* set :
         std::initializer_list<const ::TamorCallbackInfo*>{&noTable, &nullFunction, none}) {
        EXPECT_EQ(codeOf([&] { receiver.start(STREAM_ID, *usbParam(), set, {}); }),
                  ResultCode::kInvalidArgument);
    }
}

TEST_F(ReceiverTest, CDebugEntryWithoutTableGivesNoDebugCallback) {
    ::TamorCallbackInfo info = host.callbackInfo(true, false);
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    // With a debug entry but no table there is no debug callback; given a table, the second start
    // has one.
    EXPECT_FALSE(receiver.hasDebugCallback());
    ASSERT_EQ(receiver.stop(false), 0);
    info = host.callbackInfo(true, true);
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    EXPECT_TRUE(receiver.hasDebugCallback());
}

// The monitor's second goes to the host's debug table: packet info, then the second's counters
// copied into the host's C record.
TEST_F(ReceiverTest, MonitorReportsReachTheCDebugTable) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    using E = PacketMonitor::DebugEvent;
    PacketMonitor& m = receiver.monitor();
    // Three needed and one clean FEC block give fecNeededRatio 3/4 = 0.75; each other event is
    // counted once.
    for (E e : {E::FecNeededBlock, E::FecNeededBlock, E::FecNeededBlock, E::FecCleanBlock,
                E::AuthFailed, E::AuthFailed, E::DecryptFailed, E::HeavyPacketLoss,
                E::JpegSliceError, E::MetaSliceError, E::MetaSliceError, E::FecRecoverFailed}) {
        m.addDebugEvent(e);
    }
    // Starts the monitor's second, whose report goes to the host's debug table.
    m.startReceiving();
    ASSERT_TRUE(host.waitUntil([&] { return !host.debugEvents(VIDEO).empty(); }));
    ASSERT_EQ(receiver.stop(false), 0);

    const auto infos = host.packetInfos(VIDEO);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0].id, STREAM_ID);
    // The report was made with no packets received, so the bit rate is 0.
    EXPECT_EQ(infos[0].bitRate, 0);
    const HostDebugEvent e = host.debugEvents(VIDEO)[0];
    EXPECT_EQ(e.id, STREAM_ID);
    EXPECT_EQ(e.thread, "Tamor-RVv-0");
    EXPECT_FLOAT_EQ(e.info.fecNeededRatio, 0.75F);
    EXPECT_EQ(e.info.fecRecoverFailed, 1);
    EXPECT_EQ(e.info.decryptFailed, 1);
    EXPECT_EQ(e.info.authFailed, 2);
    EXPECT_EQ(e.info.heavyPacketLoss, 1);
    EXPECT_EQ(e.info.jpegSliceError, 1);
    EXPECT_EQ(e.info.metaSliceError, 2);
}

TEST(CppDebugCallbackProxy, NullTableEntriesAreSkippedAndTheEventRecordIsReused) {
    struct Seen {
        std::mutex mutex;
        std::vector<int32_t> specs;
        std::vector<const ::TamorDebugEventInfo*> records;
        std::vector<int32_t> failures;
    } seen;
    // Entries in order: packet spec, a null packet-info entry, and debug event.
    const TamorDebugCallbackTable table{
        [](void* u, int32_t, int32_t pp, int32_t, int32_t, int32_t, int32_t) {
            auto* s = static_cast<Seen*>(u);
            std::lock_guard lock(s->mutex);
            s->specs.push_back(pp);
        },
        nullptr,
        [](void* u, int32_t, const ::TamorDebugEventInfo* info) {
            auto* s = static_cast<Seen*>(u);
            std::lock_guard lock(s->mutex);
            s->records.push_back(info);
            s->failures.push_back(info->fecRecoverFailed);
        }};
    auto worker = Worker::start("Tamor-RVa-9");
    auto proxy = std::make_shared<CppDebugCallbackProxy>(
        worker, std::make_unique<CppDebugCallbackInfo>(::TamorCallback{&seen, &table}));
    TamorDebugEventInfo event;
    proxy->onNotifyPacketSpec(1, 4, 1, 1, 1, 1);
    // Has no effect on the host, since the table entry for packet info is null.
    proxy->onNotifyPacketInfo(1, 8000, 10, 0, 0.0F);
    event.fecRecoverFailed = 3;
    proxy->onNotifyDebugEvent(1, event);
    event.fecRecoverFailed = 5;  // the proxy copied the first record when it was called
    proxy->onNotifyDebugEvent(1, event);
    drain(*worker);
    proxy->destroy();  // on a drained worker, as the receiver does
    // Sent after destroy, so it never reaches the table and specs stay {4}.
    proxy->onNotifyPacketSpec(1, 9, 0, 0, 0, 0);
    drain(*worker);

    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.specs, (std::vector<int32_t>{4}));
    EXPECT_EQ(seen.failures, (std::vector<int32_t>{3, 5}));
    ASSERT_EQ(seen.records.size(), 2U);
    // Both events reached the host through one record address, which the proxy reuses.
    EXPECT_EQ(seen.records[0], seen.records[1]);
    worker->end();
}

// The hook is installed between deliveries on the receiver worker; from then on the units go
// to the C function.
TEST_F(ReceiverTest, CallbackHookIsInstalledOnTheReceiverWorker) {
    auto managed = std::make_shared<ManagedData>();
    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = managed;
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), set, {}), 0);
    // Goes to the managed callback, since no hook is installed yet.
    deliver(unitOf({1}, 1));
    const ::TamorCallbackInfo hook = host.callbackInfo();
    EXPECT_EQ(receiver.registerCallbackHook(hook), 0);
    deliver(unitOf({2, 2}, 2));
    EXPECT_EQ(receiver.registerCallbackHook(hook), 0);  // replaces the first hook
    deliver(unitOf({3, 3, 3}, 3));

    const auto units = host.units(VIDEO);
    ASSERT_EQ(units.size(), 2U);
    EXPECT_EQ(units[0].data, (Bytes{2, 2}));
    EXPECT_EQ(units[1].data, (Bytes{3, 3, 3}));
    EXPECT_EQ(units[1].kind, VIDEO);
    std::lock_guard lock(managed->mutex);
    EXPECT_EQ(managed->managedUnits.size(), 1U);
    // Both hook installs ran on the receiver worker, between deliveries.
    EXPECT_EQ(managed->hookThreads, (std::vector<std::string>{"Tamor-RVv-0", "Tamor-RVv-0"}));
}

TEST_F(ReceiverTest, CallbackHookIsRefusedWhereItCannotApply) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    EXPECT_EQ(receiver.registerCallbackHook(info), ResultCode::kInternal);  // the no-op callback
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), &info, {}), 0);
    EXPECT_EQ(receiver.registerCallbackHook(info), ResultCode::kInternal);  // a C-started stream

    MetaReceiver meta(0, rx);
    // A MetaReceiver refuses a hook by throwing kInvalidArgument.
    EXPECT_EQ(codeOf([&] { meta.registerCallbackHook(info); }), ResultCode::kInvalidArgument);
    meta.destroy();

    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = std::make_shared<ManagedData>();
    ASSERT_EQ(receiver.stop(false), 0);
    ASSERT_EQ(receiver.start(STREAM_ID, *usbParam(), set, {}), 0);
    ::TamorCallbackInfo noTable = info;
    noTable.videoCb.callback = nullptr;
    // A hook record without a data table is refused with kInvalidArgument.
    EXPECT_EQ(codeOf([&] { receiver.registerCallbackHook(noTable); }),
              ResultCode::kInvalidArgument);
}

}  // namespace
}  // namespace tamor::test
