package com.qalo.tamor.rxlib.test;

import com.qalo.tamor.rxlib.ITamorCallback;
import com.qalo.tamor.rxlib.ITamorCommonCallback;
import com.qalo.tamor.rxlib.ITamorDebugCallback;
import com.qalo.tamor.rxlib.TamorDataLostInfo;
import com.qalo.tamor.rxlib.TamorDebugEventInfo;
import com.qalo.tamor.rxlib.TamorOutputInfo;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntConsumer;

/** Records what one callback object is told and the threads it is told on. */
final class Recorder implements ITamorCallback, ITamorCommonCallback, ITamorDebugCallback {
    final AtomicInteger units = new AtomicInteger();
    final AtomicInteger lossRecords = new AtomicInteger();
    final AtomicInteger packetInfos = new AtomicInteger();
    final AtomicInteger packetSpecs = new AtomicInteger();
    final AtomicInteger debugEvents = new AtomicInteger();
    final AtomicInteger lostReceiving = new AtomicInteger();
    final AtomicInteger badUnits = new AtomicInteger();
    final AtomicInteger idrUnits = new AtomicInteger();
    final Set<String> threads = ConcurrentHashMap.newKeySet();
    /** Runs inside every data callback, on the callback's thread, when set. */
    volatile IntConsumer inside;

    private void seen() {
        threads.add(Thread.currentThread().getName());
    }

    @Override
    public void onReceiveData(int id, TamorOutputInfo info, TamorDataLostInfo lost) {
        seen();
        if (info == null || info.data == null || info.data.length == 0) {
            badUnits.incrementAndGet();
        }
        if (info != null && info.frameType == 1) {
            idrUnits.incrementAndGet();
        }
        if (lost != null) {
            if (lost.lostSlices <= 0 || lost.totalSlices < lost.lostSlices) {
                badUnits.incrementAndGet();
            }
            lossRecords.incrementAndGet();
        }
        IntConsumer action = inside;
        if (action != null) {
            action.accept(id);
        }
        units.incrementAndGet();
    }

    @Override
    public void onLostReceiving(int id) {
        seen();
        lostReceiving.incrementAndGet();
    }

    @Override
    public void onNotifyPacketSpec(int id, int parityPackets, int cryptAlgo, int keyLength,
            int auth, int hasAuth) {
        seen();
        packetSpecs.incrementAndGet();
    }

    @Override
    public void onNotifyPacketInfo(int id, long bitRate, int packets, int lost,
            double lossRate) {
        seen();
        packetInfos.incrementAndGet();
    }

    @Override
    public void onNotifyDebugEvent(int id, TamorDebugEventInfo info) {
        seen();
        if (info == null) {
            badUnits.incrementAndGet();
        }
        debugEvents.incrementAndGet();
    }
}
