/*
 * Turns the library's callbacks into counters that the demo reads while the stream runs. The
 * constructor fills three function tables. It points each kind's data and debug callbacks in info_
 * at that kind's own Kind record, and the common callback at the object itself. The static
 * callbacks cast their user pointer back to that record or object. Every counter is an atomic: the
 * callbacks update it with fetch_add or store, and totals and spec read it with load.
 */
#include "demo/host_counters.h"

namespace tamor::demo {

HostCounters::HostCounters() {
    dataTable_.onReceiveData = &HostCounters::onReceiveData;
    commonTable_.onLostReceiving = &HostCounters::onLostReceiving;
    debugTable_.onNotifyPacketSpec = &HostCounters::onPacketSpec;
    debugTable_.onNotifyPacketInfo = &HostCounters::onPacketInfo;
    debugTable_.onNotifyDebugEvent = &HostCounters::onDebugEvent;

    TamorCallback* data[] = {&info_.videoCb, &info_.audioCb, &info_.metaCb};
    TamorCallback* debug[] = {&info_.videoDebugCb, &info_.audioDebugCb, &info_.metaDebugCb};
    // The arrays list video, audio and meta in the same order, so the i-th data and debug
    // callbacks both carry kinds_[i] as their user pointer.
    for (int i = 0; i < 3; ++i) {
        *data[i] = TamorCallback{&kinds_[i], &dataTable_};
        *debug[i] = TamorCallback{&kinds_[i], &debugTable_};
    }
    // The lost-reception callback is not per kind, so it gets the whole object.
    info_.commonCb = TamorCallback{this, &commonTable_};
}

KindTotals HostCounters::totals(int32_t k) const {
    const Kind& s = kind(k);
    KindTotals t;
    // Fields are loaded one at a time, so the totals need not all come from one instant.
    t.units = s.units.load();
    t.unitsWithLoss = s.unitsWithLoss.load();
    t.lostSlices = s.lostSlices.load();
    t.packets = s.packets.load();
    t.lostPackets = s.lostPackets.load();
    t.failedRecoveries = s.failedRecoveries.load();
    t.lastBitRate = s.lastBitRate.load();
    t.lastFecNeededRatio = s.lastFecNeededRatio.load();
    return t;
}

StreamSpec HostCounters::spec(int32_t k) const {
    const Kind& s = kind(k);
    StreamSpec spec;
    spec.seen = s.specSeen.load();
    spec.parityPackets = s.parityPackets.load();
    spec.cryptAlgo = s.cryptAlgo.load();
    spec.authenticated = s.authenticated.load();
    return spec;
}

// The data pointer is only valid during the call; the demo only counts, so nothing is copied.
void HostCounters::onReceiveData(void* user, int32_t, const TamorOutputInfo*,
                                 const TamorDataLostInfo* lost) {
    Kind& k = *static_cast<Kind*>(user);
    // Counts every unit, including those with losses.
    k.units.fetch_add(1);
    if (lost != nullptr) {
        k.unitsWithLoss.fetch_add(1);
        k.lostSlices.fetch_add(lost->lostSlices);
    }
}

void HostCounters::onLostReceiving(void* user, int32_t) {
    static_cast<HostCounters*>(user)->streamLost_.store(true);
}

void HostCounters::onPacketSpec(void* user, int32_t, int32_t parityPackets, int32_t cryptAlgo,
                                int32_t, int32_t, int32_t hasAuth) {
    Kind& k = *static_cast<Kind*>(user);
    k.parityPackets.store(parityPackets);
    k.cryptAlgo.store(cryptAlgo);
    k.authenticated.store(hasAuth != 0);
    k.specSeen.store(true);
}

void HostCounters::onPacketInfo(void* user, int32_t, int64_t bitRate, int32_t packets, int32_t lost,
                                float) {
    Kind& k = *static_cast<Kind*>(user);
    // A stream's first second starts from -1 packets; a silent one must not count down.
    k.packets.fetch_add(packets > 0 ? packets : 0);
    // Lost packets are added as reported, without the clamp applied to packets.
    k.lostPackets.fetch_add(lost);
    // Only the latest rate is kept; the demo sums the kinds when it reads them.
    k.lastBitRate.store(bitRate);
}

void HostCounters::onDebugEvent(void* user, int32_t, const TamorDebugEventInfo* event) {
    Kind& k = *static_cast<Kind*>(user);
    // Failed recoveries add up across events, while the needed ratio keeps only the latest event's
    // value.
    k.failedRecoveries.fetch_add(event->fecRecoverFailed);
    k.lastFecNeededRatio.store(event->fecNeededRatio);
}

}  // namespace tamor::demo
