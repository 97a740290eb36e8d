// Calls into the library from inside the host's callbacks, over UDP on loopback: what does not
// wait for the calling callback works; what would wait for it is refused at once with -8 and a
// warning naming the operation. Runs in a private network namespace: the default ports, and
// cameras on 127.0.0.2 and 127.0.0.3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"
#include "tests/e2e/udp_camera.h"

namespace tamor::e2e {
namespace {

namespace fs = std::filesystem;

// Starts one stream from the given source address with the host's callbacks; the tests treat a
// positive result as the stream id.
int32_t startUnicast(const char* source, const HostRecorder& host) {
    return Tamor_start(1, 0, nullptr, source, host.callbacks(), nullptr);
}

// What one format query inside a callback returned.
struct VideoAnswer {
    // Starts at 1 so an answer left unwritten, because its callback never ran, differs from the
    // success code 0.
    int32_t code = 1;
    TamorVideoFormat format{};
};
struct AudioAnswer {
    int32_t code = 1;
    TamorAudioFormat format{};
};

// Warnings on standard output, from a settings file in a folder of the test's own.
class CallbackCallsTest : public ::testing::Test {
  protected:
    // The folder name carries the process id so concurrent test processes do not share it; the
    // settings ask for warn-level logging into that folder.
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("tamor_callback_calls_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tamor.json")
            << R"({"log-settings": {"level": "warn", "directory": ")" << dir_.string() << R"("}})";
        // The working directory moves into the folder before Tamor_initializeLib, which is how the
        // tamor.json written here reaches the library.
        fs::current_path(dir_);
        ASSERT_EQ(Tamor_initializeLib(), 0);
    }
    void TearDown() override {
        // The library is finalized before the folder is deleted and the old working directory
        // restored.
        Tamor_finalizeLib();
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Sends frame 0 of every kind and waits until the host has every unit of it.
    static void primeStream(Camera& camera, const std::string& to, HostRecorder& host) {
        // After priming, each kind has exactly one unit, so the tests below wait for counts of 2
        // to mean "frame 1 arrived".
        ASSERT_TRUE(camera.sendFrame(to, 0));
        ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, 1));
        ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_AUDIO, 1));
        ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_META, 1));
    }

    fs::path previous_;
    fs::path dir_;
};

void expectFullHd(const VideoAnswer& answer) {
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.format.mediaFormat, 1);
    EXPECT_EQ(answer.format.width, 1920);
    EXPECT_EQ(answer.format.height, 1080);
    EXPECT_EQ(answer.format.frameRate, 60);
}

void expectStereo48k(const AudioAnswer& answer) {
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.format.mediaFormat, 0x801);
    EXPECT_EQ(answer.format.sampleRate, 48000);
    EXPECT_EQ(answer.format.channel, 2);
}

TEST_F(CallbackCallsTest, FormatQueriesInsideCallbacksReturnTheFormatsTheStreamsCarry) {
    HostRecorder host;
    HostRecorder other;
    const int32_t id = startUnicast("127.0.0.1", host);
    const int32_t otherId = startUnicast("127.0.0.2", other);
    ASSERT_GT(id, 0);
    ASSERT_GT(otherId, 0);
    Camera camera("127.0.0.1", sim::kUnicastPorts);
    Camera otherCamera("127.0.0.2", sim::kUnicastPorts);
    otherCamera.setPictureSize(1280, 720);
    primeStream(camera, "127.0.0.1", host);
    primeStream(otherCamera, "127.0.0.1", other);

    VideoAnswer videoInVideo;
    AudioAnswer audioInVideo;
    VideoAnswer otherInVideo;
    AudioAnswer audioInAudio;
    VideoAnswer videoInAudio;
    VideoAnswer videoInMeta;
    // Hooks run on the next unit of their kind, here the units of frame 1; one video hook queries
    // its own stream's two formats and the other stream's format.
    host.onNextUnit(TAMOR_KIND_VIDEO, [&](int32_t streamId) {
        videoInVideo.code = Tamor_getVideoFormat(streamId, &videoInVideo.format);
        audioInVideo.code = Tamor_getAudioFormat(streamId, &audioInVideo.format);
        otherInVideo.code = Tamor_getVideoFormat(otherId, &otherInVideo.format);
    });
    host.onNextUnit(TAMOR_KIND_AUDIO, [&](int32_t streamId) {
        audioInAudio.code = Tamor_getAudioFormat(streamId, &audioInAudio.format);
        videoInAudio.code = Tamor_getVideoFormat(streamId, &videoInAudio.format);
    });
    host.onNextUnit(TAMOR_KIND_META, [&](int32_t streamId) {
        videoInMeta.code = Tamor_getVideoFormat(streamId, &videoInMeta.format);
    });
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 1));
    // Waiting for the second unit of each kind means all three hooks have finished before their
    // answers are read below.
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, 2));
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_AUDIO, 2));
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_META, 2));

    expectFullHd(videoInVideo);
    expectStereo48k(audioInVideo);
    expectStereo48k(audioInAudio);
    expectFullHd(videoInAudio);
    expectFullHd(videoInMeta);
    EXPECT_EQ(otherInVideo.code, 0);
    EXPECT_EQ(otherInVideo.format.width, 1280);
    EXPECT_EQ(otherInVideo.format.height, 720);
    EXPECT_EQ(Tamor_stop(id), 0);
    EXPECT_EQ(Tamor_stop(otherId), 0);
}

// Each call here concerns settings, tracing or a different stream, so none waits on the callback
// that is running.
TEST_F(CallbackCallsTest, OperationsThatDoNotWaitForTheCallbackWorkInsideIt) {
    HostRecorder host;
    HostRecorder other;
    HostRecorder third;
    const int32_t id = startUnicast("127.0.0.1", host);
    const int32_t otherId = startUnicast("127.0.0.2", other);
    ASSERT_GT(id, 0);
    ASSERT_GT(otherId, 0);
    Camera camera("127.0.0.1", sim::kUnicastPorts);
    primeStream(camera, "127.0.0.1", host);

    std::vector<int32_t> codes;
    int32_t thirdId = -1;
    host.onNextUnit(TAMOR_KIND_VIDEO, [&](int32_t) {
        codes.push_back(Tamor_updateSettings());
        codes.push_back(Tamor_startTrace(4096, true));
        codes.push_back(Tamor_finishTrace());
        // Stopping a different stream from inside the callback succeeds, which is why the later
        // stop of otherId returns invalid argument.
        codes.push_back(Tamor_stop(otherId));
        // thirdId stays -1 if the hook never ran, which the ASSERT_GT below catches.
        thirdId = startUnicast("127.0.0.3", third);
    });
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 1));
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, 2));
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 0, 0, 0}));
    ASSERT_GT(thirdId, 0);
    // The stream started inside the callback receives.
    Camera thirdCamera("127.0.0.3", sim::kUnicastPorts);
    primeStream(thirdCamera, "127.0.0.1", third);
    EXPECT_EQ(Tamor_stop(otherId), TAMOR_RESULT_INVALID_ARGUMENT);  // stopped inside
    EXPECT_EQ(Tamor_stop(thirdId), 0);
    EXPECT_EQ(Tamor_stop(id), 0);
}

// Each refused call either stops or reconnects the calling stream, replaces its callbacks, or
// shuts the library down, so each would wait on the running callback.
TEST_F(CallbackCallsTest, CallsThatWouldWaitForTheCallbackAreRefusedWithAWarning) {
    HostRecorder host;
    const int32_t id = startUnicast("127.0.0.1", host);
    ASSERT_GT(id, 0);
    Camera camera("127.0.0.1", sim::kUnicastPorts);
    primeStream(camera, "127.0.0.1", host);

    struct Refused {
        const char* operation;
        int32_t code = 1;
    };
    std::vector<Refused> refused = {
        {"stop"}, {"switchConnect"}, {"registerCallbackHook"}, {"finalizeLib"}};
    ::testing::internal::CaptureStdout();
    host.onNextUnit(TAMOR_KIND_VIDEO, [&](int32_t streamId) {
        refused[0].code = Tamor_stop(streamId);
        refused[1].code = Tamor_switchConnect(streamId, 1, 0, nullptr, "127.0.0.1", nullptr);
        refused[2].code = Tamor_registerCallbackHook(streamId, host.callbacks());
        refused[3].code = Tamor_finalizeLib();
    });
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 1));
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, 2));
    // Read only after unit 2 arrived, so the hook and its warnings are complete.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    for (const Refused& r : refused) {
        EXPECT_EQ(r.code, TAMOR_RESULT_REFUSED_IN_CALLBACK) << r.operation;
        // Each refusal must print a warning-level line with the "[VI]" tag, the operation name and
        // a fixed explanation.
        EXPECT_NE(printed.find(std::string("[W]:[VI] ") + r.operation +
                               " refused inside a callback: it would wait for the calling "
                               "callback."),
                  std::string::npos)
            << r.operation << " in:\n"
            << printed;
    }
    // Nothing changed: the stream goes on and stops from the host's thread.
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 2));
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, 3));
    EXPECT_EQ(Tamor_stop(id), 0);
}

// A value that atoi cannot parse gives 0, which max raises to 1 round; without the variable 30
// rounds run.
int raceRounds() {
    const char* text = std::getenv("TAMOR_RACE_ROUNDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 30;
}

// Inside the video and the audio callbacks the host asks for the video format just as another
// thread stops the stream: each query answers the format or -8, and the stop returns.
TEST_F(CallbackCallsTest, AQueryInsideACallbackRacingTheStopOfItsStreamNeverHangs) {
    for (int round = 0; round < raceRounds(); ++round) {
        HostRecorder host;
        const int32_t id = startUnicast("127.0.0.1", host);
        ASSERT_GT(id, 0) << "round " << round;
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool stopAsked = false;
        std::atomic<int32_t> answered{0};
        std::atomic<int32_t> unexpected{0};
        // The same lambda serves the video and the audio hooks; whichever enters first lets the
        // main thread ask for the stop, then queries while the stop is under way.
        auto query = [&](int32_t streamId) {
            {
                std::unique_lock lock(mutex);
                entered = true;
                changed.notify_all();
                // The stop is asked while this callback runs (bounded: a lost wake-up must not
                // hang the test).
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return stopAsked; });
            }
            TamorVideoFormat format{};
            const int32_t code = Tamor_getVideoFormat(streamId, &format);
            answered.fetch_add(1);
            // Only success and the refusal code are allowed; any other result, or a hang, fails
            // the round.
            if (code != 0 && code != TAMOR_RESULT_REFUSED_IN_CALLBACK) {
                unexpected.fetch_add(1);
            }
        };
        host.onNextUnit(TAMOR_KIND_VIDEO, query);
        host.onNextUnit(TAMOR_KIND_AUDIO, query);
        std::atomic<bool> sending{true};
        // The jthread joins when it leaves scope at the end of the round; the loop ends at the
        // flag or after 1000 frames.
        std::jthread sender([&] {
            Camera camera("127.0.0.1", sim::kUnicastPorts);
            for (int i = 0; sending.load() && i < 1000; ++i) {
                (void)camera.sendFrame("127.0.0.1", i);
            }
        });
        {
            std::unique_lock lock(mutex);
            // Waits up to 30 seconds for a callback to be running before the stop is asked, so the
            // stop always overlaps a callback.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }))
                << "round " << round;
            stopAsked = true;
            changed.notify_all();
        }
        // Called while the hook is still inside its callback; the round requires the stop to
        // return rather than deadlock.
        EXPECT_EQ(Tamor_stop(id), 0) << "round " << round;
        sending.store(false);
        // Read after the stop returned, so the callback running at the stop must have completed
        // its query by then.
        EXPECT_GE(answered.load(), 1) << "round " << round;
        EXPECT_EQ(unexpected.load(), 0) << "round " << round;
    }
}

}  // namespace
}  // namespace tamor::e2e
