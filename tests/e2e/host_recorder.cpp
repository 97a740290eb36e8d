/*
 * Adapts the library's C callback tables to a C++ recorder. Each static entry turns its user
 * pointer back into the recorder, copies or counts what arrives under one mutex, and signals one
 * condition variable that every wait method sleeps on. The data, spec, packet-info and debug-event
 * entries get an Entry that carries the recorder and a kind numbered 1 to 3, which slot() turns
 * into an array index 0 to 2. The lost-receiving entry gets the recorder itself. Atomic delays and
 * flags let a test slow callbacks and count calls made after a stop without taking the lock.
 */
#include "tests/e2e/host_recorder.h"

#include <algorithm>

#include <thread>

namespace tamor::e2e {

// Entry k is the user data for video, audio and meta in that order. All three debug callbacks
// share one debugTable_ and tell the kinds apart only through the Entry they are given. Entries
// point at this, which is why the recorder cannot be copied.
HostRecorder::HostRecorder() {
    for (int32_t k = 0; k < 3; ++k) {
        entries_[k] = Entry{this, k + 1};
    }
    info_.videoCb = {&entries_[0], &videoTable_};
    info_.audioCb = {&entries_[1], &audioTable_};
    info_.metaCb = {&entries_[2], &metaTable_};
    info_.commonCb = {this, &commonTable_};
    info_.videoDebugCb = {&entries_[0], &debugTable_};
    info_.audioDebugCb = {&entries_[1], &debugTable_};
    info_.metaDebugCb = {&entries_[2], &debugTable_};
}

void HostRecorder::onVideo(void* user, int32_t id, const TamorOutputInfo* out,
                           const TamorDataLostInfo* lost) {
    // The kind comes from the function chosen, not from the Entry; the Entry only supplies the
    // recorder.
    static_cast<Entry*>(user)->host->receive(TAMOR_KIND_VIDEO, id, *out, lost);
}
void HostRecorder::onAudio(void* user, int32_t id, const TamorOutputInfo* out,
                           const TamorDataLostInfo* lost) {
    static_cast<Entry*>(user)->host->receive(TAMOR_KIND_AUDIO, id, *out, lost);
}
void HostRecorder::onMeta(void* user, int32_t id, const TamorOutputInfo* out,
                          const TamorDataLostInfo* lost) {
    static_cast<Entry*>(user)->host->receive(TAMOR_KIND_META, id, *out, lost);
}

// The user data here is the recorder, not an Entry. The stream id is ignored, so one counter
// covers every stream.
void HostRecorder::onLost(void* user, int32_t) {
    auto* host = static_cast<HostRecorder*>(user);
    host->noteCall();
    std::lock_guard lock(host->mutex_);
    ++host->lostReceiving_;
    host->changed_.notify_all();
}

void HostRecorder::onSpec(void* user, int32_t, int32_t parity, int32_t cryptAlgo, int32_t keyLength,
                          int32_t auth, int32_t hasAuth) {
    auto* entry = static_cast<Entry*>(user);
    entry->host->noteCall();
    // The pause comes before the lock is taken, so a debug delay stalls only the calling thread,
    // not other callbacks that are recording.
    entry->host->debugPause();
    std::lock_guard lock(entry->host->mutex_);
    entry->host->specs_[slot(entry->kind)].push_back(
        PacketSpec{parity, cryptAlgo, keyLength, auth, hasAuth});
}

void HostRecorder::onPacketInfo(void* user, int32_t, int64_t, int32_t packets, int32_t lost,
                                float) {
    auto* entry = static_cast<Entry*>(user);
    entry->host->noteCall();
    entry->host->debugPause();
    {
        std::lock_guard lock(entry->host->mutex_);
        // Counts are summed: two reports of 10 packets with 1 lost give reportedPackets 20 and
        // reportedLost 2.
        ++entry->host->packetInfos_[slot(entry->kind)];
        entry->host->reportedPackets_[slot(entry->kind)] += packets;
        entry->host->reportedLost_[slot(entry->kind)] += lost;
    }
    entry->host->changed_.notify_all();
}

void HostRecorder::onDebugEvent(void* user, int32_t, const TamorDebugEventInfo*) {
    static_cast<Entry*>(user)->host->noteCall();
    static_cast<Entry*>(user)->host->debugPause();
}

void HostRecorder::debugPause() const {
    if (const int64_t delay = debugDelay_.load(); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
}

// Every callback passes through here, so late_ counts data, lost, spec, packet-info and debug
// calls alike once markStopped was called.
void HostRecorder::noteCall() {
    if (stopped_.load()) {
        late_.fetch_add(1);
    }
}

void HostRecorder::receive(int32_t kind, int32_t id, const TamorOutputInfo& out,
                           const TamorDataLostInfo* lost) {
    // The time is read before the data delay sleeps, so enteredNs shows when the library entered
    // the callback.
    const int64_t entered = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    noteCall();
    // This is counted before the delay, so a call that is still sleeping has already been counted.
    if (stopRequested_.load()) {
        afterStopRequest_.fetch_add(1);
    }
    if (const int64_t delay = dataDelay_.load(); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    ReceivedUnit unit;
    unit.enteredNs = entered;
    unit.id = id;
    // The payload is copied into the unit, so the recorder keeps nothing that points at out.
    unit.bytes.assign(out.data, out.data + out.size);
    unit.pts = out.pts;
    unit.dts = out.dts;
    unit.format = out.format;
    unit.frameType = out.frameType;
    if (lost != nullptr) {
        unit.lost = *lost;
    }
    std::function<void(int32_t)> action;
    {
        std::lock_guard lock(mutex_);
        // The action is taken and its slot cleared under the lock. It therefore runs once, for the
        // first unit of that kind that arrives after onNextUnit. It runs without the lock, so it
        // may call back into the recorder or the library.
        action = std::move(nextUnit_[slot(kind)]);
        nextUnit_[slot(kind)] = nullptr;
    }
    if (action) {
        action(id);
    }
    // The unit is stored only after the action returns, so a waiter cannot see it while the action
    // is still running.
    std::lock_guard lock(mutex_);
    units_[slot(kind)].push_back(std::move(unit));
    changed_.notify_all();
}

void HostRecorder::onNextUnit(int32_t kind, std::function<void(int32_t)> action) {
    std::lock_guard lock(mutex_);
    nextUnit_[slot(kind)] = std::move(action);
}

std::vector<ReceivedUnit> HostRecorder::units(int32_t kind) const {
    std::lock_guard lock(mutex_);
    return units_[slot(kind)];
}

bool HostRecorder::waitForUnits(int32_t kind, size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked at once and after each notify. The call returns false only if limit
    // passes with fewer than count units.
    return changed_.wait_for(lock, limit, [&] { return units_[slot(kind)].size() >= count; });
}

bool HostRecorder::waitForPts(int32_t kind, int64_t pts, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        const std::vector<ReceivedUnit>& units = units_[slot(kind)];
        // Any unit with that pts satisfies the wait, whatever its position or loss record.
        return std::any_of(units.begin(), units.end(),
                           [&](const ReceivedUnit& u) { return u.pts == pts; });
    });
}

int32_t HostRecorder::lostReceivingCount() const {
    std::lock_guard lock(mutex_);
    return lostReceiving_;
}

bool HostRecorder::waitForLostReceiving(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return lostReceiving_ > 0; });
}

std::vector<PacketSpec> HostRecorder::specs(int32_t kind) const {
    std::lock_guard lock(mutex_);
    return specs_[slot(kind)];
}

int64_t HostRecorder::reportedPackets(int32_t kind) const {
    std::lock_guard lock(mutex_);
    return reportedPackets_[slot(kind)];
}

bool HostRecorder::waitForReportedPackets(int32_t kind, int64_t count,
                                          std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // This waits for the running sum to reach at least count; a single report may overshoot it.
    return changed_.wait_for(lock, limit, [&] { return reportedPackets_[slot(kind)] >= count; });
}

int64_t HostRecorder::reportedLost(int32_t kind) const {
    std::lock_guard lock(mutex_);
    return reportedLost_[slot(kind)];
}

int32_t HostRecorder::packetInfoCount(int32_t kind) const {
    std::lock_guard lock(mutex_);
    return packetInfos_[slot(kind)];
}

}  // namespace tamor::e2e
