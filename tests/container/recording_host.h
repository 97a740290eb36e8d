/*
 * Records every call a host written against the C callback tables receives, so container tests can
 * check what reached the host, from which worker thread, and whether it came after a stop.
 * callbackInfo fills a TamorCallbackInfo whose data and debug entries each point at one Entry per
 * kind, and whose common entry points at the host itself. The static C functions cast the user
 * pointer back, append a copy of the call to that kind's vector under mutex_, and then wake
 * waitUntil. Tests read copies through the accessors, which are 1-based by kind, so only kinds 1
 * to 3 are valid. The host has to outlive every stream started with its tables, because the
 * entries hold its address.
 */
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/utils/worker.h"

namespace tamor::test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One call of a C data function as the host saw it.
struct HostUnit {
    int32_t id = 0;
    Bytes data;
    int64_t pts = 0;
    int64_t dts = 0;
    int32_t kind = 0;
    int32_t format = 0;
    int32_t frameType = 0;
    // Set only when the library passed a lost record with this unit; nullopt means the call
    // carried none.
    std::optional<::TamorDataLostInfo> lost;
    // The addresses of the records exactly as passed, kept only for comparison; their contents
    // were already copied into the fields above.
    const void* outputRecord = nullptr;
    const void* lostRecord = nullptr;
    // Name of the worker that made the call, from Worker::currentName; the test thread reports no
    // worker name of its own.
    std::string thread;
    // Whether a HostCallScope was active while the library called the host.
    bool inHostScope = false;
};

// One onInfo call of a kind's debug table, with its arguments in call order.
struct HostPacketInfo {
    int32_t id;
    int64_t bitRate;
    int32_t packets;
    int32_t lost;
    float lossRate;
};

// One onEvent call: info is a copy of the event, record is the address that was passed.
struct HostDebugEvent {
    int32_t id;
    ::TamorDebugEventInfo info;
    const void* record;
    std::string thread;
};

// A host written against the C tables: records every call per kind. Once `stopped` is set,
// any further data or debug call of a stream counts as a call after stop.
class RecordingHost {
  public:
    // Entry k files its calls under kind k + 1, so the one shared data table can still tell video,
    // audio and meta apart through the user pointer.
    RecordingHost() {
        for (int32_t k = 0; k < 3; ++k) {
            entries_[k] = Entry{this, k + 1};
        }
    }
    // Copying is deleted because entries_ and callbackInfo hand out pointers into this object; a
    // copy would leave those pointers aimed at the original.
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // Data entries for all kinds; common and debug entries as asked.
    ::TamorCallbackInfo callbackInfo(bool withCommon = true, bool withDebug = true) {
        ::TamorCallbackInfo info{};
        ::TamorCallback* data[] = {&info.videoCb, &info.audioCb, &info.metaCb};
        ::TamorCallback* debug[] = {&info.videoDebugCb, &info.audioDebugCb, &info.metaDebugCb};
        // Index k follows the order of data[] and debug[], so entry k serves the k-th data entry
        // and the k-th debug entry at the same time.
        for (int k = 0; k < 3; ++k) {
            *data[k] = {&entries_[k], &dataTable_};
            if (withDebug) {
                *debug[k] = {&entries_[k], &debugTable_};
            }
        }
        // Without common callbacks, commonCb stays zeroed by info{}, so stream-lost reports have
        // no host entry.
        if (withCommon) {
            info.commonCb = {this, &commonTable_};
        }
        return info;
    }

    // Sleeps this many microseconds in every data call (a slow host).
    std::atomic<int64_t> dataDelayUs{0};
    // Set by a test once a stop has returned.
    std::atomic<bool> stopped{false};
    // Raised by afterStop in data, spec, info and event calls, but not in onLost, which never
    // checks stopped.
    std::atomic<int> callsAfterStop{0};

    // Each accessor returns a copy taken under the lock, so a test can inspect it while callbacks
    // keep appending; kind is 1-based, so kind 1 reads units_[0].
    std::vector<HostUnit> units(int32_t kind) {
        std::lock_guard lock(mutex_);
        return units_[kind - 1];
    }
    std::vector<HostPacketInfo> packetInfos(int32_t kind) {
        std::lock_guard lock(mutex_);
        return packetInfos_[kind - 1];
    }
    std::vector<HostDebugEvent> debugEvents(int32_t kind) {
        std::lock_guard lock(mutex_);
        return debugEvents_[kind - 1];
    }
    std::vector<std::array<int32_t, 6>> packetSpecs(int32_t kind) {
        std::lock_guard lock(mutex_);
        return packetSpecs_[kind - 1];
    }
    std::vector<int32_t> lostIds() {
        std::lock_guard lock(mutex_);
        return lostIds_;
    }

    // Waits up to 20 s for the condition on the records; true when it held.
    bool waitUntil(const std::function<bool()>& condition) {
        // The condition runs with the lock released because conditions call the accessors, and
        // those take mutex_ again; calling them while holding the non-recursive mutex would
        // deadlock. Because the predicate is checked first, a condition that already holds returns
        // true at once, and one that never holds returns false after 20 s.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            lock.unlock();
            const bool held = condition();
            lock.lock();
            return held;
        });
    }
    bool waitForUnits(int32_t kind, size_t n) {
        return waitUntil([&] { return units(kind).size() >= n; });
    }

  private:
    struct Entry {
        RecordingHost* host = nullptr;
        int32_t kind = 0;
    };

    void afterStop() {
        if (stopped.load()) {
            ++callsAfterStop;
        }
    }
    // The change is applied under mutex_, and the notification is sent after the lock is released,
    // so a woken waiter never sees a half-made record.
    template <class F>
    void record(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    // The loop stops on the first failure, so the failing code is always the last entry in codes.
    static void onData(void* user, int32_t id, const ::TamorOutputInfo* o,
                       const ::TamorDataLostInfo* l) {
        auto* e = static_cast<Entry*>(user);
        e->host->afterStop();
        // The sleep happens inside the library's call, so it holds up whichever worker thread
        // called the host, before anything is recorded.
        if (const int64_t delay = e->host->dataDelayUs.load(); delay > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        }
        HostUnit u;
        u.id = id;
        u.data.assign(o->data, o->data + o->size);
        u.pts = o->pts;
        u.dts = o->dts;
        u.kind = o->kind;
        u.format = o->format;
        u.frameType = o->frameType;
        if (l != nullptr) {
            u.lost = *l;
        }
        u.outputRecord = o;
        u.lostRecord = l;
        u.thread = std::string(Worker::currentName());
        u.inHostScope = HostCallScope::active();
        e->host->record([&] { e->host->units_[e->kind - 1].push_back(std::move(u)); });
    }
    // Its user pointer is the host itself, as set in callbackInfo, not an Entry; lost ids from
    // every kind go into one list.
    static void onLost(void* user, int32_t id) {
        auto* host = static_cast<RecordingHost*>(user);
        host->record([&] { host->lostIds_.push_back(id); });
    }
    static void onSpec(void* user, int32_t id, int32_t pp, int32_t crypt, int32_t keyLength,
                       int32_t auth, int32_t hasAuth) {
        auto* e = static_cast<Entry*>(user);
        e->host->afterStop();
        e->host->record([&] {
            e->host->packetSpecs_[e->kind - 1].push_back({id, pp, crypt, keyLength, auth, hasAuth});
        });
    }
    static void onInfo(void* user, int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                       float lossRate) {
        auto* e = static_cast<Entry*>(user);
        e->host->afterStop();
        e->host->record([&] {
            e->host->packetInfos_[e->kind - 1].push_back({id, bitRate, packets, lost, lossRate});
        });
    }
    static void onEvent(void* user, int32_t id, const ::TamorDebugEventInfo* info) {
        auto* e = static_cast<Entry*>(user);
        e->host->afterStop();
        e->host->record([&] {
            e->host->debugEvents_[e->kind - 1].push_back(
                {id, *info, info, std::string(Worker::currentName())});
        });
    }

    // The entries and tables must keep fixed addresses while any stream runs, since callbackInfo
    // gives those addresses to the library.
    std::array<Entry, 3> entries_;
    const TamorDataCallbackTable dataTable_{&onData};
    const TamorCommonCallbackTable commonTable_{&onLost};
    const TamorDebugCallbackTable debugTable_{&onSpec, &onInfo, &onEvent};

    std::mutex mutex_;  // guards the records below
    // Notified after every record, whatever its kind.
    std::condition_variable changed_;
    std::array<std::vector<HostUnit>, 3> units_;
    std::array<std::vector<HostPacketInfo>, 3> packetInfos_;
    std::array<std::vector<HostDebugEvent>, 3> debugEvents_;
    std::array<std::vector<std::array<int32_t, 6>>, 3> packetSpecs_;
    std::vector<int32_t> lostIds_;
};

}  // namespace tamor::test
