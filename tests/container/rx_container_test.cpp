/*
 * Tests RxContainer against a RecordingHost, with lifecycle calls (create, start, stop, destroy,
 * putUsbData, registerCallbackHook) run on a "Tamor-VI" worker through onVi. Format queries and
 * notify and down-time calls are made straight from the test thread, the way the container accepts
 * them. Results are read back from host records, often after drain or waitUntil, because reports
 * reach the host as jobs on worker threads. The last two tests replace the global analyser or
 * worker factory to force a failure during start or creation, and restore the factory afterwards.
 */
#include "rxlib/container/rx_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "rxlib/analyser/packet_analyser.h"
#include "rxlib/container/cpp_callback_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/worker_utils.h"
#include "tests/container/receiver_test_support.h"
#include "testsupport/h264_sample.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::test {
namespace {

// Kind numbers as passed to the notify calls; the loops over other values check that any other
// number, valid or not, leaves these kinds' counters alone.
constexpr int32_t VIDEO = 1;
constexpr int32_t AUDIO = 2;

// A managed data callback that takes hooks; counts them.
class Hookable : public ITamorCallback, public ISetCallbackHook {
  public:
    void onReceiveData(int32_t, const TamorOutputInfo&,
                       const std::optional<TamorDataLostInfo>&) override {}
    // The hook object is dropped; only the number of calls is checked.
    void setCallbackHook(std::unique_ptr<CppCallbackInfo>) override { ++hooks; }
    std::atomic<int> hooks{0};
};

// A managed data callback that counts its release.
class Destroyable : public ITamorCallback, public IDestroyable {
  public:
    void onReceiveData(int32_t, const TamorOutputInfo&,
                       const std::optional<TamorDataLostInfo>&) override {}
    // The failure tests expect exactly one destroy per managed callback.
    void destroy() override { ++destroyed; }
    std::atomic<int> destroyed{0};
};

class ContainerTest : public ::testing::Test {
  protected:
    // Runs f on the VI worker and hands its result back to the test thread.
    template <class F>
    auto onVi(F&& f) {
        return WorkerUtils::runOnWorker(*vi, f);
    }
    void SetUp() override {
        // The container is created on the VI worker for slot 0 and keeps the worker handle.
        vi = Worker::start("Tamor-VI");
        container = onVi([&] { return RxContainer::create(0, vi); });
    }
    // A stream still running is stopped first, because stop on an idle container returns
    // kInternal; then the container is destroyed, the test's reference is dropped, and the worker
    // is ended last.
    void TearDown() override {
        onVi([&] {
            if (container->inUse()) {
                container->stop(false);
            }
            return container->destroy();
        });
        container.reset();
        vi->end();
    }

    // info is passed by address, so the tables it points to must stay alive until the stream
    // stops; host is a fixture member and does.
    int32_t startUsb(int32_t id, const ::TamorCallbackInfo& info, int32_t downTime = 0) {
        return onVi([&] { return container->start(id, usbParam(downTime), &info); });
    }

    WorkerHandle vi;
    std::shared_ptr<RxContainer> container;
    RecordingHost host;
};

// The cases pin the boundaries: 2000x1999 keeps 10'485'760 while 2000x2000 gets 36'700'160, and a
// reported rate of 51 gives 60 fps while 50 gives 30. Format 3 ignores the reported picture size
// and rate.
TEST_F(ContainerTest, VideoFormatFollowsTheReportedPicture) {
    struct Case {
        int32_t format, width, height, rate;
        int32_t frameRate;
        int64_t bitRate;
    };
    const Case cases[] = {
        {1, 1920, 1080, 60, 60, 10'485'760}, {1, 3840, 2160, 30, 30, 36'700'160},
        {2, 2000, 1999, 51, 60, 10'485'760}, {1, 2000, 2000, 50, 30, 36'700'160},
        {3, 640, 480, 60, 30, 15'728'640},  // live view: fixed rate, whatever the report says
        {3, 3840, 2160, 30, 30, 15'728'640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        container->updateVideoFormat(c.format);
        container->updateResolutionAndRate(c.width, c.height, c.rate);
        ::TamorVideoFormat seen{};
        // getVideoFormat passes the current format to the callback and returns whatever the
        // callback returns, 17 here.
        EXPECT_EQ(container->getVideoFormat([&](const ::TamorVideoFormat& f) {
            seen = f;
            return 17;
        }),
                  17);
        EXPECT_EQ(seen.mediaFormat, c.format);
        EXPECT_EQ(seen.width, c.width);
        EXPECT_EQ(seen.height, c.height);
        EXPECT_EQ(seen.frameRate, c.frameRate);
        EXPECT_EQ(seen.bitRate, c.bitRate);
    }
}

// The bit rate is derived, not reported: after format 0x801, 48000 Hz and 2 channels it reads
// 131'072.
TEST_F(ContainerTest, AudioFormatFollowsTheReportedStream) {
    ::TamorAudioFormat seen{};
    container->getAudioFormat([&](const ::TamorAudioFormat& f) {
        seen = f;
        return 0;
    });
    EXPECT_EQ(seen.mediaFormat, 0);  // zeroed until reported
    EXPECT_EQ(seen.bitRate, 0);
    container->updateAudioFormat(0x801);
    container->updateSampleRateAndChannel(48000, 2);
    container->getAudioFormat([&](const ::TamorAudioFormat& f) {
        seen = f;
        return 0;
    });
    EXPECT_EQ(seen.mediaFormat, 0x801);
    EXPECT_EQ(seen.bitRate, 131'072);
    EXPECT_EQ(seen.sampleRate, 48000);
    EXPECT_EQ(seen.channel, 2);
}

// Once destroyed, the query throws a TamorError carrying kInternal instead of returning a code.
TEST_F(ContainerTest, FormatQueryOfADestroyedContainerFailsWithInternalError) {
    onVi([&] { return container->destroy(); });
    int32_t code = 0;
    try {
        container->getVideoFormat([](const ::TamorVideoFormat&) { return 0; });
    } catch (const TamorError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, ResultCode::kInternal);
}

// A query holds the container it found; the destroy that races it ends the receiver worker,
// and the query then fails with -1000 instead of reading a freed receiver.
TEST_F(ContainerTest, FormatQueriesRacingDestroyGetAFormatOrInternalError) {
    std::atomic<bool> failed{false};
    std::vector<int32_t> codes;
    // The thread holds its own shared_ptr, so the container object stays alive through the
    // destroy; codes is written only by this thread and read only after join.
    std::thread query([held = container, &codes, &failed] {
        while (!failed) {
            try {
                codes.push_back(
                    held->getVideoFormat([](const ::TamorVideoFormat& f) { return f.width; }));
            } catch (const TamorError& e) {
                codes.push_back(e.code());
                failed = true;
            }
        }
    });
    // The pause lets some queries succeed before the destroy. Earlier entries are f.width, which
    // stays 0 because no resolution is reported in this test.
    std::this_thread::sleep_for(5ms);
    onVi([&] { return container->destroy(); });
    query.join();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), ResultCode::kInternal);
    for (size_t i = 0; i + 1 < codes.size(); ++i) {
        EXPECT_EQ(codes[i], 0);
    }
}

// An idle container refuses stop with kInternal and USB data with kConflict, and reports id -1.
TEST_F(ContainerTest, IdleContainerRefusesStopAndUsbData) {
    const uint8_t byte = 0;
    EXPECT_EQ(onVi([&] { return container->stop(false); }), ResultCode::kInternal);
    EXPECT_EQ(onVi([&] { return container->putUsbData(&byte, 1); }), ResultCode::kConflict);
    EXPECT_FALSE(container->inUse());
    EXPECT_EQ(container->id(), -1);
}

// After the stop, param() is cleared and USB data is refused again, as it was before the start.
TEST_F(ContainerTest, UsbStreamStartsAndStops) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(startUsb(4, info), 0);
    EXPECT_TRUE(container->inUse());
    EXPECT_EQ(container->id(), 4);
    ASSERT_NE(container->param(), nullptr);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(onVi([&] { return container->putUsbData(bytes, 3); }), 0);
    EXPECT_EQ(onVi([&] { return container->stop(false); }), 0);
    EXPECT_FALSE(container->inUse());
    EXPECT_EQ(container->param(), nullptr);
    EXPECT_EQ(onVi([&] { return container->putUsbData(bytes, 3); }), ResultCode::kConflict);
}

// Several monitors may report their down time at once; the host hears of it once per start,
// and never once the stream it was raised for has stopped.
TEST_F(ContainerTest, StreamLostIsReportedOncePerStartAndNeverAfterStop) {
    // Two concurrent calls and a later third call for stream 5 still produce one report; drain
    // waits for the job those calls posted on vi.
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(startUsb(5, info), 0);
    std::thread a([&] { container->downTimeElapsed(); });
    std::thread b([&] { container->downTimeElapsed(); });
    a.join();
    b.join();
    container->downTimeElapsed();
    drain(*vi);
    EXPECT_EQ(host.lostIds(), (std::vector<int32_t>{5}));

    ASSERT_EQ(onVi([&] { return container->stop(false); }), 0);
    ASSERT_EQ(startUsb(6, info), 0);
    // Both calls run inside one VI job, so the queued report runs after the stop and stream 6 is
    // never reported.
    onVi([&] {
        container->downTimeElapsed();  // queued behind this job, so it runs after the stop
        return container->stop(false);
    });
    drain(*vi);
    EXPECT_EQ(host.lostIds(), (std::vector<int32_t>{5}));

    // A new start arms the report again, so stream 7 is reported once.
    ASSERT_EQ(startUsb(7, info), 0);
    container->downTimeElapsed();
    drain(*vi);
    EXPECT_EQ(host.lostIds(), (std::vector<int32_t>{5, 7}));
}

// Counters of a kind go to that kind's monitor and come back with its next report; other
// kinds' counters stay out of it.
TEST_F(ContainerTest, CountersReachTheDebugReportOfTheirKind) {
    // FEC recovery is reported once true and three times false, so fecNeededRatio is 1/4 = 0.25;
    // the other counters match the number of calls made for VIDEO.
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(startUsb(3, info), 0);
    container->notifyFecRecover(VIDEO, true);
    container->notifyFecRecover(VIDEO, false);
    container->notifyFecRecover(VIDEO, false);
    container->notifyFecRecover(VIDEO, false);
    container->notifyAuthFailed(VIDEO);
    container->notifyDecryptFailed(VIDEO);
    container->notifyDecryptFailed(VIDEO);
    container->notifyFecRecoverFailed(VIDEO);
    container->notifyHeavyPacketLoss(VIDEO);
    container->notifyJpegSliceError(VIDEO);
    container->notifyMetaSliceError(VIDEO);
    for (int32_t other : {AUDIO, 4, 0, -1}) {
        container->notifyAuthFailed(other);
        container->notifyFecRecover(other, true);
    }
    // One video packet starts the video monitor.
    sim::StreamSimulator video(sim::StreamConfig{});
    sim::UsbByteStream usb;
    usb.append(video.sendFrame(sim::makeH264Frame({}), 90, 90));
    usb.appendTerminator();
    const auto& bytes = usb.bytes();
    ASSERT_EQ(onVi([&] {
                  return container->putUsbData(bytes.data(), static_cast<int32_t>(bytes.size()));
              }),
              0);
    // Waits up to 20 s for the first video debug event; exactly one packet spec must come with it.
    ASSERT_TRUE(host.waitUntil([&] { return !host.debugEvents(VIDEO).empty(); }));
    const ::TamorDebugEventInfo e = host.debugEvents(VIDEO)[0].info;
    EXPECT_FLOAT_EQ(e.fecNeededRatio, 0.25F);
    EXPECT_EQ(e.authFailed, 1);
    EXPECT_EQ(e.decryptFailed, 2);
    EXPECT_EQ(e.fecRecoverFailed, 1);
    EXPECT_EQ(e.heavyPacketLoss, 1);
    EXPECT_EQ(e.jpegSliceError, 1);
    EXPECT_EQ(e.metaSliceError, 1);
    EXPECT_EQ(host.packetSpecs(VIDEO).size(), 1U);
}

// Packets the checker refused for good (another FEC parity count) count as lost in their kind's
// statistics.
TEST_F(ContainerTest, RefusedPacketsCountAsLostInTheReportOfTheirKind) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(startUsb(4, info), 0);
    // Refusals add up per kind: 3 + 2 = 5 lost in the video report, and the 7s given to other
    // kinds stay out of it.
    container->notifyRefusedPackets(VIDEO, 3);
    container->notifyRefusedPackets(VIDEO, 2);
    for (int32_t other : {AUDIO, 4, 0, -1}) {
        container->notifyRefusedPackets(other, 7);
    }
    sim::StreamSimulator video(sim::StreamConfig{});
    sim::UsbByteStream usb;
    usb.append(video.sendFrame(sim::makeH264Frame({}), 90, 90));
    usb.appendTerminator();
    const auto& bytes = usb.bytes();
    ASSERT_EQ(onVi([&] {
                  return container->putUsbData(bytes.data(), static_cast<int32_t>(bytes.size()));
              }),
              0);
    ASSERT_TRUE(host.waitUntil([&] { return !host.packetInfos(VIDEO).empty(); }));
    EXPECT_EQ(host.packetInfos(VIDEO)[0].lost, 5);
}

// A stream started with the C tables refuses a hook with kConflict; only a start with managed
// callbacks accepts one.
TEST_F(ContainerTest, CallbackHookNeedsAStreamStartedWithManagedCallbacks) {
    const ::TamorCallbackInfo info = host.callbackInfo();
    ASSERT_EQ(startUsb(1, info), 0);
    EXPECT_EQ(onVi([&] { return container->registerCallbackHook(&info); }), ResultCode::kConflict);
    ASSERT_EQ(onVi([&] { return container->stop(false); }), 0);

    auto video = std::make_shared<Hookable>();
    auto audio = std::make_shared<Hookable>();
    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = video;
    set->audioCb = audio;
    set->metaCb = std::make_shared<Hookable>();
    ASSERT_EQ(onVi([&] { return container->start(2, usbParam(), set); }), 0);
    EXPECT_EQ(container->managedInfo(), set);
    // Video and audio each receive one hook; meta is also a Hookable, but its count is not
    // checked.
    EXPECT_EQ(onVi([&] { return container->registerCallbackHook(&info); }), 0);
    EXPECT_EQ(video->hooks.load(), 1);
    EXPECT_EQ(audio->hooks.load(), 1);

    // A switch keeps the callbacks: stop keeping them, start with none.
    ASSERT_EQ(onVi([&] { return container->stop(true); }), 0);
    ASSERT_EQ(onVi([&] { return container->start(2, usbParam(), std::monostate{}); }), 0);
    EXPECT_EQ(onVi([&] { return container->registerCallbackHook(&info); }), 0);
    EXPECT_EQ(video->hooks.load(), 2);
    // takeManagedInfo hands back the kept set and clears it, so managedInfo is null afterwards.
    EXPECT_EQ(container->takeManagedInfo(), set);
    EXPECT_EQ(container->managedInfo(), nullptr);
}

TEST_F(ContainerTest, CallbackHookSkipsTheAudioReceiverOfAStreamWithoutAudio) {
    auto video = std::make_shared<Hookable>();
    auto audio = std::make_shared<Hookable>();
    auto set = std::make_shared<TamorCallbackInfo>();
    set->videoCb = video;
    set->audioCb = audio;
    // Copies the USB parameters into a new StartParam, so setting audioPort to -1 leaves
    // usbParam's other options as they are.
    auto noAudio = std::make_shared<StartParam>(*usbParam());
    noAudio->option.audioPort = -1;
    const StartParamRef param = noAudio;
    ASSERT_EQ(onVi([&] { return container->start(3, param, set); }), 0);
    const ::TamorCallbackInfo info = host.callbackInfo();
    EXPECT_EQ(onVi([&] { return container->registerCallbackHook(&info); }), 0);
    EXPECT_EQ(video->hooks.load(), 1);
    EXPECT_EQ(audio->hooks.load(), 0);

    // Audio callbacks kept from a start with audio stay unhooked in a restart without it.
    ASSERT_EQ(onVi([&] { return container->stop(false); }), 0);
    // This start has audio, so the kept set includes an audio callback; the restart with param
    // still leaves that callback unhooked.
    ASSERT_EQ(onVi([&] { return container->start(4, usbParam(), set); }), 0);
    ASSERT_EQ(onVi([&] { return container->stop(true); }), 0);
    ASSERT_EQ(onVi([&] { return container->start(4, param, std::monostate{}); }), 0);
    EXPECT_EQ(onVi([&] { return container->registerCallbackHook(&info); }), 0);
    EXPECT_EQ(video->hooks.load(), 2);
    EXPECT_EQ(audio->hooks.load(), 0);
}

// Analysers that record their starts and stops; the one of failKind refuses to start.
struct AnalyserLog {
    std::mutex mutex;
    std::vector<std::string> events;
    // add takes the mutex; events is read only after the container calls have returned.
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
};

class RecordingAnalyser : public PacketAnalyser {
  public:
    // fail_ is fixed at construction, so only the analyser whose kind equals failKind refuses to
    // start.
    RecordingAnalyser(int32_t slot, IRxInformation& rx, PacketMonitor& m, int32_t kind,
                      AnalyserLog& log, int32_t failKind)
        : PacketAnalyser(slot, rx, m, kind), log_(log), kind_(kind), fail_(kind == failKind) {}
    // The start is logged before any refusal, so the refused start still shows up in the log.
    int32_t start(int32_t id, const AnalyserStartParam& p,
                  std::shared_ptr<RestoreData::Callback> data, const PacketSources& sources,
                  std::shared_ptr<ITamorDebugCallback> debug,
                  std::shared_ptr<RestoreData::Callback> meta) override {
        log_.add("start " + std::to_string(kind_));
        if (fail_) {
            return ResultCode::kWorkerFailed;
        }
        return PacketAnalyser::start(id, p, std::move(data), sources, std::move(debug),
                                     std::move(meta));
    }
    int32_t stop() override {
        log_.add("stop " + std::to_string(kind_));
        return PacketAnalyser::stop();
    }

  private:
    AnalyserLog& log_;
    const int32_t kind_;
    const bool fail_;
};

// The factory is swapped only around create: the container builds its analysers when it is
// created, so restoring the factory straight afterwards still leaves RecordingAnalysers in this
// container.
TEST(RxContainer, FailedAudioStartLeavesTheOthersStoppedAndTheContainerIdle) {
    AnalyserLog log;
    const auto saved = packetAnalyserFactory;
    packetAnalyserFactory = [&log](int32_t slot, IRxInformation& rx, PacketMonitor& m,
                                   int32_t kind) -> std::unique_ptr<PacketAnalyser> {
        return std::make_unique<RecordingAnalyser>(slot, rx, m, kind, log, AUDIO);
    };
    auto vi = Worker::start("Tamor-VI");
    auto container = WorkerUtils::runOnWorker(*vi, [&] { return RxContainer::create(1, vi); });
    packetAnalyserFactory = saved;
    auto set = std::make_shared<TamorCallbackInfo>();
    std::vector<std::shared_ptr<Destroyable>> callbacks;
    for (auto* entry : {&set->videoCb, &set->audioCb, &set->metaCb}) {
        callbacks.push_back(std::make_shared<Destroyable>());
        *entry = callbacks.back();
    }

    EXPECT_EQ(WorkerUtils::runOnWorker(*vi, [&] { return container->start(9, usbParam(), set); }),
              ResultCode::kWorkerFailed);
    EXPECT_FALSE(container->inUse());
    EXPECT_EQ(container->id(), -1);
    EXPECT_EQ(container->managedInfo(), nullptr);
    // Kinds 3 and 1 started before kind 2 failed, so only those two are stopped, in start order;
    // the refused kind 2 is never stopped.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"start 3", "start 1", "start 2", "stop 3", "stop 1"}));
    for (const auto& c : callbacks) {
        // Every managed callback is destroyed once, including the one meant for the refused audio
        // receiver.
        EXPECT_EQ(c->destroyed.load(), 1);  // the failed audio receiver's too
    }
    // A failed start leaves the container idle, so stop answers kInternal, as it does on a
    // container never started.
    EXPECT_EQ(WorkerUtils::runOnWorker(*vi, [&] { return container->stop(false); }),
              ResultCode::kInternal);
    WorkerUtils::runOnWorker(*vi, [&] { return container->destroy(); });
    vi->end();
}

TEST(RxContainer, FailedReceiverCreationIsPassedOnAndLeavesNoWorkerRegistered) {
    const auto saved = WorkerUtils::workerFactory;
    // Only the worker named "Tamor-RVa-2" fails to be created. The create throws, handleError
    // turns that into kWorkerFailed, and no worker made before the failure stays registered.
    WorkerUtils::workerFactory = [saved](const std::string& name) -> WorkerHandle {
        return name == "Tamor-RVa-2" ? nullptr : saved(name);
    };
    auto vi = Worker::start("Tamor-VI");
    int32_t code = 0;
    try {
        WorkerUtils::runOnWorker(*vi, [&] { return RxContainer::create(2, vi); });
    } catch (...) {
        code = ErrorUtils::handleError(std::current_exception(), nullptr);
    }
    WorkerUtils::workerFactory = saved;
    EXPECT_EQ(code, ResultCode::kWorkerFailed);
    EXPECT_EQ(WorkerUtils::registeredCount(), 0U);
    vi->end();
}

}  // namespace
}  // namespace tamor::test
