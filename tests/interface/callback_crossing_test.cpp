// Calls made inside the metadata callback that carries a live-view focal record, while another
// host thread stops, switches or hooks that stream or finalises the library, over real UDP on
// loopback. The focal record is made by the video chain and delivered through the metadata
// receiver: the video restorer waits for that delivery before it reuses the frame slot, and the
// video chain's stop waits for the restorer. Every stop and finalise returns, each call returns 0
// or -8 (with its warning), and a stream still delivers afterwards. Runs in a private network
// namespace (default ports; cameras on 127.0.0.1 and 127.0.0.2).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"
#include "tests/soak/call_watchdog.h"
#include "tests/soak/live_view_camera.h"

namespace tamor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using soak::LiveViewCamera;

constexpr auto kEventLimit = 30s;  // for every event a round waits for
constexpr auto kHangLimit = 90s;   // a call still running then is stuck: stacks, abort

enum class Trigger { Stop, Switch, Hook, Finalise };

const char* nameOf(Trigger t) {
    switch (t) {
        case Trigger::Stop:
            return "stop";
        case Trigger::Switch:
            return "switch";
        case Trigger::Hook:
            return "hook";
        default:
            return "finalise";
    }
}

struct Streams {
    int32_t own = -1;
    int32_t other = -1;
};

struct CallRow {
    const char* operation;  // as its warning names it
    std::function<int32_t(const Streams&)> call;
    bool needsTrace = false;  // a trace runs before the call
};

const CallRow kCalls[] = {
    {"updateSettings", [](const Streams&) { return Tamor_updateSettings(); }},
    {"getVideoFormat",
     [](const Streams& s) {
         TamorVideoFormat f{};
         return Tamor_getVideoFormat(s.own, &f);
     }},
    {"getAudioFormat",
     [](const Streams& s) {
         TamorAudioFormat f{};
         return Tamor_getAudioFormat(s.other, &f);
     }},
    {"getVideoFormat",
     [](const Streams& s) {
         TamorVideoFormat f{};
         return Tamor_getVideoFormat(s.other, &f);
     }},
    {"startTrace", [](const Streams&) { return Tamor_startTrace(64, true); }},
    {"finishTrace", [](const Streams&) { return Tamor_finishTrace(); }, true},
    {"stop", [](const Streams& s) { return Tamor_stop(s.other); }},
};

TamorStartOption liveViewOption() {
    TamorStartOption option{};
    option.audioPort = -1;  // video (live view) and metadata
    return option;
}

int32_t startFrom(const char* source, const HostRecorder& host) {
    const TamorStartOption option = liveViewOption();
    return Tamor_start(1, 0, nullptr, source, host.callbacks(), &option);
}

// One point a callback and the test thread meet at; every wait is bounded.
class Latch {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kEventLimit, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Warnings on standard output, from a settings file in a folder of the test's own.
class CallbackCrossingTest : public ::testing::TestWithParam<Trigger> {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("tamor_crossing_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tamor.json")
            << R"({"log-settings": {"level": "warn", "directory": ")" << dir_.string() << R"("}})";
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Sends frame i to a stream and waits until its picture and focal record arrived (records
    // of earlier frames may still come, or have been dropped by a stop).
    static void expectDelivers(LiveViewCamera& camera, HostRecorder& host, int i) {
        ASSERT_TRUE(camera.sendFrame(i));
        ASSERT_TRUE(host.waitForPts(TAMOR_KIND_VIDEO, 1000 * i, kEventLimit)) << "frame " << i;
        const std::vector<uint8_t> focal = LiveViewCamera::focalRecord(i);
        for (size_t n = 1;; ++n) {
            ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_META, n, kEventLimit)) << "frame " << i;
            if (host.units(TAMOR_KIND_META)[n - 1].bytes == focal) {
                return;
            }
        }
    }

    void runRound(Trigger trigger, const CallRow& row);

    soak::CallWatchdog watchdog_{std::chrono::duration_cast<std::chrono::seconds>(kHangLimit)};
    fs::path previous_;
    fs::path dir_;
};

void CallbackCrossingTest::runRound(Trigger trigger, const CallRow& row) {
    ASSERT_EQ(Tamor_initializeLib(), 0);
    HostRecorder host;
    HostRecorder otherHost;
    Streams streams{startFrom("127.0.0.1", host), startFrom("127.0.0.2", otherHost)};
    ASSERT_GT(streams.own, 0);
    ASSERT_GT(streams.other, 0);
    LiveViewCamera camera("127.0.0.1");
    LiveViewCamera otherCamera("127.0.0.2");
    expectDelivers(camera, host, 0);
    expectDelivers(otherCamera, otherHost, 0);
    if (row.needsTrace) {
        ASSERT_EQ(Tamor_startTrace(64, true), 0);
    }

    // Inside the focal record of frame 1: the call, once the other thread's operation began.
    Latch entered;
    Latch go;
    Latch answered;
    int32_t probe = 0;
    int32_t code = 1;
    // Whatever a failed assertion leaves running ends before what its callbacks use.
    struct FinaliseOnExit {
        ~FinaliseOnExit() { Tamor_finalizeLib(); }
    } finaliseOnExit;
    host.onNextUnit(TAMOR_KIND_META, [&](int32_t) {
        const auto guard = watchdog_.watch(2, "the call inside the focal record's callback");
        entered.open();
        if (go.wait() && trigger != Trigger::Hook) {
            // The operation has begun once a query of this stream no longer answers; until then
            // each query runs before it. (A query whose lookup ran just before finalisation took
            // the stream finds it gone: -7.)
            const auto until = std::chrono::steady_clock::now() + kEventLimit;
            TamorVideoFormat format{};
            do {
                probe = Tamor_getVideoFormat(streams.own, &format);
            } while (probe == 0 && std::chrono::steady_clock::now() < until);
        }
        code = row.call(streams);
        answered.open();
    });
    // Frame 2 takes the other frame slot; frame 3 needs the slot whose focal record is in the
    // callback, so the video restorer waits for that callback.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(camera.sendFrame(i));
    }
    ASSERT_TRUE(entered.wait());
    ASSERT_TRUE(host.waitForPts(TAMOR_KIND_VIDEO, 2000, kEventLimit));
    // A frame through the other stream's chain: frame 3 meanwhile reaches the video restorer.
    expectDelivers(otherCamera, otherHost, 1);

    ::testing::internal::CaptureStdout();
    int32_t operation = 1;
    Latch operated;
    std::jthread other([&] {
        const auto guard = watchdog_.watch(1, nameOf(trigger));
        const TamorStartOption option = liveViewOption();
        switch (trigger) {
            case Trigger::Stop:
                operation = Tamor_stop(streams.own);
                break;
            case Trigger::Switch:
                operation = Tamor_switchConnect(streams.own, 1, 0, nullptr, "127.0.0.1", &option);
                break;
            case Trigger::Hook:
                operation = Tamor_registerCallbackHook(streams.own, host.callbacks());
                break;
            case Trigger::Finalise:
                operation = Tamor_finalizeLib();
                break;
        }
        operated.open();
    });
    if (trigger == Trigger::Hook) {
        ASSERT_TRUE(operated.wait());  // the hook has run: the call comes after it
    }
    go.open();
    {
        const auto guard = watchdog_.watch(0, "waiting for the callback's call and the operation");
        ASSERT_TRUE(answered.wait());
        ASSERT_TRUE(operated.wait());
    }
    other.join();
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The host records the unit once the callback's call has returned.
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_META, 2, kEventLimit));
    EXPECT_EQ(host.units(TAMOR_KIND_META)[1].bytes, LiveViewCamera::focalRecord(1));
    // A stream started with C callbacks takes no hook (-8); the rest succeed.
    EXPECT_EQ(operation, trigger == Trigger::Hook ? TAMOR_RESULT_CONFLICT : 0);
    if (trigger == Trigger::Finalise) {
        EXPECT_TRUE(probe == TAMOR_RESULT_REFUSED_IN_CALLBACK ||
                    probe == TAMOR_RESULT_INVALID_ARGUMENT)
            << probe;
    } else if (trigger != Trigger::Hook) {
        EXPECT_EQ(probe, TAMOR_RESULT_REFUSED_IN_CALLBACK);
    }
    EXPECT_TRUE(code == 0 || code == TAMOR_RESULT_REFUSED_IN_CALLBACK) << code;
    if (code == TAMOR_RESULT_REFUSED_IN_CALLBACK) {
        EXPECT_NE(
            printed.find(std::string("[W]:[VI] ") + row.operation + " refused inside a callback: "),
            std::string::npos)
            << printed;
    }

    // A stream delivers afterwards.
    switch (trigger) {
        case Trigger::Switch:
        case Trigger::Hook:
            expectDelivers(camera, host, 4);
            break;
        case Trigger::Stop:
            if (code == 0 && std::string(row.operation) == "stop") {
                HostRecorder again;
                ASSERT_GT(startFrom("127.0.0.1", again), 0);
                expectDelivers(camera, again, 4);
                EXPECT_EQ(Tamor_finalizeLib(), 0);
                return;
            }
            expectDelivers(otherCamera, otherHost, 2);
            break;
        case Trigger::Finalise: {
            ASSERT_EQ(Tamor_initializeLib(), 0);
            HostRecorder again;
            ASSERT_GT(startFrom("127.0.0.1", again), 0);
            expectDelivers(camera, again, 4);
            EXPECT_EQ(Tamor_finalizeLib(), 0);
            return;
        }
    }
    Tamor_finishTrace();
    EXPECT_EQ(Tamor_finalizeLib(), 0);
}

TEST_P(CallbackCrossingTest, CallsInsideAFocalRecordNeverWaitForTheOperationThatWaitsForThem) {
    for (size_t i = 0; i < std::size(kCalls); ++i) {
        SCOPED_TRACE("call " + std::to_string(i) + ": " + kCalls[i].operation);
        runRound(GetParam(), kCalls[i]);
        if (HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, CallbackCrossingTest,
                         ::testing::Values(Trigger::Stop, Trigger::Switch, Trigger::Hook,
                                           Trigger::Finalise),
                         [](const ::testing::TestParamInfo<Trigger>& info) {
                             return std::string(nameOf(info.param));
                         });

}  // namespace
}  // namespace tamor::e2e
