// A seeded random storm of calls from inside every kind of callback (video, audio and metadata
// data, the focal records of live view among them, the three debug entries and stream lost)
// while a host thread stops, starts and switches the streams, and each round ends with the
// library finalised under the storm. Four live-view streams with audio and metadata over UDP on
// loopback. No call may hang (a watchdog prints every thread's stack and aborts), every call
// returns one of its codes, and every stream delivers after each round.
//
// TAMOR_STORM_ROUNDS sets the rounds (CI runs 5), TAMOR_STORM_SEED the seed (printed). Each
// round prints the process's resident memory and the heap in use. Runs in a private network
// namespace (default ports; cameras on 127.0.0.1 to 127.0.0.4).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/soak/call_watchdog.h"
#include "tests/soak/live_view_camera.h"

namespace tamor::soak {
namespace {

using namespace std::chrono_literals;

constexpr int kStreams = 4;
const char* const kSources[kStreams] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
constexpr int kStepsPerRound = 150;
constexpr auto kDeliveryLimit = 10s;

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(1, std::atoi(text)) : fallback;
}

int64_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            int64_t kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

TamorStartOption streamOption() {
    TamorStartOption option{};
    option.downTimeLimit = 100;  // about 0.1 s without packets raises stream lost
    return option;
}

// Where a callback comes from; the user data of each callback entry.
enum class Source { Video, Audio, Meta, Debug, Lost };

class Storm {
  public:
    explicit Storm(uint32_t seed) : seed_(seed) {
        for (int slot = 0; slot < kStreams; ++slot) {
            Entries& e = entries_[slot];
            for (int k = 0; k < 3; ++k) {
                e.data[k] = {this, slot};
            }
            TamorCallbackInfo& info = infos_[slot];
            info.videoCb = {&e.data[0], &videoTable_};
            info.audioCb = {&e.data[1], &audioTable_};
            info.metaCb = {&e.data[2], &metaTable_};
            info.commonCb = {this, &commonTable_};
            info.videoDebugCb = {&e.data[0], &debugTable_};
            info.audioDebugCb = {&e.data[1], &debugTable_};
            info.metaDebugCb = {&e.data[2], &debugTable_};
        }
        for (auto& id : ids_) {
            id.store(-1);
        }
    }

    // Starts the slot's stream from the host unless it runs; false on an unexpected code.
    bool ensureRunning(int slot) {
        const TamorStartOption option = streamOption();
        const auto guard = watch("host start");
        const int32_t id = Tamor_start(1, 0, nullptr, kSources[slot], &infos_[slot], &option);
        if (id > 0) {
            ids_[slot].store(id);
            return true;
        }
        return check("host start", id, {TAMOR_RESULT_ALREADY_STARTED});
    }

    // One random stop, start or switch from the host thread.
    void hostStep(std::mt19937& rng) {
        const int slot = static_cast<int>(rng() % kStreams);
        const int32_t id = ids_[slot].load();
        switch (rng() % 3) {
            case 0: {
                const auto guard = watch("host stop");
                check("host stop", Tamor_stop(id), {0, TAMOR_RESULT_INVALID_ARGUMENT});
                break;
            }
            case 1: {
                const TamorStartOption option = streamOption();
                const auto guard = watch("host switch");
                check("host switch",
                      Tamor_switchConnect(id, 1, 0, nullptr, kSources[slot], &option),
                      {0, TAMOR_RESULT_INVALID_ARGUMENT});
                break;
            }
            default:
                (void)ensureRunning(slot);
                break;
        }
    }

    // While calm, callbacks make no calls.
    void setCalm(bool calm) { calm_.store(calm); }

    // Waits until the slot's stream delivered a picture with this pts.
    bool waitForPicture(int slot, int64_t pts) {
        std::unique_lock lock(mutex_);
        return delivered_.wait_for(lock, kDeliveryLimit, [&] { return newestPts_[slot] >= pts; });
    }

    int32_t unexpected() const { return unexpected_.load(); }
    int64_t callsMade() const { return calls_.load(); }
    int64_t refusals() const { return refused_.load(); }

  private:
    struct Entry {
        Storm* storm = nullptr;
        int slot = 0;
    };
    struct Entries {
        Entry data[3];
    };

    CallWatchdog::Guard watch(const char* call) {
        thread_local const size_t slot = nextWatchSlot_.fetch_add(1);
        return watchdog_.watch(slot, call);
    }

    bool check(const char* call, int32_t code, std::initializer_list<int32_t> allowed) {
        if (code == TAMOR_RESULT_REFUSED_IN_CALLBACK) {
            refused_.fetch_add(1);
        }
        if (std::find(allowed.begin(), allowed.end(), code) != allowed.end()) {
            return true;
        }
        if (unexpected_.fetch_add(1) < 20) {
            std::fprintf(stderr, "storm: %s returned %d\n", call, code);
        }
        return false;
    }

    std::mt19937& rng() {
        thread_local std::mt19937 generator(seed_ + nextThread_.fetch_add(1));
        return generator;
    }

    // A random call from inside a callback of slot's stream (own id; -1 for none).
    void maybeCall(Source source, int slot, int32_t own) {
        if (calm_.load() || rng()() % 3 != 0) {
            return;
        }
        calls_.fetch_add(1);
        const auto guard = watch("a call inside a callback");
        const int other = static_cast<int>(rng()() % kStreams);
        const int32_t otherId = ids_[other].load();
        // Any of them may find the library finalising or a stream stopping: -8.
        constexpr int32_t kRefused = TAMOR_RESULT_REFUSED_IN_CALLBACK;
        constexpr int32_t kNoStream = TAMOR_RESULT_INVALID_ARGUMENT;
        switch (rng()() % 12) {
            case 0: {
                TamorVideoFormat f{};
                check("getVideoFormat own", Tamor_getVideoFormat(own, &f),
                      {0, kNoStream, kRefused});
                break;
            }
            case 1: {
                TamorVideoFormat f{};
                check("getVideoFormat", Tamor_getVideoFormat(otherId, &f),
                      {0, kNoStream, kRefused});
                break;
            }
            case 2: {
                TamorAudioFormat f{};
                check("getAudioFormat", Tamor_getAudioFormat(otherId, &f),
                      {0, kNoStream, kRefused});
                break;
            }
            case 3:
                check("updateSettings", Tamor_updateSettings(), {0, kRefused});
                break;
            case 4:
                check("startTrace", Tamor_startTrace(64, true),
                      {0, kRefused, TAMOR_RESULT_ALREADY_STARTED});
                break;
            case 5:
                check("finishTrace", Tamor_finishTrace(), {0, kRefused});
                break;
            case 6:
                if (otherId != own) {
                    check("stop", Tamor_stop(otherId), {0, kNoStream, kRefused});
                }
                break;
            case 7: {
                const TamorStartOption option = streamOption();
                const int32_t id =
                    Tamor_start(1, 0, nullptr, kSources[other], &infos_[other], &option);
                if (id > 0) {
                    ids_[other].store(id);
                } else {
                    check("start", id, {kRefused, TAMOR_RESULT_ALREADY_STARTED});
                }
                break;
            }
            case 8:
                if (otherId != own) {
                    const TamorStartOption option = streamOption();
                    check("switchConnect",
                          Tamor_switchConnect(otherId, 1, 0, nullptr, kSources[other], &option),
                          {0, kNoStream, kRefused});
                }
                break;
            case 9:
                // A stream started with C callbacks takes no hook: -8 as well.
                check("registerCallbackHook", Tamor_registerCallbackHook(otherId, &infos_[other]),
                      {kNoStream, TAMOR_RESULT_CONFLICT});
                break;
            case 10:
                if (source != Source::Lost) {
                    check("stop own", Tamor_stop(own), {kRefused});
                    check("switchConnect own",
                          Tamor_switchConnect(own, 1, 0, nullptr, kSources[slot], nullptr),
                          {kRefused});
                }
                break;
            default:
                check("finalizeLib", Tamor_finalizeLib(), {kRefused});
                break;
        }
    }

    static void onData(Source source, void* user, int32_t id, const TamorOutputInfo* out) {
        auto* entry = static_cast<Entry*>(user);
        Storm& storm = *entry->storm;
        if (source == Source::Video) {
            std::lock_guard lock(storm.mutex_);
            storm.newestPts_[entry->slot] = std::max(storm.newestPts_[entry->slot], out->pts);
            storm.delivered_.notify_all();
        }
        storm.maybeCall(source, entry->slot, id);
    }
    static void onVideo(void* u, int32_t id, const TamorOutputInfo* o, const TamorDataLostInfo*) {
        onData(Source::Video, u, id, o);
    }
    static void onAudio(void* u, int32_t id, const TamorOutputInfo* o, const TamorDataLostInfo*) {
        onData(Source::Audio, u, id, o);
    }
    static void onMeta(void* u, int32_t id, const TamorOutputInfo* o, const TamorDataLostInfo*) {
        onData(Source::Meta, u, id, o);
    }
    static void onDebug(void* user, int32_t id) {
        auto* entry = static_cast<Entry*>(user);
        entry->storm->maybeCall(Source::Debug, entry->slot, id);
    }
    static void onSpec(void* u, int32_t id, int32_t, int32_t, int32_t, int32_t, int32_t) {
        onDebug(u, id);
    }
    static void onPacketInfo(void* u, int32_t id, int64_t, int32_t, int32_t, float) {
        onDebug(u, id);
    }
    static void onDebugEvent(void* u, int32_t id, const TamorDebugEventInfo*) { onDebug(u, id); }
    static void onLost(void* user, int32_t id) {
        auto* storm = static_cast<Storm*>(user);
        int slot = 0;
        for (int s = 0; s < kStreams; ++s) {
            if (storm->ids_[s].load() == id) {
                slot = s;
            }
        }
        storm->maybeCall(Source::Lost, slot, id);
    }

    const uint32_t seed_;
    CallWatchdog watchdog_{60s};
    std::atomic<size_t> nextWatchSlot_{0};
    std::atomic<uint32_t> nextThread_{0};
    std::atomic<bool> calm_{false};
    std::array<std::atomic<int32_t>, kStreams> ids_;
    std::atomic<int32_t> unexpected_{0};
    std::atomic<int64_t> calls_{0};
    std::atomic<int64_t> refused_{0};

    std::mutex mutex_;
    std::condition_variable delivered_;
    std::array<int64_t, kStreams> newestPts_{};  // guarded by mutex_

    Entries entries_[kStreams];
    std::array<TamorCallbackInfo, kStreams> infos_{};
    TamorDataCallbackTable videoTable_{&onVideo};
    TamorDataCallbackTable audioTable_{&onAudio};
    TamorDataCallbackTable metaTable_{&onMeta};
    TamorCommonCallbackTable commonTable_{&onLost};
    TamorDebugCallbackTable debugTable_{&onSpec, &onPacketInfo, &onDebugEvent};
};

TEST(CallbackStorm, CallsFromEveryCallbackWhileTheHostStopsStartsSwitchesAndFinalises) {
    const int rounds = envInt("TAMOR_STORM_ROUNDS", 5);
    const auto seed = static_cast<uint32_t>(envInt("TAMOR_STORM_SEED", 40));
    std::printf("storm: seed %u, %d rounds\n", seed, rounds);
    std::mt19937 rng(seed);
    Storm storm(seed);
    // New cameras every round: a simulator keeps every frame it sent, which is not the library's
    // memory.
    std::vector<std::unique_ptr<LiveViewCamera>> cameras;
    int frame = 1;
    auto sendAll = [&](int i) {
        for (auto& camera : cameras) {
            ASSERT_TRUE(camera->sendFrame(i));
            ASSERT_TRUE(camera->sendAudioAndMeta(i));
        }
    };
    for (int round = 1; round <= rounds; ++round) {
        cameras.clear();
        for (const char* source : kSources) {
            cameras.push_back(std::make_unique<LiveViewCamera>(source));
        }
        ASSERT_EQ(Tamor_initializeLib(), 0);
        for (int slot = 0; slot < kStreams; ++slot) {
            ASSERT_TRUE(storm.ensureRunning(slot));
        }
        storm.setCalm(false);
        for (int step = 0; step < kStepsPerRound; ++step) {
            sendAll(frame++);
            if (rng() % 2 == 0) {
                storm.hostStep(rng);
            }
        }
        // Every stream delivers: the ones stopped are started again, then each gets a picture.
        storm.setCalm(true);
        for (int slot = 0; slot < kStreams; ++slot) {
            ASSERT_TRUE(storm.ensureRunning(slot)) << "round " << round;
        }
        for (int slot = 0; slot < kStreams; ++slot) {
            bool delivered = false;
            // A datagram lost on loopback costs a frame: a few tries.
            for (int attempt = 0; attempt < 5 && !delivered; ++attempt) {
                const int i = frame++;
                ASSERT_TRUE(cameras[slot]->sendFrame(i));
                delivered = storm.waitForPicture(slot, 1000 * i);
            }
            EXPECT_TRUE(delivered) << "stream " << slot << " in round " << round;
        }
        // The library is finalised while the callbacks call in again.
        storm.setCalm(false);
        {
            std::atomic<bool> finalised{false};
            sendAll(frame);
            std::jthread sender([&] {
                for (int i = 1; i <= 20 && !finalised.load(); ++i) {
                    sendAll(frame + i);
                }
            });
            EXPECT_EQ(Tamor_finalizeLib(), 0);
            finalised.store(true);
        }
        frame += 21;
        std::printf("storm: round %d rss %lld KiB, heap in use %lld KiB\n", round,
                    static_cast<long long>(residentKiB()),
                    static_cast<long long>(mallinfo2().uordblks / 1024));
        std::fflush(stdout);
        ASSERT_EQ(storm.unexpected(), 0) << "round " << round;
    }
    std::printf("storm: %lld calls from callbacks, %lld refused with -8\n",
                static_cast<long long>(storm.callsMade()),
                static_cast<long long>(storm.refusals()));
    EXPECT_GT(storm.callsMade(), 0);
}

}  // namespace
}  // namespace tamor::soak
