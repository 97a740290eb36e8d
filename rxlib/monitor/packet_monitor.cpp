/*
 * Gathers one stream's per-second packet, byte, loss and error-event counts and reports them from
 * a job that reruns itself each second. Counters from any thread add into slots_[current_].
 * monitorPacket flips current_ to the other slot, reads the closed one, reports it, checks the
 * down-time limit and schedules itself again with the same run number. state_ ties each job chain
 * to one run, so a job whose run no longer matches ends.
 */
#include "rxlib/monitor/packet_monitor.h"

#include <algorithm>
#include <thread>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/formatter/number_formatter.h"
#include "rxlib/logging/logger.h"
#include "rxlib/report/rx_information.h"

namespace tamor {

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr uint64_t RECEIVING = 1;
// A down-time limit of 1000 units gives 1000 * 2^20 ns, about 1.05 s.
constexpr int64_t DOWN_TIME_UNIT_NS = int64_t{1} << 20;

int32_t eventIndex(PacketMonitor::DebugEvent event) {
    return static_cast<int32_t>(event);
}

// Gives 0 instead of dividing by zero. For example, 95 packets plus 5 lost gives 5 / 100 = 0.05.
float ratio(int64_t part, int64_t whole) {
    return whole <= 0 ? 0.0F : static_cast<float>(part) / static_cast<float>(whole);
}

}  // namespace

void PacketMonitor::Slot::clear(int32_t initialPackets) {
    packets.store(initialPackets, RELAXED);
    lost.store(0, RELAXED);
    bytes.store(0, RELAXED);
    for (auto& e : events)
        e.store(0, RELAXED);
}

PacketMonitor::PacketMonitor(IRxInformation& rxInfo, Logger& logger, Scheduler scheduler,
                             Clock clock)
    : rxInfo_(rxInfo), logger_(logger), scheduler_(std::move(scheduler)), clock_(std::move(clock)) {
    for (auto& slot : slots_)
        slot.clear(-1);
}

int64_t PacketMonitor::steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PacketMonitor::Scheduler PacketMonitor::onWorker(WorkerHandle worker) {
    return [worker = std::move(worker)](Job job, std::chrono::microseconds delay) {
        worker->post(std::move(job), delay);
    };
}

void PacketMonitor::prepare(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback,
                            int32_t downTimeLimit) {
    {
        std::lock_guard lock(targetMutex_);
        target_ = Target{id, std::move(debugCallback), int64_t{downTimeLimit} * DOWN_TIME_UNIT_NS};
    }
    for (auto& slot : slots_)
        slot.clear(-1);
    current_.store(0, RELAXED);
    zeroReported_.store(false, RELAXED);
    lastReceiveTime_.store(0, RELAXED);
}

void PacketMonitor::received(const PacketDataInfo& packet) {
    lastReceiveTime_.store(packet.receiveTime, RELAXED);
    Slot& slot = slots_[current_.load(RELAXED)];
    slot.bytes.fetch_add(packet.size, RELAXED);
    slot.packets.fetch_add(1, RELAXED);
}

void PacketMonitor::addLost(int32_t count) {
    slots_[current_.load(RELAXED)].lost.fetch_add(count, RELAXED);
}

void PacketMonitor::addDebugEvent(DebugEvent event) {
    slots_[current_.load(RELAXED)].events[eventIndex(event)].fetch_add(1, RELAXED);
}

bool PacketMonitor::startReceiving() {
    // Each start adds 3. From an idle 0 the state becomes 3, stopReceiving makes it 4 and the next
    // start makes it 7, so a leftover job carrying 3 then finds 7 and ends.
    uint64_t s = state_.load();
    do {
        if (s & RECEIVING)
            return false;
    } while (!state_.compare_exchange_weak(s, s + 2 + RECEIVING));
    // Down time counts from here until a packet has been counted.
    runStartTime_.store(clock_(), RELAXED);
    schedule(s + 2 + RECEIVING);
    return true;
}

void PacketMonitor::stopReceiving() {
    // Adding 1 clears the receiving bit and reaches the next even value, so the pending job sees
    // another state and ends. When not receiving, nothing changes.
    uint64_t s = state_.load();
    while ((s & RECEIVING) && !state_.compare_exchange_weak(s, s + 1)) {
    }
}

bool PacketMonitor::isReceiving() const {
    return (state_.load() & RECEIVING) != 0;
}

void PacketMonitor::schedule(uint64_t run) {
    scheduler_([this, run] { monitorPacket(run); }, SECOND);
}

PacketMonitor::Target PacketMonitor::target() const {
    std::lock_guard lock(targetMutex_);
    return target_;
}

void PacketMonitor::monitorPacket(uint64_t run) {
    // Stopped, or a later run took over.
    if (state_.load() != run)
        return;

    // Counters read current_ without a lock, so the new slot is cleared before it is made current,
    // not after.
    const int c = current_.load(RELAXED);
    const int n = 1 - c;
    slots_[n].clear(0);
    current_.store(n, RELAXED);
    // Give counters that picked slot c just before the switch a chance to land.
    std::this_thread::yield();

    Slot& slot = slots_[c];
    MonitorInfo info;
    info.packets = slot.packets.load(RELAXED);
    info.lost = slot.lost.load(RELAXED);
    info.bytes = slot.bytes.load(RELAXED);
    info.bitRate = int64_t{info.bytes} * 8;
    info.lossRate = ratio(info.lost, int64_t{info.packets} + info.lost);

    const Target t = target();
    reportPacketInfo(t, info);

    const int64_t lastActivity =
        std::max(lastReceiveTime_.load(RELAXED), runStartTime_.load(RELAXED));
    if (t.downTimeLimitNs > 0 && t.downTimeLimitNs < clock_() - lastActivity) {
        // Only this run may stop itself; a restart in between keeps its own state.
        uint64_t expected = run;
        // Going from run to run + 1 is the same step stopReceiving takes. It fails when a stop or
        // restart changed the state first, and then downTimeElapsed is not called. Either way no
        // further job is scheduled and this second's error counters go unreported.
        if (state_.compare_exchange_strong(expected, run + 1))
            rxInfo_.downTimeElapsed();
        return;
    }

    reportDebugEvents(t, slot, debugEvents_[c]);
    schedule(run);
}

void PacketMonitor::reportPacketInfo(const Target& target, const MonitorInfo& info) {
    // A silent stream is reported with bit rate 0 once, then not again until bits arrive.
    if (zeroReported_.load(RELAXED) && info.bitRate == 0)
        return;
    if (target.debugCallback) {
        target.debugCallback->onNotifyPacketInfo(target.id, info.bitRate, info.packets, info.lost,
                                                 info.lossRate);
    }
    logger_.d([&] {
        return "PacketMonitor: bitRate=" + NumberFormatter::rateToStr(info.bitRate) +
               " Mbps , lossRate=" + NumberFormatter::rateToStr(info.lossRate);
    });
    zeroReported_.store(info.bitRate == 0, RELAXED);
}

void PacketMonitor::reportDebugEvents(const Target& target, Slot& slot,
                                      TamorDebugEventInfo& record) {
    auto count = [&slot](DebugEvent e) { return slot.events[eventIndex(e)].load(RELAXED); };
    record.fecRecoverFailed = count(DebugEvent::FecRecoverFailed);
    record.decryptFailed = count(DebugEvent::DecryptFailed);
    record.authFailed = count(DebugEvent::AuthFailed);
    record.heavyPacketLoss = count(DebugEvent::HeavyPacketLoss);
    record.jpegSliceError = count(DebugEvent::JpegSliceError);
    record.metaSliceError = count(DebugEvent::MetaSliceError);
    record.fecNeededBlocks = count(DebugEvent::FecNeededBlock);
    record.fecCleanBlocks = count(DebugEvent::FecCleanBlock);
    // This is the share of FEC blocks that needed recovery: 3 needed and 9 clean give 0.25.
    record.fecNeededRatio =
        ratio(record.fecNeededBlocks, int64_t{record.fecNeededBlocks} + record.fecCleanBlocks);
    if (target.debugCallback)
        target.debugCallback->onNotifyDebugEvent(target.id, record);
}

}  // namespace tamor
