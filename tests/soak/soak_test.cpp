// Soak test: while two cameras stream with loss, one host thread starts, switches and stops a
// stream over and over, one reloads the settings and one starts and finishes the trace. Every
// call must return (a watchdog aborts after 30 s) with a success code, every clean frame must be
// byte-exact, and the sanitizer builds of scripts/run_soak.sh must stay silent. Runs only when
// SOAK_SECONDS is set; inside a private network namespace (fixed ports).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/soak/call_watchdog.h"
#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/impairment.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These are the fixed ports the streams listen on: runCamera sends to them, and the stream thread
// passes them in its start option.
constexpr uint16_t kVideoPort = 60001;
constexpr uint16_t kAudioPort = 60003;
constexpr uint16_t kMetaPort = 60005;
// Only eight frame contents exist, since frame i equals frame i % 8. So expected_ holds eight
// entries, and IDR frames fall on 0, 8, 16 and so on.
constexpr int64_t kDistinctFrames = 8;
const char* const kSources[2] = {"127.0.0.1", "127.0.0.2"};

std::vector<uint8_t> videoFrame(int64_t index) {
    sim::H264Sample s;
    s.type = index % kDistinctFrames == 0 ? sim::H264Sample::Type::Idr
                                          : sim::H264Sample::Type::Reference;
    s.sliceBytes = 20000;
    // The seed is also the residue, so frame 13 has the same bytes as frame 5, which onVideo
    // relies on.
    s.seed = static_cast<uint32_t>(index % kDistinctFrames);
    return sim::makeH264Frame(s);
}

// Every kind sealed with the stream's keys: the receiver refuses clear packets once keys are set.
sim::StreamConfig sealed(sim::StreamConfig c) {
    // The stream thread's start option points at the key, IV and auth key of videoConfig(), so the
    // receiver gets these same bytes.
    c.cryptAlgo = 1;
    c.key = sim::patternBytes(16, 5);
    c.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    c.authKey = sim::patternBytes(32, 6);
    return c;
}

sim::StreamConfig videoConfig() {
    sim::StreamConfig c;
    c.ptype = sim::kPtypeH264;
    c.fecMediaPerBlock = 10;
    c.fecParity = 2;
    return sealed(c);
}

sim::StreamConfig noFecConfig(uint8_t ptype) {
    sim::StreamConfig c;
    c.ptype = ptype;
    c.noFecDatagramSize = 1400;
    return sealed(c);
}

// Checks video frames (pts = frame index) against their expected bytes; other kinds are only
// counted. Callbacks of the three kinds come on three threads.
class SoakHost {
  public:
    // The eight distinct frames are built once, so each video callback compares against stored
    // bytes instead of rebuilding a frame.
    SoakHost() {
        for (int64_t i = 0; i < kDistinctFrames; ++i) {
            expected_.push_back(videoFrame(i));
        }
        info_.videoCb = {this, &videoTable_};
        info_.audioCb = {this, &otherTable_};
        info_.metaCb = {this, &otherTable_};
    }
    // The pointer refers to this object, so the host must outlive every stream started with it;
    // the test keeps it alive until after Tamor_finalizeLib.
    const TamorCallbackInfo* callbacks() const { return &info_; }
    int64_t exact() const { return exact_.load(); }
    int64_t mismatched() const { return mismatched_.load(); }
    int64_t withLoss() const { return withLoss_.load(); }
    int64_t others() const { return others_.load(); }

  private:
    static void onVideo(void* user, int32_t, const TamorOutputInfo* out,
                        const TamorDataLostInfo* lost) {
        auto* self = static_cast<SoakHost*>(user);
        // A frame with a loss record is only counted, never compared, so mismatched_ covers only
        // frames reported clean.
        if (lost != nullptr) {
            self->withLoss_.fetch_add(1);
            return;
        }
        // A negative pts counts as a mismatch. Otherwise pts % 8 picks the expected frame: pts 21
        // compares against frame 5, and both the size and every byte must agree.
        const bool same = out->pts >= 0 && [&] {
            const auto& want = self->expected_[static_cast<size_t>(out->pts % kDistinctFrames)];
            return static_cast<size_t>(out->size) == want.size() &&
                   std::equal(want.begin(), want.end(), out->data);
        }();
        (same ? self->exact_ : self->mismatched_).fetch_add(1);
    }
    static void onOther(void* user, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*) {
        static_cast<SoakHost*>(user)->others_.fetch_add(1);
    }

    std::vector<std::vector<uint8_t>> expected_;
    std::atomic<int64_t> exact_{0};
    std::atomic<int64_t> mismatched_{0};
    std::atomic<int64_t> withLoss_{0};
    std::atomic<int64_t> others_{0};
    TamorDataCallbackTable videoTable_{&onVideo};
    TamorDataCallbackTable otherTable_{&onOther};
    TamorCallbackInfo info_{};
};

// A camera sending all three kinds from source, the video with 5 % loss, until stopped.
void runCamera(const char* source, uint64_t seed, const std::atomic<bool>& running) {
    // Binding to source makes each camera send from its own loopback address, which Tamor_start
    // and Tamor_switchConnect choose between through kSources.
    sim::UdpSender tx(source);
    sim::StreamSimulator video(videoConfig());
    sim::StreamSimulator audio(noFecConfig(sim::kPtypeAudio));
    sim::StreamSimulator meta(noFecConfig(sim::kPtypeMeta));
    sim::ImpairmentConfig faults;
    faults.seed = seed;
    faults.dropRate = 0.05;
    sim::Impairment loss(faults);
    // The frame index serves as both timestamps, which is how onVideo finds the expected bytes.
    for (int64_t i = 0; running.load(); ++i) {
        // Sends may fail while no stream listens on a port; the camera carries on regardless.
        tx.sendAll("127.0.0.1", kVideoPort, loss.apply(video.sendFrame(videoFrame(i), i, i)));
        tx.sendAll("127.0.0.1", kAudioPort,
                   audio.sendFrame(sim::makeAdtsFrame(48000, 2, 300), i, i));
        tx.sendAll("127.0.0.1", kMetaPort,
                   meta.sendFrame(sim::patternBytes(500, static_cast<uint32_t>(i)), i, i));
        std::this_thread::sleep_for(2ms);
    }
}

int soakSeconds() {
    const char* text = std::getenv("SOAK_SECONDS");
    // Unset means 0, which SetUp treats as a skip. Any set value is at least 1, so "0" or
    // non-numeric text still runs a one-second soak.
    return text != nullptr ? std::max(1, std::atoi(text)) : 0;
}

// Runs in a fresh folder: the settings files are read from, and the trace written to, it.
class SoakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (soakSeconds() == 0) {
            GTEST_SKIP() << "set SOAK_SECONDS to run the soak test";
        }
        // The previous directory is saved so TearDown can leave the temporary folder before
        // deleting it.
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/tamor-soak-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directory(dir_ / "logs");
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // dir_ stays empty when SetUp skipped, so a skipped test touches no directories.
        if (!dir_.empty()) {
            std::filesystem::current_path(previous_);
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    void writeSettings(bool verbose) {
        // The file is written under a sibling name and renamed, which replaces tamor.yaml in one
        // step. A concurrent Tamor_updateSettings then never sees a half-written file.
        std::ofstream(dir_ / "tamor.yaml.new")
            << "log-settings:\n  level: " << (verbose ? "debug" : "warn") << "\n  directory: \""
            << (dir_ / "logs").string() << "\"\nsave-packet: false\n";
        std::filesystem::rename(dir_ / "tamor.yaml.new", dir_ / "tamor.yaml");
    }

    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

TEST_F(SoakTest, CyclesReloadsAndTracesWhileStreaming) {
    // Slots 0 to 3 belong to the main, stream, settings and trace threads, giving one slot per
    // thread as Guard expects.
    CallWatchdog dog(30s);
    std::atomic<int32_t> failures{0};
    std::atomic<int64_t> cycles{0};
    std::atomic<int64_t> reloads{0};
    std::atomic<int64_t> traces{0};
    // This records a failure without returning, so a bad code is reported and the thread keeps
    // looping.
    const auto expectCode = [&](int32_t got, bool ok, const char* call) {
        if (!ok) {
            failures.fetch_add(1);
            ADD_FAILURE() << call << " returned " << got;
        }
    };
    // The settings file exists before the library is initialised and before the settings thread
    // starts rewriting it.
    writeSettings(false);
    {
        auto g = dog.watch(0, "Tamor_initializeLib");
        ASSERT_EQ(Tamor_initializeLib(), 0);
    }
    SoakHost host;
    std::atomic<bool> running{true};
    // All three host threads loop until this shared deadline, so the run lasts SOAK_SECONDS plus
    // each thread's final iteration.
    const auto deadline = Clock::now() + std::chrono::seconds(soakSeconds());
    {
        std::jthread cameraA([&] { runCamera(kSources[0], 11, running); });
        std::jthread cameraB([&] { runCamera(kSources[1], 12, running); });
        std::jthread streams([&] {
            const sim::StreamConfig c = videoConfig();
            TamorStartOption option{};
            option.videoPort = kVideoPort;
            option.audioPort = kAudioPort;
            option.metaPort = kMetaPort;
            option.secretKey = c.key.data();
            option.secretKeyLen = 1;
            option.iv = c.iv.data();
            option.authKey = c.authKey.data();
            option.authKeyLen = 1;
            for (int64_t n = 0; Clock::now() < deadline; ++n) {
                int32_t id = 0;
                {
                    auto g = dog.watch(1, "Tamor_start");
                    // Even cycles start on camera A and odd cycles on camera B, and the switch
                    // moves to the other camera, so both sources are used in both roles.
                    id = Tamor_start(1, 0, nullptr, kSources[n % 2], host.callbacks(), &option);
                }
                expectCode(id, id >= 0, "Tamor_start");
                if (id < 0) {
                    // A failed start is already counted, so the loop moves to the next cycle
                    // instead of switching or stopping a negative id.
                    continue;
                }
                // The sleeps vary with n, from 50 to 199 ms here and from 50 to 149 ms after the
                // switch, so the calls land at varying points in a stream's life.
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + n % 150));
                {
                    auto g = dog.watch(1, "Tamor_switchConnect");
                    const int32_t r =
                        Tamor_switchConnect(id, 1, 0, nullptr, kSources[(n + 1) % 2], &option);
                    expectCode(r, r == 0, "Tamor_switchConnect");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + n % 100));
                {
                    auto g = dog.watch(1, "Tamor_stop");
                    const int32_t r = Tamor_stop(id);
                    expectCode(r, r == 0, "Tamor_stop");
                }
                cycles.fetch_add(1);
            }
        });
        std::jthread settings([&] {
            for (int64_t n = 0; Clock::now() < deadline; ++n) {
                // Each reload alternates between debug and warn, so every update really changes
                // the logging.
                writeSettings(n % 2 == 0);
                // The guard lives to the end of the loop body, so the 30 ms sleep also counts
                // toward the 30 s limit.
                auto g = dog.watch(2, "Tamor_updateSettings");
                const int32_t r = Tamor_updateSettings();
                expectCode(r, r == 0, "Tamor_updateSettings");
                reloads.fetch_add(1);
                std::this_thread::sleep_for(30ms);
            }
        });
        std::jthread trace([&] {
            for (int64_t n = 0; Clock::now() < deadline; ++n) {
                {
                    auto g = dog.watch(3, "Tamor_startTrace");
                    // The first argument is 0 on every third trace and 4096 otherwise, and the
                    // second argument alternates, so all four combinations recur every six traces.
                    const int32_t r = Tamor_startTrace(n % 3 == 0 ? 0 : 4096, n % 2 == 0);
                    expectCode(r, r == 0, "Tamor_startTrace");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + n % 80));
                auto g = dog.watch(3, "Tamor_finishTrace");
                const int32_t r = Tamor_finishTrace();
                expectCode(r, r == 0, "Tamor_finishTrace");
                traces.fetch_add(1);
            }
        });
        // The cameras keep sending until every host thread has joined. Leaving the scope then
        // joins the camera threads once they see running false.
        streams.join();
        settings.join();
        trace.join();
        running.store(false);
    }
    {
        // Finalising happens after the stream thread stopped its last stream and while no other
        // host call is running.
        auto g = dog.watch(0, "Tamor_finalizeLib");
        EXPECT_EQ(Tamor_finalizeLib(), 0);
    }
    std::printf(
        "soak: %lld start/switch/stop cycles, %lld settings reloads, %lld traces; video "
        "%lld exact, %lld with loss record, %lld mismatched; %lld audio and metadata "
        "units\n",
        static_cast<long long>(cycles.load()), static_cast<long long>(reloads.load()),
        static_cast<long long>(traces.load()), static_cast<long long>(host.exact()),
        static_cast<long long>(host.withLoss()), static_cast<long long>(host.mismatched()),
        static_cast<long long>(host.others()));
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(cycles.load(), 0);
    // At least one clean frame must match, which shows that sealed, FEC-protected video actually
    // arrived, not merely that nothing mismatched.
    EXPECT_GT(host.exact(), 0);
    EXPECT_EQ(host.mismatched(), 0);
}

}  // namespace
}  // namespace tamor::soak
